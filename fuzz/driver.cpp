// main() of every fuzz harness.
//
//   <harness> FILE|DIR...        runs each input once (regression runs)
//   <harness> --fuzz SECONDS [--corpus DIR]... [--out DIR] [--seed N]
//             [--max-len BYTES] [--timeout SECONDS]
//
// Fuzz mode mutates the corpus in process. The library is built with
// -fsanitize-coverage=trace-pc; the callback below folds the executed edges
// into a small map, and an input that reaches a new (edge, hit-count bucket)
// joins the queue and is saved under OUT/queue. A sanitizer report, a signal,
// a failed check() or an input that runs longer than the timeout saves the
// input as OUT/crash-<pid> (OUT/hang-<pid>) and ends the process.
//
// Developer tooling: it talks to the operating system directly (signals,
// files, a watchdog thread) rather than through src/platform.

#include "driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

// UBSan has a runtime of its own whose exit skips ASan's death callback: let
// it abort instead, so the SIGABRT handler saves the input.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

// ---- coverage -----------------------------------------------------------------

constexpr std::size_t kMapSize = std::size_t{1} << 16;
unsigned char g_map[kMapSize];
unsigned char g_virgin[kMapSize];  // buckets ever seen per edge
std::uintptr_t g_prev = 0;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t h = (pc * 0x9E3779B97F4A7C15ull) >> 48;
    ++g_map[(h ^ g_prev) & (kMapSize - 1)];
    g_prev = h >> 1;
}

namespace {

unsigned char bucket_of(unsigned char hits) {
    if (hits == 0) return 0;
    if (hits == 1) return 1;
    if (hits == 2) return 2;
    if (hits == 3) return 4;
    if (hits <= 7) return 8;
    if (hits <= 15) return 16;
    if (hits <= 31) return 32;
    if (hits <= 127) return 64;
    return 128;
}

// Folds the map of the last run into g_virgin; true when it saw something new.
bool merge_coverage() {
    bool fresh = false;
    const auto* words = reinterpret_cast<const std::uint64_t*>(g_map);
    for (std::size_t w = 0; w < kMapSize / 8; ++w) {
        if (words[w] == 0) continue;
        for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
            const unsigned char b = bucket_of(g_map[i]);
            if (b & ~g_virgin[i]) {
                g_virgin[i] |= b;
                fresh = true;
            }
        }
    }
    return fresh;
}

std::size_t edges_seen() {
    return static_cast<std::size_t>(
        std::count_if(std::begin(g_virgin), std::end(g_virgin), [](unsigned char v) { return v != 0; }));
}

// ---- the input in flight, for crash and hang reports --------------------------

const char* g_cur_data = nullptr;
std::size_t g_cur_size = 0;
std::string g_cur_name;  // regression mode: the file
char g_crash_path[4096] = {};
char g_hang_path[4096] = {};
std::atomic<std::uint64_t> g_execs{0};
std::uint64_t g_accepted = 0;
std::atomic<bool> g_running{false};
std::atomic<bool> g_saved{false};

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void say(const char* s) { write_all(2, s, std::strlen(s)); }

