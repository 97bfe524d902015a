// What a running node writes on stdout and stderr, and where its saves may
// not write: a terminal or pipe nobody reads stalls only the thread that
// writes to it, never one that waits for a node lock, and chain.json that
// became a link to nothing is never written over.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <variant>

#include "ledger/storage.h"
#include "p2p/node_session_fixture.h"
#include "platform/stderr_lines.h"
#include "support/vove_child.h"

namespace vove::testing {
namespace {

// A standard stream (1 or 2) made a pipe that nobody reads, full: the next
// write blocks, and `writer_blocked` tells when it does. The stream is given back (and the pipe drained, so the
// blocked writer goes on) when the test is done; gtest writes its failures
// on stdout, so a test checks what it saw only after that.
class FullPipe {
public:
    explicit FullPipe(int fd) : fd_(fd) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        read_ = ends[0];
        write_ = ends[1];
        fill_to_the_brim(write_);
        std::fflush(fd == 1 ? stdout : stderr);
        std::cout.flush();
        saved_ = ::dup(fd_);
        ::dup2(write_, fd_);
    }
    ~FullPipe() { give_back(); }

    // A thread of this process waits in a write to a pipe (this one: the
    // test writes to no other), within `deadline_ms`.
    static bool writer_blocked(std::uint64_t deadline_ms = 10000) {
        return eventually(
            [] {
                for (const auto& task : fs::directory_iterator("/proc/self/task")) {
                    std::string wchan;
                    std::ifstream(task.path() / "wchan") >> wchan;
                    if (wchan.find("pipe_write") != std::string::npos) return true;
                }
                return false;
            },
            deadline_ms);
    }

    // The stream back as it was; what waits in the pipe is read away
    // (in the background, while `done` is false), so the writer finishes.
    void give_back() {
        if (saved_ < 0) return;
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        ::close(write_);
        drain_ = std::thread([fd = read_] {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
    }
    // Once every writer into the pipe is done (its last end closed).
    void join() {
        if (drain_.joinable()) drain_.join();
    }

private:
    int fd_;
    int read_ = -1;
    int write_ = -1;
    int saved_ = -1;
    std::thread drain_;
};

// Whether the chain, peer and active mutexes can all be taken within 3 s
// (a thread that cannot take them waits on until they are let go).
bool node_locks_free(const std::shared_ptr<NodeState>& state) {
    auto taken = std::make_shared<std::atomic<bool>>(false);
    std::thread([state, taken] {
        auto chain = state->chain_mutex.lock();
        const std::lock_guard book(state->book.mutex);
        auto active = state->active_mutex.lock();
        *taken = true;
    }).detach();
    return eventually([&] { return taken->load(); }, 3000);
}

class NodeOutput : public NodeSession {};

// The status line used to be written with the three locks held (a stdout
// nobody read stopped every session), then written and flushed on the main
// loop's thread, which also dials, takes in chain.json and catches up: a
// leaf whose stdout nobody read never dialled its hub again. A line stdout
// cannot take now is dropped, and the next one out says how many were.
TEST_F(NodeOutput, TheStatusLineNeverWaitsForStdout) {
    save_chain(1);
    auto state = open_node();
    NodeMainLoop loop(config_, state);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    fill_to_the_brim(ends[1]);
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(ends[1], 1);
    std::atomic<bool> done{false};
    std::thread passes([&] {
        loop.print_status();
        loop.print_status();
        done = true;
    });
    const bool returned = eventually([&] { return done.load(); }, 3000);
    const bool free = node_locks_free(state);
    // Read away what waits (and so let a writer that waited go on).
    std::string got = drain_past_filler(ends[0]);
    passes.join();
    loop.print_status();
    loop.print_status();
    got += drain_past_filler(ends[0]);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(free);
    std::string tip;
    {
        auto guard = state->chain_mutex.lock();
        tip = state->tip.tip_hash;
    }
    const std::string status = "p2p status height=1 tip=" + tip + " mempool=0 peers=0 active=0";
    EXPECT_EQ(got, status + " dropped=2\n" + status + "\n");
}

// A session that ends with a line used to print it before giving its slot
// back: with stderr nobody read, ended sessions kept their slots for ever.
TEST_F(NodeOutput, AnEndedInboundSessionGivesItsSlotBackBeforeItPrints) {
    save_chain(1);
    auto state = open_node();
    config_.p2p.max_message_bytes = 64;
    FakeListener listener;
    FakeConnection peer = FakeConnection::dial(listener.address());
    FakeConnection server = listener.accept();
    const platform::SocketAddress remote = server.stream().peer_address().value();
    const auto slot = state->inbound.add(server.stream(), remote.ip, platform::monotonic_ms());
    ASSERT_TRUE(slot);
    state->inbound_sessions.fetch_add(1);
    FullPipe err(2);
    std::thread session([&, stream = std::move(server.stream())]() mutable {
        run_inbound_session(std::move(stream), remote, config_, state, *slot);
    });
    skip_greeting(peer);
    EXPECT_TRUE(peer.write_line(std::string(100, 'x')));  // over the line limit: "ended: ..."
    const bool blocked = err.writer_blocked();
    const std::size_t occupied = state->inbound.occupied();
    const std::uint32_t counted = state->inbound_sessions.load();
    err.give_back();
    session.join();
    err.join();
    EXPECT_TRUE(blocked);
    EXPECT_EQ(occupied, 0u);
    EXPECT_EQ(counted, 0u);
}

// A save made while another process holds the data directory says after
// 2 s that it waits. That notice used to be written under the chain mutex:
// with stderr nobody read, the save never finished and no session could
// read the chain again. Now it is written once the mutex is let go.
TEST_F(NodeOutput, ANoticeOfASaveWaitsForTheChainMutexToBeLetGo) {
    auto chain = save_chain(1);
    auto state = open_node();
    auto held = platform::FileLock::acquire(storage_paths(config_).lock_file, platform::FileLockMode::exclusive, {});
    ASSERT_TRUE(held);
    Running& s = start(state);
    skip_greeting(s.peer);
    FullPipe err(2);
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Block{chain.make_block({}).value()})));
    // The notice comes after 2 s of waiting; it is kept, not written, while
    // the wait goes on.
    const bool written_under_lock = err.writer_blocked(kDataDirLockNoticeMs + 1500);
    held->release();
    const bool written_after = err.writer_blocked();
    const bool free = node_locks_free(state);
    std::uint32_t height = 0;
    if (free) {
        auto guard = state->chain_mutex.lock();
        height = state->tip.height;
    }
    err.give_back();
    s.peer.close();
    finish(s);
    err.join();
    EXPECT_FALSE(written_under_lock);
    EXPECT_TRUE(written_after);
    EXPECT_TRUE(free);
    EXPECT_EQ(height, 2u);
}

