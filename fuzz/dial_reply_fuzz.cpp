// The replies to the node's own dials, scripted by the input: a remote peer
// on loopback, in the harness's own network namespace, configured as the
// node's one bootnode, answers each request of a `sync` pass or of an
// official strategy with lines the input chooses. Run in the real network, a
// "testnet" configuration would dial the real built-in seeds: the harness
// refuses to start there.
//
// The input's first line names the strategy (`quick`, `quickfull`, `full`,
// `suffix`, `fullchain`, `overlap`; anything else picks one by its first
// byte and is part of the script). The rest is turns, separated by lines
// `@n`: on every connection the node opens, the remote side sends the next
// turn when a request arrives, or after kSilenceMs of silence (so a relay
// waiting for a greeting gets one); with no turn left it closes, and closes
// every later connection at once. Within a turn a line is sent as it is (a
// last line without a line feed stays unended), and
//
//   @h      the honest reply to the request, from a chain that extends ours
//   @F      the same from a longer fork of ours
//   @c      closes this connection now
//   @r<d>   the previous line again 2^d times (d 1-9), at most kFloodBytes
//
// Afterwards: the call ended within its budget, chain.json loads and
// validates, the mempool is sound (dial_fixture.h), and a pass to ordinary
// peers left at least the work it found, an official strategy at least the
// height. The edit splices honest replies of every kind, the fixture's
// transactions, steering lines and the strategy's name, and edits one line
// as a JSON document.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dial_fixture.h"
#include "json_support.h"
#include "line_script.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "sync/official_seed_fetch.h"
#include "sync/sync_pass.h"

namespace vove::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr auto kSilence = 50ms;
// At most this many turns: the remote side's whole life stays a few seconds.
constexpr std::size_t kMaxTurns = 32;
constexpr std::size_t kFloodBytes = std::size_t{4} << 20;
// What every call may take past its budget (a step started at the edge, the
// closing of the remote side's connections). With the longest budget it
// stays well under libFuzzer's -timeout=10.
constexpr std::uint64_t kGraceMs = 2000;

struct Strategy {
    std::string_view name;
    std::uint64_t budget_ms;
    Growth growth;
};

constexpr std::array<Strategy, 6> kStrategies{{
    {"quick", 2000, Growth::work},
    {"quickfull", 6000, Growth::work},  // the least with which a quick pass goes on to a full one
    {"full", 3000, Growth::work},       // a full pass's least deadline
    {"suffix", 3000, Growth::height},
    {"fullchain", 3000, Growth::height},
    {"overlap", 3000, Growth::height},
}};

Result<SyncReport> run_strategy(const Strategy& s, const Config& config) {
    if (s.name == "quick" || s.name == "quickfull") return run_quick_sync(config, 4, s.budget_ms);
    if (s.name == "full") return run_full_sync(config, kRemoteHeight, s.budget_ms);
    if (s.name == "suffix") return fetch_chain_from_official_seeds(config, s.budget_ms);
    if (s.name == "fullchain") return fetch_full_chain_from_official_seed(config, s.budget_ms);
    return fetch_overlap_snapshot_from_official_seeds(config, s.budget_ms);
}

// One item of a turn.
struct Item {
    enum Kind { line, honest, fork, close, flood } kind;
    std::string text;  // the line; for a flood, its count
    std::size_t n = 0;
};
using Turn = std::vector<Item>;

struct Script {
    const Strategy* strategy = nullptr;
    std::vector<Turn> turns;
};

