// main() of a harness built without libFuzzer: runs each given file, or every
// file under a given directory, once through run_one. The test suite runs
// the seed corpora this way, so the harnesses and their properties build and
// hold with the project's own compiler.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// The file itself, or every regular file under a directory in name order;
// an empty list when the directory cannot be listed.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) return {p};
    for (std::filesystem::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) out.push_back(it->path());
    if (ec) return {};
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|DIR...\n", argv[0]);
        return 2;
    }
    vove::fuzz::name_takes();
    for (int i = 1; i < argc; ++i) {
        const auto paths = files_under(argv[i]);
        if (paths.empty()) {
            std::fprintf(stderr, "fuzz: no inputs in %s\n", argv[i]);
            return 2;
        }
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "fuzz: cannot read %s\n", path.c_str());
                return 2;
            }
            const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Named first, so a failed property or a crash says which input.
            std::fprintf(stderr, "fuzz: %s\n", path.c_str());
            vove::fuzz::run_counted(data);
        }
    }
    return 0;
}
