// Peer sessions driven by bytes: the input is what up to ten inbound peers
// and one outbound peer send to a node holding a small chain
// (session_fixture.h). The node is the real one in miniature: its accept loop
// (`p2p_accept_loop`) on a loopback listener with a house of
// kHouseSlots inbound slots, so a crowd of newcomers makes it end sessions
// for room, and a line budget of kLineBudgetBytes shared by every session, so
// long partial lines make it end the slowest. Inbound peer i connects from
// 127.(i % 4 + 1).0.1, so the peers come from four /16s. The accept loop, the
// sessions and the line budget run on the harness's clock, which stands
// still but for the input's jumps, so the same input meets the same
// decisions of time. What still depends on timing: the order in which
// the sessions' threads handle their peers' lines and how the bytes arrive
// in receives; the node's real waits (a newcomer waiting for ended sessions
// to go, a long line waiting for the budget's release, socket timeouts and
// so when the outbound session idles); the once-a-second pacing of peer
// lists and addresses, the registry's wall-clock times and the saver's lag.
// Where the harness has a network namespace of its own
// (only the loopback interface), relays are on and reach a sink on loopback
// that greets and reads; elsewhere they are off, so nothing leaves the
// process.
//
// The input is lines. A line of the form below steers, every other line is
// sent as it is to the current peer (inbound peer 0 at first):
//
//   @0 .. @9   the current peer is that inbound peer (it connects now, once)
//   @o         the current peer is the outbound one (the node "dialled" it)
//   @p1 .. @p8 the current peer sends that many 128 KiB of one line, unended
//   @t         the clock jumps past the refresh time, the greeting grace and
//              the silence after which a peer that spoke may lose its slot
//   @w         a short pause, so what was sent is handled before what follows
//   @x3        the current peer sends transaction 3 of the fixture's pool
//   @m014      the current peer sends a mempool message of transactions 0,
//              1 and 4 of the pool ('a' is 10)
//   @r         the current peer sends its flood of peer records
//   @a         the current peer sends its flood of addresses
//   @f2        the current peer sends fork 2 of the fixture's chains beside
//              its own (a `chain` line: shorter, equal, longer, a bad
//              signature, equal from above the tip)
//   @b3        the current peer sends rule block 3 of the fixture (a `chain`
//              line from the height after the tip whose last block breaks
//              one rule of a block's checks or connection, rule_blocks.h;
//              'a' is 10, 'A' is 36)
//   @z         the next line sent is resealed first (reseal.h): a `chain`
//              or `block` line's blocks signed by the fixture's key anew,
//              their merkle roots, nonces and links made whole again
//   @Z         as @z, the signatures left as they are (signed_edits.h): a
//              transaction changed after it was signed meets the node's
//              signature check
//
// A peer opened and never written to stays silent: the accept loop's first
// choice when it needs room.
//
// After every peer has closed, every session has ended and every relay
// they started is over, its thread gone: each line the node wrote decodes
// as a peer message; the tip the node greets with is its chain's; the
// chain, saved, reopens from chain.json to the same tip and mempool;
// peers.json reads back to the node's book. And what the node's
// rules must keep, judged without them, with the figures written here: a
// changed chain.json holds a chain that passes chain_oracle.h, of at least
// the fixture's work, and of more unless the outbound peer (a trusted
// bootnode) spoke or the tip stayed; the node's chain holds no rule block
// of the fixture's; no
// two mempool transactions spend one coin, each spends coins of the chain
// only, none a coinbase younger than the fixture's maturity, each signed by
// the keys it spends and within the amounts a block's must keep; the book holds
// at most kBookLearnedCap learned addresses, kBookPerHostCap of one host,
// kBookPerNetworkCap of one /16 and kBookPerTellerCap that one network
// alone told (by the lines each network's peers sent, greetings and
// address lists); the registry at most
// kRegistryCap records, none dated after now, and a group (of the
// session that met or told of a peer) holding less than its share of them
// lost none while the input ran. The data directory is put back and the
// node's state made anew before each input. The edit of an input splices
// whole message lines: valid lines of every type for the chain, the input's
// own lines moved or repeated, and the steering lines above.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "index_char.h"
#include "json_support.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/node/node.h"
#include "p2p/node/node_state.h"
#include "p2p/node/session.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "support/process_memory.h"
#include "support/temp_dirs.h"
#include "util/text.h"
#include "line_script.h"
#include "own_network.h"
#include "session_fixture.h"
#include "chain_oracle.h"
#include "reseal.h"
#include "signed_edits.h"
#include "take_judge.h"