// Async-signal-safe: the paths are built before the run starts.
void save_input(const char* path) {
    if (g_saved.exchange(true)) return;
    if (path[0] == '\0' || g_cur_data == nullptr) {
        if (!g_cur_name.empty()) {
            say("fuzz: failing input: ");
            say(g_cur_name.c_str());
            say("\n");
        }
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    write_all(fd, g_cur_data, g_cur_size);
    ::close(fd);
    say("fuzz: input saved to ");
    say(path);
    say("\n");
}

void on_death() { save_input(g_crash_path); }

void on_signal(int sig) {
    save_input(g_crash_path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_crash_handlers() {
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(&on_death);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction sa {};
        // A handler already there (the sanitizer's) reports first and then
        // calls the death callback; only claim the signals nobody handles.
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue;
        sa.sa_handler = &on_signal;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

// Ends the process when one input runs longer than `timeout_ms`.
void start_watchdog(std::uint64_t timeout_ms) {
    std::thread([timeout_ms] {
        std::uint64_t last = ~std::uint64_t{0};
        std::uint64_t stalled_ms = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::uint64_t now = g_execs.load(std::memory_order_relaxed);
            if (g_running.load(std::memory_order_relaxed) && now == last) {
                stalled_ms += 100;
                if (stalled_ms >= timeout_ms) {
                    say("fuzz: input runs too long (hang)\n");
                    save_input(g_hang_path);
                    ::_exit(3);
                }
            } else {
                stalled_ms = 0;
            }
            last = now;
        }
    }).detach();
}

void run(std::string_view input) {
    g_cur_data = input.data();
    g_cur_size = input.size();
    g_running.store(true, std::memory_order_relaxed);
    vove::fuzz::run_one(input);
    g_running.store(false, std::memory_order_relaxed);
    g_execs.fetch_add(1, std::memory_order_relaxed);
}

bool read_whole(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec)) {
            if (e.is_regular_file()) out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
    } else {
        out.push_back(p);
    }
    return out;
}

// ---- mutation -----------------------------------------------------------------

class Mutator {
public:
    Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

    void mutate(std::string& s, const std::vector<std::string>& queue) {
        if (vove::fuzz::custom_mutate != nullptr && below(2) == 0 && vove::fuzz::custom_mutate(s, rng_())) {
            if (below(4) == 0) mutate_once(s, queue);
            if (s.size() > max_len_) s.resize(max_len_);
            return;
        }
        const std::size_t rounds = std::size_t{1} << below(4);
        for (std::size_t r = 0; r < rounds; ++r) mutate_once(s, queue);
        if (s.size() > max_len_) s.resize(max_len_);
    }

private:
    std::string_view token() {
        static constexpr std::string_view kGeneric[] = {
            "0", "1", "-1", "255", "256", "65535", "65536", "4294967295", "4294967296",
            "18446744073709551615", "18446744073709551616", "-0", "1e3", "0.5", "1E+2",
            "340282366920938463463374607431768211455", "340282366920938463463374607431768211456",
            "\"", "\\", "\\u0000", "\\ud800", "\\udc00", "\\ud83d\\ude00", "\xc2\xa0", "\xe2\x80\xa8",
            "\xed\xa0\x80", "\xef\xbb\xbf", "\xff", "{", "}", "[", "]", ",", ":", "null", "true",
            "false", "0x", "+", ".", "\n", "\t", " ", "=", "#", "'", "\"\"\"", "'''"};
        const auto dict = vove::fuzz::dictionary();
        const std::size_t n = std::size(kGeneric) + dict.size();
        const std::size_t i = below(n);
        return i < std::size(kGeneric) ? kGeneric[i] : dict[i - std::size(kGeneric)];
    }

    void mutate_once(std::string& s, const std::vector<std::string>& queue) {
        switch (below(13)) {
            case 0:  // flip a bit
                if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
                break;
            case 1:  // random byte
                if (!s.empty()) s[below(s.size())] = static_cast<char>(rng_());
                break;
            case 2: {  // interesting byte
                static constexpr char kBytes[] = {'\0', '\x7f', '\x80', '\xff', '0', '9', '"', '\\', '{', '}',
                                                  '[',  ']',    ',',    ':',    ' ', '-', '.', 'e',  'x', '\n'};
                if (!s.empty()) s[below(s.size())] = kBytes[below(sizeof kBytes)];
                break;
            }
            case 3: {  // insert random bytes
                const std::size_t n = 1 + below(4);
                std::string ins;
                for (std::size_t i = 0; i < n; ++i) ins += static_cast<char>(rng_());
                s.insert(below(s.size() + 1), ins);
                break;
            }
            case 4:
            case 5: {  // delete a range
                if (s.empty()) break;
                const std::size_t at = below(s.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(s.size() - at, below(2) ? 4 : 64));
                s.erase(at, n);
                break;
            }
            case 6: {  // duplicate a range
                if (s.empty()) break;
                const std::size_t at = below(s.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(s.size() - at, 128));
                const std::string chunk = s.substr(at, n);
                s.insert(below(s.size() + 1), chunk);
                break;
            }
            case 7: {  // copy a range over another
                if (s.size() < 2) break;
                const std::size_t from = below(s.size());
                const std::size_t to = below(s.size());
                const std::size_t n = 1 + below(std::min(s.size() - from, s.size() - to));
                const std::string chunk = s.substr(from, n);
                s.replace(to, n, chunk);
                break;
            }
            case 8:
            case 9:  // insert a token
                s.insert(below(s.size() + 1), token());
                break;
            case 10: {  // overwrite with a token
                const std::string_view t = token();
                const std::size_t at = below(s.size() + 1);
                s.replace(at, std::min(t.size(), s.size() - at), t);
                break;
            }
            case 11: {  // replace a run of digits with a token
                if (s.empty()) break;
                std::size_t at = s.find_first_of("0123456789", below(s.size()));
                if (at == std::string::npos) break;
                std::size_t end = at;
                while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
                s.replace(at, end - at, token());
                break;
            }
            case 12: {  // splice with another queue entry
                if (queue.empty()) break;
                const std::string& other = queue[below(queue.size())];
                if (other.empty()) break;
                const std::size_t from = below(other.size());
                const std::size_t n = 1 + below(other.size() - from);
                if (below(2)) {
                    s.insert(below(s.size() + 1), other.substr(from, n));
                } else {
                    s.resize(below(s.size() + 1));
                    s += other.substr(from);
                }
                break;
            }
        }
    }

    std::mt19937_64 rng_;
    std::size_t max_len_;
};

std::string hex_name(std::string_view data) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

struct Options {
    double seconds = 0;
    std::vector<std::string> corpus;
    std::string out;
    std::uint64_t seed = 0;
    std::size_t max_len = 32768;
    std::uint64_t timeout_ms = 5000;
    std::vector<std::string> inputs;
    bool fuzz = false;
};

int usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s FILE|DIR...\n"
                 "       %s --fuzz SECONDS [--corpus DIR]... [--out DIR] [--seed N] [--max-len BYTES] "
                 "[--timeout SECONDS]\n",
                 argv0, argv0);
    return 2;
}