Script parse_script(std::string_view input) {
    Script script;
    std::vector<std::string> lines = lines_of(input);
    std::size_t first = 0;
    if (!lines.empty())
        for (const Strategy& s : kStrategies)
            if (bare(lines[0]) == s.name) script.strategy = &s, first = 1;
    if (script.strategy == nullptr)
        script.strategy = &kStrategies[input.empty() ? 0 : static_cast<unsigned char>(input[0]) % kStrategies.size()];
    script.turns.emplace_back();
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view b = bare(lines[i]);
        if (b == "@n") {
            if (script.turns.size() == kMaxTurns) break;
            script.turns.emplace_back();
        } else if (b == "@h") {
            script.turns.back().push_back({Item::honest, ""});
        } else if (b == "@F") {
            script.turns.back().push_back({Item::fork, ""});
        } else if (b == "@c") {
            script.turns.back().push_back({Item::close, ""});
        } else if (b.size() == 3 && b.starts_with("@r") && b[2] >= '1' && b[2] <= '9') {
            script.turns.back().push_back({Item::flood, "", std::size_t{1} << (b[2] - '0')});
        } else {
            script.turns.back().push_back({Item::line, lines[i]});
        }
    }
    return script;
}

// The replies of a peer holding `chain`.
class Answerer {
public:
    Answerer(const Config& config, const ChainState& chain, std::string listen_addr)
        : config_(config), chain_(chain), listen_addr_(std::move(listen_addr)) {}

    WireMessage version() const {
        auto v = build_version(config_, summarize_tip(chain_.blocks));
        if (!v) give_up(v.error().display_chain());
        v->node_id = "5e55f00d5e55f00d5e55f00d5e55f00d";
        v->listen_addr = listen_addr_;
        return *v;
    }
    WireMessage inv() const {
        const TipSummary tip = summarize_tip(chain_.blocks);
        return msg::Inv{tip.height, tip.tip_hash, tip.work};
    }
    WireMessage headers(std::uint32_t from) const {
        msg::Headers out;
        for (std::size_t h = from; h < chain_.blocks.size() && out.headers.size() < config_.p2p.max_blocks_per_message; ++h)
            out.headers.push_back(IndexedHeader{static_cast<std::uint32_t>(h),
                                                hash_to_hex(hash_block_header(chain_.blocks[h].header)),
                                                chain_.blocks[h].header});
        return out;
    }
    WireMessage chain(std::uint32_t from) const {
        msg::Chain out{from, {}};
        for (std::size_t h = from; h < chain_.blocks.size() && out.blocks.size() < config_.p2p.max_blocks_per_message; ++h)
            out.blocks.push_back(chain_.blocks[h]);
        return out;
    }
    WireMessage mempool() const { return msg::Mempool{chain_.mempool}; }

    // The honest answer to `request` (a line the node sent), or to silence.
    std::string reply(const std::optional<std::string>& request, bool greeted) const {
        std::optional<WireMessage> asked;
        if (request)
            if (auto decoded = decode_wire_message(bare(*request))) asked = std::move(*decoded);
        if (!asked) return encode_wire_line(greeted ? inv() : version());
        if (std::holds_alternative<msg::Version>(*asked)) return encode_wire_line(version());
        if (const auto* get = std::get_if<msg::GetHeaders>(&*asked)) return encode_wire_line(headers(get->from_height));
        if (const auto* get = std::get_if<msg::GetChain>(&*asked)) return encode_wire_line(chain(get->from_height));
        if (std::holds_alternative<msg::GetMempool>(*asked)) return encode_wire_line(mempool());
        if (std::holds_alternative<msg::GetAddr>(*asked))
            return encode_wire_line(msg::Addr{{listen_addr_, "127.0.0.9:18444", "10.2.3.4:18444"}});
        if (std::holds_alternative<msg::GetPeerList>(*asked)) {
            const TipSummary tip = summarize_tip(chain_.blocks);
            P2PObservedPeer seen{"0123456789abcdef0123456789abcdef", "127.0.0.9:18444", "127.0.0.9:18444", tip.height,
                                 tip.tip_hash, "vove/fuzz", "node", "", registry_now() - 60};
            return encode_wire_line(msg::PeerList{{seen}});
        }
        if (const auto* ping = std::get_if<msg::Ping>(&*asked)) return encode_wire_line(msg::Pong{ping->nonce});
        return encode_wire_line(inv());
    }

private:
    const Config& config_;
    const ChainState& chain_;
    std::string listen_addr_;
};

