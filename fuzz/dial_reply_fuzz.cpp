// The replies to the node's own dials, scripted by the input: kDialPeers
// remote peers on loopback (127.1.0.1, 127.2.0.1, ...: a /16 each), in the
// harness's own network namespace, configured as the node's bootnodes,
// answer each request of a `sync` pass or of an official strategy with
// lines the input chooses. Run in the real network, a
// "testnet" configuration would dial the real built-in seeds: the harness
// refuses to start there.
//
// The input's first line names the strategy (`quick`, `quickfull`, `full`,
// `suffix`, `fullchain`, `overlap`, and `mainquick`, `mainfull`: the quick
// and full passes of a node named "mainnet" (mainnet_fork_fixture.h), whose
// peers' `@F` and `@k1`-`@k3` are a fork longer than ours with less work;
// `highquick`, `highfull`: those of a "testnet" node at height 3300
// (testnet_heights_fixture.h), whose peers' chains cross the per-block
// retarget and Rurud, `@F` with a block at 3330 that only a node starting
// the per-block rule late takes; anything else picks one of the first eight
// by its first byte and is part of the script). The rest is each peer's turns: a line
// `@P<i>` makes what follows peer i's (peer 0's at first), lines `@n` part
// its turns. On every connection the node opens to a peer, the peer sends
// its next turn when a request arrives, or after kSilenceMs of silence (so
// a relay waiting for a greeting gets one); with no turn left it ends its
// side (the node still reads all it was sent) and closes once the node has,
// and so every later connection at once. Within a turn a line is sent
// as it is (a last line without a line feed stays unended), and
//
//   @h      the honest reply to the request, from a chain that extends ours
//   @F      the same from a longer fork of ours
//   @k<i>   the same from the fixture's chain i (ServedChain: 0 is @h's, 1
//           @F's, then shorter, equal, equal from above our tip, one past a
//           full page, one with a bad signature)
//   @g<i>   chain i's page from its first block that is not ours, asked
//           for or not
//   @u<i>   chain i's page from the height after our next one: a gap
//   @L      a `chain` page of one block more than a message may hold
//   @a<i>   sender i's flood of addresses (i 0-9, a)
//   @l<i>   sender i's flood of peer records
//   @c      closes this connection now
//   @x      resets this connection now: the node reads what it was sent,
//           and its next send fails
//   @s      the node's saves of chain.json fail from now on, as on a full
//           disk (its temporary name is taken by a directory)
//   @j      chain.json is replaced now, as by a hand restoring a copy made
//           while the file was being written: text that is no chain
//   @r<d>   the previous line again 2^d times (d 1-9), at most kFloodBytes
//   @b<i>   rule block i's page (i 0-9, a-z, A-Z: dial_fixture.h's rule_lines,
//           each ending in a block that breaks one rule)
//   @z      the next line resealed first (reseal.h): a `chain` or `block`
//           line's blocks signed by the fixture's key anew, their merkle
//           roots, nonces and links made whole again
//   @Z      as @z, the signatures left as they are (signed_edits.h)
//
// Afterwards: the call kept to its time (no connection or request after
// its deadline and one send timeout, the whole call late only by as much as
// the machine was slow: call_time.h); chain.json, unless a hand
// replaced it (then it must still be the hand's text: no command writes over
// a chain it cannot read), loads and validates, its chain holds to the
// harness's own judge (chain_oracle.h) and its mempool is sound
// (dial_fixture.h), a pass to ordinary peers left at least the work it found,
// and the tip it found unless it found more work (the network is not
// regtest, so no bootnode is trusted to move it to a fork of equal work;
// on "mainnet" a longer fork wins with less work only where both chains
// agree at a height far above these, so never here),
// an official strategy at least the height; the peer book and registry as
// written keep their bounds, and no group below its share of the registry
// lost a record (peer_floods.h); of the book's addresses one peer's network
// alone told, at most kBookPerTellerCap. Each input has a book file of its
// own: a command counts what each network told it per book file for as long
// as its process lives, so inputs that shared one would stop learning
// addresses after the first few. The edit splices honest replies of every
// kind, the fixture's transactions, steering lines and the strategy's name,
// and edits one line as a JSON document, or a signed transaction after
// signing (signed_edits.h).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "call_time.h"
#include "dial_fixture.h"
#include "index_char.h"
#include "json_support.h"
#include "line_script.h"
#include "reseal.h"
#include "signed_edits.h"
#include "mainnet_fork_fixture.h"
#include "testnet_heights_fixture.h"
#include "ledger/storage.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "platform/durable_files.h"
#include "platform/net.h"
#include "support/files.h"
#include "sync/official_seed_fetch.h"
#include "sync/sync_pass.h"
#include "take_judge.h"

