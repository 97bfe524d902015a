#pragma once
// Where the benchmarks find the source tree (configurations, fixtures) and
// the other programs of the build (vove, gen_chain).

#include <cstdlib>
#include <filesystem>

namespace vove::bench {

inline std::filesystem::path build_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// VOVE_SOURCE_DIR when set, else the tree this binary was built from. The
// compiler may be given paths relative to the build directory (a compiler
// cache shared between checkouts does that), so a relative __FILE__ is taken
// from the binary's directory, never from the caller's working directory.
inline std::filesystem::path source_dir() {
    if (const char* env = std::getenv("VOVE_SOURCE_DIR")) return env;
    std::filesystem::path here = __FILE__;
    if (here.is_relative()) here = build_dir() / here;
    return std::filesystem::weakly_canonical(here).parent_path().parent_path();
}

}  // namespace vove::bench
