#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <unistd.h>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_file.h"
#include "ledger/chain_json_write.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "chain_fixture.h"
#include "support/files.h"
#include "support/fixture_writers.h"

namespace vove {
namespace {

using testing::fresh_dir;

TEST(Storage, PathsAndTemporaryNames) {
    const auto paths = storage_paths_for("data/regtest");
    EXPECT_EQ(paths.chain, std::filesystem::path("data/regtest/chain.json"));
    EXPECT_EQ(paths.wallet, std::filesystem::path("data/regtest/wallet.json"));
    EXPECT_EQ(paths.pending_txs, std::filesystem::path("data/regtest/wallet-pending-txs.json"));
    EXPECT_EQ(temporary_path_for(paths.chain), std::filesystem::path("data/regtest/chain.tmp"));
    EXPECT_EQ(temporary_path_for(paths.pending_txs),
              std::filesystem::path("data/regtest/wallet-pending-txs.tmp"));
    EXPECT_EQ(temporary_path_for("d/name"), std::filesystem::path("d/name.tmp"));
    EXPECT_EQ(temporary_path_for("d/.hidden"), std::filesystem::path("d/.hidden.tmp"));
}

TEST(Storage, AtomicWriteCreatesParentsAndLeavesNoTemporary) {
    const auto dir = fresh_dir("atomic");
    const auto target = dir / "x" / "y" / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "one"));
    ASSERT_TRUE(write_file_atomically(target, "two"));
    EXPECT_EQ(testing::read_file(target).value(), "two");
    EXPECT_FALSE(std::filesystem::exists(dir / "x" / "y" / "chain.tmp"));
    std::filesystem::remove_all(dir);
}

TEST(Storage, FailedTemporaryWriteKeepsTarget) {
    const auto dir = fresh_dir("atomic-tmpfail");
    const auto target = dir / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "kept"));
    // A directory in the temporary file's place makes its write fail.
    std::filesystem::create_directory(dir / "chain.tmp");
    const auto written = write_file_atomically(target, "lost");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("os error"), std::string::npos);
    EXPECT_EQ(testing::read_file(target).value(), "kept");
    std::filesystem::remove_all(dir);
}

// The temporary name is the save's own: whatever stands there (a leftover,
// or a link someone with write access to the data directory planted, symbolic
// or hard) is removed, never written through, so a save cannot overwrite a
// file outside the data directory nor hand it the wallet's secret keys.
TEST(Storage, AtomicWriteNeverWritesThroughALinkAtTheTemporaryName) {
    const auto dir = fresh_dir("atomic-link");
    std::filesystem::create_directories(dir);
    const auto victim = dir / "victim.txt";
    for (const bool symbolic : {true, false}) {
        for (const auto access : {platform::FileAccess::shared, platform::FileAccess::owner_only}) {
            ASSERT_TRUE(platform::write_file_synced(victim, "precious"));
            const auto target = dir / "data" / "wallet.json";
            ASSERT_TRUE(write_file_atomically(target, "old", access));
            const auto tmp = temporary_path_for(target);
            if (symbolic) std::filesystem::create_symlink(victim, tmp);
            else std::filesystem::create_hard_link(victim, tmp);
            ASSERT_TRUE(write_file_atomically(target, "secret keys", access)) << symbolic;
            EXPECT_EQ(testing::read_file(victim).value(), "precious") << symbolic;
            EXPECT_FALSE(std::filesystem::is_symlink(target)) << symbolic;
            EXPECT_EQ(std::filesystem::hard_link_count(target), 1u) << symbolic;
            EXPECT_EQ(testing::read_file(target).value(), "secret keys") << symbolic;
            EXPECT_FALSE(std::filesystem::exists(tmp)) << symbolic;
            std::filesystem::remove_all(dir / "data");
        }
    }
    std::filesystem::remove_all(dir);
}

