// A library and governance chain made under one configuration, reopened
// under changed ones (marker values, comment depth, bonds): the full open
// (every rule, the fold carried from block to block) fails first at the
// same block and with the same error as naive per-block checks, where each
// block is judged on a fold rebuilt from genesis for it alone.

#include <gtest/gtest.h>

#include "config/config.h"
#include "assets/yov_units.h"
#include "ledger/address.h"
#include "ledger/chain_fixture.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/tx_checks.h"
#include "support/chains.h"
#include "support/synthetic_yov.h"

namespace vove {
namespace {

std::string hex_of(std::string_view text) {
    return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct FirstError {
    std::size_t height = 0;
    std::string message;
    bool operator==(const FirstError&) const = default;
    friend void PrintTo(const FirstError& e, std::ostream* os) { *os << "#" << e.height << " " << e.message; }
};

// The chain's first `blocks` blocks as a trusted state.
ChainState prefix(const ChainState& chain, std::size_t blocks) {
    ChainState state;
    state.network = chain.network;
    state.blocks.assign(chain.blocks.begin(), chain.blocks.begin() + static_cast<std::ptrdiff_t>(blocks));
    for (std::size_t h = 1; h < blocks; ++h)
        for (std::size_t i = 0; i < state.blocks[h].transactions.size(); ++i)
            EXPECT_TRUE(apply_tx_to_utxo(state.blocks[h].transactions[i], state.utxos,
                                         static_cast<std::uint32_t>(h), i == 0));
    return state;
}

// The lowest height whose full open (replay of the chain up to it) fails.
std::optional<FirstError> full_open(const ChainState& chain, const Config& config) {
    for (std::size_t h = 1; h < chain.blocks.size(); ++h) {
        const auto replayed = replay_and_verify_chain(prefix(chain, h + 1), config, feature_hooks());
        if (!replayed) return FirstError{h, replayed.error().display()};
    }
    return std::nullopt;
}

// Each block connected to a fold of the blocks below it, folded anew.
std::optional<FirstError> per_block(const ChainState& chain, const Config& config) {
    for (std::size_t h = 1; h < chain.blocks.size(); ++h) {
        LoadedChain below = testing::loaded(prefix(chain, h), config);
        const auto connected = connect_block(below, chain.blocks[h], config);
        if (!connected) return FirstError{h, connected.error().display()};
    }
    return std::nullopt;
}

TEST(ConfigDifferential, FullOpenFailsFirstWhereNaivePerBlockChecksDo) {
    Config base = testing::regtest_config(testing::fresh_dir("config-differential"));
    base.consensus.coinbase_maturity = 1;
    base.verified_governance.wallet_bond_units = "1000";
    SyntheticChain chain = testing::quick_chain(base, 4);
    const std::string me = format_address(chain.miner());
    std::size_t next_coin = 1;
    const auto coin = [&] { return outpoint_of(chain.state().blocks[next_coin++].transactions[0], 0); };
    const auto add = [&](const std::vector<std::string>& records) {
        std::vector<TxOut> markers;
        for (const std::string& r : records) markers.push_back(TxOut{1, Bytes(r.begin(), r.end())});
        const Transaction tx = chain.pay(coin(), chain.miner(), {}, 30'000, markers).value();
        chain.add_block({tx}).value();
        return hash_to_hex_string(compute_txid(tx));
    };
    chain.add_block({synthetic_yov_purchase(chain, base, coin(), 3, kYovUnitsPerYov, 0).value()}).value();
    // Pages out of order.
    const std::string post = add({cat("LIB1|post|v1|", me, "|", hex_of("t"), "|", hex_of("c"), "|1|2|", hex_of("lo")),
                                  cat("LIB1|post|v1|", me, "|", hex_of("t"), "|", hex_of("c"), "|0|2|", hex_of("hel"))});
    const std::size_t first_library = chain.state().tip_height();
    const std::string c1 = add({cat("LIB1|comment|v1|", post, "|-|", me, "|", hex_of("one"))});
    const std::string c2 = add({cat("LIB1|comment|v1|", post, "|", c1, "|", me, "|", hex_of("two"))});
    const std::size_t depth_two = chain.state().tip_height();
    add({cat("LIB1|vote|v1|post|", post, "|", me, "|up")});
    add({cat("VGOV1|vote|", me, "|proposal|p1|yes|500|1|", chain.next_height() + 10)});
    const std::size_t first_governance = chain.state().tip_height();
    add({cat("VGOV1|wallet|", me, "|-|-|-|0|-|1000|", chain.next_height() + 10)});
    const std::size_t wallet = chain.state().tip_height();
    add({cat("LIB1|comment|v1|", post, "|", c2, "|", me, "|", hex_of("three"))});
    const std::size_t depth_three = chain.state().tip_height();

    const ChainState& made = chain.state();
    ASSERT_EQ(full_open(made, base), std::nullopt);
    ASSERT_EQ(per_block(made, base), std::nullopt);

    const struct {
        const char* name;
        void (*change)(Config&);
        std::size_t height;
    } cases[] = {
        {"library marker", [](Config& c) { c.library.marker_output_atoms = 2; }, first_library},
        // A reply to a top-level comment nests once.
        {"no replies", [](Config& c) { c.library.max_comment_depth = 0; }, depth_two},
        {"one reply deep", [](Config& c) { c.library.max_comment_depth = 1; }, depth_three},
        {"governance marker", [](Config& c) { c.verified_governance.marker_output_atoms = 2; }, first_governance},
        {"wallet bond", [](Config& c) { c.verified_governance.wallet_bond_units = "1001"; }, wallet},
    };
    for (const auto& c : cases) {
        Config changed = base;
        c.change(changed);
        const auto opened = full_open(made, changed);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(opened->height, c.height) << c.name << ": " << opened->message;
        EXPECT_EQ(opened, per_block(made, changed)) << c.name;
    }
}

}  // namespace
}  // namespace vove
