// The official files as downloaded, built from the input: the tip file, the
// five tail files and the two full snapshots reach the node through a
// stand-in "curl" first on PATH (stand_in_curl.cpp: it serves a file, serves
// half of it, or exits with a code), and an official repair
// puts them onto the local chain: a tail, the full snapshot, the bounded
// catch-up's planner or the catch-up before a command. The catch-up also
// tries the built-in seeds, so the harness runs only in a network namespace
// of its own (where their names resolve to nothing) and refuses to start
// elsewhere.
//
// The input's first line names the repair (`tail`, `snapshot`, `catchup`,
// `before`; anything else picks one by its first byte). Then files, each
// after a line naming it by its URL's last piece:
//
//   @tip | @tail-64 | @tail-256 | @tail-1024 | @tail-2048 | @tail-4096 | @chain | @canonical-chain
//
// optionally followed by ` half` (half of the file is served) or ` exit N`
// (the client fails with N, nothing written). A file not named is a 404.
//
// Afterwards: the call ended within its budget (no download started after
// its deadline and one send timeout, and the whole call late only by as much
// as the machine was slow: call_time.h), chain.json loads and
// validates, its mempool is sound, its height not below the one it had
// (dial_fixture.h). The edit puts in honest files of a chain that extends
// ours and of a longer fork (tails from several heights, snapshots, one with
// a mempool of conflicting spends), drops, swaps and edits them as JSON.

#include <array>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "call_time.h"
#include "dial_fixture.h"
#include "line_script.h"
#include "official_sections.h"
#include "platform/clock.h"
#include "sync/catch_up.h"
#include "sync/official_apply.h"
#include "sync/official_files.h"

namespace vove::fuzz {
namespace {

constexpr std::uint64_t kGraceMs = 2500;  // a download's whole second and the client's grace
// A full pass's send timeout: the longest a step started before the deadline
// may go on writing to a peer.
constexpr std::uint64_t kSendMs = 5000;

struct Repair {
    std::string_view name;
    std::uint64_t budget_ms;
};

constexpr std::array<Repair, 4> kRepairs{{
    {"tail", 3000},
    {"snapshot", 3000},
    {"catchup", 6000},
    {"before", 6000},
}};

Result<SyncReport> run_repair(const Repair& r, const Config& config) {
    if (r.name == "tail") return apply_official_tail(config, r.budget_ms);
    if (r.name == "snapshot") return apply_official_full_snapshot(config, r.budget_ms);
    if (r.name == "catchup") return run_official_catch_up(config, r.budget_ms);
    return catch_up_before_command(config, r.budget_ms, true);
}

struct Harness {
    DialFixture* fixture = nullptr;
    std::optional<Pace> pace;
    std::filesystem::path files;   // what each URL serves
    std::vector<std::string> names;  // of the files, as sections name them
    // Files the edit splices in, each with the name it is served under.
    std::vector<std::pair<std::string, std::string>> pool;
};

Harness& harness() {
    static Harness h = [] {
        require_own_network();
        Harness made;
        made.fixture = &dial_fixture("official-catch-up");
        const DialFixture& f = *made.fixture;
        made.files = put_stand_in_curl_on_path(f.dir);

        made.names = official_file_names(f.config);

        made.pool = official_file_pool(f);
        made.pace.emplace(replay_job(f.served[kServedLong], f.config));
        return made;
    }();
    return h;
}

const Repair& parse_input(const Harness& h, std::string_view input, std::vector<Section>& sections) {
    std::vector<std::string> lines = lines_of(input);
    const Repair* repair = nullptr;
    std::size_t first = 0;
    if (!lines.empty())
        for (const Repair& r : kRepairs)
            if (bare(lines[0]) == r.name) repair = &r, first = 1;
    if (repair == nullptr) repair = &kRepairs[input.empty() ? 0 : static_cast<unsigned char>(input[0]) % kRepairs.size()];
    sections = parse_sections(h.names, lines, first);
    return *repair;
}

}  // namespace

void run_one(std::string_view input) {
    Harness& h = harness();
    const DialFixture& f = *h.fixture;
    f.reset();
    std::vector<Section> sections;
    const Repair& repair = parse_input(h, input, sections);
    serve_sections(h.files, sections);
    const ChainBefore before = chain_before(f);

    const std::uint64_t started = platform::monotonic_ms();
    (void)run_repair(repair, f.config);  // a failed repair is the files' doing; its effects are checked below
    const std::uint64_t took = platform::monotonic_ms() - started;

    check_call_time({repair.budget_ms, kGraceMs, kSendMs}, started, took, last_download_started(h.files), *h.pace, "an official repair");
    check_chain_after(f, before, Growth::height);
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const Harness& h = harness();
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<Section> sections;
    const Repair* repair = &parse_input(h, input, sections);
    if (!sections.empty() && pick(6) == 0) repair = &kRepairs[pick(kRepairs.size())];
    else if (!mutate_sections(sections, h.names, h.pool, rng)) return false;
    input = sections_text(repair->name, sections);
    return true;
}

}  // namespace vove::fuzz
