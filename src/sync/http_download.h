#pragma once
// Downloads through the external command-line client "curl": the program has
// no HTTP client of its own. The client writes the body into a temporary
// file of ours, which is read back and removed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vove {

// The client's "--max-time" for a budget: whole seconds rounded up, at least 2.
std::uint64_t curl_max_time_secs(std::uint64_t budget_ms);

// A download of a budgeted operation is not started with less than this
// left of the operation's deadline; one that starts gets what is left, so it
// ends within that rounded up to whole seconds (at least 2) and the grace.
inline constexpr std::uint64_t kMinDownloadMs = 1500;

// How long past its "--max-time" the client may run before it is sent
// SIGTERM, and again before SIGKILL.
inline constexpr std::chrono::milliseconds kCurlGrace{500};

// Runs `curl -fsSL --connect-timeout 5 --max-time <s> --output <path> <url>`
// and waits for it, at most <s> seconds and the grace: a client still
// running then is ended and reaped. Errors: "failed to start curl for <url>"
// (the OS error as cause), "snapshot download failed from <url> with status
// <exit code: N | killed by signal N | timed out after N ms>". Never
// removes `output`.
Status download_with_curl(const std::filesystem::path& output, std::string_view url,
                          std::uint64_t budget_ms);

// The body at `url` as text. The temporary file
// "<tmp>/zav-<label>-<pid>-<random>.json" is created by this process alone
// before the client runs and removed on every path. A body that cannot be
// read fails with "failed reading downloaded http body from <url>".
Result<std::string> http_get_via_curl(std::string_view url, std::uint64_t budget_ms, std::string_view label);

// Creates `path` afresh for a download: an old file of ours at that name is
// removed first; a file that cannot be created, or appears in between, is the
// error "failed to create download file <path>".
Status create_download_file(const std::filesystem::path& path);

// Removes a download file, ignoring every error.
void remove_download_file(const std::filesystem::path& path);

// The system temporary directory (TMPDIR), where downloads go.
std::filesystem::path download_directory();

// A download file of fixed name that is removed on every way out.
class DownloadFile {
public:
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~DownloadFile() { remove_download_file(path_); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vove
