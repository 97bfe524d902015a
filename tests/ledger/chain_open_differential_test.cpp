// The loader's fast roads against the plain road written out here: the
// whole text read by the plain reader, then every block checked in order
// with every signature verified on the spot. The fast roads are the
// pipelined open (the text read in windows that go on to the signature
// checks while the next is read, the ordered checks behind), and the whole
// text read across cores with each window's signatures verified while the
// one before is checked. Both must give the same state, or the same first
// error; the pipeline gives a chain only when it is the plain road's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_file.h"
#include "ledger/chain_open.h"
#include "ledger/chain_pipeline.h"
#include "ledger/connect.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/pow.h"
#include "ledger/signature.h"
#include "ledger/signature_cache.h"
#include "ledger/storage.h"
#include "ledger/tx_checks.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/synthetic_yov.h"
#include "support/system_faults.h"

namespace vove {
namespace {

using testing::fresh_dir;
using testing::regtest_config;

// The plain road: no pieces, no windows, no remembered signatures.
Result<LoadedChain> plain_open(const Config& config) {
    forget_remembered_signatures();
    const std::string text = VOVE_TRY(testing::read_file(storage_paths(config).chain));
    PersistedChainState record = VOVE_TRY(parse_chain_json(text));
    if (record.network != config.network.name) return fail("network mismatch");
    // Sized for the stored list and filled in its order, as every open
    // holds it (coin selection walks the map in this order).
    UtxoMap stored;
    stored.reserve(record.utxos.size());
    for (auto& entry : record.utxos)
        if (!stored.emplace(entry.outpoint, entry.coin).second) return fail("duplicate persisted UTXO");
    const Block genesis = VOVE_TRY(build_genesis_block(config));
    if (record.blocks.empty() || !(record.blocks.front() == genesis)) return fail("genesis mismatch");
    const FeatureHooks& hooks = feature_hooks();
    FeatureState features = initial_feature_state(record.blocks.front(), hooks);
    UtxoMap utxos;
    const std::span<const Block> blocks = record.blocks;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const auto height = static_cast<std::uint32_t>(h);
        const ChainBefore before{blocks.first(h), features, utxos, height};
        VOVE_TRY(check_block_rules(blocks[h], hash_block_header(blocks[h].header), before, hooks, config));
        VOVE_CHECK(advance_feature_state(features, blocks[h], before, hooks, config));
        for (std::size_t i = 0; i < blocks[h].transactions.size(); ++i)
            VOVE_CHECK(apply_tx_to_utxo(blocks[h].transactions[i], utxos, height, i == 0));
    }
    if (utxos != stored) return fail("UTXO mismatch after replay");
    ChainState state{record.network, std::move(record.blocks), std::move(record.mempool), std::move(stored)};
    return LoadedChain{&hooks, std::move(state), std::move(features)};
}

// What can go wrong in a generated chain, and where (0: nowhere).
enum class CoinFault { none, changed, stored_twice, out_of_order };
// A header field changed after the chain was built: the readers hash
// every header and transaction ahead of the ordered checks, which must
// still refuse what does not link or add up.
enum class HeaderFault { none, merkle_root, prev_hash };
// How the broken payment is broken: a signature that does not verify, or
// one that verifies as a spend of another key's coin (the readers prove
// each signature against its own key's standard script ahead of the checks,
// which must still refuse it for this coin).
enum class SpendFault { flipped_bit, other_key };

struct Case {
    const char* name;
    std::uint32_t bad_signature = 0;  // the block whose first payment's signature is broken
    std::uint32_t bad_record = 0;     // the block whose last payment carries a refused YOV record
    CoinFault coin = CoinFault::none;
    std::uint32_t coin_height = 0;    // the block that created the stored coin at fault
    const char* expected = "";        // the first error ("" for a valid chain)
    HeaderFault header = HeaderFault::none;
    std::uint32_t header_height = 0;  // the block whose header is changed
    SpendFault spend = SpendFault::flipped_bit;
};

constexpr std::uint32_t kBlocks = 26;
constexpr std::size_t kWindow = 4;  // windows end at 4, 8, ..., so faults fall on both sides

// kBlocks blocks; from block 2 on each holds two payments from the
// coinbases below it, one of them broken when the case says so.
Config write_chain(const Case& c, const std::filesystem::path& dir) {
    Config config = regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 1);
    std::vector<OutPoint> coins{outpoint_of(chain.state().blocks[1].transactions[0], 0)};
    for (std::uint32_t h = 2; h <= kBlocks; ++h) {
        std::vector<Transaction> txs;
        std::vector<OutPoint> change;
        for (int k = 0; k < 2 && !coins.empty(); ++k) {
            Transaction tx = chain.pay(coins.back(), testing::other_address(config), {1000}, 2000).value();
            coins.pop_back();
            if (h == c.bad_signature && k == 0) {
                if (c.spend == SpendFault::other_key) {
                    std::array<std::uint8_t, 32> raw{};
                    raw[0] = 7;
                    const SecretKey thief = *secret_key_from_bytes(raw);
                    const CompressedPublicKey key = derive_compressed_public_key(thief);
                    const Bytes own = build_p2pkh_script(Address{config.network.address_prefix, hash160(key)});
                    const Hash32 signed_hash = compute_signature_hash(tx, 0, own).value();
                    tx.inputs[0].signature_script =
                        encode_signature_script(key, sign_ecdsa_der(thief, signed_hash)).value();
                } else {
                    tx.inputs[0].signature_script.back() ^= 1;
                }
            }
            change.push_back(outpoint_of(tx, 1));
            txs.push_back(std::move(tx));
        }
        if (h == c.bad_record) {
            // The last payment becomes a YOV transfer, from a source that
            // holds no YOV, paid with the same coin.
            const OutPoint coin = txs.back().inputs[0].previous_output;
            change.pop_back();
            txs.pop_back();
            Transaction record = synthetic_yov_transfer(chain, config, coin, testing::other_address(config),
                                                        u128{1'000'000'000'000'000'000ull}, 0, "ZAV", 5000)
                                     .value();
            change.push_back(outpoint_of(record, 1));
            txs.push_back(std::move(record));
        }
        EXPECT_TRUE(chain.add_block(std::move(txs)));
        coins.insert(coins.end(), change.begin(), change.end());
        coins.push_back(outpoint_of(chain.state().blocks[h].transactions[0], 0));
    }
    ChainState state = chain.state();
    if (c.header != HeaderFault::none) {
        BlockHeader& header = state.blocks.at(c.header_height).header;
        (c.header == HeaderFault::merkle_root ? header.merkle_root : header.prev_block_hash)[0] ^= 1;
        // Mined again, so the field is the only fault.
        while (!check_header_pow(header).value()) ++header.nonce;
    }
    if (c.coin != CoinFault::none) {
        // A coin created by the case's block, changed or stored twice.
        OutPoint coin;
        for (const auto& [outpoint, record] : state.utxos)
            if (record.height == c.coin_height) coin = outpoint;
        if (c.coin == CoinFault::changed) state.utxos.at(coin).tx_out.value += 1;
        std::string text = chain_json_text(state);
        if (c.coin == CoinFault::stored_twice || c.coin == CoinFault::out_of_order) {
            PersistedChainState record = parse_chain_json(text).value();
            if (c.coin == CoinFault::out_of_order) std::reverse(record.utxos.begin(), record.utxos.end());
            for (const auto& entry : record.utxos)
                if (entry.outpoint == coin && c.coin == CoinFault::stored_twice) {
                    record.utxos.push_back(entry);
                    break;
                }
            text = persisted_chain_json_text(record, JsonStyle::pretty);
        }
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(write_file_atomically(storage_paths(config).chain, text));
        return config;
    }
    EXPECT_TRUE(save_chain_state(config, state));
    return config;
}