int run_files(const Options& opt) {
    std::size_t n = 0;
    for (const auto& arg : opt.inputs) {
        for (const auto& path : files_under(arg)) {
            std::string data;
            if (!read_whole(path, data)) {
                std::fprintf(stderr, "fuzz: cannot read %s\n", path.c_str());
                return 2;
            }
            g_cur_name = path.string();
            run(data);
            ++n;
        }
    }
    std::fprintf(stderr, "fuzz: %zu inputs ran, %llu accepted\n", n,
                 static_cast<unsigned long long>(g_accepted));
    return 0;
}

int run_fuzz(const Options& opt, const char* argv0) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(argv0).filename().string();
    const fs::path out = opt.out.empty() ? fs::path("fuzz-out") / name : fs::path(opt.out);
    const fs::path queue_dir = out / "queue";
    std::error_code ec;
    fs::create_directories(queue_dir, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz: cannot create %s\n", queue_dir.c_str());
        return 2;
    }
    const std::string pid = std::to_string(::getpid());
    std::snprintf(g_crash_path, sizeof g_crash_path, "%s", (out / ("crash-" + pid)).c_str());
    std::snprintf(g_hang_path, sizeof g_hang_path, "%s", (out / ("hang-" + pid)).c_str());

    std::vector<std::string> queue;
    std::vector<fs::path> seeds;
    for (const auto& dir : opt.corpus) {
        for (auto& p : files_under(dir)) seeds.push_back(std::move(p));
    }
    for (auto& p : files_under(queue_dir)) seeds.push_back(std::move(p));
    for (const auto& path : seeds) {
        std::string data;
        if (!read_whole(path, data)) continue;
        if (data.size() > opt.max_len) data.resize(opt.max_len);
        std::memset(g_map, 0, sizeof g_map);
        g_cur_name = path.string();
        run(data);
        merge_coverage();
        queue.push_back(std::move(data));
    }
    g_cur_name.clear();
    if (queue.empty()) queue.emplace_back();

    Mutator mutator(opt.seed != 0 ? opt.seed : static_cast<std::uint64_t>(::getpid()) * 0x9E3779B9u ^
                                                    static_cast<std::uint64_t>(std::time(nullptr)),
                    opt.max_len);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(opt.seconds);
    auto next_report = start + std::chrono::seconds(10);
    std::fprintf(stderr, "fuzz: %s: %zu seeds, %zu edges\n", name.c_str(), queue.size(), edges_seen());
    std::string input;
    std::uint64_t execs = 0;
    g_accepted = 0;
    for (;;) {
        if ((execs & 255) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            if (now >= next_report) {
                const double secs = std::chrono::duration<double>(now - start).count();
                std::fprintf(stderr, "fuzz: %.0fs %llu execs (%.0f/s), %.1f%% accepted, queue %zu, edges %zu\n",
                             secs, static_cast<unsigned long long>(execs), static_cast<double>(execs) / secs,
                             100.0 * static_cast<double>(g_accepted) / static_cast<double>(execs),
                             queue.size(), edges_seen());
                next_report = now + std::chrono::seconds(30);
            }
        }
        input = queue[mutator.below(queue.size())];
        mutator.mutate(input, queue);
        std::memset(g_map, 0, sizeof g_map);
        run(input);
        ++execs;
        if (merge_coverage()) {
            std::ofstream(queue_dir / hex_name(input), std::ios::binary) << input;
            queue.push_back(input);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "fuzz: done: %.0fs, %llu execs, queue %zu, edges %zu, no faults\n", secs,
                 static_cast<unsigned long long>(execs), queue.size(), edges_seen());
    return 0;
}

}  // namespace

namespace vove::fuzz {

void accepted() { ++g_accepted; }

void check(bool ok, std::string_view what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace vove::fuzz

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--fuzz" || a == "--corpus" || a == "--out" || a == "--seed" || a == "--max-len" ||
            a == "--timeout") {
            const char* v = value();
            if (v == nullptr) return usage(argv[0]);
            if (a == "--fuzz") {
                opt.fuzz = true;
                opt.seconds = std::atof(v);
            } else if (a == "--corpus") {
                opt.corpus.emplace_back(v);
            } else if (a == "--out") {
                opt.out = v;
            } else if (a == "--seed") {
                opt.seed = std::strtoull(v, nullptr, 10);
            } else if (a == "--max-len") {
                opt.max_len = std::strtoull(v, nullptr, 10);
            } else {
                opt.timeout_ms = static_cast<std::uint64_t>(std::atof(v) * 1000);
            }
        } else if (a.starts_with("--")) {
            return usage(argv[0]);
        } else {
            opt.inputs.emplace_back(a);
        }
    }
    if (!opt.fuzz && opt.inputs.empty()) return usage(argv[0]);
    install_crash_handlers();
    start_watchdog(opt.timeout_ms);
    return opt.fuzz ? run_fuzz(opt, argv[0]) : run_files(opt);
}
