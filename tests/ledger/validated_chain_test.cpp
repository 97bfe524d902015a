#include <gtest/gtest.h>

#include <functional>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "ledger/validated_chain.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_pools.h"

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
    EXPECT_TRUE(record_vouches_for(*record, config, chain_identity(config)));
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
             ValidatedChainRecord other = validated_record_of(chain.state(), chain_identity(config), config);
             other.network = "testnet";
             ASSERT_TRUE(write_file_atomically(record_path, validated_record_text(other)));
         }},
        {"record whose tip is not the file's",
         [&] {
             ValidatedChainRecord other = validated_record_of(chain.state(), chain_identity(config), config);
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
    ASSERT_TRUE(write_file_atomically(record_path, validated_record_text(validated_record_of(tampered, chain_identity(config), config))));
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
    EXPECT_TRUE(record_vouches_for(*record, config, chain_identity(config)));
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


// A pool chain (registry, shares, pool blocks: every part of the fold at
// work) with a payment waiting in the mempool, saved and opened once, so
// the full open has left the record and the snapshot for it.
Config saved_pool_chain(const std::filesystem::path& dir, ChainState* out = nullptr) {
    Config config = regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    const SyntheticPoolChainShape shape{.blocks = 40, .seed = 3, .pools = 2, .miners = 6, .shares_per_block = 4};
    SyntheticChain chain = make_synthetic_pool_chain(config, shape).value();
    LoadedChain loaded = testing::loaded(chain.state(), config);
    // A mature coinbase of the synthetic miner's, not yet spent.
    const Bytes& miner = loaded.state.blocks[1].transactions[0].outputs[0].script_pubkey;
    std::optional<OutPoint> coin;
    for (const auto& [outpoint, record] : loaded.state.utxos)
        if (record.is_coinbase && record.height + 1 < loaded.state.blocks.size() &&
            record.tx_out.script_pubkey == miner)
            coin = outpoint;
    EXPECT_TRUE(coin);
    auto payment = chain.pay(*coin, testing::other_address(config), {700}, 2000);
    EXPECT_TRUE(payment) << (payment ? "" : payment.error().display_chain());
    EXPECT_TRUE(accept_to_mempool(loaded, *payment, config));
    EXPECT_TRUE(save_chain_state(config, loaded.state));
    EXPECT_TRUE(open_chain_state(config, feature_hooks()));
    if (out != nullptr) *out = loaded.state;
    return config;
}

std::string snapshot_text(const Config& config) {
    return testing::read_file(validated_snapshot_path(storage_paths(config))).value();
}

// The read-only open from the snapshot gives the full open's chain and
// fold, the mempool included; a save of the validated chain leaves a
// snapshot of what it saved.
TEST(ValidatedChain, SnapshotGivesTheFullOpensChainAndFold) {
    const auto dir = fresh_dir("snapshot");
    ChainState saved;
    const Config config = saved_pool_chain(dir, &saved);
    const StoragePaths paths = storage_paths(config);
    ASSERT_EQ(saved.mempool.size(), 1u);
    const auto snapshot = read_validated_snapshot(snapshot_text(config), config, chain_identity(config));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->state.blocks, saved.blocks);
    EXPECT_EQ(snapshot->state.mempool, saved.mempool);
    EXPECT_EQ(snapshot->coins, coin_tally_of(saved.utxos));

    // Without the record only the snapshot can spare the replay.
    std::filesystem::remove(validated_record_path(paths));
    const auto full = open_chain_state(config, feature_hooks()).value();
    std::filesystem::remove(validated_record_path(paths));
    const auto read = open_chain_state_for_reading(config, feature_hooks()).value();
    EXPECT_EQ(read.state, full.state);
    EXPECT_TRUE(read.features == full.features);
    EXPECT_TRUE(read.features == testing::loaded(saved, config).features);

    StoredChain stored = open_stored_chain(config, feature_hooks()).value();
    ASSERT_TRUE(update_chain(config, stored, [&](LoadedChain& current) -> Status {
        current.state.mempool.clear();
        return {};
    }));
    const auto after = read_validated_snapshot(snapshot_text(config), config, chain_identity(config));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->state.mempool.empty());
    EXPECT_EQ(open_chain_state_for_reading(config, feature_hooks()).value().state, stored.loaded.state);
    std::filesystem::remove_all(dir);
}

