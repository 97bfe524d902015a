// Saves that meet a failure of the system (a full device, a refused rename
// or directory sync, no thread to be had), raised by the system-call seam of
// this test program alone.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_file.h"
#include "ledger/chain_state.h"
#include "ledger/storage.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "chain_fixture.h"
#include "support/files.h"
#include "support/system_faults.h"

namespace vove {
namespace {

using testing::fresh_dir;

TEST(Storage, AtomicWriteReportsExactlyWhetherTheNewContentsAreInPlace) {
    struct Case {
        testing::FileCall call;
        int errnum;
        bool saved;
    };
    for (const Case& c : {Case{testing::FileCall::write, ENOSPC, false},
                          Case{testing::FileCall::rename, EXDEV, false},
                          Case{testing::FileCall::rename, EIO, false},
                          Case{testing::FileCall::sync_directory, EIO, true}}) {
        const auto dir = fresh_dir("atomic-fault");
        const auto target = dir / "chain.json";
        ASSERT_TRUE(write_file_atomically(target, "old"));
        ::testing::internal::CaptureStderr();
        const auto written = [&] {
            const testing::FileCallFails fault(c.call, c.errnum, dir);
            return write_file_atomically(target, "new contents");
        }();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string os = platform::os_error_text(c.errnum);
        // A failure leaves the previous file whole (never empty, never a mix)
        // and no temporary file beside it.
        EXPECT_EQ(written.has_value(), c.saved) << os;
        EXPECT_EQ(testing::read_file(target).value(), c.saved ? "new contents" : "old") << os;
        if (!c.saved) {
            EXPECT_EQ(written.error().display_chain(), os);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "warning: " + target.string() + " was saved, but syncing its directory failed: " +
                               os + "\n");
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "chain.tmp"));
        std::filesystem::remove_all(dir);
    }
}

// The chain writer streams chain.json piece by piece: its first piece
// refused by the device leaves the previous chain.json whole, no chain.tmp,
// and the device's own error.
TEST(Storage, ChainWriteRefusedByTheDeviceKeepsTarget) {
    const auto dir = fresh_dir("atomic-full");
    const auto target = dir / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "kept"));
    Config config = testing::regtest_config(dir);
    const ChainState state = testing::quick_chain(config, 3).state();
    const auto saved = [&] {
        const testing::FileCallFails full(testing::FileCall::write, ENOSPC, dir);
        return save_chain_state(config, state);
    }();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display_chain(), platform::os_error_text(ENOSPC));
    EXPECT_EQ(testing::read_file(target).value(), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "chain.tmp"));
    std::filesystem::remove_all(dir);
}

// No thread to write it: no draft (and nothing waits for one), while a
// thread to be had gives one.
TEST(Storage, NoDraftWithoutAThread) {
    const auto dir = fresh_dir("draft-no-thread");
    ASSERT_TRUE(platform::create_dir_all(dir));
    {
        const testing::NoThreadToBeHad none;
        EXPECT_FALSE(ChainJsonDraft::start(dir, "regtest"));
    }
    EXPECT_TRUE(ChainJsonDraft::start(dir, "regtest"));
    std::filesystem::remove_all(dir);
}

