// The direct-peer survey the mining gates decide on: six peers on loopback,
// in the harness's own network namespace, configured as the node's
// bootnodes, each greeting the node's handshake with the tip the input picks
// for it (ours, one below, another hash at our height, ahead on our chain or
// on a fork, height 0, no tip hash, another network's, a close). The
// built-in seeds come after them and resolve to nothing there: the harness
// refuses to start elsewhere.
//
// The input's bytes: the call (first byte), what the survey asks (second),
// then each peer's answer in turn (a missing byte is a close). The calls:
//   survey_direct_peers_at_height on a "testnet" configuration and on one
//     named "mainnet", at our tip, a block of ours below it or a height
//     ahead, of the first 1-8 candidates;
//   check_direct_peer_agreement on the "mainnet" one, the official seeds
//     silent, with the official tip file (a stand-in HTTP client's) naming
//     our tip, naming another, or missing.
//
// Afterwards the verdict is the one the harness works out from what it
// served: the peers contacted, the top height (any on testnet, one two peers
// name alike on mainnet), the tips at the surveyed height that disagree
// (two alike on mainnet); for the agreement, a yes exactly when two peers
// name our tip or the official file does, and no two peers name one tip
// above ours or another at our height.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dial_fixture.h"
#include "lib/sync_report.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "platform/net.h"
#include "stand_in_curl.h"
#include "support/process_memory.h"
#include "fixture_chain.h"
#include "sync/official_tip.h"
#include "sync/peer_agreement.h"
#include "sync/seed_probes.h"
#include "util/text.h"

namespace vove::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPeers = 6;
constexpr std::uint32_t kSurveyTimeoutMs = 300;

// What a peer greets with.
enum class Answer : std::uint8_t {
    our_tip,
    our_block_below,
    other_at_our_height,
    ahead_on_ours,
    ahead_on_fork,
    ahead_on_ours_lower,
    height_zero,
    blank_hash,
    other_network,
    close,
    count
};

struct Tip {
    std::uint32_t height = 0;
    std::string hash;
};

std::string hash_at(const ChainState& chain, std::uint32_t height) {
    return fixture_hash_hex(chain.blocks[height]);
}

// One peer: a listener for the process's life, and a thread that greets
// every connection with the answer the current input gave it.
class Peer {
public:
    explicit Peer(platform::TcpListener listener) : listener_(std::move(listener)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
    }
    // The line it greets with; none closes at once.
    void answer_with(std::optional<std::string> line) {
        const std::lock_guard lock(mutex_);
        line_ = std::move(line);
    }

private:
    void serve() {
        while (!stop_) {
            auto accepted = listener_.accept_within(100ms);
            if (!accepted) continue;
            platform::TcpStream& stream = accepted->stream;
            std::optional<std::string> line;
            {
                const std::lock_guard lock(mutex_);
                line = line_;
            }
            if (!line) continue;  // closed as it goes out of scope
            (void)stream.set_write_timeout(platform::Timeout(1000ms));
            if (!stream.write_all(*line)) continue;
            // Until the node hangs up: closing first could reset the
            // connection under the greeting.
            char chunk[4096];
            for (int reads = 0; reads < 64; ++reads) {
                auto n = stream.read_within(chunk, sizeof chunk, 1000ms);
                if (!n || *n == 0) break;
            }
        }
    }

