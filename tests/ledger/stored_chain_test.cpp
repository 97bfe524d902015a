// The read-modify-write of chain.json: two holders of one data directory
// (two processes, as far as the file is concerned) each apply their change
// to what is stored, never to an older copy.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/config.h"
#include "chain_fixture.h"
#include "support/chains.h"
#include "support/files.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "support/fixture_writers.h"

namespace vove {
namespace {

using testing::fresh_dir;

class StoredChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("stored-chain");
        config_ = testing::regtest_config(dir_);
        config_.consensus.coinbase_maturity = 1;
        SyntheticChain chain = testing::quick_chain(config_, 3);
        const auto coinbase = [&](int h) { return outpoint_of(chain.state().blocks[h].transactions[0], 0); };
        const Address to = testing::other_address(config_);
        pay1_ = chain.pay(coinbase(1), to, {1000}, 5000).value();
        pay2_ = chain.pay(coinbase(2), to, {2000}, 5000).value();
        pay1_again_ = chain.pay(coinbase(1), to, {3000}, 5000).value();  // spends pay1_'s coin
        ASSERT_TRUE(save_chain_state(config_, chain.state()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    StoredChain open() { return open_stored_chain(config_, feature_hooks()).value(); }
    Status admit(StoredChain& chain, const Transaction& tx) {
        return update_chain(config_, chain, [&](LoadedChain& current) -> Status {
            VOVE_TRY(accept_to_mempool(current, tx, config_));
            return {};
        });
    }
    std::string file() const { return testing::read_file(dir_ / "chain.json").value(); }
    std::vector<Transaction> stored_mempool() const {
        return testing::open_state(config_).value().mempool;
    }

    std::filesystem::path dir_;
    Config config_;
    Transaction pay1_, pay2_, pay1_again_;
};

TEST_F(StoredChainTest, EachChangeLandsOnWhatAnotherHolderSaved) {
    StoredChain a = open();
    StoredChain b = open();
    ASSERT_TRUE(admit(a, pay1_));
    // b still holds the chain without pay1_: its save must not erase it.
    ASSERT_TRUE(admit(b, pay2_));
    EXPECT_EQ(stored_mempool(), (std::vector<Transaction>{pay1_, pay2_}));
    EXPECT_EQ(b.loaded.state.mempool.size(), 2u);

    // a's copy predates b's save; a double spend of pay1_'s coin is judged
    // against the stored chain and refused, and nothing is written.
    const std::string before = file();
    const auto refused = admit(a, pay1_again_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(a.loaded.state.mempool.size(), 2u);  // reloaded, unchanged by the refusal

    // A refresh between saves picks up another holder's change, too.
    StoredChain c = open();
    ASSERT_TRUE(update_chain(config_, a, [](LoadedChain& current) -> Status {
        current.state.mempool.clear();
        return {};
    }));
    EXPECT_EQ(c.loaded.state.mempool.size(), 2u);
    ASSERT_TRUE(refresh_stored_chain(config_, c));
    EXPECT_TRUE(c.loaded.state.mempool.empty());
}

TEST_F(StoredChainTest, AnUnchangedFileIsTrustedAndAChangedOneReloaded) {
    StoredChain a = open();
    ASSERT_TRUE(admit(a, pay1_));
    // A copy that differs from the file only in memory shows whether the
    // next update reloaded: with the file as a saved it, it does not.
    a.loaded.state.mempool.clear();
    ASSERT_TRUE(admit(a, pay2_));
    EXPECT_EQ(stored_mempool(), std::vector<Transaction>{pay2_});

    // The same bytes written anew are another file (new inode, new times).
    a.loaded.state.mempool.clear();
    ASSERT_TRUE(write_file_atomically(dir_ / "chain.json", file()));
    ASSERT_TRUE(refresh_stored_chain(config_, a));
    EXPECT_EQ(a.loaded.state.mempool, std::vector<Transaction>{pay2_});

    // A missing file is created, then changed.
    std::filesystem::remove(dir_ / "chain.json");
    const auto on_fresh = admit(a, pay1_);
    ASSERT_FALSE(on_fresh);  // the fresh chain has no such coin
    EXPECT_EQ(testing::open_state(config_).value().blocks.size(), 1u);
}

// A holder that overwrites a chain.json it cannot load (the node) never
// writes over a link to nothing (its disk not mounted) or over what is no
// regular file: the save is skipped with the reason, the held chain keeps
// the change. A regular file that does not parse and a missing file are
// saved as always, a link to a regular file through the link.
TEST_F(StoredChainTest, AHolderNeverSavesOverALinkToNothingOrWhatIsNoFile) {
    namespace fs = std::filesystem;
    const fs::path path = dir_ / "chain.json";
    const fs::path elsewhere = dir_ / "elsewhere.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string skipped;  // empty: saved
        bool link_kept = false;  // saved into the file a link names
    };
    const std::vector<Case> cases = {
        {"link to nothing", [&] { fs::create_symlink(dir_ / "gone" / "chain.json", path); },
         path.string() + " is a symbolic link to " + (dir_ / "gone" / "chain.json").string() + ", which does not exist"},
        {"directory", [&] { fs::create_directory(path); }, path.string() + " is not a regular file (a directory)"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path.string() + " is not a regular file (a FIFO)"},
        {"link to a directory", [&] { fs::create_symlink(dir_, path); },
         path.string() + " is not a regular file (a directory)"},
        {"no chain", [&] { std::ofstream(path) << "not a chain"; }, ""},
        {"link to a file", [&] {
             std::ofstream(elsewhere) << "not a chain";
             fs::create_symlink(elsewhere, path);
         }, "", true},
        {"missing", [] {}, ""},
    };
    const std::string original = file();
    for (const Case& c : cases) {
        StoredChain held = open();
        fs::remove(path);
        c.make();
        auto saved = update_held_chain(
            config_, held, [](LoadedChain&, LoadedChain) {},
            [&](LoadedChain& current) -> Result<bool> {
                VOVE_TRY(accept_to_mempool(current, pay1_, config_));
                return true;
            },
            true);
        ASSERT_TRUE(saved) << c.name << ": " << saved.error().display_chain();
        EXPECT_EQ(held.loaded.state.mempool, std::vector<Transaction>{pay1_}) << c.name;
        if (c.skipped.empty()) {
            EXPECT_FALSE(saved->skipped) << c.name;
            EXPECT_EQ(stored_mempool(), std::vector<Transaction>{pay1_}) << c.name;
            EXPECT_EQ(fs::is_symlink(path), c.link_kept) << c.name;
        } else {
            ASSERT_TRUE(saved->skipped) << c.name;
            EXPECT_EQ(saved->skipped->display(), c.skipped);
            EXPECT_FALSE(fs::exists(dir_ / "gone")) << c.name;
        }
        fs::remove_all(path);
        fs::remove(elsewhere);
        std::ofstream(path, std::ios::binary) << original;
    }
}

// A chain moved over after its holder's save becomes the kept chain only
// while chain.json is still that save; a stale hand-over is dropped and the
// next load reads the file.
TEST_F(StoredChainTest, AHandedOverChainIsKeptOnlyForItsOwnFile) {
    StoredChain a = open();
    ASSERT_TRUE(admit(a, pay1_));
    StoredChain marked = a;
    marked.loaded.state.mempool.clear();  // in memory only: shows which chain a load returns
    ASSERT_TRUE(keep_held_chain(config_, feature_hooks(), StoredChain(marked)));
    EXPECT_TRUE(load_chain_snapshot(config_, feature_hooks()).value()->loaded.state.mempool.empty());

    StoredChain b = open();
    ASSERT_TRUE(admit(b, pay2_));
    ASSERT_TRUE(keep_held_chain(config_, feature_hooks(), std::move(marked)));  // its file was replaced meanwhile
    EXPECT_EQ(load_chain_snapshot(config_, feature_hooks()).value()->loaded.state.mempool,
              (std::vector<Transaction>{pay1_, pay2_}));
}

}  // namespace
}  // namespace vove