namespace vove::fuzz {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Few enough slots that an input fills them: with every peer from one
// network and none delivering, five sessions are protected (the longest
// connected of the group, the four longest connected of the rest), so the
// sixth can be ended for a seventh.
constexpr std::uint64_t kHouseSlots = 6;
constexpr std::size_t kInboundPeers = 10;
// A couple of MiB: two peers' long lines go past it.
constexpr std::size_t kLineBudgetBytes = std::size_t{2} << 20;
// One `@p` step's unit, and what one peer, and all together, may send so.
// A peer's own unended line stays below the budget: an outbound line (never
// ended) alone over it would wait out the budget's release time per read.
constexpr std::size_t kPartialUnit = std::size_t{128} << 10;
constexpr std::size_t kPartialPerPeer = kLineBudgetBytes - kPartialUnit;
constexpr std::size_t kPartialPerInput = std::size_t{3} << 20;
// The outbound session reads with a short timeout, so an idle moment comes
// soon, and sends its tip again when its clock passed this.
constexpr auto kOutboundIoTimeout = 5ms;
constexpr std::uint64_t kRefreshAfterSecs = 3;
// The harness's clock at the start of every input, and one `@t` jump: past
// the refresh time, the greeting grace (3 s) and the spoken silence (20 s)
// of the inbound slots.
constexpr std::uint64_t kClockStartMs = 1'000'000;
constexpr std::uint64_t kClockJumpMs = 30'000;
// How often the registry is looked at while an input runs.
constexpr auto kRegistryLookEvery = 1ms;
// How long the sessions, and then the relays they started, may take to end
// once their peers closed.
constexpr std::uint64_t kEndDeadlineMs = 30000;
// Who holds the node's state between inputs: the harness and the accept
// loop. A session's thread holds it past the counter of running sessions
// (it prints how the session ended after lowering it), a relay's past
// its count: an input ends only once they let go and their threads are gone.
constexpr long kIdleStateHolders = 2;
// How long the probes after an input's last lines wait for their replies,
// all together: a session that answers later is not counted open.
constexpr std::uint64_t kProbeWaitMs = 2000;
// The probes' nonces, the connection's index added.
constexpr std::uint64_t kProbeNonce = 0x7a6b5c4d0000;
// How many of a `mempool` message's transactions the node looks at, and
// the most its mempool holds whatever its setting.
constexpr std::uint64_t kMempoolMessageLook = 2048;
constexpr std::uint64_t kMempoolCeiling = 20000;

[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::exit(2);
}

// Saves are written durably: on a memory file system they cost no disk.
fs::path scratch_base() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    return fs::temp_directory_path();
}

platform::TcpListener loopback_listener() {
    auto address = platform::parse_socket_address_literal("127.0.0.1:0");
    auto listener = platform::TcpListener::bind(*address, 128);
    if (!listener) give_up("no loopback listener: " + listener.error().display_chain());
    return std::move(*listener);
}

// Where relays go: greets each connection, reads what comes until the
// relay's close, then closes, as a receiving node does.
[[noreturn]] void relay_sink(platform::TcpListener listener) {
    for (;;) {
        auto accepted = listener.accept_within(1000ms);
        if (!accepted) continue;
        platform::TcpStream& stream = accepted->stream;
        (void)stream.set_read_timeout(platform::Timeout(2000ms));
        (void)stream.write_all("{\"type\":\"ping\",\"nonce\":1}\n");
        char buffer[1 << 14];
        for (;;) {
            auto n = stream.read(buffer, sizeof buffer);
            if (!n || *n == 0) break;
        }
    }
}