// A save that carries forward, from the file it replaces, the text of the
// blocks that file holds as the state still has them: after every save the
// file is byte for byte the one writer's text, whether the chain grew, was
// reorganised below the last save, shrank or changed only its coins, and
// the layout it leaves says where each block's text ends.
TEST(Storage, CarriedSaveIsTheOneWriterText) {
    Config config = testing::regtest_config(fresh_dir("carried"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 700);
    const ChainState whole = chain.state();
    const auto path = storage_paths(config).chain;
    ASSERT_TRUE(platform::create_dir_all(path.parent_path()));
    auto first = [&](std::size_t n) {
        ChainState s = whole;
        s.blocks.resize(n);
        return s;
    };
    // Blocks 500 on replaced by others (their headers differ), and more.
    ChainState reorganised = whole;
    for (std::size_t h = 500; h < reorganised.blocks.size(); ++h) reorganised.blocks[h].header.nonce ^= 1;
    for (std::size_t h = 0; h < 30; ++h) reorganised.blocks.push_back(reorganised.blocks[h + 1]);
    ChainState with_mempool = reorganised;
    with_mempool.mempool.push_back(
        chain.pay(outpoint_of(whole.blocks[1].transactions[0], 0), testing::other_address(config), {1000}, 1000)
            .value());
    // A block whose 6,000 outputs make its text several pieces long.
    ChainState heavy = with_mempool;
    Block big = heavy.blocks.back();
    big.header.nonce ^= 2;
    Transaction fan = big.transactions.front();
    fan.outputs.assign(6000, fan.outputs.front());
    for (std::uint32_t i = 0; i < fan.outputs.size(); ++i) fan.outputs[i].value = 1000 + i;
    big.transactions.push_back(fan);
    heavy.blocks.push_back(big);
    heavy.blocks.push_back(whole.blocks[3]);
    ChainState other_network = first(200);
    other_network.network = "testnet";

    std::optional<ChainTextLayout> layout;
    auto save = [&](const ChainState& state) {
        std::optional<platform::HeldFile> replaced = platform::HeldFile::open(path);
        return write_chain_json(path, state, replaced ? &*replaced : nullptr, layout);
    };
    auto check = [&](const ChainState& state, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(save(state));
        EXPECT_TRUE(testing::read_file(path).value() == chain_json_text(state));
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->block_ends.size(), state.blocks.size());
        std::uint64_t end = chain_json_head(state.network).size();
        for (std::size_t i = 0; i < state.blocks.size(); ++i) {
            end += block_list_piece(std::span(state.blocks).subspan(i, 1)).size() + (i > 0 ? 1 : 0);
            ASSERT_EQ(layout->block_ends[i], end) << "block " << i;
            ASSERT_TRUE(layout->headers[i] == state.blocks[i].header) << "block " << i;
        }
    };
    check(first(400), "no file before");
    check(whole, "grown");
    check(whole, "unchanged");
    check(reorganised, "reorganised below the last save");
    check(with_mempool, "the mempool alone changed");
    check(heavy, "a block of several pieces");
    check(heavy, "carried past it");
    check(first(100), "shrunk");
    check(other_network, "another network");

    // The kept blocks come from the replaced file, not from the state: a
    // byte changed in block 1 of the file it holds is carried into the next.
    std::string text = testing::read_file(path).value();
    const std::size_t nonce = text.find("\"nonce\"", layout->block_ends[0]);
    ASSERT_LT(nonce, layout->block_ends[1]);
    const std::size_t digit = text.find_first_of("0123456789", nonce);
    text[digit] = text[digit] == '1' ? '2' : '1';
    ASSERT_TRUE(write_file_atomically(path, text));
    ChainState grown = other_network;
    grown.blocks.push_back(whole.blocks[5]);
    ASSERT_TRUE(save(grown));
    const std::string carried = testing::read_file(path).value();
    EXPECT_EQ(carried.substr(0, layout->block_ends[1]), text.substr(0, layout->block_ends[1]));

    // A save that fails leaves the file as it was and no layout: the next
    // save is whole again.
    ASSERT_TRUE(save(first(300)));
    const std::string before = testing::read_file(path).value();
    const auto refused = [&] {
        const testing::FileCallFails full(testing::FileCall::write, ENOSPC, path.parent_path());
        return save(first(320));
    }();
    ASSERT_FALSE(refused);
    EXPECT_FALSE(layout);
    EXPECT_TRUE(testing::read_file(path).value() == before);
    check(first(310), "after a failed save");
    // Nothing but chain.json is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator{}),
              1);
}

}  // namespace
}  // namespace vove
