// A peer session driven by bytes: the input is what a peer sends to an
// inbound session of a node holding a small chain (session_fixture.h),
// through a local socket pair, while the node's replies are read and
// dropped. The data directory is put back before each input and every relay
// is off, so nothing leaves the process. After the session has ended:
// the tip the node greets with is its chain's; the chain, saved, reopens
// from chain.json to the same tip and mempool; peers.json reads back to the
// node's book; the registry holds at most its 256 records, none dated after
// now. The edit of an input splices whole message lines: valid lines of
// every type for the chain, and the input's own lines moved or repeated.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

#include "json_support.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/node/node_state.h"
#include "p2p/node/session.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "session_fixture.h"

namespace vove::fuzz {

namespace {

namespace fs = std::filesystem;

struct Harness {
    fs::path dir;
    Config config;
    SessionFixture fixture;
    ~Harness() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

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

Harness& harness() {
    static Harness h = [] {
        Harness made;
        made.dir = scratch_base() / ("vove-session-fuzz-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::remove_all(made.dir, ec);
        fs::create_directories(made.dir, ec);
        if (ec) give_up("cannot make " + made.dir.string() + ": " + ec.message());
        made.config = session_config(made.dir);
        auto fixture = make_session_fixture(made.config);
        if (!fixture) give_up(fixture.error().display_chain());
        made.fixture = std::move(*fixture);
        return made;
    }();
    return h;
}

// The data directory as the fixture left it: chain.json alone.
void restore(const Harness& h) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(h.dir, ec)) fs::remove_all(entry.path(), ec);
    std::ofstream out(h.dir / "chain.json", std::ios::binary | std::ios::trunc);
    out << h.fixture.chain_json;
    out.close();
    if (!out) give_up("cannot write the fixture's chain.json");
}

std::set<std::string> txids_of(const std::vector<Transaction>& txs) {
    std::set<std::string> ids;
    for (const Transaction& tx : txs) ids.insert(hash_to_hex(compute_txid(tx)));
    return ids;
}

bool same_tip(const TipSummary& a, const TipSummary& b) {
    return a.height == b.height && a.tip_hash == b.tip_hash && a.work == b.work;
}

// Sends the input and closes our side for writing, while a second handle
// reads whatever the session answers until it closes its end.
void converse(platform::TcpStream& peer, std::string_view input) {
    auto reader = peer.try_clone();
    if (!reader) give_up(reader.error().display_chain());
    std::thread drain([&reader] {
        char buffer[1 << 16];
        for (;;) {
            auto n = reader->read(buffer, sizeof buffer);
            if (!n || *n == 0) return;
        }
    });
    // The session may end first (a line over the limit, too many errors):
    // the rest of the input then cannot be written.
    (void)peer.write_all(input);
    (void)peer.shutdown(platform::ShutdownHow::write);
    drain.join();
}

void check_after_session(const Config& config, NodeState& state) {
    TipSummary held;
    std::set<std::string> mempool;
    {
        auto guard = state.chain_mutex.lock();
        held = state.tip;
        check(same_tip(summarize_tip(state.chain.loaded.state.blocks), held), "the tip summary is not the chain's");
        // A save a catch-up put off (or one that failed) is made as the
        // node's saver would.
        if (state.unsaved) {
            std::vector<Transaction> relay;
            (void)update_node_chain(config, state, [](LoadedChain&) -> Result<bool> { return true; }, &relay);
        }
        check(!state.unsaved, "the node's chain could not be saved");
        check(same_tip(state.tip, held), "saving moved the tip");
        mempool = txids_of(state.chain.loaded.state.mempool);
    }
    forget_kept_chain();
    auto reopened = open_stored_chain(config, feature_hooks());
    check(reopened.has_value(), "the saved chain.json does not open");
    check(same_tip(summarize_tip(reopened->loaded.state.blocks), held), "chain.json reopens to another tip");
    check(txids_of(reopened->loaded.state.mempool) == mempool, "chain.json reopens with another mempool");

    auto book = load_peer_book(config);
    {
        const std::lock_guard lock(state.book.mutex);
        check(book.has_value() && *book == state.book.peers, "peers.json reads back to another book");
    }

    auto registry = load_peer_registry(config.node.data_dir);
    check(registry.has_value(), "the peer registry does not load");
    check(registry->size() <= kMaxRegistryRecords, "the peer registry holds more than its records");
    const std::uint64_t now = registry_now();
    for (const P2PObservedPeer& record : *registry)
        check(record.last_seen_unix <= now, "a peer registry record is dated after now");
}

// The input cut after each line feed; the last piece may have none.
std::vector<std::string> lines_of(std::string_view input) {
    std::vector<std::string> lines;
    while (!input.empty()) {
        const auto nl = input.find('\n');
        const std::size_t n = nl == std::string_view::npos ? input.size() : nl + 1;
        lines.emplace_back(input.substr(0, n));
        input.remove_prefix(n);
    }
    return lines;
}

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    restore(h);
    forget_kept_chain();
    auto stored = open_stored_chain(h.config, feature_hooks());
    if (!stored) give_up("the fixture does not open: " + stored.error().display_chain());
    auto state = std::make_shared<NodeState>(std::move(*stored), PeerAddrSet{});

    auto pair = platform::local_stream_pair();
    if (!pair) give_up(pair.error().display_chain());
    Status ended;
    std::thread session([&, stream = std::move(pair->first)]() mutable {
        ended = run_peer_session(std::move(stream), kSessionPeer, SessionDirection::inbound, h.config, state);
    });
    converse(pair->second, input);
    session.join();
    if (ended) accepted();
    check_after_session(h.config, *state);
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const SessionFixture& fixture = harness().fixture;
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // A long page now and then: each costs a catch-up of 150 blocks.
    const auto pool_line = [&]() -> const std::string& {
        if (pick(32) == 0) return fixture.long_page;
        return fixture.lines[pick(fixture.lines.size())].second;
    };
    std::vector<std::string> lines = lines_of(input);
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
            std::string& line = lines[pick(lines.size())];
            const bool fed = !line.empty() && line.back() == '\n';
            if (fed) line.pop_back();
            if (!mutate_json_document(line, rng())) return false;
            if (fed) line.push_back('\n');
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