struct Harness {
    fs::path dir;
    Config config;
    SessionFixture fixture;
    bool relays = false;
    platform::SocketAddress listen_addr;
    // The one the accept loop holds for the process's life, made anew in
    // place for every input (renew_state).
    std::shared_ptr<NodeState> state;
    // The process's threads before the first input: the accept loop's, the
    // relay sink's, the fuzzer's own.
    std::size_t idle_threads = 0;
    // The fixture's chain as opened from chain.json, with its identity.
    std::optional<StoredChain> pristine;
    // The fixture chain's work and the rules it is judged by, the harness's
    // own (chain_oracle.h).
    ChainRules rules;
    Hash32 genesis{};
    mpz_class pristine_work;
    // The clock of the accept loop, the sessions and the line budget.
    std::shared_ptr<std::atomic<std::uint64_t>> clock = std::make_shared<std::atomic<std::uint64_t>>(kClockStartMs);
    // The pool's transactions, each as a `tx` line, and each sender's
    // flood of peer records as a `peer_list` line.
    std::vector<std::string> pool_lines;
    std::vector<std::string> flood_lines;
    // What a correct node must take is judged by (take_judge.h), and the
    // fixture's chain as the judge reads it.
    TakeRules take_rules;
    std::optional<JudgedChain> pristine_judged;
    ~Harness() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

TakeRules session_take_rules(const Config& config, const ChainRules& rules, const Hash32& genesis) {
    const std::uint64_t mempool = std::max<std::uint64_t>(config.mempool.max_transactions, 1);
    return TakeRules{rules,
                     genesis,
                     config.p2p.max_blocks_per_message,
                     std::min(mempool, kMempoolCeiling),
                     std::min(mempool, kMempoolMessageLook),
                     config.mempool.min_relay_fee_atoms};
}

std::function<std::uint64_t()> clock_of(const std::shared_ptr<std::atomic<std::uint64_t>>& clock) {
    return [clock] { return clock->load(); };
}

Harness& harness() {
    static Harness h = [] {
        Harness made;
        // A run that a failed property or the sanitizer ended never ran the
        // destructor: what such runs left behind goes first.
        testing::remove_stale_temp_dirs(scratch_base(), "vove-session-fuzz");
        made.dir = scratch_base() / ("vove-session-fuzz-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::remove_all(made.dir, ec);
        fs::create_directories(made.dir, ec);
        if (ec) give_up("cannot make " + made.dir.string() + ": " + ec.message());
        made.config = session_config(made.dir);
        made.fixture = make_session_fixture(made.config);

        made.relays = in_own_network();
        if (!made.relays)
            std::fprintf(stderr, "fuzz: no network namespace of its own: relays stay off\n");
        platform::TcpListener listener = loopback_listener();
        made.listen_addr = *listener.local_address();
        made.config.p2p.max_inbound_peers = kHouseSlots;
        made.config.p2p.bind = platform::format_socket_address(made.listen_addr);
        if (made.relays) {
            platform::TcpListener sink = loopback_listener();
            made.config.p2p.bootnodes.push_back(platform::format_socket_address(*sink.local_address()));
            made.config.p2p.enabled = true;
            auto box = std::make_shared<platform::TcpListener>(std::move(sink));
            if (!platform::spawn_detached([box] { relay_sink(std::move(*box)); })) give_up("no relay sink thread");
        }
        // Made for real by the first input; the accept loop only needs the
        // object to exist.
        forget_kept_chain();
        auto stored = open_stored_chain(made.config, feature_hooks());
        if (!stored) give_up("the fixture does not open: " + stored.error().display_chain());
        made.pristine = *stored;
        made.rules = chain_rules_of(made.config);
        made.genesis = oracle_header_hash(stored->loaded.state.blocks.front().header);
        made.pristine_work = judge_chain(stored->loaded.state.blocks, made.genesis, made.rules).work;
        made.take_rules = session_take_rules(made.config, made.rules, made.genesis);
        for (const Transaction& tx : made.fixture.pool) made.pool_lines.push_back(encode_wire_line(msg::Tx{tx}));
        for (const msg::PeerList& flood : made.fixture.peer_floods) made.flood_lines.push_back(encode_wire_line(flood));
        made.state = std::make_shared<NodeState>(std::move(*stored), PeerAddrSet{}, kLineBudgetBytes,
                                                 clock_of(made.clock));
        auto box = std::make_shared<platform::TcpListener>(std::move(listener));
        // The loop's one reference is moved into it, so the count of the
        // state's holders is kIdleStateHolders whether or not its thread has
        // started.
        if (!platform::spawn_detached([box, config = made.config, state = made.state, clock = clock_of(made.clock)]() mutable {
                p2p_accept_loop(std::move(*box), std::move(config), std::move(state), std::move(clock));
            }))
            give_up("no accept loop thread");
        return made;
    }();
    return h;
}

// The threads of the process now; 0 where they cannot be counted.
std::size_t thread_count() {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

// Waits, with a bound, until the threads of the last input's sessions and
// relays let go of the node's state and are gone: the state is not made anew
// under one that still prints through it, and the leak check after an input
// finds no thread-local buffer of a thread on its way out, which it can miss.
void wait_for_session_threads(Harness& h) {
    const std::uint64_t deadline = platform::monotonic_ms() + kEndDeadlineMs;
    while (h.state.use_count() != kIdleStateHolders || (h.idle_threads != 0 && thread_count() > h.idle_threads)) {
        check(platform::monotonic_ms() < deadline, "a session or relay thread outlived its input");
        std::this_thread::sleep_for(1ms);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
}

// The node's state made anew in the object the accept loop holds, over the
// data directory as the fixture left it (chain.json alone). Only called
// while no session runs and no connection waits to be accepted: the accept
// loop then touches nothing of it. chain.json is written and opened again
// only when the last input changed it; otherwise the chain opened before is
// the file's still. Waits first for the threads of the last input's
// sessions and relays to let go of the state.
void renew_state(Harness& h) {
    wait_for_session_threads(h);
    const fs::path chain_file = h.dir / "chain.json";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(h.dir, ec))
        if (entry.path() != chain_file) fs::remove_all(entry.path(), ec);
    const auto identity = platform::file_identity(chain_file);
    if (!h.pristine || !identity || *identity != h.pristine->identity) {
        std::ofstream out(chain_file, std::ios::binary | std::ios::trunc);
        out << h.fixture.chain_json;
        out.close();
        if (!out) give_up("cannot write the fixture's chain.json");
        forget_kept_chain();
        auto stored = open_stored_chain(h.config, feature_hooks());
        if (!stored) give_up("the fixture does not open: " + stored.error().display_chain());
        h.pristine = std::move(*stored);
    }
    h.clock->store(kClockStartMs);
    NodeState* state = h.state.get();
    std::destroy_at(state);
    std::construct_at(state, StoredChain(*h.pristine), PeerAddrSet{}, kLineBudgetBytes, clock_of(h.clock));
}

std::set<std::string> txids_of(const std::vector<Transaction>& txs) {
    std::set<std::string> ids;
    for (const Transaction& tx : txs) ids.insert(judge::hex_of(judge::txid(tx)));
    return ids;
}

bool same_tip(const TipSummary& a, const TipSummary& b) {
    return a.height == b.height && a.tip_hash == b.tip_hash && a.work == b.work;
}

// One peer's end of a connection: what it writes, and a thread that keeps
// what the node answers until the node closes.
struct PeerEnd {
    platform::TcpStream stream;
    // What the node wrote, appended by the reader; read by others only
    // under the mutex until the reader is joined.
    std::mutex received_mutex;
    std::string received;
    std::atomic<bool> closed{false};
    std::thread reader;
    std::size_t partial_sent = 0;
    // What it sent after its last line feed: the start of the line that
    // whatever it sends next ends.
    std::string unended;
    // Which of the fixture's floods are its own, and its network (-1 for
    // the outbound peer).
    std::size_t sender;
    int network;

    PeerEnd(platform::TcpStream s, std::size_t sender_index, int network_index)
        : stream(std::move(s)), sender(sender_index), network(network_index) {
        auto clone = stream.try_clone();
        if (!clone) give_up(clone.error().display_chain());
        reader = std::thread([this, r = std::move(*clone)]() mutable {
            char buffer[1 << 16];
            for (;;) {
                auto n = r.read(buffer, sizeof buffer);
                if (!n || *n == 0) break;
                const std::lock_guard lock(received_mutex);
                received.append(buffer, *n);
            }
            closed.store(true);
        });
    }
    PeerEnd(const PeerEnd&) = delete;
    PeerEnd& operator=(const PeerEnd&) = delete;
    // The session may have ended first (a line over the limit, too many
    // errors, ended for room): what is left cannot be written.
    void send(std::string_view bytes) {
        spoke = spoke || !bytes.empty();
        (void)stream.write_all(bytes);
    }
    bool spoke = false;
    // A ping after every line sent, unless the last is unended; its pong,
    // awaited by `answered`, says the session was open for all of them.
    std::optional<std::string> probe() {
        if (!unended.empty()) return std::nullopt;
        const std::uint64_t nonce = kProbeNonce + sender;
        send(encode_wire_line(msg::Ping{nonce}));
        return encode_wire_line(msg::Pong{nonce});
    }
    // Whether `pong` came; none while it may still come.
    std::optional<bool> answered(const std::string& pong) {
        const bool ended = closed.load();
        const std::lock_guard lock(received_mutex);
        if (received.find(pong) != std::string::npos) return true;
        if (ended) return false;
        return std::nullopt;
    }
    void finish() {
        (void)stream.shutdown(platform::ShutdownHow::write);
        reader.join();
    }
};

// Every whole line the node wrote is a peer message; a last piece without
// its line feed is a write cut short by the session's end.
void check_replies(const std::string& received) {
    std::string_view rest = received;
    for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
        auto decoded = decode_wire_message(rest.substr(0, nl));
        check(decoded.has_value(), "the node wrote a line that is no peer message");
        rest.remove_prefix(nl + 1);
    }
}

// The mempool judged without the node's rules: every input's coin once,
// from the chain's coins as the harness's judge made them (the null
// outpoint of a pool share aside), none a coinbase younger than the
// fixture's maturity at the height it would be mined at (but for a Rurud
// claim's vault: a claim waits for no maturity); each judged as a block's
// transactions are (signed_edits.h).
void check_mempool(const ChainState& chain, const JudgedChain& judged, const ChainRules& rules) {
    std::set<std::pair<std::string, std::uint32_t>> spent;
    const std::uint32_t height = static_cast<std::uint32_t>(chain.blocks.size());
    for (const Transaction& tx : chain.mempool) {
        const bool claim = rurud::claim_of(tx, rules.address_prefix).has_value();
        for (const TxIn& in : tx.inputs) {
            if (in.previous_output.is_null()) continue;
            check(spent.emplace(hash_to_hex(in.previous_output.txid), in.previous_output.vout).second,
                  "two mempool transactions spend one coin");
            const auto coin = judged.coins.find({in.previous_output.txid, in.previous_output.vout});
            check(coin != judged.coins.end(), "a mempool transaction spends a coin the chain does not hold");
            check(claim || !coin->second.coinbase || height - coin->second.height >= kFixtureCoinbaseMaturity,
                  "a mempool transaction spends an immature coinbase");
        }
        judge_mempool_transaction(tx, judged, rules, height);
    }
}

// `outbound_spoke`: whether the outbound peer, a trusted bootnode that may
// replace the tip with a fork of equal work, sent anything.
void check_after_sessions(const Harness& h, NodeState& state, const RegistryWatch& watch, bool outbound_spoke) {
    const Config& config = h.config;
    const StoredChain& pristine = *h.pristine;
    TipSummary held;
    std::set<std::string> mempool;
    {
        const ChainChangeLock guard(state);
        held = state.tip;
        const LoadedChain& chain = state.chain().loaded;
        check(same_tip(summarize_tip(chain.state.blocks), held), "the tip summary is not the chain's");
        // A save a catch-up put off (or one that failed) is made as the
        // node's saver would.
        if (state.unsaved) {
            std::vector<Transaction> relay;
            (void)update_node_chain(config, state, guard, [](LoadedChain&) -> Result<bool> { return true; }, &relay);
        }
        check(!state.unsaved, "the node's chain could not be saved");
        check(same_tip(state.tip, held), "saving moved the tip");
        mempool = txids_of(chain.state.mempool);
        check(mempool.size() == chain.state.mempool.size(), "the mempool holds a transaction twice");
        check_mempool(chain.state, judge_chain(chain.state.blocks, h.genesis, h.rules), h.rules);
        check_no_rule_block(chain.state.blocks, h.fixture.rule_hashes);
    }
    // chain.json untouched is the chain opened from it before.
    const auto identity = platform::file_identity(fs::path(config.node.data_dir) / "chain.json");
    check(identity.has_value() && identity->has_value(), "chain.json is gone");
    if (*identity == pristine.identity) {
        check(same_tip(summarize_tip(pristine.loaded.state.blocks), held), "chain.json unchanged under another tip");
        check(txids_of(pristine.loaded.state.mempool) == mempool, "chain.json unchanged under another mempool");
    } else {
        forget_kept_chain();
        auto reopened = open_stored_chain(config, feature_hooks());
        check(reopened.has_value(), "the saved chain.json does not open");
        check(same_tip(summarize_tip(reopened->loaded.state.blocks), held), "chain.json reopens to another tip");
        check(txids_of(reopened->loaded.state.mempool) == mempool, "chain.json reopens with another mempool");
        // Judged without the node's rules: whatever a peer delivered, the
        // chain lost no work, and only the trusted peer may move the tip to
        // another of equal work.
        const mpz_class work =
            judge_stored_chain(fs::path(config.node.data_dir) / "chain.json", h.genesis, h.rules).work;
        check(work >= h.pristine_work, "a chain delivered by a peer left the node with less work");
        check(outbound_spoke || work > h.pristine_work ||
                  same_tip(summarize_tip(pristine.loaded.state.blocks), held),
              "an inbound peer replaced the tip with a fork of equal work");
    }

    check_registry(state.registry.records(), watch);
    // The node writes the peer files from memory on a pass of its own.
    check(flush_peer_book(config, state.book).has_value(), "the peer book could not be written");
    check(state.registry.flush(config.node.data_dir, registry_now()).has_value(),
          "the peer registry could not be written");
    auto book = load_peer_book(config);
    {
        const std::lock_guard lock(state.book.mutex);
        check(book.has_value() && *book == state.book.peers, "peers.json reads back to another book");
        check_book(config, state.book.peers);
        check_tellers(config, state.book.peers, watch.book);
    }

    auto registry = load_peer_registry(config.node.data_dir);
    check(registry.has_value(), "the peer registry does not load");
    check(registry->size() <= kRegistryCap, "the peer registry file holds more than 256 records");
    const std::uint64_t now = registry_now();
    for (const P2PObservedPeer& record : *registry)
        check(record.last_seen_unix <= now, "a peer registry record is dated after now");
}

// What the judge says a correct node must take of the input's deliveries
// (take_judge.h), held by chain.json as the node saved it
// (check_after_sessions saved what it had put off).
void check_taken(Harness& h, const TakeLedger& ledger) {
    const LoadedChain& pristine = h.pristine->loaded;
    const Takes takes = takes_of(pristine.state.blocks, pristine.state.mempool, ledger, h.take_rules);
    note_takes(takes);
    if (!takes.any()) return;
    const fs::path chain_file = fs::path(h.config.node.data_dir) / "chain.json";
    const auto identity = platform::file_identity(chain_file);
    if (identity && *identity == h.pristine->identity) {
        if (!h.pristine_judged) {
            h.pristine_judged = judge_chain(pristine.state.blocks, h.genesis, h.rules);
            h.pristine_judged->mempool = pristine.state.mempool;
        }
        check_takes(takes, *h.pristine_judged);
    } else {
        check_takes(takes, judge_stored_chain(chain_file, h.genesis, h.rules));
    }
}

// What a steering line asks; none for a line to send.
struct Steer {
    enum Kind { inbound, outbound, partial, tick, pause, tx, mempool, peer_flood, addr_flood, fork, rule, reseal } kind;
    std::size_t n = 0;
    // The pool's transactions of `tx` (one) and `mempool`.
    std::vector<std::size_t> picks{};
};

// Mempool messages pick at most this many of the pool.
constexpr std::size_t kMostPicks = 8;

std::optional<Steer> steer_of(std::string_view line, std::size_t pool_size, std::size_t fork_count,
                              std::size_t rule_count) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.size() < 2 || line.size() > 2 + kMostPicks || line[0] != '@') return std::nullopt;
    const char c = line[1];
    if (c == 'x' || c == 'm') {
        Steer steer{c == 'x' ? Steer::tx : Steer::mempool};
        for (const char p : line.substr(2)) {
            const auto i = char_index(p, pool_size);
            if (!i) return std::nullopt;
            steer.picks.push_back(*i);
        }
        if (steer.kind == Steer::tx ? steer.picks.size() != 1 : steer.picks.empty()) return std::nullopt;
        return steer;
    }
    if (line.size() == 2) {
        if (c >= '0' && c < static_cast<char>('0' + kInboundPeers))
            return Steer{Steer::inbound, static_cast<std::size_t>(c - '0')};
        if (c == 'o') return Steer{Steer::outbound};
        if (c == 't') return Steer{Steer::tick};
        if (c == 'w') return Steer{Steer::pause};
        if (c == 'r') return Steer{Steer::peer_flood};
        if (c == 'a') return Steer{Steer::addr_flood};
        if (c == 'z') return Steer{Steer::reseal};
        if (c == 'Z') return Steer{Steer::reseal, 1};
        return std::nullopt;
    }
    if (line.size() == 3 && c == 'f' && line[2] >= '0' && line[2] < static_cast<char>('0' + fork_count))
        return Steer{Steer::fork, static_cast<std::size_t>(line[2] - '0')};
    if (line.size() == 3 && c == 'b')
        if (const auto i = char_index(line[2], rule_count)) return Steer{Steer::rule, *i};
    if (line.size() == 3 && c == 'p' && line[2] >= '1' && line[2] <= '8')
        return Steer{Steer::partial, static_cast<std::size_t>(line[2] - '0')};
    return std::nullopt;
}