// A data-directory file kept elsewhere through a symbolic link (a larger
// disk, an encrypted volume) is the one every save changes: the link stays,
// its file gets the new contents, and nothing is left beside either. A link
// to nothing or to a directory is refused, and nothing is written anywhere.
TEST(Storage, EverySaveWritesThroughALinkToARegularFile) {
    namespace fs = std::filesystem;
    using Save = std::function<Status(const fs::path&, std::string_view)>;
    struct Writer {
        const char* name;
        Save save;
        bool owner_only;  // the linked file narrowed to its owner once saved
    };
    const auto stream = [](std::string_view bytes) {
        return [bytes](platform::SyncedFileWriter& out) { return out.append(bytes); };
    };
    const std::vector<Writer> writers = {
        {"atomically", [](const fs::path& p, std::string_view b) { return write_file_atomically(p, b); }, false},
        {"wallet",
         [](const fs::path& p, std::string_view b) {
             return write_file_atomically(p, b, platform::FileAccess::owner_only);
         },
         true},
        {"streamed", [&](const fs::path& p, std::string_view b) { return write_file_atomically_streamed(p, stream(b)); },
         false},
        {"cache", [&](const fs::path& p, std::string_view b) { return write_cache_file_atomically(p, stream(b)); },
         false},
        {"peer file", [](const fs::path& p, std::string_view b) { return platform::write_file_replacing(p, b); },
         false},
    };
    const auto entries = [](const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto dir = fresh_dir("save-through-link");
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        for (const bool relative : {false, true}) {
            SCOPED_TRACE(relative ? "relative link" : "absolute link");
            fs::create_directories(dir / "data");
            fs::create_directories(dir / "disk");
            const fs::path file = dir / "disk" / "kept.json";
            ASSERT_TRUE(write_file_atomically(file, "old"));
            const fs::path link_to = relative ? fs::path("..") / "disk" / "kept.json" : file;
            const fs::path named = dir / "data" / "wallet.json";
            fs::create_symlink(link_to, named);
            ASSERT_TRUE(w.save(named, "new contents"));
            EXPECT_TRUE(fs::is_symlink(named));
            EXPECT_EQ(fs::read_symlink(named), link_to);
            EXPECT_EQ(testing::read_file(file).value(), "new contents");
            if (w.owner_only) {
                EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
            }
            EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"wallet.json"});
            EXPECT_EQ(entries(dir / "disk"), std::vector<std::string>{"kept.json"});
            fs::remove_all(dir / "data");
            fs::remove_all(dir / "disk");
        }
        // Refused as a save over them always was: nothing created, the link kept.
        fs::create_directories(dir / "data");
        const fs::path named = dir / "data" / "chain.json";
        fs::create_symlink(dir / "gone" / "chain.json", named);
        const auto dangling = w.save(named, "lost");
        ASSERT_FALSE(dangling);
        EXPECT_EQ(dangling.error().display_chain(), named.string() + " is a symbolic link to " +
                                                        (dir / "gone" / "chain.json").string() +
                                                        ", which does not exist");
        EXPECT_FALSE(fs::exists(dir / "gone"));
        fs::remove(named);
        fs::create_symlink(dir, named);
        const auto directory = w.save(named, "lost");
        ASSERT_FALSE(directory);
        EXPECT_EQ(directory.error().display_chain(), named.string() + " is not a regular file (a directory)");
        EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"chain.json"});
        fs::remove_all(dir / "data");
    }
    fs::remove_all(dir);
}

// A save streams chain.json into chain.tmp piece by piece: a failure after
// some pieces (a full disk mid-file) leaves the previous chain.json whole and
// no chain.tmp, and the error is the one the failing piece met.
TEST(Storage, StreamedWriteFailingMidwayKeepsTarget) {
    const auto dir = fresh_dir("atomic-midway");
    const auto target = dir / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "kept"));
    const auto written = write_file_atomically_streamed(target, [&](platform::SyncedFileWriter& out) -> Status {
        VOVE_CHECK(out.append(std::string(1 << 20, 'x')));
        EXPECT_TRUE(std::filesystem::exists(dir / "chain.tmp"));
        return fail("disk full");
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display_chain(), "disk full");
    EXPECT_EQ(testing::read_file(target).value(), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "chain.tmp"));
    std::filesystem::remove_all(dir);
}

