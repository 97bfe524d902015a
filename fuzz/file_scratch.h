#pragma once
// A data directory of the harness's own for the file-reader harnesses: one
// per process, on a memory file system where there is one, removed at exit.
// A run that a failed property or the sanitizer ended never removes its
// own: the next run of the harness removes those whose owner is gone.
//
//   const std::filesystem::path& dir = scratch_data_dir("peer-files");
//   write_scratch_file(dir / "peers.json", input);

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "regtest_config.h"
#include "support/temp_dirs.h"

namespace vove::fuzz {

inline const std::filesystem::path& scratch_data_dir(std::string_view harness) {
    struct Dir {
        std::filesystem::path path;
        ~Dir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Dir dir = [&] {
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        const std::string name = "vove-" + std::string(harness) + "-fuzz";
        testing::remove_stale_temp_dirs(base, name);
        Dir made{base / (name + "-" + std::to_string(::getpid()))};
        std::filesystem::remove_all(made.path, ec);
        std::filesystem::create_directories(made.path, ec);
        if (ec) give_up("cannot make " + made.path.string() + ": " + ec.message());
        return made;
    }();
    return dir.path;
}

inline void write_scratch_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) give_up("cannot write " + path.string());
}

}  // namespace vove::fuzz
