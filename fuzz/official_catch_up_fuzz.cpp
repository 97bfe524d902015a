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
// Afterwards: the call ended within its budget, chain.json loads and
// validates, its mempool is sound, its height not below the one it had
// (dial_fixture.h). The edit puts in honest files of a chain that extends
// ours and of a longer fork (tails from several heights, snapshots, one with
// a mempool of conflicting spends), drops, swaps and edits them as JSON.

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dial_fixture.h"
#include "json_support.h"
#include "line_script.h"
#include "stand_in_curl.h"
#include "platform/clock.h"
#include "sync/catch_up.h"
#include "sync/official_apply.h"
#include "sync/official_files.h"

namespace vove::fuzz {
namespace {

constexpr std::uint64_t kGraceMs = 2500;  // a download's whole second and the client's grace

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

// An official URL's last piece without ".json": the name a section gives.
std::string file_name_of(std::string_view url) {
    std::string_view name = url.substr(url.rfind('/') + 1);
    if (name.ends_with(".json")) name.remove_suffix(5);
    return std::string(name);
}

struct Served {
    std::string url;
    std::string name;
};

struct Harness {
    DialFixture* fixture = nullptr;
    std::filesystem::path files;   // what each URL serves
    std::vector<Served> urls;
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

        const Config& c = f.config;
        if (auto tip = official_tip_url(c)) made.urls.push_back({*tip, file_name_of(*tip)});
        for (const std::string& url : official_tail_urls(c)) made.urls.push_back({url, file_name_of(url)});
        for (const std::string& url : official_snapshot_urls(c)) made.urls.push_back({url, file_name_of(url)});
        if (made.urls.size() != 8) give_up("the testnet configuration has no official URLs");

        made.pool = official_file_pool(f);
        return made;
    }();
    return h;
}

// One file of an input: its name, how it is served, its bytes.
struct Section {
    std::string name;
    std::string mode;  // "serve", "half" or "exit <code>"
    std::string body;
};

std::optional<Section> header_of(const Harness& h, std::string_view line) {
    line = bare(line);
    if (!line.starts_with('@')) return std::nullopt;
    line.remove_prefix(1);
    const auto space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    bool known = false;
    for (const Served& s : h.urls) known = known || s.name == name;
    if (!known) return std::nullopt;
    Section section{std::string(name), "serve", ""};
    if (space == std::string_view::npos) return section;
    const std::string_view mode = line.substr(space + 1);
    if (mode == "half") section.mode = "half";
    else if (mode.starts_with("exit ") && mode.size() <= 8 && mode.find_first_not_of("0123456789", 5) == std::string_view::npos &&
             mode.size() > 5)
        section.mode = "exit " + std::string(mode.substr(5));
    return section;
}

const Repair& parse_input(const Harness& h, std::string_view input, std::vector<Section>& sections) {
    std::vector<std::string> lines = lines_of(input);
    const Repair* repair = nullptr;
    std::size_t first = 0;
    if (!lines.empty())
        for (const Repair& r : kRepairs)
            if (bare(lines[0]) == r.name) repair = &r, first = 1;
    if (repair == nullptr) repair = &kRepairs[input.empty() ? 0 : static_cast<unsigned char>(input[0]) % kRepairs.size()];
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (auto section = header_of(h, lines[i])) sections.push_back(std::move(*section));
        else if (!sections.empty()) sections.back().body += lines[i];
    }
    return *repair;
}


// A later section of the same name replaces an earlier one.
void serve(const Harness& h, const std::vector<Section>& sections) {
    std::error_code ec;
    std::filesystem::remove_all(h.files, ec);
    std::filesystem::create_directories(h.files, ec);
    for (const Section& section : sections) {
        const std::filesystem::path file = h.files / section.name;
        std::filesystem::remove(file.string() + ".exit", ec);
        std::filesystem::remove(file.string() + ".half", ec);
        write_served_file(file, section.body);
        if (section.mode == "half") write_served_file(file.string() + ".half", std::to_string(section.body.size() / 2));
        else if (section.mode.starts_with("exit ")) write_served_file(file.string() + ".exit", section.mode.substr(5));
    }
}

}  // namespace

void run_one(std::string_view input) {
    const Harness& h = harness();
    const DialFixture& f = *h.fixture;
    f.reset();
    std::vector<Section> sections;
    const Repair& repair = parse_input(h, input, sections);
    serve(h, sections);
    const ChainBefore before = chain_before(f);

    const std::uint64_t started = platform::monotonic_ms();
    (void)run_repair(repair, f.config);  // a failed repair is the files' doing; its effects are checked below
    const std::uint64_t took = platform::monotonic_ms() - started;

    check(took <= repair.budget_ms + kGraceMs, "an official repair ran past its budget");
    check_chain_after(f, before, Growth::height);
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const Harness& h = harness();
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<Section> sections;
    const Repair* repair = &parse_input(h, input, sections);
    const std::size_t op = sections.empty() ? 0 : pick(6);
    switch (op) {
        case 0: {  // an honest file
            const auto& [name, body] = h.pool[pick(h.pool.size())];
            sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(pick(sections.size() + 1)),
                            Section{name, "serve", body});
            break;
        }
        case 1: sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(pick(sections.size()))); break;
        case 2: {  // served otherwise
            static constexpr std::array<const char*, 5> kModes{"serve", "half", "exit 22", "exit 28", "exit 6"};
            sections[pick(sections.size())].mode = kModes[pick(kModes.size())];
            break;
        }
        case 3: {  // under another name
            sections[pick(sections.size())].name = h.urls[pick(h.urls.size())].name;
            break;
        }
        case 4: repair = &kRepairs[pick(kRepairs.size())]; break;
        default:
            if (!mutate_json_document(sections[pick(sections.size())].body, rng())) return false;
            break;
    }
    input = std::string(repair->name) + "\n";
    for (const Section& s : sections) {
        input += "@" + s.name;
        if (s.mode == "half") input += " half";
        else if (s.mode.starts_with("exit ")) input += " " + s.mode;
        input += "\n" + s.body;
        if (!s.body.empty() && !s.body.ends_with('\n')) input += "\n";
    }
    return true;
}

}  // namespace vove::fuzz
