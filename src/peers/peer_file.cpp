#include "peers/peer_file.h"

#include "platform/durable_files.h"
#include "platform/files.h"

namespace vove {

bool may_replace_unloadable(const std::filesystem::path& path, const std::filesystem::path& data_dir) {
    return platform::path_is_within(path, data_dir);
}

Error not_replacing_foreign_file(const std::filesystem::path& path, std::string_view what) {
    return Error(cat(platform::resolved_path(path).string(), " is not a ", what, "; not replacing it"));
}

Result<std::string> read_peer_file_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Nothing to be found at the path (not even its metadata): nothing stored.
    const auto exists = platform::path_exists(path);
    if (!exists || !*exists) return std::string();
    auto read = platform::read_file_checked(path, nullptr, max_bytes);
    if (!read) return fail(std::move(read).error().error);
    return std::move(*read);
}

}  // namespace vove
