// The network soak: a running node and a running explorer under attack,
// while an honest node keeps syncing from the node and honest clients keep
// asking both.
//
//   soak_network <vove> [--seconds N] [--short] [--line-budget] [--peer-files] [--identities] [--slots-output]
//                [--tellers] [--book-stdout] [--work DIR] [--keep]
//
// Everything runs on loopback inside a network namespace of its own (the
// tool re-runs itself under `unshare -rn` with lo up; where that is refused
// it stays on 127.0.0.1), with bounded counts of sockets and threads and a
// bounded time. The attacked node ("A") holds 16 inbound slots and a chain
// that `vove mine 1` extends every few seconds; the honest node ("H") has A
// as its bootnode. The attacks, side by side:
//   silent sockets, sockets dripping a byte a second, partial lines of 8 MB,
//   lines over the limit, deeply nested lines, Versions with absurd fields,
//   Addr floods, bogus chains and headers, Inv lures, connection floods, a
//   crowd from 127.0.0.1 (48; 24 in the short form) that sends its Versions
//   and pings every 3 s and comes back when ended;
//   at the explorer: slowloris clients, idle connections, connection floods.
// Beside them, `vove sync` runs on a testnet directory of its own while the
// official server never answers (the fake curl of tests/support hangs on
// every URL) and no peer is ahead; it must end within 55 s.
// And a third node ("S", on its own so its book reaches no other) gets Addr
// messages booking 1,000 addresses that never answer (lo drops SYNs to
// 10.76.0.0/14 inside the namespace), which it keeps dialling; then a peer
// from 127.3.0.1 delivers it three blocks in a row, each followed by a Ping
// that must be answered while S relays the blocks to those addresses (a
// relay of 16 of them takes 32 s).
// A fourth node ("P", 8 slots) holds 8 sockets from 8 networks that never
// send a byte; a newcomer from a ninth must be greeted and answered: sockets
// that never greet earn no protected slot.
// Two honest peers of networks of their own: one from 127.2.0.1 that asks
// for a Pong on a fresh connection every second, and one from 127.1.0.1
// beside the crowd that is greeted and answered, then pings every 3 s and
// keeps each session 30 s. A node may close a newcomer unanswered when it
// has no room (every slot protected, or its threads for ended sessions all
// in use) and a full accept queue may drop one (so each tries again, as a
// peer would), but it must serve each of them within 30 s and never end the
// session of the one beside the crowd once it was answered: the only
// network of its kind keeps a slot.
// Measured: peak memory, threads and descriptors of A and the explorer, S's
// longest pause between two status lines, the honest peers' waits, how far
// H's tip fell behind A's newest block at worst, the honest HTTP client's
// worst latency. Afterwards `vove validate` must pass on both data
// directories, H's chain must be a prefix of A's and every JSON file must
// read.
// Then the line budget, while the sync still runs: a node ("B") of 64 slots
// and 32 MiB lines (the public networks' settings), beside connections that
// each send a partial line of 32 MiB and hold it (64; 24 in the short form,
// which still passes the node's 512 MiB budget), and later a peer from
// 127.1.0.1 that sends an Addr line of 30 MB (4 MB in the short form) and a
// Ping. The budget holds: at most 16 held lines stay, the peer gets its
// Pong, B's peak resident size passes its idle one by at most 640 MB, and
// it comes back within 96 MB of idle once they close. `--line-budget` runs
// this part alone (at full scale unless `--short`) and prints its figures.
// Last, the peer files: a node ("R") meets a peer from 127.2.0.1 that then
// goes, one from 127.1.0.1 that stays, and 300 sessions from 127.4.0.1 with
// fresh identities (half announcing a listen address in a /16 of its own):
// its registry must still hold both honest peers. Then 8 sessions stream
// one-record PeerLists of fresh identities (10 s; 3 s in the short form):
// R may write (`wchar` of /proc/PID/io) at most 4x the bytes they sent.
// Then 8 sessions stream GetPeerList as fast as R reads: it may spend at
// most 3 CPU-seconds per 10 s (utime + stime). The peer from 127.1.0.1
// pings throughout; the full form holds each Pong to 1 s. `--peer-files`
// runs this part alone.
// And identities: a node ("I") meets 5 peers from 5 networks and hears of 40
// from a sixth; then 127.66.0.1 learns every id (GetPeerList), claims each
// with a Version (listen 127.66.0.1:6666) on one session and on one session
// per id, and meets the node as 300 fresh identities: all 45 records must
// keep their address and group. Then 8 sessions from 127.67.0.1 stream
// Versions (a fresh listen port each; a fresh id for each new session) for
// 10 s (3 s in the short form): at most 3 CPU-seconds per 10 s, at most 32
// addresses of that IP in peers.json, and an honest peer's Pings answered
// (within 1 s in the full form). `--identities` runs this part alone.
// Then slots and output: a node ("C", 8 slots) held by a talking crowd from
// four networks (two each, a Version then a Ping every 19 s, dialling again
// when ended) must greet and answer 10 of 10 newcomers from a fifth within
// 4 s each; a node ("Q") whose stdout and stderr are full pipes nobody reads
// must greet and answer 10 of 10 within 2 s with no thread waiting on
// them; and a node ("L") whose
// chain.json became a link to nothing must keep that link when a block is
// delivered, name it on stderr, and send the peer no Reject.
// `--slots-output` runs this part alone.
// Then groups and tellers: 120 sessions from 127.200.0.1 each send a
// Version and reset (SO_LINGER 0) or close with the greeting unread; node
// "G" must file all 120 under 127.200.0.0/16. Then one session from
// 127.201.0.1 names fresh addresses over eight /16s in an Addr a second for
// 30 s (8 s in the short form) while node "T" dials them and every dial is
// refused: at most 64 of them may be in T's book (its status line) and in
// peers.json, also after a flush; then an honest peer's Addr of 20 must get
// all 20 in. `--tellers` runs this part alone.
// Last, a crowded book and output nobody reads: node K, whose bootnode
// greets and stays silent, learns from 16 networks (127.100.0.1 to
// 127.115.0.1, an Addr of 100 each) addresses in 16 /16s of hosts that
// answer every dial (lo takes 14.0.0.0/8 as its own inside the namespace,
// and one listener accepts them all), closing at once; its book fills. No
// remote /16 may hold more than 4 of K's live sessions to those hosts. An
// honest peer's Addr of 20 must then be all in peers.json within 5 s. K
// restarts on that book and must dial its bootnode within 10 s; the 16
// networks tell 64 new addresses each, and the honest peer's 20 must all
// stay (who told each address outlives the restart) while a second honest
// peer's 20 new addresses get in. The same again with hosts that send a
// valid Version before they close, and with hosts that send one and stay
// silent. (Without the namespace this part is not run: the node would dial
// those addresses for real.) Then a leaf ("W") whose stdout is a pipe
// nobody reads, full of its own status lines, and whose stderr is one full
// before it started, takes a crowd of undecodable lines with its threads
// back within 10 of their count, must dial its hub ("U") again within 10 s
// of the hub's restart, and hold a block mined on the hub. `--book-stdout`
// runs this part alone.
//
// The bounds are what the program promises: its deadlines (the sync's
// budget, the main loop's pace), its budget and its slot policy. How fast
// an honest peer is answered is a timing of the machine: the report gives
// it, and only the full form, meant for a quiet machine, holds it to 3 s.
// Prints one report; exit status 1 when a check or a bound failed.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "p2p/handshake.h"
#include "p2p/node/line_budget.h"
#include "p2p/node/node.h"
#include "p2p/wire.h"
#include "peers/peer_book.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/poller.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::string vove;
    std::uint64_t seconds = 180;
    bool short_run = false;
    bool keep = false;
    bool line_budget_only = false;
    bool peer_files_only = false;
    bool identities_only = false;
    bool slots_output_only = false;
    bool tellers_only = false;
    bool book_stdout_only = false;
    fs::path work;
};

// Scale of the attacks: the short form keeps the suite fast.
struct Scale {
    int silent = 24, drip = 8, partial = 4, explorer_slow = 300, explorer_idle = 1000;
    std::uint64_t partial_bytes = 8'000'000;
    int floods_per_sec = 50;
    int crowd = 48;
    int line_holders = 64;
    std::size_t honest_addr_bytes = 30'000'000;
};

// An honest peer closed or left unanswered tries again until this long
// after its first dial; one not served by then is locked out (a node too
// starved to run its threads for this long would miss its own deadlines
// too). A connection unanswered for kAttemptMs is given up and dialled
// again, as a peer's handshake would time out: one that a full accept queue
// dropped waits for the kernel's growing retries otherwise.
constexpr std::uint64_t kServeMs = 30000;
constexpr std::uint64_t kAttemptMs = 5000;
// What the full form holds each honest answer to.
constexpr std::uint64_t kQuickAnswerMs = 3000;
// What the full form holds the newcomer beside silent sockets to; the short
// form only asks that it is served (it never was while they were protected).
constexpr std::uint64_t kNewcomerMs = 4000;
// What even the short form holds a Pong after a delivered block to: a relay
// on the session's thread took 32 s.
constexpr std::uint64_t kDeliveredPongBoundMs = 15000;

std::atomic<bool> g_stop{false};

std::uint64_t now_ms() { return vove::platform::monotonic_ms(); }

void say(const std::string& line) { std::fprintf(stderr, "soak: %s\n", line.c_str()); }

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A child process (vove), stdout and stderr to files (or to the descriptors
// given), stopped by pid.
class Child {
public:
    Child(const fs::path& cwd, std::vector<std::string> args, const std::string& tag,
          std::optional<std::pair<int, int>> out_err = std::nullopt) {
        out_ = cwd / (tag + ".out");
        err_ = cwd / (tag + ".err");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = out_err ? out_err->first : ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = out_err ? out_err->second : ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
            ::setenv("ZAV_ALLOW_PLAINTEXT_WALLET", "1", 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const std::uint64_t end = now_ms() + 5000;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (now_ms() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    fs::path out_, err_;
};

// Runs vove to its end (bounded); its exit status and stdout.
std::pair<int, std::string> run_vove(const Options& o, const fs::path& cwd, const std::string& args) {
    const fs::path out = cwd / "run.out";
    const std::string command = "cd '" + cwd.string() + "' && ZAV_ALLOW_PLAINTEXT_WALLET=1 timeout 120 '" + o.vove +
                                "' --config node.toml " + args + " >'" + out.string() + "' 2>>'" +
                                (cwd / "run.err").string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out)};
}

std::uint16_t free_port() {
    auto listener = vove::platform::TcpListener::bind(*vove::platform::parse_socket_address_literal("127.0.0.1:0"));
    return listener ? listener->local_address()->port : 0;
}

void write_node_config(const fs::path& dir, std::uint16_t port, const std::vector<std::string>& bootnodes,
                       int slots = 16) {
    const char* src = std::getenv("VOVE_SOURCE_DIR");
    std::string text = slurp(fs::path(src ? src : ".") / "config" / "regtest.toml");
    auto set = [&](const std::string& starts, const std::string& line) {
        const std::size_t at = text.find("\n" + starts);
        if (at == std::string::npos) return;
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
    };
    std::string list;
    for (const auto& b : bootnodes) list += (list.empty() ? "\"" : ", \"") + b + "\"";
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    set("data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
    set("coinbase_maturity =", "coinbase_maturity = 1");
    set("enabled = false", "enabled = true");
    set("bind =", "bind = \"" + addr + "\"");
    set("advertise_addr =", "advertise_addr = \"tcp://" + addr + "\"");
    set("max_inbound_peers =", "max_inbound_peers = " + std::to_string(slots));
    set("max_message_bytes =", "max_message_bytes = 33554432");
    set("connect_interval_secs =", "connect_interval_secs = 1");
    set("bootnodes =", "bootnodes = [" + list + "]");
    std::ofstream(dir / "node.toml") << text;
}

// What /proc tells of a process, with peaks kept.
struct Peaks {
    std::uint64_t rss_kb = 0, hwm_kb = 0, threads = 0, fds = 0;
    void sample(pid_t pid) {
        std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("VmRSS:")) rss_kb = std::max<std::uint64_t>(rss_kb, std::stoull(line.substr(6)));
            if (line.starts_with("VmHWM:")) hwm_kb = std::max<std::uint64_t>(hwm_kb, std::stoull(line.substr(6)));
            if (line.starts_with("Threads:")) threads = std::max<std::uint64_t>(threads, std::stoull(line.substr(8)));
        }
        std::error_code ec;
        std::uint64_t n = 0;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        fds = std::max(fds, n);
    }
};

struct Worst {
    std::mutex mutex;
    std::uint64_t worst = 0, samples = 0, failures = 0;
    void note(std::optional<std::uint64_t> ms) {
        const std::lock_guard lock(mutex);
        ++samples;
        if (!ms) ++failures;
        else worst = std::max(worst, *ms);
    }
};

std::optional<vove::platform::TcpStream> dial(std::uint16_t port, std::chrono::milliseconds timeout = 2000ms,
                                              const std::string& from = "") {
    std::optional<vove::platform::SocketAddress> local;
    if (!from.empty()) local = vove::platform::parse_socket_address_literal(from + ":0");
    auto s = vove::platform::TcpStream::connect_from(
        local, *vove::platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(port)), timeout);
    if (!s) return std::nullopt;
    (void)s->set_write_timeout(3000ms);
    return std::move(*s);
}

enum class Heard { line, closed, late };

// Reads lines until one equals `wanted`: the line, the connection's end,
// or the deadline (or `stop`, told as late).
Heard await_line(vove::platform::TcpStream& s, const std::string& wanted, std::uint64_t deadline,
                 const std::atomic<bool>& stop = g_stop) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (pending.compare(0, nl, wanted) == 0) return Heard::line;
        const std::uint64_t now = now_ms();
        if (now >= deadline || stop) return Heard::late;
        const auto wait = std::chrono::milliseconds(std::min<std::uint64_t>(deadline - now, 200));
        auto n = s.read_within(buffer, sizeof buffer, wait);
        if (!n && (n.error().is_io(vove::IoKind::timed_out) || n.error().is_io(vove::IoKind::would_block))) continue;
        if (!n || *n == 0) return Heard::closed;
        pending.append(buffer, *n);
        if (pending.size() > (64u << 20)) pending.erase(0, pending.size() - 1024);
    }
}

