// The loader's fast roads against the plain road of the fixture: the
// whole text read by the plain reader, then every block checked in order
// with every signature verified on the spot. The fast roads are the
// pipelined open (the text read in windows that go on to the signature
// checks while the next is read, the ordered checks behind), and the whole
// text read across cores with each window's signatures verified while the
// one before is checked. Both must give the same state, or the same first
// error; the pipeline gives a chain only when it is the plain road's.

#include "chain_open_differential_fixture.h"
#include "ledger/chain_json_write.h"
#include "support/process_memory.h"

namespace vove {
namespace {

using namespace differential;
using testing::fresh_dir;
using testing::regtest_config;

TEST(ChainOpenDifferential, SameStateOrSameFirstError) {
    const std::vector<Case>& cases = differential_cases();
    // Pipeline windows of one block each (every fault on a window's edge),
    // of a few blocks, and the default (the whole chain in one window).
    const std::size_t window_bytes[] = {1, 20'000, kOpenWindowBytes};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = fresh_dir("differential");
        const Config config = write_chain(c, dir);
        auto plain = plain_open(config);
        EXPECT_EQ(plain ? "" : plain.error().display_chain(), c.expected);
        // Only a chain in the stored layout and order goes through the pipeline.
        const bool piped = plain && c.coin != CoinFault::out_of_order;
        for (const std::size_t bytes : window_bytes) {
            SCOPED_TRACE(bytes);
            const OpenWindows windows{bytes, kWindow};
            forget_remembered_signatures();
            auto mapped = platform::map_file_checked(storage_paths(config).chain).value();
            // The draft of the blocks' text the open writes as it checks them.
            auto draft = ChainJsonDraft::start(dir, config.network.name);
            ASSERT_TRUE(draft);
            auto pipelined = open_chain_pipelined(mapped, config, feature_hooks(), draft.get(), bytes);
            ASSERT_EQ(pipelined.has_value(), piped);
            if (pipelined) {
                EXPECT_EQ(pipelined->state, plain->state);
                EXPECT_TRUE(pipelined->features == plain->features);
                // Coin selection walks the map: it must list the coins alike.
                EXPECT_TRUE(std::ranges::equal(pipelined->state.utxos, plain->state.utxos));
                // It holds every block and coin, and a save with it is the
                // one writer's text (checked on a second open's draft, as
                // taking a draft's file uses it up).
                const auto held = draft->take_for(pipelined->state);
                ASSERT_TRUE(held);
                EXPECT_EQ(held->written.blocks, plain->state.blocks.size());
                EXPECT_TRUE(held->written.every_coin);
                draft = ChainJsonDraft::start(dir, config.network.name);
                forget_remembered_signatures();
                auto again = open_chain_pipelined(mapped, config, feature_hooks(), draft.get(), bytes);
                ASSERT_TRUE(again);
                ASSERT_TRUE(write_chain_json(dir / "resaved.json", again->state, draft.get()));
                EXPECT_TRUE(testing::read_file(dir / "resaved.json").value() == chain_json_text(plain->state));
            }
            forget_remembered_signatures();
            auto fast = open_chain_state(config, feature_hooks(), windows);
            ASSERT_EQ(plain.has_value(), fast.has_value())
                << (plain ? fast.error().display_chain() : plain.error().display_chain());
            if (plain) {
                EXPECT_EQ(fast->state, plain->state);
                EXPECT_TRUE(fast->features == plain->features);
            } else {
                EXPECT_EQ(fast.error().display_chain(), plain.error().display_chain());
            }
        }
        std::filesystem::remove_all(dir);
    }
}

// A chain that arrives in pages, each prepared in the background as it
// comes, then built: the plain build's chain or its error, whatever the
// pages' edges, and a draft that holds every block of it.
TEST(ChainOpenDifferential, PreparedBuildIsThePlainBuild) {
    for (const Case& c : differential_cases()) {
        SCOPED_TRACE(c.name);
        const auto dir = fresh_dir("prepared");
        const Config config = write_chain(c, dir);
        const std::vector<Block> blocks =
            parse_chain_json(testing::read_file(storage_paths(config).chain).value()).value().blocks;
        forget_remembered_signatures();
        auto plain = build_candidate_chain(blocks, config, feature_hooks());
        for (const std::size_t page : {std::size_t{1}, std::size_t{5}, blocks.size()}) {
            SCOPED_TRACE(page);
            forget_remembered_signatures();
            auto draft = ChainJsonDraft::start(dir, config.network.name);
            ASSERT_TRUE(draft);
            Result<LoadedChain> built = fail("not built");
            const std::size_t fallbacks = prepared_builds_fallen_back();
            {
                BlockPreparer preparer(feature_hooks(), config, draft.get());
                for (std::size_t at = 0; at < blocks.size(); at += page)
                    preparer.add({blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                  blocks.begin() + static_cast<std::ptrdiff_t>(std::min(blocks.size(), at + page))});
                built = build_candidate_chain_prepared(preparer, config, feature_hooks());
            }
            ASSERT_EQ(built.has_value(), plain.has_value());
            if (!plain) {
                EXPECT_EQ(built.error().display_chain(), plain.error().display_chain());
                continue;
            }
            EXPECT_EQ(built->state, plain->state);
            EXPECT_TRUE(built->features == plain->features);
            EXPECT_EQ(prepared_builds_fallen_back(), fallbacks) << "built again without what was prepared";
            const auto held = draft->take_for(built->state);
            ASSERT_TRUE(held);
            EXPECT_EQ(held->written.blocks, blocks.size());
        }
        std::filesystem::remove_all(dir);
    }
}

// The reader in pieces against the whole-text reader, on the canonical text
// and on texts that leave the canonical layout or do not read at all.
TEST(ChainOpenDifferential, PiecewiseReaderAgreesWithTheWholeTextReader) {
    Config config = regtest_config(fresh_dir("pieces"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 3);
    for (int b = 1; b <= 2; ++b)
        ASSERT_TRUE(chain.add_block({chain.pay(outpoint_of(chain.state().blocks[b].transactions[0], 0),
                                               testing::other_address(config), {1000, 2000}, 2000)
                                         .value()}));
    ChainState state = chain.state();
    state.mempool.push_back(
        chain.pay(outpoint_of(state.blocks[3].transactions[0], 0), testing::other_address(config), {5}, 2000).value());
    const std::string canonical = chain_json_text(state);
    auto replace_once = [&](std::string text, std::string_view from, std::string_view to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    auto replace_last = [&](std::string text, std::string_view from, std::string_view to) {
        const auto at = text.rfind(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string compact = persisted_chain_json_text(parse_chain_json(canonical).value(), JsonStyle::compact);
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"canonical", canonical},
        {"compact", compact},
        {"trailing white space", canonical + "\n \n"},
        {"empty mempool and coins", chain_json_text(ChainState{state.network, state.blocks, {}, {}})},
        {"keys in another order",
         replace_once(replace_once(canonical, "\"network\": \"regtest\",", ""), "\"mempool\": [",
                      "\"network\": \"regtest\", \"mempool\": [")},
        {"a block cut short", replace_once(canonical, "\n    },\n    {", "\n    ,\n    {")},
        {"a bad number inside a block", replace_once(canonical, "\"nonce\": ", "\"nonce\": -")},
        {"a bad number in the last block", replace_last(canonical, "\"nonce\": ", "\"nonce\": 1e")},
        {"a bad coin", replace_last(canonical, "\"height\": ", "\"height\": \"")},
        {"a block with an extra member", replace_once(canonical, "\"header\": {", "\"extra\": 1, \"header\": {")},
        {"network twice", replace_once(canonical, "\"utxos\": [", "\"network\": \"x\",\n  \"utxos\": [")},
        {"utxos twice", replace_once(canonical, "\"mempool\": [", "\"utxos\": [],\n  \"mempool\": [")},
        {"text after the record", canonical + "\n{}"},
        {"truncated", canonical.substr(0, canonical.size() / 2)},
        {"truncated inside the last brace", canonical.substr(0, canonical.size() - 1)},
        {"empty", ""},
    };
    // The same windows read through a reader, as the open reads the file,
    // each run's texts in a buffer of their own; a reader that fails past
    // `readable` bytes gives none.
    auto read_through = [](const std::string& text, std::size_t bytes,
                           std::size_t readable) -> std::optional<PersistedChainState> {
        ChainTextWindows windows(text.size(), [&](std::size_t offset, std::span<char> out) {
            if (offset > readable || out.size() > readable - offset) return false;
            std::memcpy(out.data(), text.data() + offset, out.size());
            return true;
        });
        PersistedChainState record;
        auto network = windows.network();
        if (!network) return std::nullopt;
        record.network = *network;
        const auto read_list = [&](auto next, auto read_one, auto& into) {
            for (;;) {
                std::string keep;
                const auto texts = next(&keep);
                if (!texts) return false;
                if (texts->empty()) return true;
                for (const std::string_view piece : *texts) {
                    auto one = read_one(piece);
                    if (!one) return false;
                    into.push_back(std::move(*one));
                }
            }
        };
        if (!read_list([&](std::string* keep) { return windows.next_block_texts(bytes, keep); }, read_block_text,
                       record.blocks) ||
            !read_list([&](std::string* keep) { return windows.next_utxo_texts(bytes, keep); }, read_utxo_text,
                       record.utxos))
            return std::nullopt;
        auto mempool = windows.mempool();
        if (!mempool) return std::nullopt;
        record.mempool = std::move(*mempool);
        return record;
    };
    // The windowed reader gives none unless the text is in the canonical
    // layout and reads.
    const std::set<std::string> other_layout = {"compact", "keys in another order"};
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        auto whole = parse_chain_json(text);
        auto pieces = parse_chain_json_parallel(text);
        ASSERT_EQ(whole.has_value(), pieces.has_value());
        if (whole) EXPECT_EQ(*pieces, *whole);
        else EXPECT_EQ(pieces.error().display_chain(), whole.error().display_chain());
        for (const std::size_t bytes : {std::size_t{1}, std::size_t{700}, text.size()}) {
            SCOPED_TRACE(bytes);
            const auto windowed = read_chain_text_in_windows(text, bytes);
            ASSERT_EQ(windowed.has_value(), whole.has_value() && !other_layout.contains(name));
            if (windowed) {
                EXPECT_EQ(*windowed, *whole);
            }
            EXPECT_EQ(read_through(text, bytes, text.size()), windowed);
            if (windowed) {
                EXPECT_FALSE(read_through(text, bytes, text.size() - 1).has_value());
            }
        }
    }
    std::filesystem::remove_all(config.node.data_dir);
}

}  // namespace
}  // namespace vove