namespace vove::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr auto kSilence = 50ms;
// At most this many turns: the remote side's whole life stays a few seconds.
constexpr std::size_t kMaxTurns = 32;
constexpr std::size_t kDialPeers = 4;
constexpr std::size_t kFloodBytes = std::size_t{4} << 20;
// What every call may take past its budget (a step started at the edge, the
// closing of the remote side's connections), on a machine as fast as at
// start-up (call_time.h).
constexpr std::uint64_t kGraceMs = 2000;
// The send timeouts of a quick pass's sessions and of the others.
constexpr std::uint64_t kQuickSendMs = 2500;
constexpr std::uint64_t kSendMs = 5000;

struct Strategy {
    std::string_view name;
    std::uint64_t budget_ms;
    Growth growth;
    std::uint64_t send_timeout_ms;
    bool mainnet = false;  // run on the "mainnet" fixture (mainnet_fork_fixture.h)
    bool official = false;  // an official strategy (official_seed_fetch.h)
    bool heights = false;  // run on the testnet heights fixture (testnet_heights_fixture.h)
};

constexpr std::array<Strategy, 10> kStrategies{{
    {"quick", 2000, Growth::work, kQuickSendMs},
    {"quickfull", 6000, Growth::work, kSendMs},  // the least with which a quick pass goes on to a full one
    {"full", 3000, Growth::work, kSendMs},       // a full pass's least deadline
    {"suffix", 3000, Growth::height, kSendMs, false, true},
    {"fullchain", 3000, Growth::height, kSendMs, false, true},
    {"overlap", 3000, Growth::height, kSendMs, false, true},
    {"mainquick", 2000, Growth::work, kQuickSendMs, true},
    {"mainfull", 3000, Growth::work, kSendMs, true},
    {"highquick", 2000, Growth::work, kQuickSendMs, false, false, true},
    {"highfull", 3000, Growth::work, kSendMs, false, false, true},
}};
// The strategies an input without a name picks from by its first byte, and
// the edit's renaming: a node of the heights fixture opens a chain of 3300
// blocks, which costs an input seconds on a sanitized build, so only the
// seeds that name one and their edits run one.
constexpr std::size_t kByteStrategies = 8;

// `target`: a full pass's, the height of the highest chain the script serves.
Result<SyncReport> run_strategy(const Strategy& s, const Config& config, std::uint32_t target) {
    if (s.name == "quick" || s.name == "quickfull" || s.name == "mainquick" || s.name == "highquick")
        return run_quick_sync(config, 4, s.budget_ms);
    if (s.name == "full" || s.name == "mainfull" || s.name == "highfull") return run_full_sync(config, target, s.budget_ms);
    if (s.name == "suffix") return fetch_chain_from_official_seeds(config, s.budget_ms);
    if (s.name == "fullchain") return fetch_full_chain_from_official_seed(config, s.budget_ms);
    return fetch_overlap_snapshot_from_official_seeds(config, s.budget_ms);
}

// One item of a turn.
struct Item {
    enum Kind {
        line, served, page, gap_page, over_long, addr_flood, peer_flood, close, reset, failing_saves, hand_chain, flood,
        rule_page
    } kind;
    std::string text;  // the line
    std::size_t n = 0;  // the chain served, the flood's sender, or a flood's count
};
using Turn = std::vector<Item>;

struct Script {
    const Strategy* strategy = nullptr;
    std::array<std::vector<Turn>, kDialPeers> turns;
    // The height of the highest chain served.
    std::uint32_t target = kRemoteHeight;
};

// A sender's (or a rule block's) index written as one character.
std::optional<std::size_t> sender_index(char c, std::size_t count = kFloodSenders) { return char_index(c, count); }