const std::vector<Case>& differential_cases() {
    constexpr const char* kBadSignature = "signature verification failed";
    constexpr const char* kNoYov = "insufficient YOV balance";
    constexpr const char* kCoins = "UTXO mismatch after replay";
    constexpr const char* kOtherKey = "pubkey hash mismatch";
    static const std::vector<Case> cases = {
        {"valid"},
        {"bad signature, first block with payments", 2, 0, CoinFault::none, 0, kBadSignature},
        {"bad signature, last block of a window", 8, 0, CoinFault::none, 0, kBadSignature},
        {"bad signature, first block of a window", 9, 0, CoinFault::none, 0, kBadSignature},
        {"bad signature, tip", kBlocks, 0, CoinFault::none, 0, kBadSignature},
        {"bad record, early", 0, 3, CoinFault::none, 0, kNoYov},
        {"bad record, window edge", 0, 12, CoinFault::none, 0, kNoYov},
        {"bad record, tip", 0, kBlocks, CoinFault::none, 0, kNoYov},
        {"bad record in the window before a bad signature", 10, 8, CoinFault::none, 0, kNoYov},
        {"bad signature in the window before a bad record", 7, 9, CoinFault::none, 0, kBadSignature},
        {"bad signature, then a bad record in the same block", 13, 13, CoinFault::none, 0, kBadSignature},
        {"changed coin, early", 0, 0, CoinFault::changed, 3, kCoins},
        {"changed coin, tip", 0, 0, CoinFault::changed, kBlocks, kCoins},
        {"changed coin and a bad record", 0, 20, CoinFault::changed, 4, kNoYov},
        {"coin stored twice before a bad signature", 6, 0, CoinFault::stored_twice, 5, "duplicate persisted UTXO"},
        {"valid, coins stored in another order", 0, 0, CoinFault::out_of_order, 1},
        {"merkle root changed, first block of a window", 0, 0, CoinFault::none, 0, "merkle mismatch",
         HeaderFault::merkle_root, 9},
        {"merkle root changed, tip", 0, 0, CoinFault::none, 0, "merkle mismatch", HeaderFault::merkle_root, kBlocks},
        {"parent hash changed, first block of a window", 0, 0, CoinFault::none, 0, "bad prev hash",
         HeaderFault::prev_hash, 9},
        {"parent hash changed, tip", 0, 0, CoinFault::none, 0, "bad prev hash", HeaderFault::prev_hash, kBlocks},
        {"another key's valid signature, first block of a window", 9, 0, CoinFault::none, 0, kOtherKey,
         HeaderFault::none, 0, SpendFault::other_key},
        {"another key's valid signature, tip", kBlocks, 0, CoinFault::none, 0, kOtherKey, HeaderFault::none, 0,
         SpendFault::other_key},
    };
    return cases;
}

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

