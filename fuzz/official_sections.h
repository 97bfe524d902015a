#pragma once
// The official files an input serves through the stand-in HTTP client
// (stand_in_curl.cpp), shared by the harnesses of the official downloads
// (official_catch_up_fuzz.cpp, hf114_reanchor_fuzz.cpp). After the
// harness's own first line, files, each after a line naming it by its URL's
// last piece:
//
//   @tip | @tail-64 | @tail-256 | @tail-1024 | @tail-2048 | @tail-4096 | @chain | @canonical-chain
//
// optionally followed by ` half` (half of the file is served) or ` exit N`
// (the client fails with N, nothing written). A file not named is a 404; a
// later section of the same name replaces an earlier one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "json_support.h"
#include "line_script.h"
#include "stand_in_curl.h"
#include "sync/official_files.h"

namespace vove::fuzz {

// One file of an input: its name, how it is served, its bytes.
struct Section {
    std::string name;
    std::string mode;  // "serve", "half" or "exit <code>"
    std::string body;
};

// An official URL's last piece without ".json": the name a section gives.
inline std::string official_file_name(std::string_view url) {
    std::string_view name = url.substr(url.rfind('/') + 1);
    if (name.ends_with(".json")) name.remove_suffix(5);
    return std::string(name);
}

// The names of the tip file, the five tails and the two snapshots of
// `config`'s network.
inline std::vector<std::string> official_file_names(const Config& config) {
    std::vector<std::string> names;
    if (auto tip = official_tip_url(config)) names.push_back(official_file_name(*tip));
    for (const std::string& url : official_tail_urls(config)) names.push_back(official_file_name(url));
    for (const std::string& url : official_snapshot_urls(config)) names.push_back(official_file_name(url));
    if (names.size() != 8) give_up("the configuration has no official URLs");
    return names;
}

inline std::optional<Section> section_header(const std::vector<std::string>& names, std::string_view line) {
    line = bare(line);
    if (!line.starts_with('@')) return std::nullopt;
    line.remove_prefix(1);
    const auto space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    bool known = false;
    for (const std::string& n : names) known = known || n == name;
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

// The sections of `lines` from `first` on; lines before the first header
// belong to none.
inline std::vector<Section> parse_sections(const std::vector<std::string>& names, const std::vector<std::string>& lines,
                                           std::size_t first) {
    std::vector<Section> sections;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (auto section = section_header(names, lines[i])) sections.push_back(std::move(*section));
        else if (!sections.empty()) sections.back().body += lines[i];
    }
    return sections;
}

// What the stand-in client serves from now on: `sections` in `files`, and
// no note of earlier downloads.
inline void serve_sections(const std::filesystem::path& files, const std::vector<Section>& sections) {
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
    std::filesystem::create_directories(files, ec);
    for (const Section& section : sections) {
        const std::filesystem::path file = files / section.name;
        std::filesystem::remove(file.string() + ".exit", ec);
        std::filesystem::remove(file.string() + ".half", ec);
        write_served_file(file, section.body);
        if (section.mode == "half") write_served_file(file.string() + ".half", std::to_string(section.body.size() / 2));
        else if (section.mode.starts_with("exit ")) write_served_file(file.string() + ".exit", section.mode.substr(5));
    }
}

// The served file `name` as the client would write it, the last section of
// that name deciding; none when it would fail or answer 404.
inline std::optional<std::string> served_body(const std::vector<Section>& sections, std::string_view name) {
    std::optional<std::string> body;
    for (const Section& s : sections) {
        if (s.name != name) continue;
        if (s.mode == "serve") body = s.body;
        else if (s.mode == "half") body = s.body.substr(0, s.body.size() / 2);
        else body.reset();
    }
    return body;
}

// The downloads the node asked for since the sections were served: when
// the stand-in client started (monotonic ms) and the file's name.
inline std::vector<std::pair<std::uint64_t, std::string>> downloads_started(const std::filesystem::path& files) {
    std::vector<std::pair<std::uint64_t, std::string>> started;
    std::ifstream in(files / ".requests");
    std::uint64_t ms = 0;
    std::string name;
    while (in >> ms >> name) started.emplace_back(ms, name);
    return started;
}

// When the last of them started; 0 for none.
inline std::uint64_t last_download_started(const std::filesystem::path& files) {
    std::uint64_t last = 0;
    for (const auto& [ms, name] : downloads_started(files)) last = std::max(last, ms);
    return last;
}

// One edit of the sections: an honest file of `pool` (name, body) put in,
// one dropped, served otherwise, under another name, or edited as JSON.
// False when the edit could not be made.
inline bool mutate_sections(std::vector<Section>& sections, const std::vector<std::string>& names,
                            const std::vector<std::pair<std::string, std::string>>& pool, std::mt19937_64& rng) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::size_t op = sections.empty() ? 0 : pick(5);
    switch (op) {
        case 0: {
            const auto& [name, body] = pool[pick(pool.size())];
            sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(pick(sections.size() + 1)),
                            Section{name, "serve", body});
            return true;
        }
        case 1: sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(pick(sections.size()))); return true;
        case 2: {
            static constexpr std::array<const char*, 5> kModes{"serve", "half", "exit 22", "exit 28", "exit 6"};
            sections[pick(sections.size())].mode = kModes[pick(kModes.size())];
            return true;
        }
        case 3: sections[pick(sections.size())].name = names[pick(names.size())]; return true;
        default: return mutate_json_document(sections[pick(sections.size())].body, rng());
    }
}

// An input: `head` (the harness's first line), then the sections.
inline std::string sections_text(std::string_view head, const std::vector<Section>& sections) {
    std::string input = std::string(head) + "\n";
    for (const Section& s : sections) {
        input += "@" + s.name;
        if (s.mode == "half") input += " half";
        else if (s.mode.starts_with("exit ")) input += " " + s.mode;
        input += "\n" + s.body;
        if (!s.body.empty() && !s.body.ends_with('\n')) input += "\n";
    }
    return input;
}

}  // namespace vove::fuzz