// chain.json swapped for a link to nothing (its disk unmounted) under a
// running node used to be replaced by a regular file at the next delivered
// block. The save is skipped with a line naming the link; the block is
// taken (no Reject) and announced; once the file is back, saves go on
// through the link.
TEST_F(NodeOutput, ASaveIsNeverMadeOverALinkToNothing) {
    auto chain = save_chain(1);
    auto state = open_node();
    const fs::path path = storage_paths(config_).chain;
    const fs::path stash = dir_ / "stash.json";
    const fs::path target = dir_ / "disk" / "chain.json";
    fs::rename(path, stash);
    fs::create_symlink(target, path);
    timing_.refresh_after_secs = kNeverRefreshSecs;
    Running& s = start(state);
    Running& other = start(state);
    skip_greeting(s.peer);
    skip_greeting(other.peer);

    ::testing::internal::CaptureStderr();
    const Block next = chain.add_block().value();
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Block{next})));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{7})));
    std::vector<std::string> replies;
    for (auto line = s.peer.read_line(5s); line && *line != line_of(msg::Pong{7}); line = s.peer.read_line(5s))
        replies.push_back(*line);
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const std::string& line : replies) EXPECT_NE(tag_of(line), "reject") << line;
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_FALSE(fs::exists(target.parent_path()));
    const std::string skipped =
        "chain save skipped: " + path.string() + " is a symbolic link to " + target.string() + ", which does not exist\n";
    EXPECT_NE(err.find(skipped), std::string::npos) << err;
    // The chain goes on in memory, and the other session hears of its tip.
    const std::string tip = hash_to_hex(hash_block_header(next.header));
    {
        auto guard = state->chain_mutex.lock();
        EXPECT_EQ(state->tip.tip_hash, tip);
    }
    bool told = false;
    for (auto line = other.peer.read_line(5s); line && !told; line = other.peer.read_line(5s)) {
        auto message = decode_wire_message(*line);
        told = message && std::holds_alternative<msg::Inv>(*message) && std::get<msg::Inv>(*message).tip_hash == tip;
        if (told) break;
    }
    EXPECT_TRUE(told);

    // The disk comes back: the next block is saved as any other, with what
    // the file lacked, into the file on that disk; the link stays.
    fs::create_directories(target.parent_path());
    fs::rename(stash, target);
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Block{chain.add_block().value()})));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{8})));
    ASSERT_TRUE(read_until(s.peer, line_of(msg::Pong{8})));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), target);
    EXPECT_EQ(open_state(config_).value().blocks.size(), 4u);
}

}  // namespace
}  // namespace vove::testing