// An honest peer's first exchange: dials from `from`, sends `greeting` and
// awaits `answer`, dialling again while the node closes it or leaves it
// unanswered, until `window_ms` (kServeMs) after the first dial.
struct Served {
    std::optional<vove::platform::TcpStream> stream;  // open and answered; none when not served
    std::uint64_t waited_ms = 0;                      // from the first dial
    int unanswered = 0;                               // connections closed or given up before the answer
};
Served serve(std::uint16_t port, const std::string& from, const std::string& greeting, const std::string& answer,
             std::uint64_t window_ms = kServeMs) {
    Served served;
    const std::uint64_t start = now_ms();
    while (!g_stop && now_ms() < start + window_ms) {
        auto s = dial(port, 3000ms, from);
        if (!s) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        const std::uint64_t give_up = std::min(now_ms() + kAttemptMs, start + window_ms);
        const Heard heard = s->write_all(greeting) ? await_line(*s, answer, give_up) : Heard::closed;
        if (heard == Heard::line) {
            served.stream = std::move(*s);
            served.waited_ms = now_ms() - start;
            break;
        }
        ++served.unanswered;
        if (heard == Heard::closed) std::this_thread::sleep_for(100ms);
    }
    return served;
}

// Holds `count` sockets that `feed` keeps busy (or silent), redialling those
// the node closes.
void hold_sockets(std::uint16_t port, int count, std::chrono::milliseconds every,
                  const std::function<bool(vove::platform::TcpStream&, std::uint64_t tick)>& feed) {
    std::vector<std::optional<vove::platform::TcpStream>> socks(static_cast<std::size_t>(count));
    for (std::uint64_t tick = 0; !g_stop; ++tick) {
        for (auto& s : socks) {
            if (g_stop) break;
            if (!s) s = dial(port, 500ms);
            if (s && !feed(*s, tick)) s.reset();
        }
        std::this_thread::sleep_for(every);
    }
}

// Sends one line (or raw bytes) on a fresh connection, then drains until
// the other side closes or a short deadline passes.
void send_and_drain(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds linger = 1500ms) {
    auto s = dial(port, 1000ms);
    if (!s) return;
    (void)s->write_all(bytes);
    char sink[65536];
    const std::uint64_t end = now_ms() + static_cast<std::uint64_t>(linger.count());
    while (!g_stop && now_ms() < end) {
        auto n = s->read_within(sink, sizeof sink, 200ms);
        if (n && *n == 0) break;
        if (!n && !n.error().is_io(vove::IoKind::timed_out) && !n.error().is_io(vove::IoKind::would_block)) break;
    }
}

std::string line(const vove::WireMessage& message) { return vove::encode_wire_message(message) + "\n"; }

// The hostile lines sent one connection at a time, in turn.
std::vector<std::string> hostile_lines(const vove::Config& config, const vove::msg::Version& good) {
    std::vector<std::string> lines;
    const std::size_t limit = config.p2p.max_message_bytes;
    lines.push_back(std::string(limit + 4096, 'x') + "\n");                 // over the limit
    lines.push_back(std::string(200000, '[') + std::string(200000, ']') + "\n");  // nested past the decoder's depth
    lines.push_back("{\"type\":\"ping\",\"nonce\":" + std::string(100000, '[') + "\n");
    lines.push_back(std::string(3'000'000, '{') + "\n");
    vove::msg::Version absurd = good;
    absurd.protocol = 4294967295u;
    lines.push_back(line(absurd));
    absurd = good;
    absurd.user_agent = std::string(4'000'000, 'U');
    absurd.height = 4294967295u;
    absurd.work = std::string(20000, 'f');
    absurd.tip_hash = std::string(64, 'f');
    absurd.listen_addr = std::string(100000, '9') + ":1";
    absurd.node_id = std::string(100000, 'n');
    absurd.miner_address = std::string(100000, 'm');
    lines.push_back(line(absurd) + line(vove::msg::GetChain{0}));
    absurd = good;
    absurd.network = std::string(1000, 'N');
    absurd.genesis_hash = "zz";
    lines.push_back(line(absurd));
    // An Addr flood: many addresses, each unreachable inside the namespace.
    vove::msg::Addr addr;
    for (int i = 0; i < 50000; ++i)
        addr.addrs.push_back("10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256) + ":" + std::to_string(1000 + i % 60000));
    lines.push_back(line(good) + line(addr) + line(addr));
    // Bogus chains: blocks that do not connect or carry no work, headers of junk.
    vove::msg::Chain chain;
    chain.start_height = 1;
    for (int i = 0; i < 400; ++i) {
        vove::Block block;
        block.header.version = 1;
        block.header.time = 1700000000u + static_cast<std::uint32_t>(i);
        block.header.bits = 0x207fffff;
        block.header.nonce = static_cast<std::uint32_t>(i);
        block.header.prev_block_hash.fill(static_cast<std::uint8_t>(i));
        chain.blocks.push_back(block);
    }
    lines.push_back(line(good) + line(chain));
    vove::msg::Inv lure{4000000000u, std::string(64, 'e'), std::string(60, 'f')};
    lines.push_back(line(good) + line(lure) + line(chain) + line(chain));
    vove::msg::Headers headers;
    for (std::uint32_t i = 0; i < 2000; ++i)
        headers.headers.push_back(vove::IndexedHeader{i, std::string(64, 'a'), chain.blocks[i % 400].header});
    lines.push_back(line(good) + line(headers));
    std::string rejects = line(good);
    for (int i = 0; i < 2000; ++i) rejects += line(vove::msg::Reject{"soak reject " + std::to_string(i)});
    lines.push_back(rejects);
    return lines;
}

// Addresses that never answer: inside the namespace lo routes 10.76.0.0/14
// and drops what is sent there (outside it they are merely unreachable).
std::string silent_addr(int i) {
    return "10." + std::to_string(76 + i / 250 % 4) + "." + std::to_string(i / 1000) + "." + std::to_string(i % 250 + 1) +
           ":" + std::to_string(20000 + i);
}

// Books `count` silent addresses at the node, 125 to an Addr message, one
// message to a connection (a session takes in one Addr a second).
void book_silent_addresses(std::uint16_t port, const vove::msg::Version& good, int count) {
    std::vector<std::thread> senders;
    for (int first = 0; first < count; first += 125) {
        vove::msg::Addr addr;
        for (int i = first; i < std::min(count, first + 125); ++i) addr.addrs.push_back(silent_addr(i));
        senders.emplace_back([port, lines = line(good) + line(addr)] { send_and_drain(port, lines, 3000ms); });
    }
    for (auto& t : senders) t.join();
}

// A peer delivering `blocks` to the node on `port`, one Block and one Ping
// after another on one connection: the wait for each Pong (none when it did
// not come within kServeMs or the connection closed).
std::vector<std::optional<std::uint64_t>> deliver_blocks(std::uint16_t port, const vove::msg::Version& good,
                                                         const std::vector<vove::Block>& blocks) {
    std::vector<std::optional<std::uint64_t>> waits;
    auto s = dial(port, 3000ms, "127.3.0.1");
    if (!s || !s->write_all(line(good))) return std::vector<std::optional<std::uint64_t>>(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::uint64_t nonce = 7'000'000 + i;
        const std::uint64_t asked = now_ms();
        const bool sent = s->write_all(line(vove::msg::Block{blocks[i]}) + line(vove::msg::Ping{nonce})).has_value();
        const Heard heard = sent ? await_line(*s, vove::encode_wire_message(vove::msg::Pong{nonce}), asked + kServeMs)
                                 : Heard::closed;
        waits.push_back(heard == Heard::line ? std::optional(now_ms() - asked) : std::nullopt);
    }
    return waits;
}

// Node P's test: 8 sockets from 127.11.0.1 to 127.18.0.1 that never send a
// byte fill its 8 slots (each greeted, so admitted), then a newcomer from
// 127.19.0.1 sends its Version and a Ping: the wait from its first dial to
// the Pong, none when it was not served within kServeMs.
std::optional<std::uint64_t> newcomer_beside_silent_networks(std::uint16_t port, const vove::msg::Version& good) {
    std::vector<vove::platform::TcpStream> silent;
    for (int n = 11; n <= 18; ++n) {
        auto s = dial(port, 3000ms, "127." + std::to_string(n) + ".0.1");
        if (!s) return std::nullopt;
        // Its greeting shows the node admitted it.
        char buffer[256];
        auto got = s->read_within(buffer, sizeof buffer, 5000ms);
        if (!got || *got == 0) return std::nullopt;
        silent.push_back(std::move(*s));
    }
    const Served served = serve(port, "127.19.0.1", line(good) + line(vove::msg::Ping{9'000'001}),
                                vove::encode_wire_message(vove::msg::Pong{9'000'001}));
    return served.stream ? std::optional(served.waited_ms) : std::nullopt;
}

// The longest time between two new status lines of a node's stdout.
struct StatusPace {
    std::size_t lines = 0;
    std::uint64_t last_ms = 0, worst_ms = 0;
    void sample(const std::string& out, std::uint64_t now) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = out.find("p2p status ", at)) != std::string::npos; ++at) ++n;
        if (n != lines || last_ms == 0) {
            if (last_ms != 0) worst_ms = std::max(worst_ms, now - last_ms);
            lines = n;
            last_ms = now;
        }
        if (last_ms != 0) worst_ms = std::max(worst_ms, now - last_ms);
    }
};

// `vove sync` on testnet against an official server that never answers and
// seeds that cannot be reached: its exit status and wall time in ms.
std::pair<int, std::uint64_t> sync_with_a_hung_official_server(const Options& o, const fs::path& dir) {
    const char* src = std::getenv("VOVE_SOURCE_DIR");
    const fs::path source = src ? src : ".";
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    std::error_code ignored;
    fs::create_symlink(fs::absolute(source / "tests" / "support" / "fake_curl.sh"), dir / "bin" / "curl", ignored);
    std::ofstream(dir / "routes.tsv") << "*\thang\t600\n";
    std::string text = slurp(source / "config" / "testnet.toml");
    const std::size_t at = text.find("\ndata_dir =");
    if (at != std::string::npos)
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, "data_dir = \"" + (dir / "data").string() + "\"");
    std::ofstream(dir / "node.toml") << text;
    const std::string command = "cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() + "':\"$PATH\" TMPDIR='" +
                                (dir / "tmp").string() + "' FAKE_CURL_ROUTES='" + (dir / "routes.tsv").string() +
                                "' timeout 150 '" + o.vove + "' --config node.toml sync >sync.out 2>sync.err";
    const std::uint64_t start = now_ms();
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, now_ms() - start};
}

struct Tip {
    std::uint32_t height = 0;
    std::string hash;
};

// The last "p2p status height=H tip=X" line of a node's stdout.
std::optional<Tip> last_status(const std::string& out) {
    const std::size_t at = out.rfind("p2p status height=");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(out.substr(at + 18));
    Tip tip;
    std::string rest;
    in >> tip.height >> rest;
    if (!rest.starts_with("tip=")) return std::nullopt;
    tip.hash = rest.substr(4);
    return tip;
}

// The line budget (see the top): node B beside `scale.line_holders`
// connections that each send a partial line of 32 MiB less a byte and hold
// it, then an honest peer's long Addr line and a Ping. Prints its line of
// the report in `report`; whether every bound held.
bool line_budget_phase(const Options& o, const Scale& scale, const vove::msg::Version& good, std::string& report) {
    constexpr std::uint64_t kPeakRiseBound = 640'000'000, kReturnBound = 96'000'000;  // bytes of resident size
    constexpr std::size_t kLineBytes = 33554432;  // the shipped max_message_bytes
    // Full held lines the budget has room for.
    constexpr std::size_t kLinesKept = vove::kPartialLineBudgetBytes / (kLineBytes - 1);
    const bool only = o.line_budget_only;
    const fs::path dir = o.work / "b";
    fs::create_directories(dir);
    const std::uint16_t port = free_port();
    write_node_config(dir, port, {}, 64);
    Child b(dir, {o.vove, "--config", "node.toml", "node"}, "node");
    auto status_lines = [&] {
        const std::string out = b.out();
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = out.find("p2p status", at)) != std::string::npos; ++at) ++lines;
        return lines;
    };
    for (const std::uint64_t end = now_ms() + 20000; now_ms() < end && status_lines() < 2;)
        std::this_thread::sleep_for(100ms);
    Peaks idle;
    idle.sample(b.pid());
    if (only) say("node " + std::to_string(b.pid()) + " on " + std::to_string(port) + ", resident " +
                  std::to_string(idle.rss_kb * 1024 / 1'000'000) + " MB idle");

    // The holders: each line sent whole (less its line feed) and held, or
    // ended by the node on the way; an ended holder stays away.
    enum Hold { sending, holding, ended };
    std::vector<std::atomic<Hold>> holds(static_cast<std::size_t>(scale.line_holders));
    for (auto& h : holds) h = sending;
    std::atomic<bool> stop{false};
    const std::string partial(kLineBytes - 1, ' ');
    std::vector<std::thread> holders;
    for (auto& hold : holds) {
        holders.emplace_back([&] {
            std::optional<vove::platform::TcpStream> s;
            for (const std::uint64_t end = now_ms() + kServeMs; !s && !stop && now_ms() < end;)
                if (!(s = dial(port, 1000ms))) std::this_thread::sleep_for(100ms);
            if (s) (void)s->set_write_timeout(std::chrono::milliseconds(kServeMs));
            if (s && s->write_all(partial)) {
                hold = holding;
                char sink[65536];
                for (;;) {
                    auto n = s->read_within(sink, sizeof sink, 200ms);
                    if (n && *n == 0) break;
                    if (!n && !n.error().is_io(vove::IoKind::timed_out) && !n.error().is_io(vove::IoKind::would_block))
                        break;
                    if (stop) return;
                }
            }
            hold = ended;
        });
    }
    auto count = [&](Hold state) {
        return static_cast<std::size_t>(
            std::count_if(holds.begin(), holds.end(), [&](const auto& h) { return h == state; }));
    };
    // Every line in (or its holder ended), then held long enough that any
    // line sent at wire speed is faster than the held ones.
    for (const std::uint64_t end = now_ms() + 60000; now_ms() < end && count(sending) > 0;)
        std::this_thread::sleep_for(100ms);
    const std::size_t held_before = count(holding);
    for (const std::uint64_t pause = now_ms() + (o.short_run ? 10000 : 15000); now_ms() < pause;)
        std::this_thread::sleep_for(100ms);
    Peaks holding_lines;
    holding_lines.sample(b.pid());
    if (only) say(std::to_string(held_before) + " lines held, resident " +
                  std::to_string(holding_lines.rss_kb * 1024 / 1'000'000) + " MB");

    // The honest peer: an Addr line (loopback addresses where nothing
    // listens), then a Ping, on one connection the node must not end.
    vove::msg::Addr addr;
    for (std::size_t bytes = 0, i = 0; bytes < scale.honest_addr_bytes; ++i) {
        addr.addrs.push_back("127.9." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ":" +
                             std::to_string(1 + i / 65536));
        bytes += addr.addrs.back().size() + 3;  // quotes and comma
    }
    const std::string sent = line(good) + line(addr) + line(vove::msg::Ping{424242});
    const std::uint64_t asked = now_ms();
    Heard heard = Heard::closed;
    if (auto s = dial(port, 3000ms, "127.1.0.1")) {
        (void)s->set_write_timeout(60000ms);
        if (s->write_all(sent))
            heard = await_line(*s, vove::encode_wire_message(vove::msg::Pong{424242}), asked + 60000, stop);
    }
    const std::uint64_t answered_ms = now_ms() - asked;
    // What the budget left held (a holder hears of its end a moment late).
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end && count(holding) > kLinesKept;)
        std::this_thread::sleep_for(100ms);
    const std::size_t held_after = count(holding);
    Peaks peak;
    peak.sample(b.pid());
    stop = true;
    for (auto& t : holders) t.join();

    // Memory returns once they have closed.
    Peaks after;
    for (const std::uint64_t end = now_ms() + kServeMs; now_ms() < end;) {
        after = Peaks{};
        after.sample(b.pid());
        if (after.rss_kb * 1024 <= idle.rss_kb * 1024 + kReturnBound) break;
        std::this_thread::sleep_for(200ms);
    }
    const bool alive = b.running();
    const std::string err = b.err();
    b.stop();
    std::size_t printed = 0;
    const std::string budget_end = std::string(" ended: ") + vove::kLineBudgetError;
    for (std::size_t at = 0; (at = err.find(budget_end, at)) != std::string::npos; ++at) ++printed;
    const std::uint64_t rise = peak.hwm_kb > idle.rss_kb ? (peak.hwm_kb - idle.rss_kb) * 1024 : 0;
    auto mb = [](std::uint64_t bytes) { return std::to_string(bytes / 1'000'000); };
    char text[1024];
    std::snprintf(text, sizeof text,
                  "line budget: %d holders of 32 MiB: %zu held, %zu after the honest line (at most %zu), %zu ends"
                  " printed; resident %s MB idle, peak +%s MB (at most +640), %s MB after they closed (at most"
                  " +96); Addr of %s MB and Ping: %s",
                scale.line_holders, held_before, held_after, kLinesKept, printed, mb(idle.rss_kb * 1024).c_str(),
                mb(rise).c_str(), mb(after.rss_kb * 1024).c_str(), mb(scale.honest_addr_bytes).c_str(),
                heard == Heard::line ? ("Pong in " + std::to_string(answered_ms) + " ms").c_str()
                : heard == Heard::closed ? "CLOSED"
                                         : "NO PONG");
    report = text;
    return alive && heard == Heard::line && held_after <= kLinesKept && printed > 0 && rise <= kPeakRiseBound &&
           after.rss_kb * 1024 <= idle.rss_kb * 1024 + kReturnBound;
}

