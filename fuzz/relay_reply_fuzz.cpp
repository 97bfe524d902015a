// The receiving side of the node's relays, scripted by the input: a peer on
// loopback, in the harness's own network namespace, configured as the
// node's one bootnode, takes each relay connection (a transaction's, a tip's,
// a mined block's) and answers it with what the input says. The built-in
// seeds come first and resolve to nothing there: the harness refuses to
// start elsewhere.
//
// The input's first line names the relay (`tx`, `tip`, `mined`; anything
// else picks one by its first byte). The rest is the receiver's turn on the
// relay's one connection: its lines go out as they are (a last line without
// a line feed stays unended), an empty turn is a willing peer's, and
//
//   @v      the greeting of a peer of our chain
//   @w<d>   waits 2^d ms (d 0-11) before the next step
//   @s      shuts its writing side
//   @c      closes at once
//   @d      reads what has come so far
//
// After its turn the receiver reads until the relay has sent everything and
// shut its side, or a few seconds, and closes.
//
// Afterwards: the relay ended within its waits (the connect, the greeting
// and the close it waits for, each at most once per target; the write never
// waits, the receiver's buffers hold every payload): it connected and wrote
// no later than those waits and one send timeout after its start, and took
// longer only by as much as the machine was slow (call_time.h); and it counted a target
// reached only where the receiver read the whole payload, up to the relay's
// own shutdown (or closed on its own, a race it cannot judge), and counted
// every willing receiver that did.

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
#include <utility>
#include <vector>
#include <poll.h>

#include "call_time.h"
#include "dial_fixture.h"
#include "line_script.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "sync/block_relay.h"
#include "sync/relay.h"

namespace vove::fuzz {
namespace {

using namespace std::chrono_literals;

// How long the receiver reads after its turn for the relay's shutdown.
constexpr auto kDrainFor = 3000ms;

struct Relay {
    std::string_view name;
    // What one target may cost: the connect, the greeting and the close
    // waited for (sync/relay.cpp, sync/block_relay.cpp); a send's timeout
    // is the connect's.
    std::uint64_t connect_ms;
    std::uint64_t greeting_ms;
};

constexpr std::uint64_t kCloseWaitMs = 2000;
// Thread scheduling on a loaded machine, the chain read, the seeds' failed
// lookups.
constexpr std::uint64_t kGraceMs = 1000;

constexpr std::array<Relay, 3> kRelays{{
    {"tx", 850, 850},
    {"tip", 2000, 2000},
    {"mined", 2000, 2000},
}};

struct Item {
    enum Kind { line, greet, wait, shut, close, drain } kind;
    std::string text;
    std::uint64_t ms = 0;
};
using Turn = std::vector<Item>;

struct Script {
    const Relay* relay = nullptr;
    Turn turn;
};

Script parse_script(std::string_view input) {
    Script script;
    const std::vector<std::string> lines = lines_of(input);
    std::size_t first = 0;
    if (!lines.empty())
        for (const Relay& r : kRelays)
            if (bare(lines[0]) == r.name) script.relay = &r, first = 1;
    if (script.relay == nullptr)
        script.relay = &kRelays[input.empty() ? 0 : static_cast<unsigned char>(input[0]) % kRelays.size()];
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view b = bare(lines[i]);
        Turn& turn = script.turn;
        if (b == "@v") turn.push_back({Item::greet, ""});
        else if (b == "@s") turn.push_back({Item::shut, ""});
        else if (b == "@c") turn.push_back({Item::close, ""});
        else if (b == "@d") turn.push_back({Item::drain, ""});
        else if (b.size() >= 3 && b.size() <= 4 && b.starts_with("@w") && b.find_first_not_of("0123456789", 2) == std::string_view::npos &&
                 std::stoul(std::string(b.substr(2))) <= 11)
            turn.push_back({Item::wait, "", std::uint64_t{1} << std::stoul(std::string(b.substr(2)))});
        else turn.push_back({Item::line, lines[i]});
    }
    return script;
}

// What one connection came to, as the receiver saw it.
struct Seen {
    bool willing = false;      // greeted and read, as a willing peer does
    bool read_to_end = false;  // the relay's shutdown reached, every byte before it read
    // Closed by its turn: whether the relay's last bytes and shutdown had
    // come in before is a race the receiver cannot see, so such a
    // connection bounds nothing.
    bool closed = false;
};

class Receiver {
public:
    Receiver(platform::TcpListener listener, std::string greeting)
        : listener_(std::move(listener)), address_(*listener_.local_address()), greeting_(std::move(greeting)) {}

    void start(Script script) {
        script_ = std::move(script);
        played_ = false;
        seen_.clear();
        sightings_.clear();
        stop_ = false;
        acceptor_ = std::thread([this] {
            while (!stop_) {
                auto accepted = listener_.accept_within(200ms);
                if (!accepted || stop_) continue;
                sightings_.note();
                stamp_arrivals(accepted->stream.fd());
                const std::lock_guard lock(mutex_);
                const std::size_t index = seen_.size();
                seen_.emplace_back();
                players_.emplace_back([this, index, stream = std::make_shared<platform::TcpStream>(
                                                        std::move(accepted->stream))] { play(*stream, index); });
            }
        });
    }

    const Sightings& sightings() const { return sightings_; }