// The peers of one input and the outbound session's thread.
class Conversation {
public:
    explicit Conversation(Harness& h) : h_(h) {
        watcher_ = std::thread([this] {
            while (!stop_watching_.load()) {
                {
                    const std::lock_guard lock(watch_mutex_);
                    watch_.look(h_.state->registry.records());
                }
                std::this_thread::sleep_for(kRegistryLookEvery);
            }
        });
    }
    ~Conversation() {
        stop_watching_.store(true);
        if (watcher_.joinable()) watcher_.join();
    }

    void run(std::string_view input) {
        std::size_t partial_total = 0;
        bool reseal_next = false;
        bool keep_signatures = false;
        for (const std::string& line : lines_of(input)) {
            const auto steer =
                steer_of(line, h_.pool_lines.size(), h_.fixture.fork_lines.size(), h_.fixture.rule_lines.size());
            if (!steer) {
                send(current(), reseal_next ? reseal_line_as(line, keep_signatures) : line);
                reseal_next = false;
                continue;
            }
            switch (steer->kind) {
                case Steer::inbound: current_ = &inbound(steer->n); break;
                case Steer::outbound: current_ = &outbound(); break;
                case Steer::partial: {
                    PeerEnd& peer = current();
                    const std::size_t n = std::min({steer->n * kPartialUnit, kPartialPerPeer - peer.partial_sent,
                                                    kPartialPerInput - partial_total});
                    if (n == 0) break;
                    // The start of a valid message, the rest of the line one
                    // long text value.
                    std::string bytes = "{\"type\":\"reject\",\"reason\":\"";
                    bytes.resize(std::max(n, bytes.size()), 'x');
                    peer.partial_sent += bytes.size();
                    partial_total += bytes.size();
                    send(peer, bytes);
                    break;
                }
                case Steer::tick:
                    h_.clock->fetch_add(kClockJumpMs);
                    std::this_thread::sleep_for(2 * kOutboundIoTimeout);
                    break;
                case Steer::pause: std::this_thread::sleep_for(5ms); break;
                case Steer::tx: send(current(), h_.pool_lines[steer->picks.front()]); break;
                case Steer::mempool: {
                    msg::Mempool message;
                    for (const std::size_t i : steer->picks) message.txs.push_back(h_.fixture.pool[i]);
                    send(current(), encode_wire_line(message));
                    break;
                }
                case Steer::peer_flood: send(current(), h_.flood_lines[current().sender], false); break;
                case Steer::addr_flood: send(current(), h_.fixture.addr_floods[current().sender], false); break;
                case Steer::fork: send(current(), h_.fixture.fork_lines[steer->n]); break;
                case Steer::rule: send(current(), h_.fixture.rule_lines[steer->n]); break;
                case Steer::reseal:
                    reseal_next = true;
                    keep_signatures = steer->n == 1;
                    break;
            }
        }
    }