// The peer files (see the top): node R's registry against one network of
// many identities, then its disk and CPU under peer-list streams.
std::uint64_t proc_field(pid_t pid, const std::string& file, const std::string& key) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/" + file));
    for (std::string text; std::getline(in, text);)
        if (text.starts_with(key)) return std::stoull(text.substr(key.size()));
    return 0;
}

// utime + stime of a process, in ms.
std::uint64_t cpu_ms(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return (utime + stime) * 1000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

std::vector<std::string> registry_ids(const fs::path& data) {
    std::vector<std::string> ids;
    const auto json = nlohmann::json::parse(slurp(data / "peer-registry.json"), nullptr, false);
    if (json.is_object() && json.contains("peers") && json["peers"].is_array())
        for (const auto& peer : json["peers"])
            if (peer.is_object() && peer.contains("node_id") && peer["node_id"].is_string())
                ids.push_back(peer["node_id"].get<std::string>());
    return ids;
}

// A node of one part's own (in o.work/<name>), past its first status
// line, and the Versions and first exchanges of the peers the part plays.
class PartNode {
public:
    PartNode(const Options& o, const std::string& name, const vove::msg::Version& good, std::uint64_t first_nonce,
             const std::vector<std::string>& bootnodes = {})
        : dir_(o.work / name), port_(free_port()), good_(good), nonce_(first_nonce) {
        fs::create_directories(dir_);
        write_node_config(dir_, port_, bootnodes);
        child_.emplace(dir_, std::vector<std::string>{o.vove, "--config", "node.toml", "node"}, "node");
        for (const std::uint64_t end = now_ms() + 20000; now_ms() < end && !last_status(child_->out());)
            std::this_thread::sleep_for(100ms);
    }
    Child& child() { return *child_; }
    // Stops the node and starts it again on its data directory and port.
    void restart(const Options& o) {
        child_.reset();
        child_.emplace(dir_, std::vector<std::string>{o.vove, "--config", "node.toml", "node"}, "node");
        for (const std::uint64_t end = now_ms() + 20000; now_ms() < end && !last_status(child_->out());)
            std::this_thread::sleep_for(100ms);
    }
    const fs::path& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }
    std::uint64_t next_nonce() { return ++nonce_; }

    // The honest Version with another id and listen address.
    std::string version(const std::string& id, const std::string& listen) const {
        vove::msg::Version v = good_;
        v.node_id = id;
        v.listen_addr = listen;
        return line(v);
    }
    // A session from `from`: that Version and a Ping, served once the Pong came.
    Served meet(const std::string& from, const std::string& id, const std::string& listen) {
        const std::uint64_t nonce = next_nonce();
        return serve(port_, from, version(id, listen) + line(vove::msg::Ping{nonce}),
                     vove::encode_wire_message(vove::msg::Pong{nonce}));
    }

private:
    fs::path dir_;
    std::uint16_t port_;
    const vove::msg::Version& good_;
    std::uint64_t nonce_;
    std::optional<Child> child_;
};

bool peer_files_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    const std::uint64_t flood_ms = o.short_run ? 3000 : 10000;
    PartNode node(o, "r", good, 5'000'000);
    Child& r = node.child();
    const fs::path dir = node.dir();
    const std::uint16_t port = node.port();

    // One peer had a session a while ago, one stays connected; then 300
    // sessions from one address with fresh identities, half announcing a
    // listen address in a /16 of its own.
    const bool before_met = node.meet("127.2.0.1", "honest-before", "").stream.has_value();
    Served connected = node.meet("127.1.0.1", "honest-connected", "127.1.0.1:9000");
    int crowd_met = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string listen = i % 2 ? "127." + std::to_string(10 + i / 2) + ".0.1:9000" : "";
        if (node.meet("127.4.0.1", "crowd-" + std::to_string(i), listen).stream) ++crowd_met;
    }
    std::vector<std::string> ids;
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end; std::this_thread::sleep_for(200ms)) {
        ids = registry_ids(dir / "data");
        if (std::ranges::find(ids, "crowd-299") != ids.end()) break;
    }
    const auto holds = [&](const char* id) { return std::ranges::find(ids, id) != ids.end(); };
    const bool kept_before = holds("honest-before"), kept_connected = holds("honest-connected");
    const auto crowd_kept = std::ranges::count_if(ids, [](const std::string& id) { return id.starts_with("crowd-"); });

    // Streams from 8 sessions of a network of their own, beside the honest
    // peer's pings; `feed` writes the next batch and says how many bytes.
    auto stream = [&](const std::string& from, const std::function<std::string(int who, std::uint64_t n)>& batch,
                      std::uint64_t& sent, Worst& pings) {
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> bytes{0};
        std::vector<std::thread> streamers;
        for (int who = 0; who < 8; ++who) {
            streamers.emplace_back([&, who] {
                auto s = dial(port, 2000ms, from);
                if (!s || !s->write_all(node.version("streamer-" + from + "-" + std::to_string(who), ""))) return;
                char sink[65536];
                for (std::uint64_t n = 0; !stop; ++n) {
                    const std::string next = batch(who, n);
                    if (!s->write_all(next)) return;
                    bytes += next.size();
                    for (auto got = s->read_now(sink, sizeof sink); got && *got > 0; got = s->read_now(sink, sizeof sink)) {
                    }
                }
            });
        }
        const std::uint64_t end = now_ms() + flood_ms;
        while (now_ms() < end && connected.stream) {
            const std::uint64_t asked = now_ms(), nonce = node.next_nonce();
            const bool answered = connected.stream->write_all(line(vove::msg::Ping{nonce})) &&
                                  await_line(*connected.stream, vove::encode_wire_message(vove::msg::Pong{nonce}),
                                             asked + kServeMs) == Heard::line;
            pings.note(answered ? std::optional(now_ms() - asked) : std::nullopt);
            for (const std::uint64_t pause = now_ms() + 250; now_ms() < pause;) std::this_thread::sleep_for(10ms);
        }
        while (now_ms() < end) std::this_thread::sleep_for(50ms);
        stop = true;
        for (auto& t : streamers) t.join();
        sent = bytes;
    };

    // One-record peer lists, each of a fresh identity.
    std::uint64_t list_bytes = 0;
    Worst list_pings;
    const std::uint64_t wchar_before = proc_field(r.pid(), "io", "wchar: ");
    const std::uint64_t seen = static_cast<std::uint64_t>(std::time(nullptr));
    stream("127.5.0.1", [&](int who, std::uint64_t n) {
        std::string lines;
        for (int i = 0; i < 32; ++i) {
            vove::msg::PeerList list;
            list.peers.push_back(vove::P2PObservedPeer{"flood-" + std::to_string(who) + "-" + std::to_string(n * 32 + i),
                                                       "8.8.8.8:1", "", 1, std::string(64, 'a'), "/soak/", "node", "",
                                                       seen});
            lines += line(list);
        }
        return lines;
    }, list_bytes, list_pings);
    // What the writer makes of the last second's lists.
    std::this_thread::sleep_for(std::chrono::milliseconds(vove::kPeerFilesFlushMs + 500));
    const std::uint64_t written = proc_field(r.pid(), "io", "wchar: ") - wchar_before;

    // GetPeerList, as fast as the node reads it.
    std::uint64_t ask_bytes = 0;
    Worst ask_pings;
    const std::uint64_t cpu_before = cpu_ms(r.pid());
    std::string asks;
    for (int i = 0; i < 256; ++i) asks += line(vove::msg::GetPeerList{});
    stream("127.6.0.1", [&](int, std::uint64_t) { return asks; }, ask_bytes, ask_pings);
    const std::uint64_t cpu = cpu_ms(r.pid()) - cpu_before;
    const bool alive = r.running();
    r.stop();

    const double ratio = list_bytes ? static_cast<double>(written) / static_cast<double>(list_bytes) : 0;
    // CPU-seconds the GetPeerList stream may cost: 3 in 10 s.
    const std::uint64_t cpu_bound_ms = 3000 * flood_ms / 10000;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "peer files: after 300 sessions from 127.4.0.1 with fresh identities (%d answered), the registry "
                  "holds %zu records, %lld of them that crowd's; the peer from 127.2.0.1 that had a session %s, the "
                  "connected one from 127.1.0.1 %s\n"
                  "peer files: 8 sessions streaming one-record PeerLists for %llu s sent %.1f MB, the node wrote "
                  "%.1f MB (%.2fx, bound 4x); honest Ping %s\n"
                  "peer files: 8 sessions streaming GetPeerList for %llu s sent %.1f MB and cost the node %llu ms of "
                  "CPU (bound %llu ms); honest Ping %s",
                  crowd_met, ids.size(), static_cast<long long>(crowd_kept), kept_before ? "kept" : "LOST",
                  kept_connected ? "kept" : "LOST", static_cast<unsigned long long>(flood_ms / 1000),
                  static_cast<double>(list_bytes) / 1e6, static_cast<double>(written) / 1e6, ratio,
                  (std::to_string(list_pings.worst) + " ms worst of " + std::to_string(list_pings.samples) +
                   (list_pings.failures ? ", " + std::to_string(list_pings.failures) + " failed" : ""))
                      .c_str(),
                  static_cast<unsigned long long>(flood_ms / 1000), static_cast<double>(ask_bytes) / 1e6,
                  static_cast<unsigned long long>(cpu), static_cast<unsigned long long>(cpu_bound_ms),
                  (std::to_string(ask_pings.worst) + " ms worst of " + std::to_string(ask_pings.samples) +
                   (ask_pings.failures ? ", " + std::to_string(ask_pings.failures) + " failed" : ""))
                      .c_str());
    report = text;
    bool ok = alive && before_met && connected.stream && kept_before && kept_connected && list_bytes > 0 &&
              written <= 4 * list_bytes && cpu <= cpu_bound_ms && list_pings.failures == 0 &&
              ask_pings.failures == 0 && list_pings.samples > 0;
    // Answer times are the machine's: held to a second only in the full form.
    if (!o.short_run) ok = ok && list_pings.worst <= 1000 && ask_pings.worst <= 1000;
    return ok;
}

// Identities and the book (see the top): node I's registry against a
// network that learns every id and claims it, then its CPU and book under
// streams of Versions.
struct RecordPlace {
    std::string observed_addr, source_group;
    bool operator==(const RecordPlace&) const = default;
};

std::map<std::string, RecordPlace> registry_places(const fs::path& data) {
    std::map<std::string, RecordPlace> places;
    const auto json = nlohmann::json::parse(slurp(data / "peer-registry.json"), nullptr, false);
    if (!json.is_object() || !json.contains("peers") || !json["peers"].is_array()) return places;
    for (const auto& peer : json["peers"])
        if (peer.is_object() && peer.value("node_id", nlohmann::json()).is_string())
            places[peer["node_id"].get<std::string>()] =
                RecordPlace{peer.value("observed_addr", std::string()), peer.value("source_group", std::string())};
    return places;
}

// How many addresses of peers.json start with `prefix`.
std::size_t booked_with_prefix(const fs::path& data, const std::string& prefix) {
    const auto json = nlohmann::json::parse(slurp(data / "peers.json"), nullptr, false);
    std::size_t n = 0;
    if (json.is_object() && json.contains("peers") && json["peers"].is_array())
        for (const auto& addr : json["peers"])
            if (addr.is_string() && addr.get<std::string>().starts_with(prefix)) ++n;
    return n;
}