Script parse_script(std::string_view input, const DialFixture& f) {
    Script script;
    std::vector<std::string> lines = lines_of(input);
    std::size_t first = 0;
    if (!lines.empty())
        for (const Strategy& s : kStrategies)
            if (bare(lines[0]) == s.name) script.strategy = &s, first = 1;
    if (script.strategy == nullptr)
        script.strategy = &kStrategies[input.empty() ? 0 : static_cast<unsigned char>(input[0]) % kByteStrategies];
    std::size_t peer = 0;
    script.turns[0].emplace_back();
    const auto serve = [&](std::size_t chain, Item::Kind kind = Item::served) {
        script.target = std::max(script.target, f.served[chain].tip_height());
        return Item{kind, "", chain};
    };
    bool reseal_next = false;
    bool keep_signatures = false;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view b = bare(lines[i]);
        if (b == "@z" || b == kKeepSignaturesMark) {
            reseal_next = true;
            keep_signatures = b == kKeepSignaturesMark;
            continue;
        }
        std::vector<Turn>& turns = script.turns[peer];
        const char arg = b.size() == 3 ? b[2] : '\0';
        std::optional<Item> item;
        if (b == "@n") {
            if (turns.size() < kMaxTurns) turns.emplace_back();
            continue;
        }
        if (b.size() == 3 && b.starts_with("@P") && arg >= '0' && arg < static_cast<char>('0' + kDialPeers)) {
            peer = static_cast<std::size_t>(arg - '0');
            if (script.turns[peer].empty()) script.turns[peer].emplace_back();
            continue;
        }
        if (b == "@h") item = serve(kServedRemote);
        else if (b == "@F") item = serve(kServedFork);
        else if (b.size() == 3 && b.starts_with("@k") && arg >= '0' && arg < static_cast<char>('0' + kServedCount))
            item = serve(static_cast<std::size_t>(arg - '0'));
        else if (b.size() == 3 && b.starts_with("@g") && arg >= '0' && arg < static_cast<char>('0' + kServedCount))
            item = serve(static_cast<std::size_t>(arg - '0'), Item::page);
        else if (b.size() == 3 && b.starts_with("@u") && arg >= '0' && arg < static_cast<char>('0' + kServedCount))
            item = serve(static_cast<std::size_t>(arg - '0'), Item::gap_page);
        else if (b == "@L") item = Item{Item::over_long, ""};
        else if (b == "@c") item = Item{Item::close, ""};
        else if (b == "@x") item = Item{Item::reset, ""};
        else if (b == "@s") item = Item{Item::failing_saves, ""};
        else if (b == "@j") item = Item{Item::hand_chain, ""};
        else if (b.size() == 3 && b.starts_with("@r") && arg >= '1' && arg <= '9')
            item = Item{Item::flood, "", std::size_t{1} << (arg - '0')};
        else if (b.size() == 3 && (b.starts_with("@a") || b.starts_with("@l")) && sender_index(arg))
            item = Item{b[1] == 'a' ? Item::addr_flood : Item::peer_flood, "", *sender_index(arg)};
        else if (b.size() == 3 && b.starts_with("@b") && sender_index(arg, f.rule_lines.size()))
            item = Item{Item::rule_page, "", *sender_index(arg, f.rule_lines.size())};
        else item = Item{Item::line, reseal_next ? reseal_line_as(lines[i], keep_signatures) : lines[i]};
        reseal_next = false;
        turns.back().push_back(std::move(*item));
    }
    return script;
}

// The replies of a peer holding `chain`.
class Answerer {
public:
    // `peer`: which remote peer answers, named by its node id.
    Answerer(const Config& config, const ChainState& chain, std::string listen_addr, std::size_t peer = 0)
        : config_(config), chain_(chain), listen_addr_(std::move(listen_addr)), peer_(peer) {}

    WireMessage version() const {
        auto v = build_version(config_, summarize_tip(chain_.blocks));
        if (!v) give_up(v.error().display_chain());
        v->node_id = "5e55f00d5e55f00d5e55f00d5e55f00" + std::to_string(peer_);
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
                                                fixture_hash_hex(chain_.blocks[h]),
                                                chain_.blocks[h].header});
        return out;
    }
    // `extra`: blocks past what a message may hold.
    WireMessage chain(std::uint32_t from, std::size_t extra = 0) const {
        msg::Chain out{from, {}};
        for (std::size_t h = from;
             h < chain_.blocks.size() && out.blocks.size() < config_.p2p.max_blocks_per_message + extra; ++h)
            out.blocks.push_back(chain_.blocks[h]);
        return out;
    }
    WireMessage mempool() const { return msg::Mempool{chain_.mempool}; }

    // A page of one block more than a message may hold, from the height a
    // `get_chain` request asks for, else from just past our tip.
    std::string over_long(const std::optional<std::string>& request) const {
        std::uint32_t from = kLocalHeight + 1;
        if (request)
            if (auto decoded = decode_wire_message(bare(*request)))
                if (const auto* get = std::get_if<msg::GetChain>(&*decoded)) from = get->from_height;
        return encode_wire_line(chain(from, 1));
    }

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
            P2PObservedPeer seen{"0123456789abcdef0123456789abcde" + std::to_string(peer_), "127.0.0.9:18444", "127.0.0.9:18444", tip.height,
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
    std::size_t peer_;
};

// What the remote peers told the node of its peers, and what the registry
// held meanwhile (peer_floods.h), shared by the peers' threads.
struct Told {
    std::mutex mutex;
    RegistryWatch watch;
    // When the node connected to a peer or asked one something.
    Sightings seen;
    // Whether a hand replaced chain.json (`@j`) during this input.
    std::atomic<bool> chain_by_hand{false};
    // Whether the node's saves were made to fail (`@s`) during this input.
    std::atomic<bool> saves_failed{false};
    // What each connection delivered (take_judge.h), and how many there were.
    std::mutex ledger_mutex;
    TakeLedger ledger;
    std::atomic<std::size_t> connections{0};
};