    std::vector<Seen> stop() {
        stop_ = true;
        (void)platform::TcpStream::connect(address_, 1000ms);
        acceptor_.join();
        for (std::thread& t : players_) t.join();
        players_.clear();
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // The script's turn for the first connection; none after it.
    std::optional<Turn> next_turn() {
        const std::lock_guard lock(mutex_);
        if (std::exchange(played_, true)) return std::nullopt;
        return script_.turn;
    }

    void play(platform::TcpStream& stream, std::size_t index) {
        (void)stream.set_write_timeout(platform::Timeout(1000ms));
        char chunk[1 << 14];
        // Reads what comes within `cap`; true at the relay's shutdown. Not cut
        // short when the input ends: the relay has closed its side by then.
        const auto read_for = [&](std::chrono::milliseconds cap) {
            const std::uint64_t end = platform::monotonic_ms() + static_cast<std::uint64_t>(cap.count());
            for (;;) {
                const std::uint64_t now = platform::monotonic_ms();
                if (now >= end) return false;
                pollfd ready{stream.fd(), POLLIN, 0};
                if (::poll(&ready, 1, static_cast<int>(end - now)) <= 0) return false;
                const ssize_t n = read_noting(stream.fd(), chunk, sizeof chunk, sightings_);
                if (n < 0) return false;
                if (n == 0) return true;
            }
        };
        bool at_end = false;
        std::optional<Turn> turn = next_turn();
        const bool willing = !turn || turn->empty();
        if (willing) turn = Turn{{Item::greet, ""}};
        const auto record = [&](bool closed) {
            const std::lock_guard lock(mutex_);
            seen_[index] = Seen{willing, at_end, closed};
        };
        for (const Item& item : *turn) {
            switch (item.kind) {
                case Item::line: (void)stream.write_all(item.text); break;
                case Item::greet: (void)stream.write_all(greeting_); break;
                case Item::wait: platform::sleep_ms(item.ms); break;
                case Item::shut: (void)stream.shutdown(platform::ShutdownHow::write); break;
                case Item::close: record(true); return;
                case Item::drain: at_end = at_end || read_for(5ms); break;
            }
        }
        at_end = at_end || read_for(kDrainFor);
        record(false);
    }

    platform::TcpListener listener_;
    platform::SocketAddress address_;
    std::string greeting_;
    Script script_;
    bool played_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<std::thread> players_;
    std::vector<Seen> seen_;
    // When the relay connected and when its bytes came.
    Sightings sightings_;
};

struct Harness {
    DialFixture* fixture = nullptr;
    std::unique_ptr<Receiver> receiver;
    std::optional<Pace> pace;
};

Harness& harness() {
    static Harness h = [] {
        require_own_network();
        Harness made;
        made.fixture = &dial_fixture("relay-reply");
        auto [listener, addr] = loopback_listener();
        made.fixture->config.p2p.bootnodes = {addr};
        auto version = build_version(made.fixture->config, summarize_tip(made.fixture->local.blocks));
        if (!version) give_up(version.error().display_chain());
        version->node_id = "5e55f00d5e55f00d5e55f00d5e55f00d";
        version->listen_addr = addr;
        made.receiver = std::make_unique<Receiver>(std::move(listener), encode_wire_line(*version));
        made.pace.emplace(replay_job(made.fixture->served[kServedLong], made.fixture->config));
        return made;
    }();
    return h;
}

Result<std::uint64_t> run_relay(const Relay& relay, const DialFixture& f) {
    if (relay.name == "tx") return relay_tx_to_peers(f.config, f.offers.back());
    if (relay.name == "tip") return relay_block(f.config, "");
    return relay_mined_block(f.config, f.local.blocks.back());
}

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    const DialFixture& f = *h.fixture;
    f.reset();
    Script script = parse_script(input);
    const Relay& relay = *script.relay;

    h.receiver->start(std::move(script));
    const std::uint64_t started = platform::monotonic_ms();
    const auto reached = run_relay(relay, f);
    const std::uint64_t took = platform::monotonic_ms() - started;
    const std::vector<Seen> seen = h.receiver->stop();

    // One target answers: the receiver.
    check_call_time({relay.connect_ms + relay.greeting_ms + kCloseWaitMs, kGraceMs, relay.connect_ms}, started, took,
                    h.receiver->sightings().latest(), *h.pace, "a relay");
    std::uint64_t complete = 0, willing = 0;
    for (const Seen& s : seen) {
        complete += s.read_to_end || s.closed ? 1 : 0;
        willing += s.willing && s.read_to_end ? 1 : 0;
    }
    check(reached.has_value(), "a relay failed where only its one target misbehaved");
    if (*reached != 0) accepted();
    check(*reached <= complete, "a relay counted a peer that did not read what it sent");
    check(*reached >= willing, "a relay did not count a willing peer that read all it sent");
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static constexpr std::array<const char*, 12> kSteers{"@v\n", "@v\n", "@v\n", "@s\n", "@s\n", "@c\n",
                                                         "@d\n", "@w0\n", "@w4\n", "@w9\n", "@w11\n", "{\"type\":\"ping\",\"nonce\":1}\n"};
    std::vector<std::string> lines = lines_of(input);
    const std::size_t op = lines.empty() ? 0 : pick(5);
    switch (op) {
        case 0:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), kSteers[pick(kSteers.size())]);
            break;
        case 1: lines[pick(lines.size())] = kSteers[pick(kSteers.size())]; break;
        case 2: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size()))); break;
        case 3: std::swap(lines[pick(lines.size())], lines[pick(lines.size())]); break;
        default: {  // another relay
            const std::string name = std::string(kRelays[pick(kRelays.size())].name) + "\n";
            bool named = false;
            for (const Relay& r : kRelays) named = named || bare(lines[0]) == r.name;
            if (named) lines[0] = name;
            else lines.insert(lines.begin(), name);
            break;
        }
    }
    input = join_lines(lines);
    return true;
}

}  // namespace vove::fuzz