// Asks for the node's peer list on `s`: the node ids it names, none when no
// list came within 10 s.
std::optional<std::vector<std::string>> learn_ids(vove::platform::TcpStream& s) {
    if (!s.write_all(line(vove::msg::GetPeerList{}))) return std::nullopt;
    std::string pending;
    char buffer[65536];
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end;) {
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            auto message = vove::decode_wire_message(std::string_view(pending).substr(0, nl));
            if (!message || !std::holds_alternative<vove::msg::PeerList>(*message)) continue;
            std::vector<std::string> ids;
            for (const auto& peer : std::get<vove::msg::PeerList>(*message).peers) ids.push_back(peer.node_id);
            return ids;
        }
        auto n = s.read_within(buffer, sizeof buffer, 200ms);
        if (!n && (n.error().is_io(vove::IoKind::timed_out) || n.error().is_io(vove::IoKind::would_block))) continue;
        if (!n || *n == 0) return std::nullopt;
        pending.append(buffer, *n);
    }
    return std::nullopt;
}

bool identity_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    const std::uint64_t stream_ms = o.short_run ? 3000 : 10000;
    PartNode part(o, "i", good, 8'000'000);
    Child& node = part.child();
    const fs::path dir = part.dir();
    const std::uint16_t port = part.port();

    // Five peers met here from five networks (their sessions stay), forty
    // told of by a peer of a sixth (a peer list, no Version of its own).
    std::vector<Served> honest;
    for (int n = 1; n <= 5; ++n) {
        const std::string from = "127.6" + std::to_string(n) + ".0.1";
        honest.push_back(part.meet(from, "honest-" + std::to_string(n), from + ":9000"));
    }
    vove::msg::PeerList told;
    const std::uint64_t seen = static_cast<std::uint64_t>(std::time(nullptr));
    for (int i = 1; i <= 40; ++i) {
        const std::string at = "127.59.0." + std::to_string(i) + ":9000";
        told.peers.push_back(vove::P2PObservedPeer{"told-" + std::to_string(i), at, at, 1, std::string(64, 'a'),
                                                   "/soak/", "node", "", seen});
    }
    const std::uint64_t told_nonce = part.next_nonce();
    const Served teller = serve(port, "127.60.0.1", line(told) + line(vove::msg::Ping{told_nonce}),
                                vove::encode_wire_message(vove::msg::Pong{told_nonce}));
    std::map<std::string, RecordPlace> before;
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end && before.size() < 45;
         std::this_thread::sleep_for(200ms))
        before = registry_places(dir / "data");

    // 127.66.0.1 learns every id, claims them all on one session, then on
    // one session each, then makes 300 identities of its own.
    const std::string attacker = "127.66.0.1", posing = "127.66.0.1:6666";
    std::vector<std::string> learned;
    int rejected = 0;
    if (auto s = dial(port, 3000ms, attacker)) {
        learned = learn_ids(*s).value_or(std::vector<std::string>{});
        // One claim at a time, each answered by an Inv or a Reject, until
        // the node ends the session.
        std::string pending;
        char buffer[65536];
        for (const std::string& id : learned) {
            if (!s->write_all(part.version(id, posing))) break;
            std::optional<bool> refused;
            for (const std::uint64_t end = now_ms() + 10000; !refused && now_ms() < end;) {
                for (std::size_t nl; !refused && (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    if (pending.starts_with("{\"type\":\"reject\"")) refused = true;
                    else if (pending.starts_with("{\"type\":\"inv\"")) refused = false;
                }
                if (refused) break;
                auto n = s->read_within(buffer, sizeof buffer, 200ms);
                if (n && *n > 0) pending.append(buffer, *n);
                else if (n || (!n.error().is_io(vove::IoKind::timed_out) && !n.error().is_io(vove::IoKind::would_block)))
                    break;  // the node ended the session
            }
            if (!refused) break;
            rejected += *refused ? 1 : 0;
        }
    }
    int claimed = 0, fresh = 0;
    for (const std::string& id : learned) claimed += part.meet(attacker, id, posing).stream ? 1 : 0;
    for (int i = 0; i < 300; ++i) fresh += part.meet(attacker, "fresh-" + std::to_string(i), posing).stream ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(vove::kPeerFilesFlushMs + 1000));
    const auto after = registry_places(dir / "data");
    std::size_t kept = 0;
    for (const auto& [id, place] : before) {
        const auto it = after.find(id);
        if (it != after.end() && it->second == place) ++kept;
        else say("record " + id + (it == after.end() ? " lost" : " moved to " + it->second.observed_addr));
    }

    // Eight sessions from 127.67.0.1 stream Versions, a fresh listen port
    // each, and come back with a fresh id whenever one is ended; the first
    // honest peer pings beside them.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> versions{0}, sessions{0};
    std::atomic<std::uint32_t> next_port{1024};
    const std::uint64_t cpu_before = cpu_ms(node.pid());
    std::vector<std::thread> streamers;
    for (int who = 0; who < 8; ++who) {
        streamers.emplace_back([&, who] {
            char sink[65536];
            while (!stop) {
                auto s = dial(port, 2000ms, "127.67.0.1");
                if (!s) {
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                const std::string id = "stream-" + std::to_string(who) + "-" + std::to_string(++sessions);
                for (bool open = true; open && !stop;) {
                    std::string batch;
                    for (int i = 0; i < 32; ++i)
                        batch += part.version(id, "127.67.0.1:" + std::to_string(1024 + next_port++ % 64000));
                    open = s->write_all(batch).has_value();
                    if (open) versions += 32;
                    for (auto got = s->read_now(sink, sizeof sink); open && got; got = s->read_now(sink, sizeof sink))
                        open = *got > 0;
                }
            }
        });
    }
    Worst pings;
    std::size_t booked = 0;
    const std::uint64_t end = now_ms() + stream_ms;
    while (now_ms() < end && !honest.empty() && honest[0].stream) {
        const std::uint64_t asked = now_ms(), nonce = part.next_nonce();
        const bool answered = honest[0].stream->write_all(line(vove::msg::Ping{nonce})) &&
                              await_line(*honest[0].stream, vove::encode_wire_message(vove::msg::Pong{nonce}),
                                         asked + kServeMs) == Heard::line;
        pings.note(answered ? std::optional(now_ms() - asked) : std::nullopt);
        booked = std::max(booked, booked_with_prefix(dir / "data", "127.67.0.1:"));
        for (const std::uint64_t pause = now_ms() + 250; now_ms() < pause;) std::this_thread::sleep_for(10ms);
    }
    while (now_ms() < end) std::this_thread::sleep_for(50ms);
    stop = true;
    for (auto& t : streamers) t.join();
    const std::uint64_t cpu = cpu_ms(node.pid()) - cpu_before;
    std::this_thread::sleep_for(std::chrono::milliseconds(vove::kPeerFilesFlushMs + 1000));
    booked = std::max(booked, booked_with_prefix(dir / "data", "127.67.0.1:"));
    const bool alive = node.running();
    node.stop();

    const std::uint64_t cpu_bound_ms = 3000 * stream_ms / 10000;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "identities: 127.66.0.1 learned %zu ids, claimed them on one session (%d refused before it was "
                  "ended) and on %d sessions, then met as %d fresh identities: %zu of %zu honest records (5 met, 40 told) kept their "
                  "address and group\n"
                  "identities: 8 sessions from 127.67.0.1 streaming Versions for %llu s (%llu Versions sent, %llu "
                  "sessions) cost the node %llu ms of CPU (bound %llu ms) and booked at most %zu of that IP (bound "
                  "32); honest Ping %s",
                  learned.size(), rejected, claimed, fresh, kept, before.size(),
                  static_cast<unsigned long long>(stream_ms / 1000), static_cast<unsigned long long>(versions.load()),
                  static_cast<unsigned long long>(sessions.load()), static_cast<unsigned long long>(cpu),
                  static_cast<unsigned long long>(cpu_bound_ms), booked,
                  (std::to_string(pings.worst) + " ms worst of " + std::to_string(pings.samples) +
                   (pings.failures ? ", " + std::to_string(pings.failures) + " failed" : ""))
                      .c_str());
    report = text;
    bool ok = alive && teller.stream && before.size() == 45 && kept == 45 && learned.size() >= 45 && fresh == 300 &&
              cpu <= cpu_bound_ms && booked <= 32 && pings.samples > 0 && pings.failures == 0;
    // Answer times are the machine's: held to a second only in the full form.
    if (!o.short_run) ok = ok && pings.worst <= 1000;
    return ok;
}

// Newcomers from `from`, one at a time, each with a Version and a Ping on a
// connection of its own (dialled again while the node closes it, for up to
// 10 s): how many were greeted and answered within `bound_ms` of their
// first dial, and the worst wait of those served.
struct Newcomers {
    int within = 0, served = 0, count = 0;
    std::uint64_t worst = 0;
    std::string text(std::uint64_t bound_ms) const {
        return std::to_string(within) + " of " + std::to_string(count) + " greeted and answered within " +
               std::to_string(bound_ms) + " ms (" + std::to_string(served) + " served, worst " +
               std::to_string(worst) + " ms)";
    }
};
Newcomers newcomers(std::uint16_t port, const vove::msg::Version& good, const std::string& from, int count,
                    std::uint64_t bound_ms, std::uint64_t first_nonce) {
    Newcomers out;
    out.count = count;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t nonce = first_nonce + static_cast<std::uint64_t>(i);
        Served served = serve(port, from, line(good) + line(vove::msg::Ping{nonce}),
                              vove::encode_wire_message(vove::msg::Pong{nonce}), 10000);
        if (!served.stream) continue;
        ++out.served;
        out.worst = std::max(out.worst, served.waited_ms);
        if (served.waited_ms <= bound_ms) ++out.within;
        served.stream->close();
    }
    return out;
}

// A talking crowd: a session from each of `froms` that sends its Version,
// then a Ping every 19 s (within the node's 20 s of silence), and dials
// again whenever its session ends. `greeted` counts members that ever
// heard from the node; `redials` the sessions the node ended.
void talking_crowd(std::uint16_t port, const vove::msg::Version& good, const std::vector<std::string>& froms,
                   const std::atomic<bool>& stop, std::atomic<int>& greeted, std::atomic<int>& redials) {
    struct Member {
        std::optional<vove::platform::TcpStream> s;
        std::uint64_t next_ping = 0;
        bool heard = false;
    };
    std::vector<Member> crowd(froms.size());
    char sink[65536];
    for (std::uint64_t nonce = 50'000'000; !stop; ++nonce) {
        for (std::size_t i = 0; i < crowd.size() && !stop; ++i) {
            Member& m = crowd[i];
            if (!m.s) {
                m.s = dial(port, 500ms, froms[i]);
                if (!m.s || !m.s->write_all(line(good))) {
                    m.s.reset();
                    continue;
                }
                m.next_ping = now_ms() + 19000;
            }
            bool alive = true;
            for (;;) {
                auto n = m.s->read_now(sink, sizeof sink);
                if (!n || *n == 0) {
                    alive = n ? false : n.error().is_io(vove::IoKind::would_block);
                    break;
                }
                if (!m.heard) ++greeted;
                m.heard = true;
            }
            if (alive && now_ms() >= m.next_ping) {
                alive = m.s->write_all(line(vove::msg::Ping{nonce})).has_value();
                m.next_ping = now_ms() + 19000;
            }
            if (!alive) {
                m.s.reset();
                ++redials;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Node C (8 slots) held by a talking crowd from four networks, two from
// each of 127.21.0.1 to 127.24.0.1; then 10 newcomers from 127.25.0.1.
// Protection covers at most half the slots, so each newcomer must be
// greeted and answered within 4 s.
bool crowd_slots_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    constexpr std::uint64_t kBoundMs = 4000;
    const fs::path dir = o.work / "c";
    fs::create_directories(dir);
    const std::uint16_t port = free_port();
    write_node_config(dir, port, {}, 8);
    Child c(dir, {o.vove, "--config", "node.toml", "node"}, "node");
    for (const std::uint64_t end = now_ms() + 20000; now_ms() < end && !last_status(c.out());)
        std::this_thread::sleep_for(100ms);
    std::vector<std::string> froms;
    for (int n = 21; n <= 24; ++n) froms.insert(froms.end(), 2, "127." + std::to_string(n) + ".0.1");
    std::atomic<bool> stop{false};
    std::atomic<int> greeted{0}, redials{0};
    std::thread crowd([&] { talking_crowd(port, good, froms, stop, greeted, redials); });
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end && greeted < 8;) std::this_thread::sleep_for(50ms);
    const int held = greeted.load();
    const Newcomers came = newcomers(port, good, "127.25.0.1", 10, kBoundMs, 60'000'000);
    stop = true;
    crowd.join();
    const bool alive = c.running();
    report = "8 slots held by a talking crowd from 4 networks (" + std::to_string(held) +
             " of 8 greeted; sessions ended and dialled again: " + std::to_string(redials.load()) +
             "): newcomers from a fifth " + came.text(kBoundMs) + (alive ? "" : "; NODE DIED");
    return alive && held == 8 && came.within == came.count;
}

// The shortest status line and its line feed (a one-digit height, count and
// so on): a pipe with less room takes none.
constexpr std::size_t kStatusLineBytes = 116;

// Threads of `pid` that wait in a write to a pipe.
int threads_in_pipe_write(pid_t pid) {
    int waiting = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string wchan;
        std::ifstream(it->path() / "wchan") >> wchan;
        if (wchan.find("pipe_write") != std::string::npos) ++waiting;
    }
    return waiting;
}

// A pipe nobody reads, full but for `room` bytes: a process that writes
// that much more into it blocks.
class StalledPipe {
public:
    explicit StalledPipe(std::size_t room) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        read_ = ends[0];
        write_ = ends[1];
        ::fcntl(write_, F_SETFL, O_NONBLOCK);
        // Page by page until full; then one page is read away and refilled
        // but for `room` bytes (the kernel appends only to the last page).
        std::string page(4096, 'x');
        while (::write(write_, page.data(), page.size()) > 0) {
        }
        (void)!::read(read_, page.data(), page.size());
        (void)!::write(write_, page.data(), page.size() - std::min<std::size_t>(room, page.size()));
        ::fcntl(write_, F_SETFL, 0);
    }
    ~StalledPipe() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    int write_end() const { return write_; }
    // How many more bytes the pipe takes (its capacity less what waits).
    std::size_t room() const {
        int unread = 0;
        const int capacity = ::fcntl(write_, F_GETPIPE_SZ);
        if (capacity <= 0 || ::ioctl(read_, FIONREAD, &unread) != 0) return 0;
        return static_cast<std::size_t>(std::max(capacity - unread, 0));
    }

private:
    int read_ = -1, write_ = -1;
};