// Where the header of a snapshot ends: just past the digest of the bytes
// before it.
std::size_t header_end(std::string_view bytes) {
    for (std::size_t at = 8; at + 32 <= bytes.size() && at < 8192; ++at) {
        const Hash32 digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), at));
        if (bytes.substr(at, 32) == std::string_view(reinterpret_cast<const char*>(digest.data()), 32))
            return at + 32;
    }
    return 0;
}

// `bytes` with its header's digest made to fit its header again.
std::string redigested(std::string bytes, std::size_t end) {
    const Hash32 digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), end - 32));
    bytes.replace(end - 32, 32, reinterpret_cast<const char*>(digest.data()), 32);
    return bytes;
}

// A snapshot that is damaged, stale, of another network or version, or
// forged in part is never read: the reader gets the full open's outcome.
// chain.json holds a coin changed by hand, so the full open refuses it
// while the sound snapshot (bound to that very file) would not: each case
// shows which of the two answered.
TEST(ValidatedChain, BadSnapshotsFallBackToTheFullOpen) {
    const auto dir = fresh_dir("snapshot-bad");
    ChainState sound;
    const Config config = saved_pool_chain(dir, &sound);
    const StoragePaths paths = storage_paths(config);
    const platform::FileIdentity before = chain_identity(config);
    ChainState tampered = sound;
    tampered.utxos.begin()->second.tx_out.value += 1;
    ASSERT_TRUE(save_chain_state(config, tampered));
    const platform::FileIdentity identity = chain_identity(config);
    const std::string good = validated_snapshot_bytes(sound, identity, config);
    const std::size_t end = header_end(good);
    ASSERT_GT(end, 0u);
    // The header ends with the last block section's entry (blocks, txs,
    // length, digest), the mempool section's, and its own digest.
    const auto le64_at = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(good[at + i]);
        return v;
    };
    const std::size_t last_digest_at = end - 32 - 56 - 32;
    const std::size_t last_section_at = good.size() - le64_at(end - 32 - 56 + 16) - le64_at(last_digest_at - 8);
    const std::size_t in_blocks = last_section_at + 10;  // inside the block's header
    // The coins' total value, found by its bytes.
    std::string value_bytes;
    for (std::uint64_t v = coin_tally_of(sound.utxos).value, i = 0; i < 8; ++i, v >>= 8)
        value_bytes.push_back(static_cast<char>(v & 0xff));
    const std::size_t tally_at = good.find(value_bytes);
    ASSERT_LT(tally_at, end);

    ChainState other_network = sound;
    other_network.network = "testnet";
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    };
    const std::vector<Case> cases = {
        {"garbled block byte", [&] { std::string b = good; b[in_blocks] ^= 1; return b; }},
        {"garbled mempool byte", [&] { std::string b = good; b.back() ^= 1; return b; }},
        {"garbled header byte", [&] { std::string b = good; b[end - 40] ^= 1; return b; }},
        {"truncated", [&] { return good.substr(0, good.size() - 1); }},
        {"header only", [&] { return good.substr(0, end); }},
        {"one byte more", [&] { return good + "x"; }},
        {"empty", [&] { return std::string(); }},
        {"stale identity", [&] { return validated_snapshot_bytes(sound, before, config); }},
        {"another network", [&] { return validated_snapshot_bytes(other_network, identity, config); }},
        {"another version", [&] { std::string b = good; b[8] = 2; return redigested(b, end); }},
        {"section digest forged, header's not",
         [&] {
             std::string b = good;
             b[in_blocks] ^= 1;
             const Hash32 digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size())
                                              .subspan(last_section_at, le64_at(last_digest_at - 8)));
             b.replace(last_digest_at, 32, reinterpret_cast<const char*>(digest.data()), 32);
             return b;
         }},
        {"coin tally forged", [&] { std::string b = good; b[tally_at] ^= 1; return redigested(b, end); }},
    };
    const std::string refused = outcome(open_chain_state(config, feature_hooks())).error;
    ASSERT_EQ(refused, "UTXO mismatch after replay");
    std::filesystem::remove(validated_record_path(paths));
    ASSERT_TRUE(write_file_atomically(validated_snapshot_path(paths), good));
    const Opened trusted = outcome(open_chain_state_for_reading(config, feature_hooks()));
    ASSERT_TRUE(trusted.ok);
    EXPECT_EQ(trusted.state, sound);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        ASSERT_TRUE(write_file_atomically(validated_snapshot_path(paths), bytes));
        EXPECT_FALSE(validated_files_vouch_for(paths, config, identity));
        const Opened reader = outcome(open_chain_state_for_reading(config, feature_hooks()));
        EXPECT_FALSE(reader.ok);
        EXPECT_EQ(reader.error, refused);
    }

    // Validated under other rules: neither the snapshot nor the record
    // vouches for the file, though both name it.
    ASSERT_TRUE(write_file_atomically(validated_snapshot_path(paths), good));
    ASSERT_TRUE(write_file_atomically(validated_record_path(paths),
                                      validated_record_text(validated_record_of(sound, identity, config))));
    EXPECT_TRUE(outcome(open_chain_state_for_reading(config, feature_hooks())).ok);
    Config stricter = config;
    stricter.consensus.coinbase_maturity += 1;
    const Opened under_other_rules = outcome(open_chain_state_for_reading(stricter, feature_hooks()));
    EXPECT_FALSE(under_other_rules.ok);
    EXPECT_EQ(under_other_rules.error, outcome(open_chain_state(stricter, feature_hooks())).error);
    std::filesystem::remove_all(dir);
}