// A probe's nonce and how long a probe after a connection's last turn
// waits for its reply: a pass that has stopped reading never answers.
constexpr std::uint64_t kProbeNonce = 0x7a6b5c4d0000;
constexpr auto kProbeWait = 3000ms;

// The floods a peer sends on `@a<i>` and `@l<i>`, one line per sender.
struct Floods {
    std::vector<std::string> addrs;
    std::vector<std::string> peers;
};

// What a hand puts in chain.json on `@j`: the fixture's own chain cut
// short, as a copy made while it was being written would be.
std::string hand_chain_text(const DialFixture& f) { return f.chain_json.substr(0, f.chain_json.size() / 2); }

// Replaces `file` whole, as a restore does (a reader sees the old text or
// the new, never a mix), under the data directory's locks as any process
// that writes there: a save the node has begun, from a chain it read
// before, ends before the hand comes, and is not lost to it.
void replace_by_hand(const std::filesystem::path& file, const std::string& text) {
    const StorageLock in_process;
    const auto locked = lock_data_dir(storage_paths_for(file.parent_path()), platform::FileLockMode::exclusive);
    if (!locked) give_up("cannot lock " + file.parent_path().string() + ": " + locked.error().display_chain());
    if (auto replaced = platform::write_file_replacing(file, text); !replaced)
        give_up("cannot replace " + file.string() + ": " + replaced.error().display_chain());
}

// One remote peer: a listener for the process's life, and for each input a
// thread that accepts and one per connection that plays its turns.
class Remote {
public:
    // `fixtures`: what an input's node may be, each peer's chains built on
    // its local one.
    Remote(const std::vector<const DialFixture*>& fixtures, platform::TcpListener listener, std::size_t peer,
           const Floods& floods, Told& told)
        : listener_(std::move(listener)), address_(*listener_.local_address()), peer_(peer), floods_(floods), told_(told) {
        const std::string addr = platform::format_socket_address(address_);
        for (const DialFixture* f : fixtures) {
            const std::filesystem::path data = f->config.node.data_dir;
            Side& side = sides_.emplace_back(
                Side{data / "chain.tmp", data / "chain.json", hand_chain_text(*f), {}, {}, {}, f->rule_lines});
            for (const ChainState& chain : f->served) {
                side.answerers.emplace_back(f->config, chain, addr, peer);
                std::uint32_t own = 1;
                while (own < chain.blocks.size() && own < f->local.blocks.size() && chain.blocks[own] == f->local.blocks[own])
                    ++own;
                side.pages.push_back(encode_wire_line(side.answerers.back().chain(own)));
                side.gap_pages.push_back(encode_wire_line(side.answerers.back().chain(kLocalHeight + 2)));
            }
        }
        side_ = &sides_.front();
    }

    const std::vector<Answerer>& answerers() const { return sides_.front().answerers; }