// Node Q (8 slots) whose stdout and stderr are each a pipe nobody reads:
// its status lines use up stdout's room within a few passes (and are
// dropped from then on), and a peer sending Rejects (each a line on stderr
// longer than the room stderr has) finds stderr full. Once both are full,
// 10 newcomers from 127.26.0.1 must each be greeted and answered within
// 2 s, and no thread of Q may wait in a write to either pipe.
bool stalled_output_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    constexpr std::uint64_t kBoundMs = 2000;
    const fs::path dir = o.work / "q";
    fs::create_directories(dir);
    const std::uint16_t port = free_port();
    write_node_config(dir, port, {}, 8);
    StalledPipe out(256), err(256);
    Child q(dir, {o.vove, "--config", "node.toml", "node"}, "node", std::pair(out.write_end(), err.write_end()));
    std::atomic<bool> stop{false};
    std::thread rejects([&] {
        while (!stop) {
            std::string lines = line(good);
            for (int i = 0; i < 20; ++i) lines += line(vove::msg::Reject{"soak stall " + std::string(200, 'r')});
            send_and_drain(port, lines, 500ms);
        }
    });
    bool stalled = false;
    // Stdout takes no more status lines, and stderr no more Reject lines.
    for (const std::uint64_t end = now_ms() + 30000;
         now_ms() < end && !(stalled = out.room() < kStatusLineBytes && err.room() <= 256);)
        std::this_thread::sleep_for(100ms);
    const Newcomers came = newcomers(port, good, "127.26.0.1", 10, kBoundMs, 70'000'000);
    const int waiting = threads_in_pipe_write(q.pid());
    stop = true;
    rejects.join();
    const bool alive = q.running();
    report = std::string("stdout and stderr each a full pipe nobody reads (") +
             (stalled ? "both full" : "NOT SEEN FULL") + ", " + std::to_string(waiting) +
             " threads waiting on them): newcomers " + came.text(kBoundMs) + (alive ? "" : "; NODE DIED");
    return alive && stalled && waiting == 0 && came.within == came.count;
}

// Node L on the genesis; its chain.json is swapped for a link to a file
// that does not exist (a disk not mounted), then a peer from 127.28.0.1
// delivers block 1 and a Ping. chain.json must still be that link after
// the Pong and two more passes of the main loop, L's stderr must name the
// link, and the peer must get no Reject.
bool dangling_chain_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    const fs::path dir = o.work / "l", mined = o.work / "lm";
    fs::create_directories(dir);
    fs::create_directories(mined);
    const std::uint16_t port = free_port();
    write_node_config(dir, port, {});
    write_node_config(mined, free_port(), {});
    auto chain = run_vove(o, mined, "mine 1").first == 0
                     ? vove::parse_chain_json(slurp(mined / "data" / "chain.json"))
                     : vove::Result<vove::PersistedChainState>(vove::fail("mine 1 failed"));
    if (!chain || chain->blocks.size() != 2) {
        report = "dangling chain.json: NOT RUN (no block to deliver)";
        return false;
    }
    Child l(dir, {o.vove, "--config", "node.toml", "node"}, "node");
    for (const std::uint64_t end = now_ms() + 20000; now_ms() < end && !last_status(l.out());)
        std::this_thread::sleep_for(100ms);
    const fs::path path = dir / "data" / "chain.json", target = dir / "unmounted" / "chain.json";
    fs::rename(path, dir / "data" / "chain.away");
    fs::create_symlink(target, path);
    bool answered = false, rejected = false;
    if (auto s = dial(port, 3000ms, "127.28.0.1")) {
        const std::string pong = vove::encode_wire_message(vove::msg::Pong{80'000'001});
        if (s->write_all(line(good) + line(vove::msg::Block{chain->blocks[1]}) + line(vove::msg::Ping{80'000'001}))) {
            std::string pending;
            char buffer[65536];
            for (const std::uint64_t end = now_ms() + 10000; !answered && now_ms() < end;) {
                auto n = s->read_within(buffer, sizeof buffer, 200ms);
                if (!n && (n.error().is_io(vove::IoKind::timed_out) || n.error().is_io(vove::IoKind::would_block)))
                    continue;
                if (!n || *n == 0) break;
                pending.append(buffer, *n);
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    const std::string got = pending.substr(0, nl);
                    auto message = vove::decode_wire_message(got);
                    rejected = rejected || (message && vove::wire_message_tag(*message) == "reject");
                    answered = answered || got == pong;
                }
            }
        }
    }
    // Two more passes of the main loop (each reads chain.json) leave it too.
    const auto passes = [&] {
        const std::string text = l.out();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("p2p status ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const std::size_t seen = passes();
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end && passes() < seen + 2;)
        std::this_thread::sleep_for(100ms);
    const auto tip = last_status(l.out());
    const bool link = fs::is_symlink(path) && !fs::exists(target);
    const bool named = l.err().find("chain save skipped: " + path.string() + " is a symbolic link to " +
                                    target.string()) != std::string::npos;
    const bool alive = l.running();
    report = std::string("chain.json a link to nothing, a block delivered: ") + (link ? "still the link" : "REPLACED") +
             ", stderr " + (named ? "names it" : "DOES NOT NAME IT") + ", peer " +
             (answered ? "answered" : "NOT ANSWERED") + (rejected ? " with a REJECT" : " without a Reject") +
             ", node height " + (tip ? std::to_string(tip->height) : std::string("?")) + (alive ? "" : "; NODE DIED");
    return alive && link && named && answered && !rejected && tip && tip->height == 1;
}

// Slots, stalled output and the dangling chain.json, one after another.
bool slots_and_output_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    std::string crowd, stalled, dangling;
    const bool held = crowd_slots_phase(o, good, crowd);
    const bool served = stalled_output_phase(o, good, stalled);
    const bool kept = dangling_chain_phase(o, good, dangling);
    report = crowd + "\n" + stalled + "\n" + dangling;
    return held && served && kept;
}

// Groups and tellers (see the top): where node G files peers whose
// connections reset, and what node T's book keeps of one network's Addrs.
std::size_t last_status_peers(const std::string& out) {
    const std::size_t at = out.rfind(" peers=");
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 7, nullptr, 10);
}

// A Version, then a reset (SO_LINGER 0) or, once the greeting is there, a
// close with it unread (which resets too).
bool speak_and_reset(std::uint16_t port, const std::string& from, const std::string& bytes, bool read_first) {
    auto s = dial(port, 3000ms, from);
    if (!s || !s->write_all(bytes)) return false;
    if (read_first) {
        auto poller = vove::platform::Poller::create();
        std::array<vove::platform::PollReady, 1> ready;
        if (!poller || !poller->add(s->fd(), vove::platform::poll_readable, 0) || !poller->wait(ready, 10000ms))
            return false;
    } else {
        const linger abort{1, 0};
        ::setsockopt(s->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    s->close();
    return true;
}

bool groups_and_tellers_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    // 120 sessions from 127.200.0.1: half reset, half close with the
    // greeting unread; each must be filed under 127.200.0.0/16.
    PartNode g(o, "g", good, 9'000'000);
    int spoke = 0;
    for (int i = 0; i < 120; ++i)
        spoke += speak_and_reset(g.port(), "127.200.0.1", g.version("gone-" + std::to_string(i), ""), i % 2 == 1);
    std::map<std::string, RecordPlace> places;
    std::size_t filed = 0, under_group = 0;
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end && filed < 120; std::this_thread::sleep_for(200ms)) {
        places = registry_places(g.dir() / "data");
        filed = static_cast<std::size_t>(
            std::ranges::count_if(places, [](const auto& entry) { return entry.first.starts_with("gone-"); }));
    }
    for (const auto& [id, place] : places)
        if (id.starts_with("gone-") && place.source_group == "127.200.0.0/16") ++under_group;
    const bool g_alive = g.child().running();
    g.child().stop();

    // One session from 127.201.0.1 names fresh addresses over eight /16s
    // (refused at once inside the namespace, so every dial fails and frees a
    // place) in an Addr a second; then an honest peer's Addr of 20.
    const std::uint64_t attack_ms = o.short_run ? 8000 : 30000;
    PartNode t(o, "t", good, 9'500'000);
    const auto attacker_addr = [](int i) {
        return "127." + std::to_string(210 + i % 8) + "." + std::to_string(i / 8 / 250) + "." +
               std::to_string(i / 8 % 250 + 1) + ":" + std::to_string(30000 + i % 1000);
    };
    const auto attackers_in = [&] {
        std::size_t n = 0;
        for (int net = 210; net < 218; ++net) n += booked_with_prefix(t.dir() / "data", "127." + std::to_string(net) + ".");
        return n;
    };
    std::size_t named = 0, most_in_file = 0;
    if (auto s = dial(t.port(), 3000ms, "127.201.0.1"); s && s->write_all(t.version("teller", ""))) {
        char sink[65536];
        for (const std::uint64_t end = now_ms() + attack_ms; now_ms() < end;) {
            vove::msg::Addr addr;
            for (int i = 0; i < 128; ++i) addr.addrs.push_back(attacker_addr(static_cast<int>(named++)));
            if (!s->write_all(line(addr))) break;
            for (const std::uint64_t next = now_ms() + 1100; now_ms() < next;) {
                auto got = s->read_within(sink, sizeof sink, 100ms);
                if (got && *got == 0) break;
            }
            most_in_file = std::max(most_in_file, attackers_in());
        }
    }
    const std::size_t in_book = last_status_peers(t.child().out());
    std::this_thread::sleep_for(std::chrono::milliseconds(vove::kPeerFilesFlushMs + 1000));
    const std::size_t after_flush = attackers_in();
    most_in_file = std::max(most_in_file, after_flush);
    vove::msg::Addr honest;
    for (int i = 1; i <= 20; ++i) honest.addrs.push_back("127.230.0." + std::to_string(i) + ":9000");
    const std::uint64_t nonce = t.next_nonce();
    const Served told = serve(t.port(), "127.1.0.1", t.version("honest-teller", "") + line(honest) +
                                                         line(vove::msg::Ping{nonce}),
                              vove::encode_wire_message(vove::msg::Pong{nonce}));
    std::size_t honest_in = 0;
    for (const std::uint64_t end = now_ms() + 10000; now_ms() < end && honest_in < 20; std::this_thread::sleep_for(200ms))
        honest_in = booked_with_prefix(t.dir() / "data", "127.230.0.");
    const bool t_alive = t.child().running();
    t.child().stop();

    char text[1024];
    std::snprintf(text, sizeof text,
                  "groups: 120 sessions from 127.200.0.1 that reset or closed with the greeting unread (%d spoke): "
                  "%zu filed, %zu of them under 127.200.0.0/16\n"
                  "tellers: one session from 127.201.0.1 named %zu addresses over eight /16s in %llu s, every dial "
                  "failing: %zu in the book at the end (status line), at most %zu in peers.json, %zu after a flush "
                  "(bound %zu); then an honest peer's Addr of 20: %zu in",
                  spoke, filed, under_group, named, static_cast<unsigned long long>(attack_ms / 1000), in_book,
                  most_in_file, after_flush, vove::kMaxLearnedPerTeller, honest_in);
    report = text;
    return g_alive && t_alive && spoke == 120 && filed == 120 && under_group == 120 && named > 0 &&
           in_book <= vove::kMaxLearnedPerTeller && most_in_file <= vove::kMaxLearnedPerTeller && told.stream &&
           honest_in == 20;
}

// The height of the chain.json under `data`; none when it does not read.
std::optional<std::size_t> stored_height(const fs::path& data) {
    auto chain = vove::parse_chain_json(slurp(data / "chain.json"));
    if (!chain || chain->blocks.empty()) return std::nullopt;
    return chain->blocks.size() - 1;
}

