// Saves that meet a failure of the system (a full device, a refused rename
// or directory sync, no thread to be had) or another program's step between
// two of their own, raised by the system-call seam of this test program
// alone.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_file.h"
#include "ledger/chain_open.h"
#include "ledger/chain_state.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "chain_fixture.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"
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

// A hand restore (a program that ignores the data-directory lock puts an
// older chain.json in place, renamed over the path or written into the file
// itself as `cp` does) at any moment of a save: during its edit, after the
// check that the file is the one it loaded; after that, just before the new
// text is written; or right after its rename, before the directory sync.
// Every file saved, and the one the next save leaves, reads and validates,
// and a reader the validated record vouches for sees what the file holds:
// the saver's chain, or the backup when it came after the rename (the next
// save then loads the backup).
TEST(Storage, SaveBesideAHandRestoreLeavesAFileThatValidates) {
    enum class How { rename, in_place };
    enum class When { during_the_edit, before_the_text, after_the_rename };
    for (const How how : {How::rename, How::in_place}) {
        for (const When when : {When::during_the_edit, When::before_the_text, When::after_the_rename}) {
            SCOPED_TRACE(how == How::rename ? "renamed over" : "written in place");
            SCOPED_TRACE(when == When::during_the_edit   ? "during the edit"
                         : when == When::before_the_text ? "before the text is written"
                                                         : "after the rename");
            const auto dir = fresh_dir("hand-restore");
            Config config = testing::regtest_config(dir / "data");
            config.consensus.coinbase_maturity = 1;
            const SyntheticChain chain = testing::quick_chain(config, 30);
            const auto path = storage_paths(config).chain;
            // The backup: a shorter chain, whose text differs from the
            // saver's within its blocks.
            ASSERT_TRUE(save_chain_state(config, testing::quick_chain(config, 27).state()));
            ASSERT_TRUE(platform::rename_replace(path, dir / "older.json"));
            const std::string older = testing::read_file(dir / "older.json").value();
            const auto restore = [&] {
                if (how == How::rename) {
                    std::filesystem::copy_file(dir / "older.json", dir / "chain.json.tmp");
                    ASSERT_TRUE(platform::rename_replace(dir / "chain.json.tmp", path));
                } else {
                    std::ofstream out(path, std::ios::binary | std::ios::trunc);
                    out << older;
                    ASSERT_TRUE(out.flush());
                }
            };
            ASSERT_TRUE(save_chain_state(config, chain.state()));

            StoredChain held = open_stored_chain(config, feature_hooks()).value();
            const auto save = [&](const std::function<void()>& meanwhile) {
                return update_chain_if(config, held, [&](LoadedChain&) -> Result<bool> {
                    meanwhile();
                    return true;
                });
            };
            // The chain a reader takes on the validated record's word holds
            // `blocks` blocks, and so does the file, which validates (asked
            // second, since a full open leaves a record of its own).
            const auto stored_blocks = [&](std::size_t blocks, const char* what) {
                SCOPED_TRACE(what);
                auto vouched = open_chain_state_for_reading(config, feature_hooks());
                ASSERT_TRUE(vouched) << vouched.error().display_chain();
                EXPECT_EQ(vouched->state.blocks.size(), blocks);
                auto stored = testing::open_state(config);
                ASSERT_TRUE(stored) << stored.error().display_chain();
                EXPECT_EQ(stored->blocks.size(), blocks);
            };
            // A save of the saver's own file first, as a holder saves again.
            ASSERT_TRUE(save([] {}));
            stored_blocks(31, "the first save");
            const std::size_t kept = when == When::after_the_rename ? 28 : 31;
            if (when == When::during_the_edit) {
                ASSERT_TRUE(save(restore));
            } else if (when == When::before_the_text) {
                const testing::BeforeFileCall restored(testing::FileCall::create, temporary_path_for(path), restore);
                ASSERT_TRUE(save([] {}));
            } else {
                const testing::BeforeFileCall restored(testing::FileCall::sync_directory, path.parent_path(), restore);
                ASSERT_TRUE(save([] {}));
            }
            stored_blocks(kept, "the save beside the restore");
            // The next save knows a backup for what it is and loads it.
            auto next = save([] {});
            ASSERT_TRUE(next) << next.error().display_chain();
            EXPECT_EQ(held.loaded.state.blocks.size(), kept);
            stored_blocks(kept, "the save after it");
            std::filesystem::remove_all(dir);
        }
    }
}

}  // namespace
}  // namespace vove
