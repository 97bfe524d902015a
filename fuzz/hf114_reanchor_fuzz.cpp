// The re-anchor to the official chain (`run_hf114_reanchor`), which may
// replace the local chain with a downloaded one, even a shorter one, fed
// official files built from the input: a stand-in "curl" first on PATH
// (stand_in_curl.cpp) serves them, under a configuration named "mainnet"
// whose chains are that network's own (reanchor_fixture.h), all far below
// its checkpoint height. The official seeds are dialled too, so the harness
// runs only in a network namespace of its own (where their names resolve
// to nothing, so they stay silent) and refuses to start elsewhere.
//
// The input: a first line `reanchor` (optional), then files as
// official_sections.h reads them (@tip, @tail-64 ... @tail-4096, @chain,
// @canonical-chain; ` half`, ` exit N`).
//
// Afterwards, by the harness's own reading of the tip file it served (the
// seeds silent, the reported tip is the file's when it names "mainnet", a
// height other than 0 and a hash that is not blank): the chain is the one
// it was, or
//   - the reported tip called for a re-anchor: another hash at our height,
//     or our own block's hash below our tip;
//   - chain.json loads, and holds a chain judged whole from genesis by the
//     harness's own judge (chain_oracle.h), with a sound mempool;
//   - it ends exactly at the reported height and hash (so, its blocks being
//     linked, it keeps ours up to the common ancestor), or, from a full
//     snapshot that was served, above the reported height;
// and no tail was downloaded after the deadline and a grace. The full
// snapshot's downloads are not bounded by the budget and not timed.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "dial_fixture.h"
#include "line_script.h"
#include "official_sections.h"
#include "platform/clock.h"
#include "reanchor_fixture.h"
#include "support/process_memory.h"
#include "sync/hf114_reanchor.h"
#include "sync/official_files.h"
#include "take_judge.h"
#include "util/text.h"