// The remote side: a listener for the process's life, and for each input a
// thread that accepts and one per connection that plays the script.
class Remote {
public:
    Remote(const DialFixture& f, platform::TcpListener listener, std::string addr)
        : listener_(std::move(listener)),
          address_(*listener_.local_address()),
          honest_(f.config, f.remote, addr),
          fork_(f.config, f.fork, addr) {}

    const Answerer& honest() const { return honest_; }
    const Answerer& fork() const { return fork_; }

    void start(Script script) {
        script_ = std::move(script);
        next_turn_ = 0;
        stop_ = false;
        acceptor_ = std::thread([this] {
            while (!stop_) {
                auto accepted = listener_.accept_within(1000ms);
                if (!accepted || stop_) continue;
                auto stream = std::make_shared<platform::TcpStream>(std::move(accepted->stream));
                const std::lock_guard lock(mutex_);
                streams_.push_back(stream);
                players_.emplace_back([this, stream] { play(*stream); });
            }
        });
    }

    // Ends the input's connections at once: a player waiting for a request
    // and the acceptor waiting for a connection are woken, not waited out.
    void stop() {
        stop_ = true;
        (void)platform::TcpStream::connect(address_, 1000ms);
        acceptor_.join();
        for (const auto& held : streams_)
            if (const auto stream = held.lock()) (void)stream->shutdown(platform::ShutdownHow::both);
        for (std::thread& t : players_) t.join();
        players_.clear();
        streams_.clear();
    }

private:
    std::optional<Turn> next_turn() {
        const std::lock_guard lock(mutex_);
        if (next_turn_ >= script_.turns.size()) return std::nullopt;
        return script_.turns[next_turn_++];
    }

    void play(platform::TcpStream& stream) {
        (void)stream.set_read_timeout(platform::Timeout(kSilence));
        (void)stream.set_write_timeout(platform::Timeout(1000ms));
        std::string buffer;
        bool greeted = false;
        char chunk[1 << 14];
        while (!stop_) {
            // A request, or silence.
            std::optional<std::string> request;
            const std::uint64_t until = platform::monotonic_ms() + kSilence.count();
            while (buffer.find('\n') == std::string::npos && platform::monotonic_ms() < until) {
                auto n = stream.read(chunk, sizeof chunk);
                if (!n) {
                    if (n.error().is_io(IoKind::timed_out) || n.error().is_io(IoKind::would_block)) break;
                    return;
                }
                if (*n == 0) return;
                buffer.append(chunk, *n);
            }
            if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
                request = buffer.substr(0, nl + 1);
                buffer.erase(0, nl + 1);
            }
            const std::optional<Turn> turn = next_turn();
            if (!turn) return;
            std::string last;
            for (const Item& item : *turn) {
                std::string out;
                switch (item.kind) {
                    case Item::line: out = item.text; break;
                    case Item::honest: out = honest_.reply(request, greeted); break;
                    case Item::fork: out = fork_.reply(request, greeted); break;
                    case Item::close: return;
                    case Item::flood:
                        for (std::size_t i = 0; i < item.n && out.size() + last.size() <= kFloodBytes; ++i) out += last;
                        break;
                }
                if (item.kind != Item::flood) last = out;
                greeted = greeted || out.find("\"version\"") != std::string::npos;
                if (!stream.write_all(out)) return;
            }
        }
    }

    platform::TcpListener listener_;
    platform::SocketAddress address_;
    Answerer honest_;
    Answerer fork_;
    Script script_;
    std::size_t next_turn_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<std::thread> players_;
    // Not owned here: a connection closes as soon as its player is done.
    std::vector<std::weak_ptr<platform::TcpStream>> streams_;
};

struct Harness {
    DialFixture* fixture = nullptr;
    std::unique_ptr<Remote> remote;
    // Lines the edit splices in: honest replies of every kind from both chains.
    std::vector<std::string> pool;
};

