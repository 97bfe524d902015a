// Saves that meet a failure of the system (a full device, a refused rename
// or directory sync, no thread to be had) or another program's step between
// two of their own, raised by the system-call seam of this test program
// alone.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_file.h"
#include "ledger/chain_state.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "carried_save_fixture.h"
#include "chain_fixture.h"
#include "support/chains.h"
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

// A carried save that fails leaves the file as it was and no layout: the
// next save is whole again.
TEST(Storage, FailedCarriedSaveLeavesNoLayout) {
    testing::CarriedSaves saves("carried-refused", 320);
    const auto& path = saves.path();
    ASSERT_TRUE(saves.save(saves.first(300)));
    const std::string before = testing::read_file(path).value();
    const auto refused = [&] {
        const testing::FileCallFails full(testing::FileCall::write, ENOSPC, path.parent_path());
        return saves.save(saves.first(320));
    }();
    ASSERT_FALSE(refused);
    EXPECT_FALSE(saves.layout());
    EXPECT_TRUE(testing::read_file(path).value() == before);
    saves.check(saves.first(310), "after a failed save");
    // Nothing but chain.json is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator{}),
              1);
}

// A hand restore (a program that ignores the data-directory lock renames an
// older chain.json over the path) during a save's edit, or right after its
// rename, before the directory sync: the save never carries the text of a
// file it did not write with its own offsets, so every file saved, and the
// one after it, reads and validates as the chain its saver holds.
TEST(Storage, CarriedSaveNeverSplicesAFileItDidNotWrite) {
    enum class Restore { during_the_edit, after_the_rename };
    for (const Restore when : {Restore::during_the_edit, Restore::after_the_rename}) {
        SCOPED_TRACE(when == Restore::during_the_edit ? "during the edit" : "after the rename");
        const auto dir = fresh_dir("carried-restore");
        Config config = testing::regtest_config(dir / "data");
        config.consensus.coinbase_maturity = 1;
        const SyntheticChain chain = testing::quick_chain(config, 30);
        const auto path = storage_paths(config).chain;
        // The backup: a shorter chain, so the held layout's offsets run
        // into its coins.
        const ChainState older = testing::quick_chain(config, 27).state();
        const auto backup = dir / "chain.json.tmp";
        ASSERT_TRUE(save_chain_state(config, older));
        ASSERT_TRUE(platform::rename_replace(path, dir / "older.json"));
        const auto restore = [&] {
            std::filesystem::copy_file(dir / "older.json", backup);
            ASSERT_TRUE(platform::rename_replace(backup, path));
        };
        ASSERT_TRUE(save_chain_state(config, chain.state()));

        StoredChain held = open_stored_chain(config, feature_hooks()).value();
        const auto save = [&](const std::function<void()>& meanwhile) {
            return update_chain_if(config, held, [&](LoadedChain&) -> Result<bool> {
                meanwhile();
                return true;
            });
        };
        // The file validates and holds `blocks` blocks.
        const auto stored_blocks = [&](std::size_t blocks, const char* what) {
            SCOPED_TRACE(what);
            auto stored = testing::open_state(config);
            ASSERT_TRUE(stored) << stored.error().display_chain();
            EXPECT_EQ(stored->blocks.size(), blocks);
        };
        // The first save leaves the layout that the next would carry from.
        ASSERT_TRUE(save([] {}));
        stored_blocks(31, "the first save");
        if (when == Restore::during_the_edit) {
            // Written whole over the backup, which it then holds.
            ASSERT_TRUE(save(restore));
            stored_blocks(31, "the save beside the restore");
        } else {
            const testing::BeforeFileCall restored(testing::FileCall::sync_directory, path.parent_path(), restore);
            ASSERT_TRUE(save([] {}));
            stored_blocks(28, "the save beside the restore");
        }
        // The next save knows the backup for what it is and loads it.
        auto next = save([] {});
        ASSERT_TRUE(next) << next.error().display_chain();
        stored_blocks(held.loaded.state.blocks.size(), "the save after it");
        EXPECT_EQ(held.loaded.state.blocks.size(), when == Restore::during_the_edit ? 31u : 28u);
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace vove