    // Closes every peer's writing side and waits for each session to end;
    // what the node wrote is checked. The registry as the input left it is
    // looked at a last time.
    const RegistryWatch& finish() {
        probe_deliverers();
        for (auto& peer : inbound_)
            if (peer) peer->finish();
        if (outbound_) outbound_->finish();
        if (session_.joinable()) session_.join();
        const std::uint64_t deadline = platform::monotonic_ms() + kEndDeadlineMs;
        while (h_.state->inbound_sessions.load() != 0) {
            check(platform::monotonic_ms() < deadline, "an inbound session outlived its peer's close");
            std::this_thread::sleep_for(1ms);
        }
        for (auto& peer : inbound_)
            if (peer) check_replies(peer->received);
        if (outbound_) check_replies(outbound_->received);
        stop_watching_.store(true);
        watcher_.join();
        return watch_;
    }

    bool outbound_spoke() const { return outbound_ && outbound_->spoke; }
    const TakeLedger& ledger() const { return ledger_; }

private:
    // Every peer that delivered a chain or a payment is probed after its
    // last line; the replies are awaited together, within kProbeWaitMs.
    void probe_deliverers() {
        std::vector<std::pair<PeerEnd*, std::string>> waiting;
        const auto probe = [&](PeerEnd* peer) {
            if (peer == nullptr || !ledger_.delivering().contains(peer->sender)) return;
            if (auto pong = peer->probe()) waiting.emplace_back(peer, std::move(*pong));
        };
        for (auto& peer : inbound_) probe(peer.get());
        probe(outbound_.get());
        const std::uint64_t deadline = platform::monotonic_ms() + kProbeWaitMs;
        while (!waiting.empty()) {
            std::erase_if(waiting, [&](auto& w) {
                const auto answered = w.first->answered(w.second);
                if (answered) ledger_.probed(w.first->sender, *answered);
                return answered.has_value();
            });
            if (platform::monotonic_ms() >= deadline) break;
            std::this_thread::sleep_for(1ms);
        }
    }

