// The node's start-up book: the load, the seeds and the save are one change
// of the file under the peer files' lock, as every other change of it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "p2p/node/node.h"
#include "peers/peer_book.h"
#include "peers/peer_files_lock.h"
#include "support/bounded_waits.h"
#include "support/files.h"
#include "support/regtest.h"

namespace vove {
namespace {

// A `sync` beside the node holds the lock and writes the book: start-up
// waits for it, then keeps what it wrote beside the seeds. The start-up
// used to load and save with no lock, so one of the two was lost.
TEST(NodeStart, TheStartUpBookIsOneChangeUnderThePeerFilesLock) {
    const auto dir = testing::fresh_dir("node-start-book");
    Config config = testing::regtest_config(dir);
    config.p2p.bootnodes = {"127.0.0.1:1001"};
    std::promise<void> go;
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        ASSERT_TRUE(with_peer_files_locked(dir, [&]() -> Status {
            locked = true;
            go.get_future().wait();
            std::ofstream(peer_book_path(config)) << R"({"peers": ["127.0.0.1:1002"]})";
            return {};
        }));
    });
    ASSERT_TRUE(testing::eventually([&] { return locked.load(); }, 5000));
    std::atomic<bool> done{false};
    Result<StoredPeerBook> book = StoredPeerBook{};
    std::thread start([&] {
        book = seed_peer_book(config);
        done = true;
    });
    EXPECT_FALSE(testing::eventually([&] { return done.load(); }, 300));
    go.set_value();
    holder.join();
    start.join();
    const PeerAddrSet both{"127.0.0.1:1001", "127.0.0.1:1002"};
    ASSERT_TRUE(book) << book.error().display_chain();
    EXPECT_EQ(book->peers, both);
    EXPECT_EQ(load_peer_book(config).value(), both);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
