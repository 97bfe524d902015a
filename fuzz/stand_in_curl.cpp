// The HTTP client the download harnesses put first on PATH as "curl": the
// URL's last piece without ".json" names a file in $FUZZ_CURL_FILES, written
// to --output whole, or its first N bytes when <name>.half holds N;
// <name>.exit makes it fail with the code it holds; no file is a 404 (exit
// 22). Each run appends the time it started (the monotonic clock, in ms) and
// the name to $FUZZ_CURL_FILES/.requests, for the harness's deadline checks. A program of
// its own rather than a shell script: an input may
// download a dozen times, and a shell with its tools costs several programs
// each time.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <time.h>

namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "/dev/null";
    std::string_view url;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--output" && i + 1 < argc) out = argv[++i];
        else url = argv[i];
    }
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    const char* files = std::getenv("FUZZ_CURL_FILES");
    if (files == nullptr) return 2;
    std::string_view name = url.substr(url.rfind('/') + 1);
    if (name.ends_with(".json")) name.remove_suffix(5);
    std::ofstream(std::string(files) + "/.requests", std::ios::app)
        << (static_cast<long long>(started.tv_sec) * 1000 + started.tv_nsec / 1000000) << " " << name << "\n";
    const std::string file = std::string(files) + "/" + std::string(name);
    if (const auto code = read_file(file + ".exit")) return std::atoi(code->c_str());
    std::optional<std::string> body = read_file(file);
    if (!body) return 22;
    if (const auto half = read_file(file + ".half")) body->resize(std::min<std::size_t>(body->size(), std::strtoull(half->c_str(), nullptr, 10)));
    std::ofstream written(out, std::ios::binary | std::ios::trunc);
    written.write(body->data(), static_cast<std::streamsize>(body->size()));
    return written ? 0 : 23;
}
