#include <gtest/gtest.h>

#include <functional>

#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "ledger/validated_chain.h"
#include "chain_fixture.h"
#include "support/chains.h"

namespace vove {
namespace {

using testing::fresh_dir;
using testing::regtest_config;

struct Opened {
    bool ok;
    std::string error;
    ChainState state;
};

Opened outcome(const Result<LoadedChain>& r) {
    if (!r) return {false, r.error().display_chain(), {}};
    return {true, "", r->state};
}

// A chain of three blocks whose block 3 spends block 1's coinbase, saved.
Config saved_chain(const std::filesystem::path& dir, SyntheticChain* out = nullptr) {
    Config config = regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 2);
    EXPECT_TRUE(chain.add_block({chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0),
                                           testing::other_address(config), {1000}, 2000)
                                     .value()}));
    EXPECT_TRUE(save_chain_state(config, chain.state()));
    if (out != nullptr) *out = chain;
    return config;
}

const platform::FileIdentity chain_identity(const Config& config) {
    return platform::file_identity(storage_paths(config).chain).value().value();
}

// Whatever the record says, a reader gets exactly the full open's state or
// error; only a record that vouches for the very file lets it skip the replay.
TEST(ValidatedChain, ReadersGetTheFullOpensOutcomeWhateverTheRecord) {
    const auto dir = fresh_dir("vouched");
    SyntheticChain chain = testing::quick_chain(regtest_config(dir), 0);
    const Config config = saved_chain(dir, &chain);
    const StoragePaths paths = storage_paths(config);
    const auto record_path = validated_record_path(paths);

    // No record yet: the full open runs and leaves one for this very file.
    ASSERT_FALSE(std::filesystem::exists(record_path));
    const auto full = open_chain_state(config, feature_hooks());
    ASSERT_TRUE(full);
    auto record = read_validated_record(paths);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record_vouches_for(*record, config.network.name, chain_identity(config)));
    EXPECT_EQ(record->blocks, chain.state().blocks.size());
    auto read = open_chain_state_for_reading(config, feature_hooks());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->state, full->state);
    EXPECT_TRUE(read->features == full->features);

    ChainState tampered = chain.state();
    tampered.utxos.begin()->second.tx_out.value += 1;
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"record garbage", [&] { ASSERT_TRUE(write_file_atomically(record_path, "{not json")); }},
        {"record of another network",
         [&] {
             ValidatedChainRecord other = validated_record_of(chain.state(), chain_identity(config));
             other.network = "testnet";
             ASSERT_TRUE(write_file_atomically(record_path, validated_record_text(other)));
         }},
        {"record whose tip is not the file's",
         [&] {
             ValidatedChainRecord other = validated_record_of(chain.state(), chain_identity(config));
             other.tip = std::string(64, '0');
             ASSERT_TRUE(write_file_atomically(record_path, validated_record_text(other)));
         }},
        {"file saved again since the record", [&] { ASSERT_TRUE(save_chain_state(config, chain.state())); }},
        {"file tampered with since the record", [&] { ASSERT_TRUE(save_chain_state(config, tampered)); }},
        {"record removed", [&] { std::filesystem::remove(record_path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)open_chain_state(config, feature_hooks());  // leaves a record for the sound file
        c.prepare();
        const Opened reader = outcome(open_chain_state_for_reading(config, feature_hooks()));
        const Opened replayed = outcome(open_chain_state(config, feature_hooks()));
        EXPECT_EQ(reader.ok, replayed.ok);
        EXPECT_EQ(reader.error, replayed.error);
        EXPECT_EQ(reader.state, replayed.state);
        ASSERT_TRUE(save_chain_state(config, chain.state()));
    }

    // The record is honoured: one vouching for the tampered file's exact
    // identity (which only a full replay or a validated save leaves) skips
    // the replay that would refuse it. `validate` never reads it.
    ASSERT_TRUE(save_chain_state(config, tampered));
    ASSERT_TRUE(write_file_atomically(record_path, validated_record_text(validated_record_of(tampered, chain_identity(config)))));
    EXPECT_TRUE(open_chain_state_for_reading(config, feature_hooks()));
    EXPECT_EQ(outcome(open_chain_state(config, feature_hooks())).error, "UTXO mismatch after replay");
    std::filesystem::remove_all(dir);
}

// A command's save of a chain it validated leaves the record for the new
// file; a chain taken on trust leaves none.
TEST(ValidatedChain, SavesOfAValidatedChainVouchForTheNewFile) {
    const auto dir = fresh_dir("vouched-save");
    SyntheticChain chain = testing::quick_chain(regtest_config(dir), 0);
    const Config config = saved_chain(dir, &chain);
    const StoragePaths paths = storage_paths(config);
    StoredChain stored = open_stored_chain(config, feature_hooks()).value();
    EXPECT_TRUE(stored.validated);
    const Transaction payment =
        chain.pay(outpoint_of(chain.state().blocks[2].transactions[0], 0), testing::other_address(config), {500}, 2000)
            .value();
    ASSERT_TRUE(update_chain(config, stored, [&](LoadedChain& current) -> Status {
        VOVE_TRY(accept_to_mempool(current, payment, config));
        return {};
    }));
    auto record = read_validated_record(paths);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record_vouches_for(*record, config.network.name, chain_identity(config)));
    EXPECT_EQ(open_chain_state_for_reading(config, feature_hooks()).value().state.mempool.size(), 1u);

    std::filesystem::remove(validated_record_path(paths));
    StoredChain trusted{testing::loaded(load_chain_state_fast(config).value(), config), chain_identity(config)};
    ASSERT_TRUE(update_chain(config, trusted, [&](LoadedChain& current) -> Status {
        current.state.mempool.clear();
        return {};
    }));
    EXPECT_FALSE(read_validated_record(paths));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