// When no thread can be started, the workers and the checker run one after
// another on the caller's thread: the pipeline still ends, with the plain
// road's chain, or none for a chain that fails.
TEST(ChainOpenDifferential, PipelineOnTheCallerAlone) {
    for (const Case& c : {Case{"valid"}, Case{"bad signature", 9}}) {
        SCOPED_TRACE(c.name);
        const auto dir = fresh_dir("differential-alone");
        const Config config = write_chain(c, dir);
        auto plain = plain_open(config);
        auto mapped = platform::map_file_checked(storage_paths(config).chain).value();
        auto blocks = parse_chain_json(testing::read_file(storage_paths(config).chain).value()).value().blocks;
        std::optional<LoadedChain> pipelined;
        Result<LoadedChain> built = fail("not built");
        {
            const testing::NoThreadToBeHad none;
            pipelined = open_chain_pipelined(mapped, config, feature_hooks(), nullptr, 20'000);
            // Pages prepared on the caller's thread as they are added.
            BlockPreparer preparer(feature_hooks(), config, nullptr);
            preparer.add({blocks.begin(), blocks.begin() + 10});
            preparer.add({blocks.begin() + 10, blocks.end()});
            built = build_candidate_chain_prepared(preparer, config, feature_hooks());
        }
        ASSERT_EQ(pipelined.has_value(), plain.has_value());
        ASSERT_EQ(built.has_value(), plain.has_value());
        if (pipelined) {
            EXPECT_EQ(pipelined->state, plain->state);
            EXPECT_TRUE(pipelined->features == plain->features);
            EXPECT_EQ(built->state, plain->state);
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