Harness& harness() {
    static Harness h = [] {
        require_own_network();
        Harness made;
        made.fixture = &dial_fixture("dial-reply");
        auto listener = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
        if (!listener) give_up("no loopback listener: " + listener.error().display_chain());
        const std::string addr = platform::format_socket_address(*listener->local_address());
        made.fixture->config.p2p.bootnodes = {addr};
        made.remote = std::make_unique<Remote>(*made.fixture, std::move(*listener), addr);

        for (const Answerer* a : {&made.remote->honest(), &made.remote->fork()}) {
            for (const WireMessage& m : {a->version(), a->inv(), a->headers(0), a->headers(kForkFrom + 1),
                                         a->headers(kLocalHeight + 1), a->chain(0), a->chain(kForkFrom + 1),
                                         a->chain(kLocalHeight + 1), a->chain(kLocalHeight + 3), a->mempool()})
                made.pool.push_back(encode_wire_line(m));
        }
        const DialFixture& f = *made.fixture;
        made.pool.push_back(encode_wire_line(msg::Block{f.remote.blocks[kLocalHeight + 1]}));
        made.pool.push_back(encode_wire_line(msg::Block{f.fork.blocks[kForkFrom + 1]}));
        made.pool.push_back(encode_wire_line(msg::Mempool{f.offers}));
        for (const Transaction& tx : f.offers) made.pool.push_back(encode_wire_line(msg::Tx{tx}));
        made.pool.push_back(encode_wire_line(msg::Ping{7}));
        made.pool.push_back(encode_wire_line(msg::Reject{"bad block"}));
        return made;
    }();
    return h;
}

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    const DialFixture& f = *h.fixture;
    f.reset();
    Script script = parse_script(input);
    const Strategy& strategy = *script.strategy;
    const ChainBefore before = chain_before(f);

    h.remote->start(std::move(script));
    const std::uint64_t started = platform::monotonic_ms();
    auto ran = run_strategy(strategy, f.config);
    const std::uint64_t took = platform::monotonic_ms() - started;
    h.remote->stop();
    (void)ran;  // a strategy's error is the remote side's doing; its effects are checked below

    check(took <= strategy.budget_ms + kGraceMs, "a strategy ran past its budget");
    check_chain_after(f, before, strategy.growth);
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const Harness& h = harness();
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto pool_line = [&]() -> std::string {
        if (pick(3) == 0) {
            static constexpr std::array<const char*, 9> kSteers{"@n\n", "@n\n", "@h\n", "@h\n", "@F\n",
                                                                "@c\n", "@r2\n", "@r6\n", "@r9\n"};
            return kSteers[pick(kSteers.size())];
        }
        return h.pool[pick(h.pool.size())];
    };
    std::vector<std::string> lines = lines_of(input);
    const std::size_t op = lines.empty() ? 0 : pick(8);
    switch (op) {
        case 0:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), pool_line());
            break;
        case 1: lines[pick(lines.size())] = pool_line(); break;
        case 2: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size()))); break;
        case 3: {
            const std::string copy = lines[pick(lines.size())];
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), copy);
            break;
        }
        case 4: std::swap(lines[pick(lines.size())], lines[pick(lines.size())]); break;
        case 5: {  // another strategy
            const std::string name = std::string(kStrategies[pick(kStrategies.size())].name) + "\n";
            bool named = false;
            for (const Strategy& s : kStrategies) named = named || bare(lines[0]) == s.name;
            if (named) lines[0] = name;
            else lines.insert(lines.begin(), name);
            break;
        }
        case 6: {  // a line cut short
            std::string& line = lines[pick(lines.size())];
            if (line.size() < 2) return false;
            line.resize(pick(line.size()));
            break;
        }
        default: {
            std::string& line = lines[pick(lines.size())];
            const bool fed = line.ends_with('\n');
            if (fed) line.pop_back();
            if (!mutate_json_document(line, rng())) return false;
            if (fed) line.push_back('\n');
            break;
        }
    }
    input = join_lines(lines);
    return true;
}

}  // namespace vove::fuzz