    platform::TcpListener listener_;
    std::mutex mutex_;
    std::optional<std::string> line_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Harness {
    DialFixture* fixture = nullptr;
    Config testnet;
    // The same chain in a data directory of its own, its chain.json naming
    // the network, which a chain must to load.
    Config mainnet;
    ChainState mainnet_local;
    std::string mainnet_chain_json;
    std::filesystem::path files;  // what the stand-in client serves
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::string> addresses;
};

Harness& harness() {
    static Harness h = [] {
        require_own_network();
        Harness made;
        made.fixture = &dial_fixture("peer-survey");
        made.files = put_stand_in_curl_on_path(made.fixture->dir);
        for (std::size_t i = 0; i < kPeers; ++i) {
            auto [listener, addr] = loopback_listener();
            made.peers.push_back(std::make_unique<Peer>(std::move(listener)));
            made.addresses.push_back(std::move(addr));
        }
        made.fixture->config.p2p.bootnodes = made.addresses;
        made.testnet = made.fixture->config;
        made.mainnet = made.testnet;
        made.mainnet.network.name = "mainnet";
        made.mainnet.node.data_dir = (made.fixture->dir / "mainnet-data").string();
        // A genesis block of the network's own, then blocks as short as the
        // fixture's local chain.
        FixtureChain chain(made.mainnet);
        while (chain.state().blocks.size() <= kLocalHeight) chain.add_block();
        made.mainnet_local = chain.state();
        made.mainnet_chain_json = chain.chain_json();
        return made;
    }();
    return h;
}

// The node's chain and two others whose tips the peers may name (on the
// "mainnet" configuration, foreign hashes all the same).
struct Chains {
    const ChainState& local;
    const ChainState& remote;
    const ChainState& fork;
};

// The tip a peer's answer names; none for an answer that is not a greeting
// the node takes (another network's, a close).
std::optional<Tip> tip_of(const Chains& f, Answer answer) {
    switch (answer) {
        case Answer::our_tip: return Tip{kLocalHeight, hash_at(f.local, kLocalHeight)};
        case Answer::our_block_below: return Tip{kForkFrom, hash_at(f.local, kForkFrom)};
        case Answer::other_at_our_height: return Tip{kLocalHeight, hash_at(f.fork, kLocalHeight)};
        case Answer::ahead_on_ours: return Tip{kRemoteHeight, hash_at(f.remote, kRemoteHeight)};
        case Answer::ahead_on_fork: return Tip{kForkHeight, hash_at(f.fork, kForkHeight)};
        case Answer::ahead_on_ours_lower: return Tip{kLocalHeight + 2, hash_at(f.remote, kLocalHeight + 2)};
        case Answer::height_zero: return Tip{0, hash_at(f.local, 0)};
        case Answer::blank_hash: return Tip{kLocalHeight, " "};
        default: return std::nullopt;
    }
}

std::optional<std::string> greeting(const Config& config, const Chains& f, Answer answer) {
    if (answer == Answer::close) return std::nullopt;
    auto version = build_version(config, summarize_tip(f.local.blocks));
    if (!version) give_up(version.error().display_chain());
    version->node_id = "5e55f00d5e55f00d5e55f00d5e55f00d";
    if (const auto tip = tip_of(f, answer)) {
        version->height = tip->height;
        version->tip_hash = tip->hash;
    } else {
        version->magic = "0x00000000";
    }
    return encode_wire_line(*version);
}

// What the peers said, counted the way the verdicts are judged: each tip
// named above `height`, and each other hash named at it.
struct Tally {
    std::uint64_t contacted = 0;
    std::uint32_t best = 0;
    std::uint64_t agree = 0;
    std::map<std::pair<std::uint32_t, std::string>, std::uint64_t> ahead;
    std::map<std::string, std::uint64_t> other;