namespace vove::fuzz {
namespace {

constexpr std::uint64_t kBudgetMs = 3000;
// A download decided on just before the deadline, the client's start.
constexpr std::uint64_t kGraceMs = 2500;
constexpr std::string_view kHead = "reanchor";

struct Harness {
    DialFixture* dial = nullptr;
    const ReanchorFixture* fixture = nullptr;
    std::filesystem::path files;
    std::vector<std::string> names;
};

Harness& harness() {
    static Harness h = [] {
        require_own_network();
        Harness made;
        made.dial = &dial_fixture("hf114-reanchor");
        made.files = put_stand_in_curl_on_path(made.dial->dir);
        made.fixture = &reanchor_fixture(*made.dial);
        made.names = official_file_names(made.fixture->config);
        return made;
    }();
    return h;
}

std::vector<Section> parse_input(const Harness& h, std::string_view input) {
    const std::vector<std::string> lines = lines_of(input);
    const std::size_t first = !lines.empty() && bare(lines[0]) == kHead ? 1 : 0;
    return parse_sections(h.names, lines, first);
}

struct Reported {
    std::uint32_t height;
    std::string hash;
};

// The tip file as served, when it names a usable tip of the network.
std::optional<Reported> reported_tip(const std::vector<Section>& sections, const std::string& network) {
    const auto body = served_body(sections, "tip");
    if (!body) return std::nullopt;
    const auto tip = read_official_tip_snapshot(*body);
    if (!tip || tip->network != network || tip->height == 0 || is_all_ws(tip->tip_hash)) return std::nullopt;
    return Reported{tip->height, tip->tip_hash};
}

bool snapshot_served(const Harness& h, const std::vector<Section>& sections) {
    for (const std::string& url : official_snapshot_urls(h.fixture->config))
        if (served_body(sections, official_file_name(url))) return true;
    return false;
}

// Whether the re-anchor must end at the reported tip, by the harness's own
// reading of what it served: the tip called for one (another hash at our
// height, or our own block below our tip), the tip file and a tail were
// downloaded (so before the deadline), and that tail names the network and
// the reported tip, holds a block of ours at or below our tip (the highest
// such is the common ancestor), and our blocks to the ancestor with the
// tail's above it make a chain the judge accepts, free of feature markers,
// ending at the reported height and hash. A tail that fails any of these
// the node may pass over; the snapshot phase is never required.
std::optional<std::string> reanchor_take(const Harness& h, const std::vector<Section>& sections,
                                         const std::optional<Reported>& reported) {
    const ReanchorFixture& r = *h.fixture;
    if (!reported) return std::nullopt;
    const std::vector<Block>& local = r.local.blocks;
    const auto tip = static_cast<std::uint32_t>(local.size() - 1);
    std::vector<Hash32> ours;
    for (const Block& b : local) ours.push_back(oracle_header_hash(b.header));
    const bool called = (reported->height == tip && reported->hash != hash_to_hex(ours[tip])) ||
                        (reported->height < tip && hash_to_hex(ours[reported->height]) == reported->hash);
    if (!called) return std::nullopt;
    std::set<std::string> downloaded;
    for (const auto& [at, name] : downloads_started(h.files)) downloaded.insert(name);
    if (!downloaded.contains("tip")) return std::nullopt;
    for (const std::string& name : h.names) {
        if (!name.starts_with("tail-") || !downloaded.contains(name)) continue;
        const auto body = served_body(sections, name);
        if (!body) continue;
        const auto tail = read_official_tail_snapshot(*body);
        if (!tail || tail->network != r.config.network.name || tail->blocks.empty() ||
            tail->tip_height != reported->height || tail->tip_hash != reported->hash)
            continue;
        std::optional<std::uint64_t> ancestor;
        for (std::size_t i = 0; i < tail->blocks.size(); ++i) {
            const std::uint64_t at = std::uint64_t{tail->start_height} + i;
            if (at > tip) break;
            if (oracle_header_hash(tail->blocks[i].header) == ours[at]) ancestor = at;
        }
        if (!ancestor) continue;
        std::vector<Block> chain(local.begin(), local.begin() + static_cast<std::ptrdiff_t>(*ancestor + 1));
        for (std::size_t i = 0; i < tail->blocks.size(); ++i)
            if (std::uint64_t{tail->start_height} + i > *ancestor) chain.push_back(tail->blocks[i]);
        const auto verdict = judge_chain_verdict(chain, r.genesis, r.rules);
        if (!verdict || chain.size() - 1 != reported->height || hash_to_hex(verdict->tip) != reported->hash ||
            !std::ranges::all_of(chain, plain_block))
            continue;
        return cat("a re-anchor to #", reported->height, " from ", name);
    }
    return std::nullopt;
}

}  // namespace

void run_one(std::string_view input) {
    const Harness& h = harness();
    const ReanchorFixture& r = *h.fixture;
    r.reset();
    const std::vector<Section> sections = parse_input(h, input);
    serve_sections(h.files, sections);

    const std::uint64_t started = platform::monotonic_ms();
    (void)run_hf114_reanchor(r.config, kBudgetMs);  // a failure is the files' doing; its effects are checked below

    for (const auto& [at, name] : downloads_started(h.files))
        if (name.starts_with("tail-"))
            check(at <= started + kBudgetMs + kGraceMs, "the re-anchor downloaded a tail after its deadline");

    const std::filesystem::path file = std::filesystem::path(r.config.node.data_dir) / "chain.json";
    // The harness's own reader: a fault of the node's is not shared.
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto parsed = judge::read_chain_text(text);
    check(parsed.has_value(), "chain.json does not read after the re-anchor");
    const auto reported = reported_tip(sections, r.config.network.name);
    if (const auto take = reanchor_take(h, sections, reported)) {
        must_take(*take);
        const auto height = static_cast<std::uint32_t>(parsed->blocks.size() - 1);
        const bool at_reported = !parsed->blocks.empty() && height == reported->height &&
                                 hash_to_hex(oracle_header_hash(parsed->blocks.back().header)) == reported->hash;
        check(at_reported || (height > reported->height && snapshot_served(h, sections)),
              "the re-anchor did not take a valid tail to the official tip: " + *take);
    }
    if (parsed->blocks == r.local.blocks) return;
    accepted();

    const ChainState& local = r.local;
    const std::uint32_t height = local.tip_height();
    const auto local_hash = [&](std::uint32_t at) { return fixture_hash_hex(local.blocks[at]); };
    check(reported && ((reported->height == height && reported->hash != local_hash(height)) ||
                       (reported->height < height && local_hash(reported->height) == reported->hash)),
          "the re-anchor replaced the chain though the official tip called for none");

    forget_kept_chain();
    check(open_stored_chain(r.config, feature_hooks()).has_value(), "chain.json does not load after the re-anchor");
    const JudgedChain judged = judge_chain(parsed->blocks, r.genesis, r.rules);
    check_mempool_sound(parsed->mempool, judged, static_cast<std::uint32_t>(parsed->blocks.size() - 1), r.rules);
    const auto new_height = static_cast<std::uint32_t>(parsed->blocks.size() - 1);
    const bool at_reported = new_height == reported->height && hash_to_hex(judged.tip) == reported->hash;
    check(at_reported || (new_height > reported->height && snapshot_served(h, sections)),
          "the re-anchor left a chain that does not end at the official tip");
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const Harness& h = harness();
    std::mt19937_64 rng(random);
    std::vector<Section> sections = parse_input(h, input);
    if (!mutate_sections(sections, h.names, h.fixture->pool, rng)) return false;
    input = sections_text(kHead, sections);
    return true;
}

}  // namespace vove::fuzz