TEST(Storage, UtxoOrderIsTheTextOrder) {
    Hash32 a{}, b{};
    a[0] = 0x01;
    b[0] = 0x0a;
    std::vector<PersistedUtxo> utxos;
    for (std::uint32_t v = 0; v < 12; ++v) utxos.push_back({OutPoint{a, v}, {}});
    utxos.push_back({OutPoint{b, 0}, {}});
    utxos.push_back({OutPoint{a, 4294967295u}, {}});
    utxos.push_back({OutPoint{a, 100}, {}});
    std::mt19937 rng(7);
    std::shuffle(utxos.begin(), utxos.end(), rng);
    std::sort(utxos.begin(), utxos.end(), persisted_utxo_less);
    std::vector<std::string> got;
    for (const auto& u : utxos) got.push_back(cat(hash_to_hex(u.outpoint.txid), ":", u.outpoint.vout));
    std::vector<std::string> want = got;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::vector<std::uint32_t> vouts;
    for (const auto& u : utxos)
        if (u.outpoint.txid == a) vouts.push_back(u.outpoint.vout);
    EXPECT_EQ(vouts, (std::vector<std::uint32_t>{0, 1, 10, 100, 11, 2, 3, 4, 4294967295u, 5, 6,
                                                 7, 8, 9}));
    for (std::size_t i = 0; i + 1 < utxos.size(); ++i)
        EXPECT_TRUE(persisted_utxo_less(utxos[i], utxos[i + 1]));
}