    // `side`: the index of the input's fixture among the constructor's;
    // `probe`: whether a connection's last turn is followed by a probe (a
    // sync pass answers it; an official strategy reads no pings, and a
    // silent peer would only keep it reading).
    void start(std::vector<Turn> turns, std::size_t side, bool probe) {
        side_ = &sides_.at(side);
        probe_ = probe;
        turns_ = std::move(turns);
        next_turn_ = 0;
        stop_ = false;
        acceptor_ = std::thread([this] {
            while (!stop_) {
                auto accepted = listener_.accept_within(1000ms);
                if (!accepted || stop_) continue;
                told_.seen.note();
                stamp_arrivals(accepted->stream.fd());
                auto stream = std::make_shared<platform::TcpStream>(std::move(accepted->stream));
                const std::lock_guard lock(mutex_);
                streams_.push_back(stream);
                const std::size_t connection = told_.connections.fetch_add(1);
                players_.emplace_back([this, stream, connection] { play(*stream, connection); });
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
        if (next_turn_ >= turns_.size()) return std::nullopt;
        return turns_[next_turn_++];
    }

    void play(platform::TcpStream& stream, std::size_t connection) {
        (void)stream.set_read_timeout(platform::Timeout(kSilence));
        (void)stream.set_write_timeout(platform::Timeout(1000ms));
        std::string buffer;
        bool greeted = false;
        // What was written after the last line feed.
        std::string unended;
        char chunk[1 << 14];
        while (!stop_) {
            // A request, or silence.
            std::optional<std::string> request;
            const std::uint64_t until = platform::monotonic_ms() + kSilence.count();
            while (buffer.find('\n') == std::string::npos && platform::monotonic_ms() < until) {
                const ssize_t n = read_noting(stream.fd(), chunk, sizeof chunk, told_.seen);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    return;
                }
                if (n == 0) return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
                request = buffer.substr(0, nl + 1);
                buffer.erase(0, nl + 1);
            }
            const std::optional<Turn> turn = next_turn();
            if (!turn) {
                if (probe_ && unended.empty()) probe(stream, connection, buffer);
                return end(stream);
            }
            std::string last;
            for (const Item& item : *turn) {
                std::string out;
                switch (item.kind) {
                    case Item::line: out = item.text; break;
                    case Item::served: out = side_->answerers[item.n].reply(request, greeted); break;
                    case Item::page: out = side_->pages[item.n]; break;
                    case Item::rule_page: out = side_->rule_lines[item.n]; break;
                    case Item::gap_page: out = side_->gap_pages[item.n]; break;
                    case Item::over_long: out = side_->answerers[kServedLong].over_long(request); break;
                    case Item::addr_flood: out = floods_.addrs[item.n]; break;
                    case Item::peer_flood: out = floods_.peers[item.n]; break;
                    case Item::close: return;
                    case Item::reset: return reset(stream);
                    case Item::failing_saves: {
                        std::error_code ec;
                        std::filesystem::create_directories(side_->chain_save / "taken", ec);
                        told_.saves_failed = true;
                        continue;
                    }
                    case Item::hand_chain:
                        replace_by_hand(side_->chain_file, side_->hand_text);
                        told_.chain_by_hand = true;
                        continue;
                    case Item::flood:
                        for (std::size_t i = 0; i < item.n && out.size() + last.size() <= kFloodBytes; ++i) out += last;
                        break;
                }
                if (item.kind != Item::flood) last = out;
                greeted = greeted || out.find("\"version\"") != std::string::npos;
                {
                    const std::lock_guard lock(told_.mutex);
                    for (std::string_view rest = out; !rest.empty();) {
                        const std::size_t nl = std::min(rest.find('\n'), rest.size());
                        told_.watch.told_in(rest.substr(0, nl), static_cast<int>(peer_));
                        rest.remove_prefix(std::min(nl + 1, rest.size()));
                    }
                }
                // The floods of addresses and records deliver no blocks.
                note_deliveries(connection, unended, out,
                                item.kind != Item::addr_flood && item.kind != Item::peer_flood);
                if (!stream.write_all(out)) return;
            }
        }
    }

    // Each whole line of `out` noted in the ledger (`delivers`), `unended`
    // what follows the last line feed.
    void note_deliveries(std::size_t connection, std::string& unended, std::string_view out, bool delivers) {
        for (std::size_t nl = out.find('\n'); nl != std::string_view::npos; nl = out.find('\n')) {
            unended.append(out.substr(0, nl + 1));
            out.remove_prefix(nl + 1);
            if (delivers) {
                const std::lock_guard lock(told_.ledger_mutex);
                told_.ledger.sent(connection, unended, false);
            }
            unended.clear();
        }
        unended.append(out);
    }

    // A ping after the connection's last line, and the wait for its pong
    // (the node's other lines read on the way, `buffer` holding what was
    // read already): answered, the node handled every line before it.
    void probe(platform::TcpStream& stream, std::size_t connection, std::string buffer) {
        const std::string pong = encode_wire_line(msg::Pong{kProbeNonce + connection});
        if (!stream.write_all(encode_wire_line(msg::Ping{kProbeNonce + connection}))) return;
        const std::uint64_t until = platform::monotonic_ms() + static_cast<std::uint64_t>(kProbeWait.count());
        char chunk[1 << 14];
        bool answered = buffer.find(pong) != std::string::npos;
        while (!answered && !stop_ && platform::monotonic_ms() < until) {
            const ssize_t n = read_noting(stream.fd(), chunk, sizeof chunk, told_.seen);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
            answered = buffer.find(pong) != std::string::npos;
            // Only the tail may still hold the start of the pong.
            if (!answered && buffer.size() > pong.size()) buffer.erase(0, buffer.size() - pong.size());
        }
        const std::lock_guard lock(told_.ledger_mutex);
        told_.ledger.probed(connection, answered);
    }

    // Ends this side only, then waits for the node to close: a close with
    // requests unread would reset the connection, and the node, failing a
    // send, could drop the replies it has not read yet.
    void end(platform::TcpStream& stream) {
        (void)stream.shutdown(platform::ShutdownHow::write);
        char chunk[1 << 14];
        while (!stop_) {
            const ssize_t n = read_noting(stream.fd(), chunk, sizeof chunk, told_.seen);
            if (n == 0) return;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
        }
    }

    // Makes the close, when the connection's last holder lets go, a reset
    // rather than an orderly end, once the node has taken every byte sent
    // (a reset drops what it has not).
    void reset(platform::TcpStream& stream) const {
        const std::uint64_t until = platform::monotonic_ms() + 1000;
        int unsent = 0;
        while (!stop_ && ::ioctl(stream.fd(), SIOCOUTQ, &unsent) == 0 && unsent > 0 && platform::monotonic_ms() < until)
            std::this_thread::sleep_for(1ms);
        const ::linger abort{1, 0};
        (void)::setsockopt(stream.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }

    platform::TcpListener listener_;
    platform::SocketAddress address_;
    std::size_t peer_;
    // What the peer serves to the node of one fixture.
    struct Side {
        std::filesystem::path chain_save;  // where a save of chain.json writes first
        std::filesystem::path chain_file;
        std::string hand_text;             // what `@j` puts in chain_file
        std::vector<Answerer> answerers;   // by ServedChain
        std::vector<std::string> pages;    // by ServedChain: its page from its first block not ours
        std::vector<std::string> gap_pages;  // by ServedChain: its page from past our next height
        std::vector<std::string> rule_lines;  // what `@b<i>` sends
    };
    const Floods& floods_;
    Told& told_;
    std::vector<Side> sides_;
    const Side* side_ = nullptr;  // the input's
    bool probe_ = false;
    std::vector<Turn> turns_;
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
    DialFixture* mainnet = nullptr;  // the mainnet strategies'
    DialFixture* heights = nullptr;  // the testnet heights strategies'
    std::optional<Pace> pace;
    Floods floods;
    Told told;
    std::vector<std::unique_ptr<Remote>> remotes;
    std::uint64_t inputs = 0;  // numbers each input's book file
    // Lines the edit splices in: honest replies of every kind from the
    // served chains (no page of the long one: it is `@k5`'s to send).
    std::vector<std::string> pool;
    // By ServedChain: its page from its first block not ours, which a
    // signed edit writes out in place of `@h`, `@F`, `@k<i>` or `@g<i>`
    // (none for the long chain, whose blocks hold no payment).
    std::vector<std::optional<std::string>> pages;
};

// Made in place: the remote peers hold the floods and the watch by reference.
void set_up(Harness& made) {
    require_own_network();
    made.fixture = &dial_fixture("dial-reply");
    DialFixture& f = *made.fixture;
    made.pace.emplace(replay_job(f.served[kServedLong], f.config));
    made.mainnet = &mainnet_fork_fixture(f);
    made.heights = &testnet_heights_fixture(f);
    const TipSummary tip = summarize_tip(f.remote.blocks);
    for (std::size_t sender = 0; sender < kFloodSenders; ++sender) {
        made.floods.addrs.push_back(encode_wire_line(addr_flood(sender)));
        made.floods.peers.push_back(encode_wire_line(peer_flood(sender, tip)));
    }
    f.config.p2p.bootnodes.clear();
    for (std::size_t peer = 0; peer < kDialPeers; ++peer) {
        const auto at = platform::parse_socket_address_literal(cat("127.", peer + 1, ".0.1:0"));
        auto listener = platform::TcpListener::bind(*at);
        if (!listener) give_up("no loopback listener: " + listener.error().display_chain());
        f.config.p2p.bootnodes.push_back(platform::format_socket_address(*listener->local_address()));
        made.remotes.push_back(
            std::make_unique<Remote>(std::vector<const DialFixture*>{&f, made.mainnet, made.heights},
                                     std::move(*listener), peer, made.floods, made.told));
    }

    made.mainnet->config.p2p.bootnodes = f.config.p2p.bootnodes;
    made.heights->config.p2p.bootnodes = f.config.p2p.bootnodes;

    const std::vector<Answerer>& answerers = made.remotes.front()->answerers();
    for (std::size_t chain = 0; chain < kServedCount; ++chain) {
        const Answerer& a = answerers[chain];
        made.pool.push_back(encode_wire_line(a.version()));
        made.pool.push_back(encode_wire_line(a.inv()));
        if (chain == kServedLong) continue;
        for (const WireMessage& m : {a.headers(0), a.headers(kForkFrom + 1), a.headers(kLocalHeight + 1), a.chain(0),
                                     a.chain(kForkFrom + 1), a.chain(kLocalHeight + 1), a.chain(kLocalHeight + 3)})
            made.pool.push_back(encode_wire_line(m));
    }
    for (const WireMessage& m : {answerers[kServedRemote].mempool(), answerers[kServedFork].mempool()})
        made.pool.push_back(encode_wire_line(m));
    made.pool.push_back(encode_wire_line(msg::Block{f.remote.blocks[kLocalHeight + 1]}));
    made.pool.push_back(encode_wire_line(msg::Block{f.fork.blocks[kForkFrom + 1]}));
    made.pool.push_back(encode_wire_line(msg::Block{f.served[kServedBadSignature].blocks.back()}));
    made.pool.push_back(encode_wire_line(msg::Mempool{f.offers}));
    for (const Transaction& tx : f.offers) made.pool.push_back(encode_wire_line(msg::Tx{tx}));
    // The mainnet fixture's weak fork, whole and from where it leaves ours.
    const Answerer weak(made.mainnet->config, made.mainnet->fork, f.config.p2p.bootnodes.front());
    for (const WireMessage& m : {weak.inv(), weak.headers(0), weak.chain(0), weak.chain(kWeakForkFrom + 1)})
        made.pool.push_back(encode_wire_line(m));
    made.pool.push_back(encode_wire_line(msg::Ping{7}));
    made.pool.push_back(encode_wire_line(msg::Reject{"bad block"}));
    // The remote chain's payments of many inputs, each alone: a signed
    // edit of one meets the mempool's check of that input.
    for (std::size_t h = kLocalHeight + 1; h < f.remote.blocks.size(); ++h)
        for (const Transaction& tx : f.remote.blocks[h].transactions)
            if (tx.inputs.size() >= 2) made.pool.push_back(encode_wire_line(msg::Tx{tx}));
    for (std::size_t chain = 0; chain < kServedCount; ++chain) {
        std::uint32_t own = 1;
        const auto& blocks = f.served[chain].blocks;
        while (own < blocks.size() && own < f.local.blocks.size() && blocks[own] == f.local.blocks[own]) ++own;
        made.pages.push_back(chain == kServedLong ? std::nullopt
                                                  : std::optional(encode_wire_line(answerers[chain].chain(own))));
    }
}

// The page a steering line of a served chain (`@h`, `@F`, `@k<i>`,
// `@g<i>`) stands for, from its first block not ours; none for any other.
std::optional<std::string> served_page(const Harness& h, std::string_view line) {
    const std::string_view b = bare(line);
    std::size_t chain = kServedCount;
    if (b == "@h") chain = kServedRemote;
    else if (b == "@F") chain = kServedFork;
    else if (b.size() == 3 && (b.starts_with("@k") || b.starts_with("@g")) && b[2] >= '0' &&
             b[2] < static_cast<char>('0' + kServedCount))
        chain = static_cast<std::size_t>(b[2] - '0');
    if (chain == kServedCount) return std::nullopt;
    return h.pages[chain];
}

Harness& harness() {
    static Harness h;
    static const bool ready = (set_up(h), true);
    (void)ready;
    return h;
}

// Looks at the peer files whenever they change while an input runs: a
// record filed and lost again meanwhile is seen, and a book past its bounds
// fails even when a later save cut it back.
class PeerFileLooker {
public:
    PeerFileLooker(const Config& config, Told& told) : config_(config), told_(told) {
        const std::filesystem::path data = config.node.data_dir;
        thread_ = std::thread([this, registry_file = data / "peer-registry.json", book_file = peer_book_path(config)] {
            using Time = std::filesystem::file_time_type;
            Time registry_seen = Time::min(), book_seen = Time::min();
            // Each file is replaced whole by a save; one read as it was
            // replaced is read again next time round.
            const auto changed = [](const std::filesystem::path& file, Time& seen) {
                std::error_code ec;
                const auto written = std::filesystem::last_write_time(file, ec);
                if (ec || written == seen) return false;
                seen = written;
                return true;
            };
            while (!stop_.load()) {
                if (changed(registry_file, registry_seen)) {
                    const auto records = read_registry_file(registry_file);
                    if (!records) registry_seen = Time::min();
                    const std::lock_guard lock(told_.mutex);
                    if (records) told_.watch.look(*records);
                }
                if (changed(book_file, book_seen)) {
                    if (const auto book = read_book_file(book_file)) check_book(config_, *book);
                    else book_seen = Time::min();
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~PeerFileLooker() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    const Config& config_;
    Told& told_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// How many of a `mempool` message's transactions the sync client looks at.
constexpr std::uint64_t kDialMempoolLook = 2048;

// What the judge says a correct node must take of the chains the input's
// connections delivered (take_judge.h), held by chain.json afterwards. Only
// a sync pass's sessions are judged so: the official strategies ignore
// `block` lines, drop pages out of their order and stop at the height they
// track, which the judge does not follow. Nor is a take required where the
// saves were made to fail. A pass's session may stop reading once caught
// up, at its deadline or its idle limit, or after a message that failed:
// what it did not read before a probe's ping is not required (take_judge.h).
void check_taken(const DialFixture& f, const Strategy& strategy, Told& told) {
    if (strategy.official || told.saves_failed) return;
    TakeRules rules{f.rules, f.genesis, f.config.p2p.max_blocks_per_message, 0, kDialMempoolLook,
                    f.config.mempool.min_relay_fee_atoms};
    const Takes takes = takes_of(f.local.blocks, f.local.mempool, told.ledger, rules);
    note_takes(takes);
    if (takes.chains.empty()) return;
    check_takes(takes, judge_stored_chain(std::filesystem::path(f.config.node.data_dir) / "chain.json", f.genesis, f.rules));
}

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    Script script = parse_script(input, *h.fixture);
    const Strategy& strategy = *script.strategy;
    if (strategy.mainnet) script = parse_script(input, *h.mainnet);
    if (strategy.heights) script = parse_script(input, *h.heights);
    const DialFixture& f = strategy.mainnet ? *h.mainnet : strategy.heights ? *h.heights : *h.fixture;
    // The remote side's index of the input's fixture (Remote's constructor).
    const std::size_t side = strategy.mainnet ? 1 : strategy.heights ? 2 : 0;
    f.reset();
    const ChainBefore before = chain_before(f);
    h.told.watch = RegistryWatch{};
    h.told.chain_by_hand = false;
    h.told.saves_failed = false;
    h.told.ledger = TakeLedger(kDialMempoolLook);
    h.told.connections = 0;
    h.told.seen.clear();
    Config config = f.config;
    config.p2p.peer_file = "peers-" + std::to_string(++h.inputs) + ".json";
    // The last peer is a bootnode only where the script gives it turns: it
    // is there for a fourth network's addresses, and a pass dialling it in
    // every input costs a third of the harness's rate.
    if (script.turns[kDialPeers - 1].empty()) config.p2p.bootnodes.pop_back();

    PeerFileLooker looker(config, h.told);
    for (std::size_t peer = 0; peer < kDialPeers; ++peer) h.remotes[peer]->start(std::move(script.turns[peer]), side, !strategy.official);
    const std::uint64_t started = platform::monotonic_ms();
    auto ran = run_strategy(strategy, config, script.target);
    const std::uint64_t took = platform::monotonic_ms() - started;
    for (const auto& remote : h.remotes) remote->stop();
    looker.stop();
    (void)ran;  // a strategy's error is the remote side's doing; its effects are checked below

    check_call_time({strategy.budget_ms, kGraceMs, strategy.send_timeout_ms}, started, took, h.told.seen.latest(), *h.pace,
                    "a strategy");
    if (h.told.chain_by_hand) {
        const auto now = testing::read_file(std::filesystem::path(f.config.node.data_dir) / "chain.json");
        check(now.has_value() && *now == hand_chain_text(f), "a command wrote over a chain.json it could not read");
    } else {
        check_chain_after(f, before, strategy.growth);
        check_taken(f, strategy, h.told);
    }
    check_peer_files(config, h.told.watch);
    if (const auto book = read_book_file(peer_book_path(config))) check_tellers(config, *book, h.told.watch.book);
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const Harness& h = harness();
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto pool_line = [&]() -> std::string {
        if (pick(3) == 0) {
            static constexpr std::array<const char*, 35> kSteers{
                "@n\n",  "@n\n",  "@h\n",  "@h\n",  "@F\n",  "@c\n",  "@r2\n", "@r6\n",
                "@r9\n", "@k2\n", "@k3\n", "@k4\n", "@k5\n", "@k6\n", "@L\n",  "@P0\n",
                "@P1\n", "@P2\n", "@P3\n", "@a0\n", "@a4\n", "@a9\n", "@l1\n", "@l5\n", "@g2\n", "@g3\n", "@g4\n",
                "@g5\n", "@g6\n", "@g1\n", "@u0\n", "@u5\n", "@x\n", "@s\n", "@j\n"};
            return kSteers[pick(kSteers.size())];
        }
        // A rule block's page now and then.
        if (pick(8) == 0) {
            const std::size_t i = pick(h.fixture->rule_lines.size());
            return std::string("@b") + index_char(i) + "\n";
        }
        return h.pool[pick(h.pool.size())];
    };
    std::vector<std::string> lines = lines_of(input);
    // Now and then a block of the input changed where a rule looks, and
    // resealed so the rule is what meets it; or a signed transaction
    // changed, its signatures kept, in a line of the input or in a served
    // chain's page written out in place of its steering line.
    if (pick(3) == 0 && mutate_for_reseal(lines, rng(), [&](std::string_view l) { return served_page(h, l); })) {
        input = join_lines(lines);
        return true;
    }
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
        case 5: {  // another strategy (not one of the costly heights fixture's)
            const std::string name = std::string(kStrategies[pick(kByteStrategies)].name) + "\n";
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
            const std::size_t edited = pick(lines.size());
            std::string& line = lines[edited];
            const bool fed = line.ends_with('\n');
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
    input = join_lines(lines);
    return true;
}

}  // namespace vove::fuzz