    PeerEnd& current() { return current_ != nullptr ? *current_ : *(current_ = &inbound(0)); }

    // Bytes as they are; the node ids of a greeting or a peer list and the
    // addresses of a greeting or an address list in each line they end are
    // noted as told by the sender's network.
    // `delivers`: whether the lines may deliver blocks or transactions (the
    // harness's floods do not: they go undecoded).
    void send(PeerEnd& peer, std::string_view bytes, bool delivers = true) {
        std::string_view rest = bytes;
        for (std::size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
            peer.unended.append(rest.substr(0, nl + 1));
            rest.remove_prefix(nl + 1);
            {
                const std::lock_guard lock(watch_mutex_);
                watch_.told_in(peer.unended, peer.network);
            }
            // Only the outbound peer is a bootnode, trusted with a tip of equal work.
            if (delivers) ledger_.sent(peer.sender, peer.unended, peer.network < 0);
            peer.unended.clear();
        }
        peer.unended.append(rest);
        peer.send(bytes);
    }

    // Inbound peer i comes from 127.(i % 4 + 1).0.1: four /16s. The node
    // may file the port it announces on that host under its network.
    PeerEnd& inbound(std::size_t i) {
        if (!inbound_[i]) {
            const std::string host = cat("127.", i % 4 + 1, ".0.1");
            {
                const std::lock_guard lock(watch_mutex_);
                watch_.book.spoke_from(host, static_cast<int>(i % 4));
            }
            const auto from = platform::parse_socket_address_literal(host + ":0");
            auto stream = platform::TcpStream::connect_from(*from, h_.listen_addr, 2s);
            if (!stream) give_up("cannot connect to the node: " + stream.error().display_chain());
            inbound_[i] = std::make_unique<PeerEnd>(std::move(*stream), i, static_cast<int>(i % 4));
        }
        return *inbound_[i];
    }