// Commands that build a transaction or a block (send, mine and the feature
// commands) open through open_stored_chain_for_writing and then save their
// change through update_chain. Whatever lies beside chain.json, they must
// end exactly as they would after the full replay: the same first error,
// or the same chain.json after the same change. Each case leaves a snapshot
// and a record that name the very file but were made under other rules (and
// a record of the former version, which named no rules), so only the binding
// to the rules keeps them from vouching.
TEST(ValidatedChain, SendAndMineGetTheFullOpensOutcome) {
    const auto root = fresh_dir("vouched-writers");
    const auto dir = root / "data";
    SyntheticChain chain = testing::quick_chain(regtest_config(dir), 0);
    const Config config = saved_chain(dir, &chain);
    const StoragePaths paths = storage_paths(config);
    const ChainState sound = chain.state();
    Config other_rules = config;
    other_rules.consensus.coinbase_maturity += 5;  // block 3's payment is then too early
    Config roomier = config;
    roomier.consensus.max_block_transactions += 1;  // the chain stays valid
    Config lenient = config;
    lenient.zns.enabled = !lenient.zns.enabled;

    // What send saves: a payment from block 2's coinbase; what mine saves:
    // the next block (its coinbase only).
    const Transaction payment =
        chain.pay(outpoint_of(sound.blocks[2].transactions[0], 0), testing::other_address(config), {500}, 2000)
            .value();
    const Block next = chain.make_block({}).value();

    // Block 3's payment with one signature byte changed (the block mined again).
    SyntheticChain bad_signature = testing::quick_chain(config, 2);
    Transaction forged = sound.blocks[3].transactions[1];
    forged.inputs[0].signature_script[10] ^= 1;
    ASSERT_TRUE(bad_signature.add_block({forged}));
    ChainState bad_coin = sound;
    bad_coin.utxos.begin()->second.tx_out.value += 1;
    // A payment registering two names at once.
    SyntheticChain bad_record = testing::quick_chain(config, 2);
    const std::string owner = format_address(bad_record.miner());
    auto marker = [&](std::string_view name) {
        const std::string text = cat("ZNS1|", name, "|", owner);
        return TxOut{config.zns.marker_output_atoms, Bytes(text.begin(), text.end())};
    };
    const TxOut markers[] = {marker("alpha.zav"), marker("beta.zav")};
    ASSERT_TRUE(bad_record.add_block({bad_record
                                          .pay(outpoint_of(bad_record.state().blocks[1].transactions[0], 0),
                                               testing::other_address(config), {1000}, 2000, markers)
                                          .value()}));

    struct Case {
        const char* name;
        const ChainState* stored;
        const Config* opened_under;  // the rules the command runs with
        const Config* vouched_under;  // the rules the files beside it name
        bool opens;
    };
    const std::vector<Case> cases = {
        {"sound, vouched under its rules", &sound, &config, &config, true},
        {"changed rules, chain still valid", &sound, &roomier, &config, true},
        {"changed rules, chain refused", &sound, &other_rules, &config, false},
        {"bad signature", &bad_signature.state(), &config, &other_rules, false},
        {"bad coin", &bad_coin, &config, &other_rules, false},
        {"bad feature record", &bad_record.state(), &config, &lenient, false},
    };
    struct Outcome {
        std::string open;  // "" when it opened
        std::string send;  // the error, or chain.json after the payment
        std::string mine;  // the error, or chain.json after the block
        bool operator==(const Outcome&) const = default;
    };
    // Lays the case's files out, then opens the way a writer of `how` does
    // and applies send's and then mine's change.
    auto run = [&](const Case& c, auto open) {
        std::filesystem::remove_all(dir);
        EXPECT_TRUE(save_chain_state(config, *c.stored));
        {
            StorageLock lock;
            auto exclusive = lock_data_dir(paths, platform::FileLockMode::exclusive).value();
            EXPECT_TRUE(write_validated_record_locked(paths, *c.vouched_under, *c.stored, chain_identity(config)));
        }
        Outcome out;
        auto stored = open(*c.opened_under);
        if (!stored) {
            out.open = stored.error().display_chain();
            return out;
        }
        auto saved_or_error = [&](const Status& done) {
            return done ? testing::read_file(paths.chain).value() : done.error().display_chain();
        };
        out.send = saved_or_error(update_chain(*c.opened_under, *stored, [&](LoadedChain& current) -> Status {
            VOVE_TRY(accept_to_mempool(current, payment, *c.opened_under));
            return {};
        }));
        out.mine = saved_or_error(update_chain(*c.opened_under, *stored, [&](LoadedChain& current) -> Status {
            VOVE_TRY(connect_block(current, next, *c.opened_under));
            return {};
        }));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome writer =
            run(c, [&](const Config& under) { return open_stored_chain_for_writing(under, feature_hooks()); });
        const Outcome replayed = run(c, [&](const Config& under) { return open_stored_chain(under, feature_hooks()); });
        EXPECT_EQ(writer.open, replayed.open);
        EXPECT_TRUE(writer == replayed);
        EXPECT_EQ(replayed.open.empty(), c.opens) << replayed.open;
        if (c.opens) {
            EXPECT_NE(replayed.send.find("\"mempool\": [\n    {"), std::string::npos) << replayed.send;
            EXPECT_NE(replayed.mine.find(hash_to_hex(next.header.merkle_root)), std::string::npos)
                << replayed.mine;
            continue;
        }

        // A record of the former version (no rules named) vouches for nothing.
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(save_chain_state(config, *c.stored));
        ValidatedChainRecord former = validated_record_of(*c.stored, chain_identity(config), config);
        former.version = 1;
        std::string text = validated_record_text(former);
        const std::size_t rules_at = text.find("\"rules\"");
        ASSERT_NE(rules_at, std::string::npos);
        text.erase(rules_at, text.find('\n', rules_at) - rules_at + 1);
        ASSERT_TRUE(write_file_atomically(validated_record_path(paths), text));
        auto opened = open_stored_chain_for_writing(*c.opened_under, feature_hooks());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display_chain(), replayed.open);
    }

    // Vouched under these very rules, the snapshot is honoured: it spares
    // the replay that would refuse a coin changed by hand.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(save_chain_state(config, bad_coin));
    {
        StorageLock lock;
        auto exclusive = lock_data_dir(paths, platform::FileLockMode::exclusive).value();
        ASSERT_TRUE(write_validated_record_locked(paths, config, sound, chain_identity(config)));
    }
    auto trusted = open_stored_chain_for_writing(config, feature_hooks());
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->loaded.state, sound);
    EXPECT_TRUE(trusted->validated);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vove
