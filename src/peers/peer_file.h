#pragma once
// How the peer files are read when a save may follow. A name in the data
// directory may be a link to a file elsewhere, and `p2p.peer_file` may name
// any path: a file outside the data directory (links followed) that does not
// load as what its name says is another program's, and is never replaced,
// moved or removed; loading it fails naming it. Inside the data directory
// such a file is this system's own, and gives way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/error.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace vove {

// Whether a file at `path` that does not load may be replaced: only when it
// lies inside `data_dir`, links followed.
bool may_replace_unloadable(const std::filesystem::path& path, const std::filesystem::path& data_dir);

// "<resolved path> is not a <what>; not replacing it"
Error not_replacing_foreign_file(const std::filesystem::path& path, std::string_view what);

// The file's text, read within `max_bytes`: empty when nothing is at the
// path (not even a link); the read's error when it cannot be read (not a
// regular file, a link to nothing, too large).
Result<std::string> read_peer_file_text(const std::filesystem::path& path, std::uint64_t max_bytes);

// The record a peer file holds: an empty record when it is absent or blank,
// none when it is there but does not parse. Outside `data_dir` the text must
// parse as `Closed` (the record with no key besides its own): a file with
// other keys would lose them at the next save, so it is not this record.
template <class Record, class Closed>
Result<std::optional<Record>> read_peer_file_record(const std::filesystem::path& path,
                                                    const std::filesystem::path& data_dir,
                                                    std::uint64_t max_bytes) {
    static_assert(std::is_base_of_v<Record, Closed>);
    const std::string text = VOVE_TRY(read_peer_file_text(path, max_bytes));
    if (trim_ws(text).empty()) return std::optional<Record>(Record{});
    if (!may_replace_unloadable(path, data_dir)) {
        auto closed = read_json<Closed>(text);
        if (!closed) return std::optional<Record>();
        return std::optional<Record>(static_cast<Record&&>(std::move(*closed)));
    }
    auto record = read_json<Record>(text);
    if (!record) return std::optional<Record>();
    return std::optional<Record>(std::move(*record));
}

}  // namespace vove