    PeerEnd& outbound() {
        if (!outbound_) {
            auto pair = platform::local_stream_pair();
            if (!pair) give_up(pair.error().display_chain());
            outbound_ = std::make_unique<PeerEnd>(std::move(pair->second), kInboundPeers, -1);
            SessionTiming timing;
            timing.io_timeout = kOutboundIoTimeout;
            timing.refresh_after_secs = kRefreshAfterSecs;
            timing.now_ms = clock_of(h_.clock);
            session_ = std::thread([this, timing, stream = std::move(pair->first)]() mutable {
                h_.state->outbound_sessions.fetch_add(1);
                (void)run_peer_session(std::move(stream), kSessionPeer,
                                       *platform::parse_socket_address_literal(kSessionPeer), SessionDirection::outbound,
                                       h_.config, h_.state, timing);
                h_.state->outbound_sessions.fetch_sub(1);
            });
        }
        return *outbound_;
    }

    Harness& h_;
    std::array<std::unique_ptr<PeerEnd>, kInboundPeers> inbound_;
    std::unique_ptr<PeerEnd> outbound_;
    PeerEnd* current_ = nullptr;
    std::thread session_;
    std::mutex watch_mutex_;
    RegistryWatch watch_;
    TakeLedger ledger_{kMempoolMessageLook};
    std::atomic<bool> stop_watching_{false};
    std::thread watcher_;
};

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    if (h.idle_threads == 0) h.idle_threads = thread_count();
    renew_state(h);
    {
        Conversation conversation(h);
        conversation.run(input);
        const RegistryWatch& watch = conversation.finish();
        // The relays the sessions started end with the input, their threads
        // gone: one left running would reach into the next input's data
        // directory, and meet libFuzzer's leak check holding memory (its
        // thread_local buffers) that the checker can miss. It finds a live
        // thread's stack and thread_local storage by the thread's system id,
        // and once this process has made more threads than the system has
        // ids, a new thread may carry an old one's id and go unseen.
        check(h.state->relays.wait_idle(std::chrono::milliseconds(kEndDeadlineMs)),
              "a session relay outlived its input");
        check_after_sessions(h, *h.state, watch, conversation.outbound_spoke());
        check_taken(h, conversation.ledger());
    }
    {
        // Counted: inputs that changed the node's chain or mempool.
        auto guard = h.state->chain_mutex.lock();
        const ChainState& now = h.state->chain().loaded.state;
        if (now.blocks.size() != kFixtureBlocks + 1 || now.mempool.size() != 1) accepted();
    }
    wait_for_session_threads(h);
}