// chain.json's text is written in pieces across cores, a run of pieces at a
// time, and streamed into the file; the file must be byte for byte what one
// writer makes of the whole record (UTXOs in the text order), whether the
// lists are empty, one piece, many runs of pieces, or hold an element larger
// than a piece.
TEST(Storage, ChainJsonTextIsTheOneWriterText) {
    Config config = testing::regtest_config(fresh_dir("pieces"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 700);
    const ChainState long_chain = chain.state();

    auto one_writer = [](const ChainState& state) {
        PersistedChainState record{state.network, state.blocks, {}, state.mempool};
        for (const auto& [outpoint, coin] : state.utxos) record.utxos.push_back({outpoint, coin});
        std::sort(record.utxos.begin(), record.utxos.end(), persisted_utxo_less);
        return persisted_chain_json_text(record, JsonStyle::pretty);
    };
    ChainState genesis_only = long_chain;
    genesis_only.blocks.resize(1);
    genesis_only.utxos.clear();
    ChainState with_mempool = long_chain;
    with_mempool.mempool.push_back(
        chain.pay(outpoint_of(long_chain.blocks[1].transactions[0], 0), testing::other_address(config), {1000},
                  1000)
            .value());
    with_mempool.network = "reg\"test\n";
    // A block of one transaction whose 6,000 outputs (all unspent) make its
    // text and the coins' several pieces each.
    ChainState heavy = long_chain;
    Block big = heavy.blocks.back();
    Transaction fan = big.transactions.front();
    fan.outputs.assign(6000, fan.outputs.front());
    for (std::uint32_t i = 0; i < fan.outputs.size(); ++i) fan.outputs[i].value = 1000 + i;
    big.transactions.push_back(fan);
    heavy.blocks.push_back(big);
    for (std::uint32_t i = 0; i < fan.outputs.size(); ++i)
        heavy.utxos.emplace(OutPoint{compute_txid(fan), i}, CoinRecord{fan.outputs[i], 701, false});
    ChainState no_coins = heavy;
    no_coins.utxos.clear();
    // A mempool of many pieces, one of them larger than a piece.
    ChainState full_mempool = with_mempool;
    full_mempool.mempool.assign(3000, with_mempool.mempool.front());
    full_mempool.mempool.push_back(fan);
    const ChainState* states[] = {&long_chain, &genesis_only, &with_mempool, &heavy, &no_coins, &full_mempool};
    const auto saved_path = storage_paths(config).chain;
    for (const ChainState* state : states) {
        const std::string text = chain_json_text(*state);
        EXPECT_EQ(text, one_writer(*state)) << state->blocks.size() << " blocks, " << state->utxos.size() << " coins";
        ASSERT_TRUE(save_chain_state(config, *state));
        EXPECT_TRUE(testing::read_file(saved_path).value() == text);
        auto parsed = parse_chain_json(text);
        ASSERT_TRUE(parsed) << parsed.error().display();
        EXPECT_EQ(parsed->blocks.size(), state->blocks.size());
    }

    // A sink that fails (the device full) while later pieces are being made
    // ends the writing with its error: nothing is handed on after it.
    for (const std::size_t fail_at : {std::size_t{1}, std::size_t{5}, std::size_t{12}}) {
        std::size_t calls = 0;
        std::size_t after_failure = 0;
        const auto written = write_chain_json_to(heavy, [&](std::string_view) -> Status {
            if (++calls > fail_at) ++after_failure;
            if (calls == fail_at) return fail("device full");
            return {};
        });
        ASSERT_FALSE(written) << fail_at;
        EXPECT_EQ(written.error().display_chain(), "device full");
        EXPECT_EQ(after_failure, 0u) << fail_at;
    }
}

// A save given a draft of its first blocks writes only the rest after it,
// and the file is still byte for byte the one writer's text. A draft that
// does not hold the head of the state being saved (another chain, another
// network, more blocks than the state) is left unused, and the save is
// whole all the same.
TEST(Storage, DraftedSaveIsTheOneWriterText) {
    Config config = testing::regtest_config(fresh_dir("draft"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 300);
    const ChainState state = chain.state();
    std::vector<Block> other_chain(state.blocks.begin(), state.blocks.begin() + 10);
    other_chain[5].header.nonce ^= 1;
    const auto dir = storage_paths(config).data_dir;
    ASSERT_TRUE(platform::create_dir_all(dir));
    const std::span<const Block> blocks = state.blocks;

    // As the open adds them: a piece per run once the run is checked.
    auto add_pieces = [](ChainJsonDraft& d, std::span<const Block> run_of, bool true_headers) {
        for (std::size_t at = 0; at < run_of.size(); at += 7) {
            const auto run = run_of.subspan(at, std::min<std::size_t>(7, run_of.size() - at));
            std::vector<BlockHeader> headers(run.size());
            if (true_headers)
                std::ranges::transform(run, headers.begin(), [](const Block& b) { return b.header; });
            d.add(block_list_piece(run), std::move(headers));
        }
    };
    // The coins as stored: in the text order, in two runs.
    std::vector<PersistedUtxo> coins;
    for (const auto& [outpoint, coin] : state.utxos) coins.push_back({outpoint, coin});
    std::sort(coins.begin(), coins.end(), persisted_utxo_less);
    auto add_coins = [&](ChainJsonDraft& d, std::size_t count) {
        const std::span<const PersistedUtxo> all = coins;
        d.add_coins(utxo_list_piece(all.first(count / 2)), count / 2);
        d.add_coins(utxo_list_piece(all.subspan(count / 2, count - count / 2)), count - count / 2);
    };
    struct Case {
        const char* name;
        std::function<void(ChainJsonDraft&)> feed;
        std::string network;
        std::optional<std::size_t> used;  // blocks the save takes from the draft
        bool every_coin = false;          // and every coin
    };
    const std::vector<Case> cases = {
        {"every block, made across cores", [&](ChainJsonDraft& d) { d.add_blocks(blocks); }, "regtest", 301},
        {"the first blocks, piece by piece", [&](ChainJsonDraft& d) { add_pieces(d, blocks.first(120), true); },
         "regtest", 120},
        {"pieces whose headers are not their blocks'",
         [&](ChainJsonDraft& d) { add_pieces(d, blocks.first(120), false); }, "regtest", std::nullopt},
        {"no block", [](ChainJsonDraft&) {}, "regtest", 0},
        {"every block and coin",
         [&](ChainJsonDraft& d) {
             d.add_blocks(blocks);
             add_coins(d, coins.size());
         },
         "regtest", 301, true},
        {"fewer coins than the state's",
         [&](ChainJsonDraft& d) {
             d.add_blocks(blocks);
             add_coins(d, coins.size() - 1);
         },
         "regtest", std::nullopt},
        {"coins before the last block",
         [&](ChainJsonDraft& d) {
             d.add_blocks(blocks.first(300));
             add_coins(d, coins.size());
         },
         "regtest", std::nullopt},
        {"a block after the coins",
         [&](ChainJsonDraft& d) {
             d.add_blocks(blocks.first(300));
             add_coins(d, coins.size());
             d.add_blocks(blocks.subspan(300));
         },
         "regtest", std::nullopt},
        {"another chain", [&](ChainJsonDraft& d) { d.add_blocks(other_chain); }, "regtest",
         std::nullopt},
        {"another network", [&](ChainJsonDraft& d) { d.add_blocks(blocks.first(10)); }, "testnet", std::nullopt},
        {"more blocks than the state", [&](ChainJsonDraft& d) { d.add_blocks(blocks); d.add_blocks(blocks.first(1)); },
         "regtest", std::nullopt},
    };
    const std::string text = chain_json_text(state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto draft = ChainJsonDraft::start(dir, c.network);
        ASSERT_TRUE(draft);
        c.feed(*draft);
        auto taken = draft->take_for(state);
        ASSERT_EQ(taken.has_value(), c.used.has_value());
        if (taken) {
            EXPECT_EQ(taken->written.blocks, *c.used);
            EXPECT_EQ(taken->written.every_coin, c.every_coin);
        }

        draft = ChainJsonDraft::start(dir, c.network);
        ASSERT_TRUE(draft);
        c.feed(*draft);
        ASSERT_TRUE(write_chain_json(storage_paths(config).chain, state, draft.get()));
        EXPECT_TRUE(testing::read_file(storage_paths(config).chain).value() == text);
        // Nothing but chain.json is left: no temporary, no draft.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 1);
    }
}

// The reader takes the four keys in any order, skips unknown keys, takes the
// array form, and refuses a missing, doubled or null field, a short coin or
// entry, and trailing characters.
TEST(Storage, ChainJsonReaderRules) {
    Config config = testing::regtest_config(fresh_dir("reader"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 2);
    ChainState state = chain.state();
    state.mempool.push_back(
        chain.pay(outpoint_of(state.blocks[1].transactions[0], 0), testing::other_address(config),
                  {1000}, 1000)
            .value());
    const auto canonical = parse_chain_json(chain_json_text(state));
    ASSERT_TRUE(canonical) << canonical.error().display();
    ASSERT_EQ(canonical->utxos.size(), 2u);

    const std::string net = "\"regtest\"";
    const std::string blocks = to_json(state.blocks, JsonStyle::compact);
    const std::string mempool = to_json(state.mempool, JsonStyle::compact);
    auto utxo_text = [&](const PersistedUtxo& u, bool with_flag) {
        std::string coin = cat("{\"tx_out\":", to_json(u.coin.tx_out, JsonStyle::compact),
                               ",\"height\":", u.coin.height);
        if (with_flag) coin += u.coin.is_coinbase ? ",\"is_coinbase\":true" : ",\"is_coinbase\":false";
        return cat("{\"outpoint\":", to_json(u.outpoint, JsonStyle::compact), ",\"coin\":", coin, "}}");
    };
    const std::string utxos =
        cat("[", utxo_text(canonical->utxos[0], true), ",", utxo_text(canonical->utxos[1], true), "]");
    auto object = [&](std::string_view u, std::string_view m) {
        return cat("{\"network\":", net, ",\"blocks\":", blocks, ",\"utxos\":", u, ",\"mempool\":", m, "}");
    };

    const std::string same[] = {
        object(utxos, mempool),
        cat("{\"mempool\":", mempool, ",\"extra\":{\"x\":[1,\"y\"]},\"utxos\":", utxos,
            ",\"network\":", net, ",\"blocks\":", blocks, "}"),
        cat("[", net, ",", blocks, ",", utxos, ",", mempool, "]"),
        object(utxos, mempool) + " \n\t",
    };
    for (const std::string& text : same) {
        auto parsed = parse_chain_json(text);
        ASSERT_TRUE(parsed) << text.substr(0, 80) << ": " << parsed.error().display();
        EXPECT_EQ(*parsed, *canonical);
    }

    const std::string refused[] = {
        cat("{\"network\":", net, ",\"blocks\":", blocks, ",\"utxos\":", utxos, "}"),
        cat("{\"network\":", net, ",\"network\":", net, ",\"blocks\":", blocks, ",\"utxos\":", utxos,
            ",\"mempool\":", mempool, "}"),
        object(utxos, "null"),
        object(utxos, mempool) + "x",
        object(cat("[{\"outpoint\":", to_json(canonical->utxos[0].outpoint, JsonStyle::compact), "}]"),
               mempool),
        object(cat("[", utxo_text(canonical->utxos[0], false), "]"), mempool),
        cat("[", net, ",", blocks, ",", utxos, "]"),
        "",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(parse_chain_json(text)) << text.substr(0, 120);
}

}  // namespace
}  // namespace vove