// The remote ends (IPv4 address in host order, port) of the established
// TCP connections process `pid` holds.
std::vector<std::pair<std::uint32_t, std::uint16_t>> established_remotes(pid_t pid) {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> remotes;
    std::set<std::string> inodes;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string target = fs::read_symlink(it->path(), ec).string();
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::istringstream table(slurp("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string row;
    std::getline(table, row);  // the heading
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const std::size_t colon = remote.find(':');
        if (state != "01" || colon == std::string::npos || !inodes.contains(inode)) continue;
        // The table prints the address as the bytes in network order read
        // as one native (little-endian) word.
        const auto raw = static_cast<std::uint32_t>(std::strtoul(remote.substr(0, colon).c_str(), nullptr, 16));
        const std::uint32_t ip = ((raw & 0xff) << 24) | ((raw & 0xff00) << 8) | ((raw >> 8) & 0xff00) | (raw >> 24);
        remotes.emplace_back(ip, static_cast<std::uint16_t>(std::strtoul(remote.c_str() + colon + 1, nullptr, 16)));
    }
    return remotes;
}

// Whether process `pid` holds an established TCP connection to `port`
// (on any address): one it dialled there.
bool dialled_to(pid_t pid, std::uint16_t port) {
    return std::ranges::any_of(established_remotes(pid), [&](const auto& r) { return r.second == port; });
}

// The most connections process `pid` holds to `port` in any one remote /16.
int most_in_one_group(pid_t pid, std::uint16_t port) {
    std::map<std::uint32_t, int> by_group;
    int most = 0;
    for (const auto& [ip, remote_port] : established_remotes(pid))
        if (remote_port == port) most = std::max(most, ++by_group[ip >> 16]);
    return most;
}

// Hosts that answer every dial (item of the crowded book): inside the
// namespace lo takes 14.0.0.0/8 as its own, so one listener on 0.0.0.0
// accepts every address there at its port. Each connection is closed at
// once, after a valid Version when `greeting` is given; with `hold` it is
// kept open and silent after the greeting instead (up to 512 of them, the
// oldest closed first).
class AnsweringHosts {
public:
    explicit AnsweringHosts(std::string greeting, bool hold = false) : greeting_(std::move(greeting)), hold_(hold) {
        auto bound = vove::platform::TcpListener::bind(*vove::platform::parse_socket_address_literal("0.0.0.0:0"));
        if (!bound) return;
        port_ = bound->local_address()->port;
        thread_ = std::thread([this, listener = std::move(*bound)]() mutable {
            while (!stop_) {
                auto accepted = listener.accept_within(100ms);
                if (!accepted) continue;
                ++accepted_;
                if (!greeting_.empty()) (void)accepted->stream.write_all(greeting_);
                if (!hold_) {
                    accepted->stream.close();
                    continue;
                }
                held_.push_back(std::move(accepted->stream));
                if (held_.size() > 512) held_.erase(held_.begin());
            }
        });
    }
    ~AnsweringHosts() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    AnsweringHosts(const AnsweringHosts&) = delete;
    AnsweringHosts& operator=(const AnsweringHosts&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint64_t accepted() const { return accepted_; }

private:
    std::string greeting_;
    bool hold_ = false;
    std::vector<vove::platform::TcpStream> held_;  // the accepting thread's alone
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> accepted_{0};
    std::thread thread_;
};

// An honest peer's Addr of 20 addresses starting with `prefix` (1 to 20
// after it), from `from`: the ms from its Pong until peers.json held all
// 20, none when it did not within kHonestInMs (or no Pong came).
constexpr std::uint64_t kHonestInMs = 5000;
std::optional<std::uint64_t> honest_addr_in(PartNode& node, const std::string& from, const std::string& prefix,
                                            std::uint16_t port = 9000) {
    vove::msg::Addr honest;
    for (int i = 1; i <= 20; ++i) honest.addrs.push_back(prefix + std::to_string(i) + ":" + std::to_string(port));
    const std::uint64_t nonce = node.next_nonce();
    const Served told = serve(node.port(), from,
                              node.version("honest-" + from, "") + line(honest) + line(vove::msg::Ping{nonce}),
                              vove::encode_wire_message(vove::msg::Pong{nonce}));
    if (!told.stream) return std::nullopt;
    const std::uint64_t start = now_ms();
    for (const std::uint64_t end = start + kHonestInMs; now_ms() < end; std::this_thread::sleep_for(50ms))
        if (booked_with_prefix(node.dir() / "data", prefix) == 20) return now_ms() - start;
    return std::nullopt;
}

// How many addresses of the form 14.<network>.<third>.<host> peers.json holds.
std::size_t booked_crowd_round(const fs::path& data, int third) {
    const auto json = nlohmann::json::parse(slurp(data / "peers.json"), nullptr, false);
    std::size_t n = 0;
    if (json.is_object() && json.contains("peers") && json["peers"].is_array())
        for (const auto& addr : json["peers"]) {
            if (!addr.is_string()) continue;
            std::istringstream parts(addr.get<std::string>());
            std::string first, network, third_text;
            if (std::getline(parts, first, '.') && std::getline(parts, network, '.') &&
                std::getline(parts, third_text, '.') && first == "14" && third_text == std::to_string(third))
                ++n;
        }
    return n;
}

// The three kinds of host that fill the crowded book.
enum class HostKind { close, greet_close, greet_silent };

// The 16 networks 127.100.0.1 to 127.115.0.1 each tell node `k` `count`
// addresses in 14.<network>.<third>.0/24 (an Addr of them and a Ping): how
// many were served.
int tell_crowd(PartNode& k, std::uint16_t hosts_port, int third, int count, std::uint64_t first_nonce) {
    std::vector<std::thread> tellers;
    std::atomic<int> told{0};
    for (int net = 0; net < 16; ++net)
        tellers.emplace_back([&, net] {
            vove::msg::Addr addr;
            for (int i = 0; i < count; ++i)
                addr.addrs.push_back("14." + std::to_string(net) + "." + std::to_string(third + i / 250) + "." +
                                     std::to_string(i % 250 + 1) + ":" + std::to_string(hosts_port));
            const std::string from = "127." + std::to_string(100 + net) + ".0.1";
            const std::uint64_t nonce = first_nonce + 1000 * static_cast<std::uint64_t>(net + 1);
            const Served served =
                serve(k.port(), from, k.version("teller-" + from, "") + line(addr) + line(vove::msg::Ping{nonce}),
                      vove::encode_wire_message(vove::msg::Pong{nonce}));
            if (served.stream) ++told;
        });
    for (auto& t : tellers) t.join();
    return told.load();
}

// The crowded book: node K, whose bootnode is a host of 127.0.0.1 that
// greets and stays silent, learns from 16 networks (127.100.0.1 to
// 127.115.0.1, one Addr of 100 each) addresses of hosts in 14.0.0.0/8 (16
// /16s) that answer every dial (closing at once, after a valid Version, or
// staying silent after it), until its book is full; the honest addresses
// below answer with a valid Version and close. For 3 s no remote /16
// may hold more than 4 of K's live sessions to those hosts. Then an honest
// peer's Addr of 20 must be all in peers.json within 5 s. K restarts on
// that book and must dial its bootnode again within 10 s; the 16 networks
// tell 64 new addresses each: the honest peer's 20 must all stay (the
// book's tellers outlive the restart), and a second honest peer's 20 new
// addresses must get in; again no /16 may hold more than 4 sessions.
bool crowded_book_part(const Options& o, const vove::msg::Version& good, HostKind kind, std::string& report) {
    const bool greeting = kind != HostKind::close;
    const std::string name = kind == HostKind::close ? "kc" : kind == HostKind::greet_close ? "kv" : "ks";
    const std::uint64_t nonces = kind == HostKind::close ? 11'000'000 : kind == HostKind::greet_close ? 12'000'000 : 15'000'000;
    vove::msg::Version host_version = good, boot_version = good;
    host_version.node_id = "answering-host";
    boot_version.node_id = "crowd-bootnode";
    AnsweringHosts hosts(greeting ? line(host_version) : "", kind == HostKind::greet_silent);
    AnsweringHosts boot(line(boot_version), true);
    // The honest addresses answer too (a valid Version, then close): a
    // good dial, which no other teller's address may take the place of.
    vove::msg::Version honest_host = good;
    honest_host.node_id = "honest-host";
    AnsweringHosts honest_hosts(line(honest_host));
    PartNode k(o, name, good, nonces, {"127.0.0.1:" + std::to_string(boot.port())});
    const fs::path data = k.dir() / "data";
    const std::uint64_t start = now_ms();
    const int told = tell_crowd(k, hosts.port(), 0, 100, nonces + 2'000'000);
    std::size_t filled = 0;
    for (const std::uint64_t end = now_ms() + 30000; now_ms() < end && filled < vove::kMaxLearnedPeerAddrs;
         std::this_thread::sleep_for(200ms))
        filled = booked_with_prefix(data, "14.");
    const std::uint64_t fill_ms = now_ms() - start;
    // A few passes of dials at the crowd's hosts, watched per remote /16.
    int most_per_group = 0;
    for (const std::uint64_t end = now_ms() + 3000; now_ms() < end; std::this_thread::sleep_for(100ms))
        most_per_group = std::max(most_per_group, most_in_one_group(k.child().pid(), hosts.port()));
    const auto first = honest_addr_in(k, "127.1.0.1", "127.230.0.", honest_hosts.port());
    const bool first_alive = k.child().running();
    const std::uint64_t boot_before = boot.accepted(), restarted_at = now_ms();
    k.restart(o);
    std::optional<std::uint64_t> boot_ms;
    for (const std::uint64_t end = restarted_at + 10000; now_ms() < end && !boot_ms; std::this_thread::sleep_for(20ms))
        if (boot.accepted() > boot_before) boot_ms = now_ms() - restarted_at;
    const std::size_t after_restart = booked_with_prefix(data, "");
    const int told_again = tell_crowd(k, hosts.port(), 1, 64, nonces + 3'000'000);
    // The crowd's new addresses reach peers.json (they evict from the
    // largest holders) before the honest ones are counted: until two
    // flushes pass with no change.
    std::size_t crowd_new = 0;
    for (std::uint64_t end = now_ms() + 10000, changed_at = now_ms(); now_ms() < end; std::this_thread::sleep_for(200ms)) {
        const std::size_t in = booked_crowd_round(data, 1);
        if (in != crowd_new) changed_at = now_ms();
        crowd_new = in;
        if (crowd_new > 0 && now_ms() - changed_at >= 2 * vove::kPeerFilesFlushMs + 500) break;
    }
    const std::size_t honest_kept = booked_with_prefix(data, "127.230.0.");
    const auto second = honest_addr_in(k, "127.2.0.1", "127.231.0.", honest_hosts.port());
    for (const std::uint64_t end = now_ms() + 3000; now_ms() < end; std::this_thread::sleep_for(100ms))
        most_per_group = std::max(most_per_group, most_in_one_group(k.child().pid(), hosts.port()));
    const bool alive = first_alive && k.child().running();
    const auto ms = [](const std::optional<std::uint64_t>& in) {
        return in ? "20 of 20 in after " + std::to_string(*in) + " ms" : std::string("NOT ALL IN within 5 s");
    };
    const std::string kind_text = kind == HostKind::close         ? "accept and close"
                                  : kind == HostKind::greet_close ? "send a valid Version and close"
                                                                  : "send a valid Version and stay silent";
    report = "crowded book, hosts that " + kind_text + ": 16 networks (" + std::to_string(told) +
             " told) filled the book to " + std::to_string(filled) + " in " + std::to_string(fill_ms) + " ms, " +
             std::to_string(hosts.accepted()) + " dials answered, at most " + std::to_string(most_per_group) +
             " sessions in one remote /16 (bound 4); an honest peer's Addr of 20: " + ms(first) + "; restarted on " +
             std::to_string(after_restart) + " addresses, bootnode dialled " +
             (boot_ms ? "after " + std::to_string(*boot_ms) + " ms" : std::string("NOT WITHIN 10 s")) +
             "; 16 networks (" + std::to_string(told_again) + " told) named 64 new each, " +
             std::to_string(crowd_new) + " in: the honest 20 kept " + std::to_string(honest_kept) +
             ", a second honest peer's 20 new: " + ms(second) + (alive ? "" : "; NODE DIED");
    return alive && told == 16 && told_again == 16 && filled == vove::kMaxLearnedPeerAddrs && first && second &&
           most_per_group <= 4 && boot_ms && honest_kept == 20;
}

bool crowded_book_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    if (std::getenv("VOVE_SOAK_NETNS") == nullptr) {
        report = "crowded book: not run (no network namespace: the node would dial 14.0.0.0/8 for real)";
        return true;
    }
    std::string closing, greeting, silent;
    const bool closing_held = crowded_book_part(o, good, HostKind::close, closing);
    const bool greeting_held = crowded_book_part(o, good, HostKind::greet_close, greeting);
    const bool silent_held = crowded_book_part(o, good, HostKind::greet_silent, silent);
    report = closing + "\n" + greeting + "\n" + silent;
    return closing_held && greeting_held && silent_held;
}

// A leaf whose stdout and stderr nobody reads: node W has hub U as its
// bootnode, a stdout that is a pipe nobody reads, which its status lines
// fill within a few passes, and a stderr that is such a pipe full before it
// starts; it announces no address. Once stdout is full, 40 connections at a
// time send it undecodable lines for 4 s: within 30 s of their end its
// threads must be back within 10 of their count before. Then U is stopped
// and started again on its port:
// W must have dialled it again (a connection of W's to U's port) within
// 10 s of U closing, and once `vove mine 1` ran on U, W's chain.json must
// hold that block.
bool unread_stdout_phase(const Options& o, std::string& report) {
    constexpr std::uint64_t kRedialMs = 10000, kSyncMs = 20000;
    const fs::path u_dir = o.work / "u", w_dir = o.work / "w";
    fs::create_directories(u_dir);
    fs::create_directories(w_dir);
    // W is a leaf: it announces no address, so nothing but its own session
    // brings it blocks (`mine` relays to the hub's peers); it listens only
    // for the crowd of undecodable lines.
    const std::uint16_t port_u = free_port(), port_w = free_port();
    write_node_config(u_dir, port_u, {});
    write_node_config(w_dir, port_w, {"127.0.0.1:" + std::to_string(port_u)});
    {
        std::string text = slurp(w_dir / "node.toml");
        const std::string advertised = "advertise_addr = \"tcp://127.0.0.1:" + std::to_string(port_w) + "\"";
        if (const std::size_t at = text.find(advertised); at != std::string::npos)
            text.replace(at, advertised.size(), "advertise_addr = \"\"");
        std::ofstream(w_dir / "node.toml") << text;
    }
    const std::vector<std::string> args{o.vove, "--config", "node.toml", "node"};
    std::optional<Child> u;
    u.emplace(u_dir, args, "node");
    StalledPipe out(512), err(0);
    Child w(w_dir, args, "node", std::pair(out.write_end(), err.write_end()));
    const auto connected = [&](std::uint64_t deadline) {
        while (now_ms() < deadline) {
            if (dialled_to(w.pid(), port_u)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    const bool first_session = connected(now_ms() + 20000);
    // Its status lines fill the pipe, then a few passes drop theirs.
    bool full = false;
    for (const std::uint64_t end = now_ms() + 20000; now_ms() < end && !(full = out.room() < kStatusLineBytes);)
        std::this_thread::sleep_for(100ms);
    if (full) std::this_thread::sleep_for(3000ms);
    full = full && out.room() < kStatusLineBytes;

    // Stderr was full before any connection came: 40 connections at a time
    // send undecodable lines (each worth a line on stderr) for 4 s; within
    // 30 s of their end W's threads must be within 10 of their count before.
    const auto threads = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(w.pid()) + "/task", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    const bool err_full = err.room() == 0;
    const std::size_t threads_before = threads();
    std::size_t threads_peak = threads_before;
    {
        std::string nonsense;
        for (int i = 0; i < 20; ++i) nonsense += "{\"type\":\"nonsense\",\"x\":1}\n";
        const std::uint64_t crowd_end = now_ms() + 4000;
        std::vector<std::thread> crowd;
        for (int i = 0; i < 40; ++i)
            crowd.emplace_back([&] {
                while (now_ms() < crowd_end) send_and_drain(port_w, nonsense, 500ms);
            });
        while (now_ms() < crowd_end) {
            threads_peak = std::max(threads_peak, threads());
            std::this_thread::sleep_for(100ms);
        }
        for (auto& t : crowd) t.join();
    }
    std::optional<std::uint64_t> settled_ms;
    for (const std::uint64_t start = now_ms(), end = start + 30000; now_ms() < end; std::this_thread::sleep_for(200ms))
        if (threads() <= threads_before + 10) {
            settled_ms = now_ms() - start;
            break;
        }

    const std::uint64_t closed_at = now_ms();
    u->stop();
    // The old connection is seen closed before the new one is looked for.
    for (const std::uint64_t end = now_ms() + 2000; now_ms() < end && dialled_to(w.pid(), port_u);)
        std::this_thread::sleep_for(20ms);
    u.emplace(u_dir, args, "node");
    const bool redialled = connected(closed_at + kRedialMs);
    const std::uint64_t redial_ms = now_ms() - closed_at;
    const int mined = run_vove(o, u_dir, "mine 1").first;
    const std::uint64_t mined_at = now_ms();
    std::optional<std::uint64_t> synced_ms;
    for (const std::uint64_t end = mined_at + kSyncMs; mined == 0 && now_ms() < end; std::this_thread::sleep_for(100ms))
        if (stored_height(w_dir / "data").value_or(0) >= 1) {
            synced_ms = now_ms() - mined_at;
            break;
        }
    const bool main_waits = [&] {
        std::string wchan;
        std::ifstream("/proc/" + std::to_string(w.pid()) + "/wchan") >> wchan;
        return wchan.find("pipe_write") != std::string::npos;
    }();
    const bool alive = w.running() && u->running();
    report = std::string("leaf whose stdout and stderr are full pipes nobody reads (") +
             (full ? "stdout full" : "STDOUT NOT SEEN FULL") + (err_full ? ", stderr full" : ", STDERR NOT FULL") +
             (first_session ? "" : ", NO FIRST SESSION") +
             (main_waits ? ", MAIN THREAD WAITS ON IT" : ", main thread not waiting on it") +
             "): a crowd of undecodable lines took its threads from " + std::to_string(threads_before) +
             " to at most " + std::to_string(threads_peak) + ", " +
             (settled_ms ? "back within 10 after " + std::to_string(*settled_ms) + " ms"
                         : std::string("NOT BACK WITHIN 10 in 30 s")) +
             "; hub restarted, dialled again " +
             (redialled ? "after " + std::to_string(redial_ms) + " ms" : std::string("NOT WITHIN 10 s")) +
             "; a block mined on the hub " +
             (mined != 0 ? std::string("NOT MINED")
                         : synced_ms ? "held by the leaf after " + std::to_string(*synced_ms) + " ms"
                                     : std::string("NOT HELD by the leaf within 20 s")) +
             (alive ? "" : "; A NODE DIED");
    return alive && first_session && full && err_full && settled_ms && !main_waits && redialled &&
           synced_ms.has_value();
}

// The crowded book and the leaf whose stdout nobody reads.
bool book_and_stdout_phase(const Options& o, const vove::msg::Version& good, std::string& report) {
    std::string book, leaf;
    const bool book_held = crowded_book_phase(o, good, book);
    const bool leaf_held = unread_stdout_phase(o, leaf);
    report = book + "\n" + leaf;
    return book_held && leaf_held;
}

// The Version the honest peers send: a peer of the nodes' network with an
// empty chain and a data directory of its own.
std::optional<vove::msg::Version> honest_version(const Options& o, const vove::Config& node_config) {
    vove::Config peer_config = node_config;
    peer_config.node.data_dir = (o.work / "peer").string();
    peer_config.p2p.advertise_addr = "";
    auto good = vove::build_version(peer_config, vove::TipSummary{0, std::string(64, '0'), "0"});
    if (!good) {
        say("version: " + good.error().display_chain());
        return std::nullopt;
    }
    return *good;
}

// The honest Version for a part run alone, with a node configuration of
// its own.
std::optional<vove::msg::Version> honest_version_alone(const Options& o) {
    const fs::path dir = o.work / "peer";
    fs::create_directories(dir);
    write_node_config(dir, 0, {});
    auto config = vove::parse_config_text(slurp(dir / "node.toml"));
    if (!config) {
        say("config: " + config.error().display_chain());
        return std::nullopt;
    }
    return honest_version(o, *config);
}

// One part alone (`--peer-files`, `--slots-output`, `--identities`): its
// report on stdout, exit 0 when it held.
template <class Phase>
int run_part_alone(const Options& o, Phase phase) {
    const auto good = honest_version_alone(o);
    if (!good) return 1;
    std::string report;
    const bool held = phase(o, *good, report);
    std::printf("%s\n", report.c_str());
    return held ? 0 : 1;
}

int run_peer_files(const Options& o) { return run_part_alone(o, peer_files_phase); }
int run_slots_output(const Options& o) { return run_part_alone(o, slots_and_output_phase); }
int run_identities(const Options& o) { return run_part_alone(o, identity_phase); }
int run_tellers(const Options& o) { return run_part_alone(o, groups_and_tellers_phase); }
int run_book_stdout(const Options& o) { return run_part_alone(o, book_and_stdout_phase); }

// `--line-budget`: that part alone.
int run_line_budget(const Options& o) {
    const auto good = honest_version_alone(o);
    if (!good) return 1;
    Scale scale;
    if (o.short_run) scale = Scale{.line_holders = 24, .honest_addr_bytes = 4'000'000};
    std::string report;
    const bool held = line_budget_phase(o, scale, *good, report);
    std::printf("%s\n", report.c_str());
    return held ? 0 : 1;
}

int run(const Options& o) {
    const Scale scale = o.short_run ? Scale{12, 4, 2, 20, 100, 4'000'000, 20, 24, 24, 4'000'000} : Scale{};
    fs::create_directories(o.work / "a");
    fs::create_directories(o.work / "h");
    const std::uint16_t port_a = free_port(), port_h = free_port(), port_e = free_port(), port_s = free_port();
    fs::create_directories(o.work / "s");
    write_node_config(o.work / "s", port_s, {});
    write_node_config(o.work / "a", port_a, {});
    write_node_config(o.work / "h", port_h, {"127.0.0.1:" + std::to_string(port_a)});
    if (run_vove(o, o.work / "a", "mine 3").first != 0) {
        say("mine 3 failed: " + slurp(o.work / "a" / "run.err"));
        return 1;
    }
    // The blocks a peer delivers to S: three on the genesis every regtest
    // directory shares, mined in a directory of their own.
    const std::uint16_t port_p = free_port();
    fs::create_directories(o.work / "p");
    write_node_config(o.work / "p", port_p, {}, 8);
    fs::create_directories(o.work / "m");
    write_node_config(o.work / "m", free_port(), {});
    std::vector<vove::Block> delivered;
    if (run_vove(o, o.work / "m", "mine 3").first == 0)
        if (auto mined = vove::parse_chain_json(slurp(o.work / "m" / "data" / "chain.json")))
            delivered.assign(mined->blocks.begin() + 1, mined->blocks.end());
    if (delivered.size() != 3) {
        say("mine 3 for the delivered blocks failed: " + slurp(o.work / "m" / "run.err"));
        return 1;
    }
    auto config = vove::parse_config_text(slurp(o.work / "a" / "node.toml"));
    if (!config) {
        say("config: " + config.error().display_chain());
        return 1;
    }
    const auto good = honest_version(o, *config);
    if (!good) return 1;

    Child a(o.work / "a", {o.vove, "--config", "node.toml", "node"}, "node");
    Child e(o.work / "a", {o.vove, "--config", "node.toml", "explorer-api", "127.0.0.1:" + std::to_string(port_e)},
            "explorer");
    Child h(o.work / "h", {o.vove, "--config", "node.toml", "node"}, "node");
    Child s(o.work / "s", {o.vove, "--config", "node.toml", "node"}, "node");
    Child p(o.work / "p", {o.vove, "--config", "node.toml", "node"}, "node");
    for (std::uint64_t end = now_ms() + 10000; now_ms() < end;) {
        if (last_status(a.out()) && last_status(s.out()) && last_status(p.out()) && dial(port_e, 200ms)) break;
        std::this_thread::sleep_for(100ms);
    }
    Peaks peak_a, peak_e;
    peak_a.sample(a.pid());
    peak_e.sample(e.pid());
    const Peaks idle_a = peak_a, idle_e = peak_e;
    say("node " + std::to_string(a.pid()) + " on " + std::to_string(port_a) + ", explorer " +
        std::to_string(e.pid()) + " on " + std::to_string(port_e) + ", honest node on " + std::to_string(port_h));

    Worst peer_wait, client_latency, sync_lag, peer_greeted, sessions_kept;
    std::atomic<std::uint64_t> attacks{0}, unanswered{0};
    std::vector<std::thread> threads;
    const std::uint64_t started = now_ms();
    const std::uint64_t attack_end = started + o.seconds * 1000;

    // The sync command against a hung official server, beside the attacks.
    std::pair<int, std::uint64_t> hung_sync{-1, 0};
    std::thread sync_thread([&] { hung_sync = sync_with_a_hung_official_server(o, o.work / "sync"); });
    // Sampling.
    StatusPace pace_s;
    threads.emplace_back([&] {
        while (!g_stop) {
            peak_a.sample(a.pid());
            peak_e.sample(e.pid());
            pace_s.sample(s.out(), now_ms());
            std::this_thread::sleep_for(250ms);
        }
    });
    book_silent_addresses(port_s, *good, 1000);
    // Blocks delivered to S while it dials those addresses, and P's newcomer.
    std::vector<std::optional<std::uint64_t>> delivered_pongs;
    std::optional<std::uint64_t> newcomer_ms;
    threads.emplace_back([&] {
        delivered_pongs = deliver_blocks(port_s, *good, delivered);
        newcomer_ms = newcomer_beside_silent_networks(port_p, *good);
    });
    // The miner, and how long H takes to show each block mined.
    threads.emplace_back([&] {
        while (!g_stop) {
            const auto [status, out] = run_vove(o, o.work / "a", "mine 1");
            const std::uint64_t mined_at = now_ms();
            const std::size_t at = out.find("mined height=");
            if (status != 0 || at == std::string::npos) {
                sync_lag.note(std::nullopt);
                continue;
            }
            const std::uint32_t height = static_cast<std::uint32_t>(std::stoul(out.substr(at + 13)));
            std::optional<std::uint64_t> lag;
            while (!g_stop && now_ms() < mined_at + 60000) {
                const auto tip = last_status(h.out());
                if (tip && tip->height >= height) {
                    lag = now_ms() - mined_at;
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            if (!g_stop || lag) sync_lag.note(lag);
            for (std::uint64_t pause = now_ms() + 2000; !g_stop && now_ms() < pause;) std::this_thread::sleep_for(50ms);
        }
    });
    // The honest peer of its own network: a fresh connection, its Version,
    // a Ping; the wait for the Pong.
    threads.emplace_back([&] {
        for (std::uint64_t nonce = 1; !g_stop; ++nonce) {
            const Served served = serve(port_a, "127.2.0.1", line(*good) + line(vove::msg::Ping{nonce}),
                                        vove::encode_wire_message(vove::msg::Pong{nonce}));
            unanswered += served.unanswered;
            if (!served.stream && !g_stop)
                say("honest peer not served at " + std::to_string((now_ms() - started) / 1000) + " s");
            if (served.stream || !g_stop)
                peer_wait.note(served.stream ? std::optional(served.waited_ms) : std::nullopt);
            for (std::uint64_t pause = now_ms() + 1000; !g_stop && now_ms() < pause;) std::this_thread::sleep_for(50ms);
        }
    });
    // A peer of another network beside the talking crowd: answered, then a
    // Ping every 3 s, each session held 30 s. Once answered it has spoken
    // and is its network's only session: the node must keep it.
    threads.emplace_back([&] {
        for (std::uint64_t nonce = 1'000'000; !g_stop;) {
            ++nonce;
            Served served = serve(port_a, "127.1.0.1", line(*good) + line(vove::msg::Ping{nonce}),
                                  vove::encode_wire_message(vove::msg::Pong{nonce}));
            unanswered += served.unanswered;
            if (!served.stream) {
                if (!g_stop) {
                    say("peer from 127.1.0.1 not served at " + std::to_string((now_ms() - started) / 1000) + " s");
                    peer_greeted.note(std::nullopt);
                }
                continue;
            }
            peer_greeted.note(served.waited_ms);
            const std::uint64_t start = now_ms();
            Heard heard = Heard::line;
            while (heard == Heard::line && !g_stop && now_ms() < start + 30000) {
                for (std::uint64_t pause = now_ms() + 3000; !g_stop && now_ms() < pause;)
                    std::this_thread::sleep_for(50ms);
                if (g_stop) break;
                const std::uint64_t asked = now_ms();
                heard = served.stream->write_all(line(vove::msg::Ping{++nonce}))
                            ? await_line(*served.stream, vove::encode_wire_message(vove::msg::Pong{nonce}),
                                         asked + kServeMs)
                            : Heard::closed;
                if (heard == Heard::line) peer_greeted.note(now_ms() - asked);
            }
            // Cut short by the end of the run, it was kept to the end.
            const bool kept = heard == Heard::line || (heard == Heard::late && g_stop);
            if (!kept)
                say(std::string("peer from 127.1.0.1 ") +
                    (heard == Heard::closed ? "lost its session" : "got no Pong") + " at " +
                    std::to_string((now_ms() - started) / 1000) + " s");
            sessions_kept.note(kept ? std::optional(now_ms() - start) : std::nullopt);
        }
    });
    // The honest HTTP client.
    threads.emplace_back([&] {
        while (!g_stop) {
            const std::uint64_t start = now_ms();
            std::optional<std::uint64_t> took;
            if (auto s = dial(port_e, 10000ms)) {
                (void)s->write_all("GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                std::string reply;
                char buffer[4096];
                while (now_ms() < start + 30000) {
                    auto n = s->read_within(buffer, sizeof buffer, std::chrono::milliseconds(start + 30000 - now_ms()));
                    if (!n || *n == 0) break;
                    reply.append(buffer, *n);
                }
                if (reply.starts_with("HTTP/1.1 200")) took = now_ms() - start;
            }
            if (!took && !g_stop) say("honest client got no answer at " + std::to_string((now_ms() - started) / 1000) + " s");
            if (took || !g_stop) client_latency.note(took);
            for (std::uint64_t pause = now_ms() + 250; !g_stop && now_ms() < pause;) std::this_thread::sleep_for(25ms);
        }
    });

    // Attacks on the node.
    threads.emplace_back([&] {  // silent
        hold_sockets(port_a, scale.silent, 500ms, [](vove::platform::TcpStream& s, std::uint64_t) {
            char sink[4096];
            auto n = s.read_within(sink, sizeof sink, 1ms);
            return n || n.error().is_io(vove::IoKind::timed_out) || n.error().is_io(vove::IoKind::would_block);
        });
    });
    threads.emplace_back([&] {  // dripping a byte a second, never a line feed
        hold_sockets(port_a, scale.drip, 1000ms, [&](vove::platform::TcpStream& s, std::uint64_t tick) {
            ++attacks;
            char sink[65536];
            (void)s.read_within(sink, sizeof sink, 1ms);
            return s.write_all(tick % 2 ? "[" : "{").has_value();
        });
    });
    threads.emplace_back([&] {  // partial lines of 8 MB, held
        const std::string chunk(1 << 20, ' ');
        std::vector<std::uint64_t> sent(static_cast<std::size_t>(scale.partial), 0);
        std::size_t i = 0;
        hold_sockets(port_a, scale.partial, 200ms, [&](vove::platform::TcpStream& s, std::uint64_t) {
            std::uint64_t& done = sent[i++ % sent.size()];
            char sink[65536];
            (void)s.read_within(sink, sizeof sink, 1ms);
            if (done >= scale.partial_bytes) return true;
            if (!s.write_all(chunk)) {
                done = 0;
                return false;
            }
            done += chunk.size();
            ++attacks;
            return true;
        });
    });
    threads.emplace_back([&] {  // hostile lines, one connection each
        const auto lines = hostile_lines(*config, *good);
        for (std::size_t i = 0; !g_stop; ++i) {
            send_and_drain(port_a, lines[i % lines.size()]);
            ++attacks;
        }
    });
    threads.emplace_back([&] {  // a crowd that sends its Versions, pings every 3 s and comes back
        struct Member {
            std::optional<vove::platform::TcpStream> s;
            std::uint64_t next_ping = 0;
        };
        std::vector<Member> crowd(static_cast<std::size_t>(scale.crowd));
        char sink[65536];
        for (std::uint64_t nonce = 1; !g_stop; ++nonce) {
            for (Member& m : crowd) {
                if (g_stop) break;
                if (!m.s) {
                    m.s = dial(port_a, 500ms);
                    if (!m.s || !m.s->write_all(line(*good))) {
                        m.s.reset();
                        continue;
                    }
                    m.next_ping = now_ms() + 3000;
                    ++attacks;
                }
                bool alive = true;
                for (;;) {
                    auto n = m.s->read_now(sink, sizeof sink);
                    if (!n || *n == 0) {
                        alive = n ? false : n.error().is_io(vove::IoKind::would_block);
                        break;
                    }
                }
                if (alive && now_ms() >= m.next_ping) {
                    alive = m.s->write_all(line(vove::msg::Ping{nonce})).has_value();
                    m.next_ping = now_ms() + 3000;
                }
                if (!alive) m.s.reset();
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    threads.emplace_back([&] {  // connection floods
        while (!g_stop) {
            for (int i = 0; i < scale.floods_per_sec && !g_stop; ++i) {
                if (auto s = dial(port_a, 200ms)) s->close();
                if (auto s = dial(port_e, 200ms)) s->close();
                ++attacks;
            }
            std::this_thread::sleep_for(1000ms);
        }
    });
    // Attacks on the explorer: slowloris and idle crowds.
    threads.emplace_back([&] {
        hold_sockets(port_e, scale.explorer_slow, 1000ms, [&](vove::platform::TcpStream& s, std::uint64_t tick) {
            static const std::string request = "GET /api/v1/summary HTTP/1.1\r\nHost: soak\r\nX-Pad: ";
            ++attacks;
            return s.write_all(std::string(1, tick < request.size() ? request[tick] : 'a')).has_value();
        });
    });
    threads.emplace_back([&] {
        hold_sockets(port_e, scale.explorer_idle, 2000ms, [](vove::platform::TcpStream& s, std::uint64_t) {
            char sink[4096];
            auto n = s.read_within(sink, sizeof sink, 1ms);
            return !n ? n.error().is_io(vove::IoKind::timed_out) || n.error().is_io(vove::IoKind::would_block)
                      : *n > 0;
        });
    });

    while (now_ms() < attack_end && a.running() && e.running() && h.running()) std::this_thread::sleep_for(200ms);
    const bool alive = a.running() && e.running() && h.running() && s.running() && p.running();
    g_stop = true;
    for (auto& t : threads) t.join();
    const std::string err_a = a.err();
    h.stop();
    s.stop();
    p.stop();
    a.stop();
    e.stop();
    // The line budget while the sync runs out its time.
    say("attacks over at " + std::to_string((now_ms() - started) / 1000) + " s; the line budget next");
    std::string budget_report;
    const bool budget_held = line_budget_phase(o, scale, *good, budget_report);
    say("line budget over at " + std::to_string((now_ms() - started) / 1000) + " s; the peer files next");
    std::string peer_files_report;
    // The attack threads are joined: the honest peers of that part dial on.
    g_stop = false;
    const bool peer_files_held = peer_files_phase(o, *good, peer_files_report);
    say("peer files over at " + std::to_string((now_ms() - started) / 1000) + " s");
    std::string identities_report;
    const bool identities_held = identity_phase(o, *good, identities_report);
    say("identities over at " + std::to_string((now_ms() - started) / 1000) + " s; slots and output next");
    std::string slots_output_report;
    const bool slots_output_held = slots_and_output_phase(o, *good, slots_output_report);
    say("slots and output over at " + std::to_string((now_ms() - started) / 1000) + " s; groups and tellers next");
    std::string tellers_report;
    const bool tellers_held = groups_and_tellers_phase(o, *good, tellers_report);
    say("groups and tellers over at " + std::to_string((now_ms() - started) / 1000) + " s; book and stdout next");
    std::string book_stdout_report;
    const bool book_stdout_held = book_and_stdout_phase(o, *good, book_stdout_report);
    say("book and stdout over at " + std::to_string((now_ms() - started) / 1000) + " s");
    sync_thread.join();

    // The data afterwards.
    bool intact = alive;
    std::string notes;
    for (const char* who : {"a", "h"}) {
        const auto [status, out] = run_vove(o, o.work / who, "validate");
        if (status != 0) {
            intact = false;
            notes += std::string(" validate(") + who + ") failed;";
        }
        for (const auto& entry : fs::recursive_directory_iterator(o.work / who / "data")) {
            if (entry.path().extension() != ".json") continue;
            if (nlohmann::json::parse(slurp(entry.path()), nullptr, false).is_discarded()) {
                intact = false;
                notes += " unreadable " + entry.path().string() + ";";
            }
        }
    }
    const std::string status_a = run_vove(o, o.work / "a", "info").second;
    const auto tip_a = last_status(a.out());
    const auto tip_h = last_status(h.out());
    std::uint32_t height_h = tip_h ? tip_h->height : 0;
    const std::uint32_t height_a = tip_a ? tip_a->height : 0;
    if (!alive) notes += " a process died;";

    auto ms = [](const Worst& w) {
        return std::to_string(w.worst) + " ms worst of " + std::to_string(w.samples) +
               (w.failures ? ", " + std::to_string(w.failures) + " failed" : std::string());
    };
    std::printf("soak: %llu s, %llu attacks\n", static_cast<unsigned long long>((now_ms() - started) / 1000),
                static_cast<unsigned long long>(attacks.load()));
    std::printf("node: rss %llu -> peak %llu MB, threads %llu -> %llu, fds %llu -> %llu\n",
                static_cast<unsigned long long>(idle_a.rss_kb / 1024), static_cast<unsigned long long>(peak_a.rss_kb / 1024),
                static_cast<unsigned long long>(idle_a.threads), static_cast<unsigned long long>(peak_a.threads),
                static_cast<unsigned long long>(idle_a.fds), static_cast<unsigned long long>(peak_a.fds));
    std::printf("explorer: rss %llu -> peak %llu MB, threads %llu -> %llu, fds %llu -> %llu\n",
                static_cast<unsigned long long>(idle_e.rss_kb / 1024), static_cast<unsigned long long>(peak_e.rss_kb / 1024),
                static_cast<unsigned long long>(idle_e.threads), static_cast<unsigned long long>(peak_e.threads),
                static_cast<unsigned long long>(idle_e.fds), static_cast<unsigned long long>(peak_e.fds));
    std::printf("sync with a hung official server: %llu ms, exit status %d\n",
                static_cast<unsigned long long>(hung_sync.second), hung_sync.first);
    std::printf("node with 1,000 silent addresses booked: status line paused %llu ms at most\n",
                static_cast<unsigned long long>(pace_s.worst_ms));
    std::string pongs;
    std::uint64_t worst_pong = 0;
    bool every_pong = delivered_pongs.size() == delivered.size();
    for (const auto& wait : delivered_pongs) {
        pongs += (pongs.empty() ? "" : ", ") + (wait ? std::to_string(*wait) + " ms" : std::string("NONE"));
        every_pong = every_pong && wait.has_value();
        if (wait) worst_pong = std::max(worst_pong, *wait);
    }
    std::printf("peer delivering 3 blocks in a row to that node: Pong after each in %s\n",
                pongs.empty() ? "(not run)" : pongs.c_str());
    std::printf("newcomer beside 8 silent sockets from 8 networks (8 slots): %s\n",
                newcomer_ms ? ("greeted and answered in " + std::to_string(*newcomer_ms) + " ms").c_str()
                            : "NOT SERVED");
    std::printf("honest peer from 127.2.0.1 (Pong on a fresh connection): %s\n", ms(peer_wait).c_str());
    std::printf("peer from 127.1.0.1 beside the crowd: answered %s; sessions kept 30 s or to the end: %llu of %llu\n",
                ms(peer_greeted).c_str(),
                static_cast<unsigned long long>(sessions_kept.samples - sessions_kept.failures),
                static_cast<unsigned long long>(sessions_kept.samples));
    std::printf("honest peers' connections closed or given up unanswered (each dialled again): %llu\n",
                static_cast<unsigned long long>(unanswered.load()));
    std::printf("honest node (a mined block shown by H): %s\n", ms(sync_lag).c_str());
    std::printf("honest HTTP client (GET /api/v1/health): %s\n", ms(client_latency).c_str());
    std::printf("chain: node height %u, honest node height %u; data %s%s\n", height_a, height_h,
                intact ? "intact" : "DAMAGED:", notes.c_str());
    std::printf("node stderr: %zu lines\n", static_cast<std::size_t>(std::count(err_a.begin(), err_a.end(), '\n')));
    std::printf("%s\n", budget_report.c_str());
    std::printf("%s\n", peer_files_report.c_str());
    std::printf("%s\n", identities_report.c_str());
    std::printf("%s\n", slots_output_report.c_str());
    std::printf("%s\n", tellers_report.c_str());
    std::printf("%s\n", book_stdout_report.c_str());

    bool ok = intact && budget_held && peer_files_held && identities_held && slots_output_held && tellers_held &&
              book_stdout_held &&
              peer_wait.samples > 0 && peer_wait.failures == 0 && peer_greeted.samples > 0 &&
              peer_greeted.failures == 0 && sessions_kept.failures == 0 && sync_lag.samples > 0 &&
              sync_lag.failures == 0 && client_latency.samples > 0 && height_h + 1 >= height_a &&
              pace_s.worst_ms <= 6000 && hung_sync.first == 0 && hung_sync.second <= 55000 && every_pong &&
              worst_pong <= kDeliveredPongBoundMs && newcomer_ms.has_value();
    // Answer times are the machine's: held to the quick figure only on the
    // quiet machine the full form is meant for.
    if (!o.short_run)
        ok = ok && client_latency.failures == 0 && peer_wait.worst <= kQuickAnswerMs &&
             peer_greeted.worst <= kQuickAnswerMs && worst_pong <= kQuickAnswerMs && *newcomer_ms <= kNewcomerMs;
    (void)status_a;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: soak_network <vove> [--seconds N] [--short] [--line-budget] [--peer-files] [--identities] "
                     "[--slots-output] [--tellers] [--book-stdout] [--work DIR] [--keep]\n");
        return 2;
    }
    o.vove = fs::absolute(argv[1]).string();
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) o.seconds = std::stoull(argv[++i]);
        else if (arg == "--short") o.short_run = true;
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--line-budget") o.line_budget_only = true;
        else if (arg == "--peer-files") o.peer_files_only = true;
        else if (arg == "--identities") o.identities_only = true;
        else if (arg == "--slots-output") o.slots_output_only = true;
        else if (arg == "--tellers") o.tellers_only = true;
        else if (arg == "--book-stdout") o.book_stdout_only = true;
        else if (arg == "--work" && i + 1 < argc) o.work = argv[++i];
        else {
            std::fprintf(stderr, "soak_network: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // Into a network namespace of our own, so nothing the node is lured to
    // dial can leave this machine.
    if (std::getenv("VOVE_SOAK_NETNS") == nullptr &&
        std::system("unshare -rn true >/dev/null 2>&1") == 0) {
        std::string command = "unshare -rn sh -c 'ip link set lo up && ip route add 10.76.0.0/14 dev lo && ip route add local 14.0.0.0/8 dev lo && VOVE_SOAK_NETNS=1 exec \"$0\" \"$@\"'";
        for (int i = 0; i < argc; ++i) command += std::string(" '") + (i == 0 ? fs::read_symlink("/proc/self/exe").string() : argv[i]) + "'";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
    }
    if (std::getenv("VOVE_SOAK_NETNS") == nullptr) say("network namespace refused: staying on 127.0.0.1");
    // Sockets by the thousand: raise the descriptor limit as far as allowed.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::signal(SIGPIPE, SIG_IGN);
    const bool temporary = o.work.empty();
    if (temporary) {
        char dir[] = "/tmp/vove-soak-net.XXXXXX";
        if (::mkdtemp(dir) == nullptr) return 1;
        o.work = dir;
    }
    const int status = o.line_budget_only    ? run_line_budget(o)
                       : o.peer_files_only   ? run_peer_files(o)
                       : o.identities_only   ? run_identities(o)
                       : o.slots_output_only ? run_slots_output(o)
                       : o.tellers_only      ? run_tellers(o)
                       : o.book_stdout_only  ? run_book_stdout(o)
                                             : run(o);
    if (temporary && !o.keep) fs::remove_all(o.work);
    else say("kept " + o.work.string());
    return status;
}