namespace {

// The line a steering line of the fixture's transactions (`@x`, `@m`) or
// forks (`@f`) sends; none for any other line.
std::optional<std::string> steered_line(const SessionFixture& fixture, std::string_view line) {
    const auto steer = steer_of(line, fixture.pool.size(), fixture.fork_lines.size(), fixture.rule_lines.size());
    if (!steer) return std::nullopt;
    if (steer->kind == Steer::fork) return fixture.fork_lines[steer->n];
    if (steer->kind != Steer::tx && steer->kind != Steer::mempool) return std::nullopt;
    if (steer->kind == Steer::tx) return encode_wire_line(msg::Tx{fixture.pool[steer->picks.front()]});
    msg::Mempool message;
    for (const std::size_t i : steer->picks) message.txs.push_back(fixture.pool[i]);
    return encode_wire_line(message);
}

}  // namespace

bool custom_mutate(std::string& input, std::uint64_t random) {
    const SessionFixture& fixture = harness().fixture;
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto pool_index_text = [&] {
        const std::size_t i = pick(fixture.pool.size());
        return index_char(i);
    };
    // A long page now and then: each costs a catch-up of 150 blocks.
    const auto pool_line = [&]() -> std::string {
        if (pick(32) == 0) return fixture.long_page;
        // A transaction of the pool, alone or with others in a mempool
        // message.
        if (pick(5) == 0) {
            if (pick(3) != 0) return std::string("@x") + pool_index_text() + "\n";
            std::string line = "@m";
            for (std::size_t n = 1 + pick(3); n > 0; --n) line += pool_index_text();
            return line + "\n";
        }
        // A steering line now and then: another peer, a long line, a pause,
        // a flood.
        if (pick(5) == 0) {
            static constexpr std::array<const char*, 15> kSteers{
                "@1\n", "@2\n", "@5\n", "@7\n", "@o\n", "@p4\n", "@t\n", "@w\n", "@r\n", "@a\n",
                "@f0\n", "@f1\n", "@f2\n", "@f3\n", "@f4\n"};
            return kSteers[pick(kSteers.size())];
        }
        // A rule block now and then.
        if (pick(8) == 0) {
            const std::size_t i = pick(fixture.rule_lines.size());
            return std::string("@b") + index_char(i) + "\n";
        }
        return fixture.lines[pick(fixture.lines.size())].second;
    };
    std::vector<std::string> lines = lines_of(input);
    // Now and then a block of the input changed where a rule looks, and
    // resealed so the rule is what meets it; or a signed transaction
    // changed, its signatures kept, in a line of the input or in the one a
    // steering line sends (a transaction of the pool, a fork).
    if (pick(3) == 0 && mutate_for_reseal(lines, rng(), [&](std::string_view l) { return steered_line(fixture, l); })) {
        input = join_lines(lines);
        return true;
    }
    const std::size_t op = lines.empty() ? 0 : pick(6);
    switch (op) {
        case 0:  // a valid line of some type, anywhere
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), pool_line());
            break;
        case 1:
            lines[pick(lines.size())] = pool_line();
            break;
        case 2:
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size())));
            break;
        case 3: {  // a line of the input again, elsewhere
            const std::string copy = lines[pick(lines.size())];
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), copy);
            break;
        }
        case 4:
            std::swap(lines[pick(lines.size())], lines[pick(lines.size())]);
            break;
        default: {  // one line edited as a JSON document
            const std::size_t edited = pick(lines.size());
            std::string& line = lines[edited];
            const bool fed = !line.empty() && line.back() == '\n';
            if (fed) line.pop_back();
            if (!mutate_json_document(line, rng())) return false;
            if (fed) line.push_back('\n');
            // A block edited so is mostly resealed: else the merkle root
            // is all the node looks at.
            const bool blocks = line.find("\"type\":\"chain\"") != std::string::npos ||
                                line.find("\"type\":\"block\"") != std::string::npos;
            if (blocks && pick(4) != 0) mark_for_either_reseal(lines, edited, rng());
            break;
        }
    }
    input.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        input += lines[i];
        // A line moved before the last keeps its end.
        if (i + 1 < lines.size() && !lines[i].ends_with('\n')) input += '\n';
    }
    return true;
}

}  // namespace vove::fuzz
