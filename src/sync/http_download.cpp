#include "sync/http_download.h"

#include <algorithm>
#include <vector>

#include "platform/durable_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "util/text.h"

namespace vove {

namespace {

constexpr std::uint64_t kMaxCurlWaitSecs = 1'000'000'000;

}  // namespace

std::uint64_t curl_max_time_secs(std::uint64_t budget_ms) {
    // Rounded up without (budget + 999), which wraps near the top of u64.
    const std::uint64_t secs = budget_ms / 1000 + (budget_ms % 1000 != 0 ? 1 : 0);
    return secs < 2 ? 2 : secs;
}

Status download_with_curl(const std::filesystem::path& output, std::string_view url,
                          std::uint64_t budget_ms) {
    const std::vector<std::string> args = {
        "-fsSL", "--connect-timeout", "5", "--max-time", cat(curl_max_time_secs(budget_ms)),
        "--output", output.string(), std::string(url)};
    // The client is trusted to keep its own --max-time, but one that hangs
    // must not stretch every budget above it: it is ended shortly after.
    // (Capped far beyond any real budget, so the milliseconds cannot overflow.)
    const std::uint64_t secs = std::min<std::uint64_t>(curl_max_time_secs(budget_ms), kMaxCurlWaitSecs);
    const auto limit = std::chrono::milliseconds(secs * 1000) + kCurlGrace;
    auto exit = platform::run_process("curl", args, platform::ProcessDeadline{limit, kCurlGrace});
    if (!exit) return fail(std::move(exit).error().context(cat("failed to start curl for ", url)));
    if (!exit->success())
        return fail(cat("snapshot download failed from ", url, " with status ", exit->status_text()));
    return {};
}

Status create_download_file(const std::filesystem::path& path) {
    remove_download_file(path);
    auto created = platform::create_exclusive_file(path.string());
    if (!created)
        return fail(std::move(created).error().context(cat("failed to create download file ", path.string())));
    return {};
}

void remove_download_file(const std::filesystem::path& path) { platform::remove_file_quietly(path); }

namespace {

std::string clean_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) out += c;
    }
    return out;
}

}  // namespace

std::filesystem::path download_directory() { return platform::temp_directory(); }

Result<std::string> http_get_via_curl(std::string_view url, std::uint64_t budget_ms, std::string_view label) {
    const std::filesystem::path path =
        download_directory() /
        cat("zav-", clean_label(label), '-', platform::process_id(), '-', platform::random_u64(), ".json");
    // A fresh random name: nothing of ours can be there, so create it without
    // removing whatever another user may have planted.
    if (auto created = platform::create_exclusive_file(path.string()); !created)
        return fail(std::move(created).error().context(cat("failed to create download file ", path.string())));

    Result<std::string> body = [&]() -> Result<std::string> {
        VOVE_CHECK(download_with_curl(path, url, budget_ms));
        auto read = platform::read_file_checked(path);
        if (!read) return fail(std::move(read).error().error.context(cat("failed reading downloaded http body from ", url)));
        if (!is_valid_utf8(*read))
            return fail(Error("stream did not contain valid UTF-8").context(cat("failed reading downloaded http body from ", url)));
        return std::move(*read);
    }();
    remove_download_file(path);
    return body;
}

}  // namespace vove
