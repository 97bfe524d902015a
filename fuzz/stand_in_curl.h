#pragma once
// Puts the stand-in HTTP client (stand_in_curl.cpp) first on PATH as "curl",
// serving the files of a directory of the harness's own, and downloads into
// a temporary directory of its own.
//
//   const std::filesystem::path files = put_stand_in_curl_on_path(f.dir);
//   write_served_file(files / "tip", body);   // https://.../tip.json answers

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "regtest_config.h"

#ifndef VOVE_FUZZ_STAND_IN_CURL
#error "a harness that downloads is built with VOVE_FUZZ_STAND_IN_CURL (fuzz/CMakeLists.txt)"
#endif

namespace vove::fuzz {

inline void write_served_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) give_up("cannot write " + path.string());
}

// Under `dir`: bin/curl, tmp/ and files/ (returned, what the client serves).
inline std::filesystem::path put_stand_in_curl_on_path(const std::filesystem::path& dir) {
    const std::filesystem::path bin = dir / "bin", tmp = dir / "tmp", files = dir / "files";
    std::error_code ec;
    for (const auto& d : {bin, tmp, files}) std::filesystem::create_directories(d, ec);
    std::filesystem::remove(bin / "curl", ec);
    std::filesystem::create_symlink(VOVE_FUZZ_STAND_IN_CURL, bin / "curl", ec);
    if (ec) give_up("cannot put the stand-in curl on PATH: " + ec.message());
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + (path ? ":" + std::string(path) : "")).c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("FUZZ_CURL_FILES", files.c_str(), 1);
    return files;
}

}  // namespace vove::fuzz