    Tally(const Chains& f, const std::vector<Answer>& answers, std::size_t count, const Tip& surveyed) {
        for (std::size_t i = 0; i < answers.size() && i < count; ++i) {
            const auto tip = tip_of(f, answers[i]);
            if (!tip || tip->height == 0) continue;
            ++contacted;
            best = std::max(best, tip->height);
            if (tip->height > surveyed.height) ++ahead[{tip->height, tip->hash}];
            else if (tip->height == surveyed.height && tip->hash == surveyed.hash) ++agree;
            else if (tip->height == surveyed.height && !is_all_ws(tip->hash)) ++other[tip->hash];
        }
    }
    template <class Votes>
    static bool two_alike(const Votes& votes) {
        for (const auto& [key, n] : votes)
            if (n >= 2) return true;
        return false;
    }
};

void check_survey(const Config& config, const Chains& f, const std::vector<Answer>& answers, unsigned char ask) {
    const std::array<Tip, 3> asked{Tip{kLocalHeight, hash_at(f.local, kLocalHeight)},
                                   Tip{kForkFrom, hash_at(f.local, kForkFrom)},
                                   Tip{kLocalHeight + 2, hash_at(f.remote, kLocalHeight + 2)}};
    const Tip& surveyed = asked[ask % asked.size()];
    const std::size_t count = ask / asked.size() % 8 + 1;
    auto survey = survey_direct_peers_at_height(config, surveyed.height, surveyed.hash, count, kSurveyTimeoutMs);
    check(survey.has_value(), "the survey failed though its candidates could be listed");
    if (survey->contacted != 0) accepted();

    const Tally tally(f, answers, count, surveyed);
    const bool mainnet = config.is_mainnet();
    check(survey->contacted == tally.contacted, "the survey counts another number of peers contacted than answered");
    std::uint32_t top = mainnet ? 0 : tally.best;
    std::set<std::string> disagreeing;
    if (mainnet)
        for (const auto& [tip, n] : tally.ahead)
            if (n >= 2) top = std::max(top, tip.first);
    for (const auto& [hash, n] : tally.other)
        if (!mainnet || n >= 2) disagreeing.insert(hash);
    check(survey->top_height == top, "the survey's top height is not the one the peers named");
    check(survey->disagreements.size() == std::min<std::size_t>(disagreeing.size(), 4),
          "the survey reports another number of disagreements than the peers made");
    for (const std::string& text : survey->disagreements) {
        bool named = false;
        for (const std::string& hash : disagreeing) named = named || text.find(hash) != std::string::npos;
        check(named, "the survey reports a disagreement no peer made");
    }
}

// The official tip file: our tip, another tip at our height, or none.
void check_agreement(const Harness& h, const Chains& f, const std::vector<Answer>& answers, unsigned char ask) {
    std::error_code ec;

    const Tip ours{kLocalHeight, hash_at(f.local, kLocalHeight)};
    std::filesystem::remove_all(h.files, ec);
    std::filesystem::create_directories(h.files, ec);
    const bool official_ours = ask % 3 == 0;
    if (ask % 3 != 2) {
        const Tip named = official_ours ? ours : Tip{kLocalHeight, hash_at(f.fork, kLocalHeight)};
        const auto url = official_tip_url(h.mainnet);
        if (!url) give_up("a mainnet configuration has no official tip file");
        std::string name = url->substr(url->rfind('/') + 1);
        if (name.ends_with(".json")) name.resize(name.size() - 5);
        write_served_file(h.files / name,
                          to_json(OfficialTipSnapshot{h.mainnet.network.name, named.height, named.hash, std::nullopt,
                                                      std::nullopt},
                                  JsonStyle::pretty));
    }
    // The official seeds silent: the verdict rests on the tip file and the
    // peers' vote (else the first peer would be one of them).
    Config silent = h.mainnet;
    silent.p2p.official_seeds = std::vector<std::string>{};
    SyncReport report;
    const bool yes = check_direct_peer_agreement(silent, report, f.local.blocks, 0);
    if (yes) accepted();

    const Tally tally(f, answers, kPeers, ours);
    const bool contradicted = Tally::two_alike(tally.ahead) || Tally::two_alike(tally.other);
    check(yes == (!contradicted && (official_ours || tally.agree >= 2)),
          yes ? "the peer agreement says yes against what the peers said"
              : "the peer agreement says no though the peers agree");
}

// The mainnet data directory as every input finds it: chain.json alone.
void reset_mainnet(const Harness& h) {
    const std::filesystem::path data = h.mainnet.node.data_dir;
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::create_directories(data, ec);
    write_served_file(data / "chain.json", h.mainnet_chain_json);
    forget_kept_chain();
}

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    const DialFixture& f = *h.fixture;
    f.reset();
    const unsigned char call = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 3;
    const unsigned char ask = input.size() < 2 ? 0 : static_cast<unsigned char>(input[1]);
    std::vector<Answer> answers(kPeers, Answer::close);
    for (std::size_t i = 0; i < kPeers && i + 2 < input.size(); ++i)
        answers[i] = static_cast<Answer>(static_cast<unsigned char>(input[i + 2]) % static_cast<unsigned>(Answer::count));
    const Config& config = call == 0 ? h.testnet : h.mainnet;
    if (call != 0) reset_mainnet(h);
    const Chains chains{call == 0 ? f.local : h.mainnet_local, f.remote, f.fork};
    for (std::size_t i = 0; i < kPeers; ++i) h.peers[i]->answer_with(greeting(config, chains, answers[i]));

    if (call == 2) check_agreement(h, chains, answers, ask);
    else check_survey(config, chains, answers, ask);
}

}  // namespace vove::fuzz
