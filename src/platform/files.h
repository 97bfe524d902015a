#pragma once
// Whole-file access over POSIX. Failures carry the operating system's text
// ("No such file or directory (os error 2)") and nothing else; callers add
// their own context.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "util/error.h"

namespace vove::platform {

// The OS error text for an errno value, as every file failure shows it.
std::string os_error_text(int errnum);
Error os_error(int errnum);

// What tells one version of a file from another without reading it: a file
// replaced by rename has a new inode, one rewritten in place a new size or
// new times (nanoseconds; the change time moves with every write, rename or
// chmod, and cannot be set back by a user).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a path names (after symlinks); none when it does
// not exist.
Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path);
// The identity of the file an open descriptor holds, whatever name it has now.
Result<FileIdentity> descriptor_identity(int fd);

struct ReadFailure {
    Error error;
    bool not_found = false;  // true only when the path has no entry at all
    // The path is a symbolic link whose target does not exist: an error
    // naming the link ("<path> is a symbolic link to <target>, which does not
    // exist"), never taken for an absent file.
    bool dangling_link = false;
};

// Why a save must not replace what stands at `path`: a symbolic link to
// nothing (its file on a disk that is not mounted, say: a new file would
// cut that one off when it comes back), or anything that is neither a
// regular file nor a link to one. None when nothing is there or a regular
// file is (links followed).
std::optional<Error> unreplaceable_file_error(const std::filesystem::path& path);

// The path a save of `path` replaces: `path` itself, or, when it is a
// symbolic link to a regular file, that file (every link followed), so that
// a file kept elsewhere through a link (a larger disk, an encrypted volume)
// is the one that changes and the link stays. A link to nothing or to
// anything but a regular file is unreplaceable_file_error's error.
Result<std::filesystem::path> save_target(const std::filesystem::path& path);

// The path with every link followed where it exists and ".." and "." taken
// out, so that two names of one file compare equal.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether `path` lies below `dir` (at any depth, not `dir` itself), both
// compared as resolved_path gives them.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// No bound on a stored file's size beyond what the disk holds (chain.json).
inline constexpr std::uint64_t kNoFileSizeLimit = UINT64_MAX;

// Reads a whole stored file (chain, wallet, outbox, peer files). Only a
// regular file is read, after following symlinks: a FIFO, a device, a socket
// or a directory fails at once ("<path> is not a regular file (a FIFO)")
// instead of hanging or reading without end, and the read stops at the size
// the file had when opened. A file larger than `max_bytes` fails before a
// byte is read ("<path> is too large: 9000000 bytes, at most 4194304
// allowed"). On failure tells apart "no such file" from every other failure,
// so callers never mistake an unreadable file for an absent one.
// `identity`, when given, receives the identity of exactly the bytes read.
std::expected<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path,
                                                          FileIdentity* identity = nullptr,
                                                          std::uint64_t max_bytes = kNoFileSizeLimit);
// A stored file mapped read-only: its bytes without a copy. Valid while the
// object lives; a writer that truncated the file in place meanwhile would
// make the bytes unreadable, so hold the data-directory lock that keeps
// writers out while the text is in use.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    std::string_view text() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    // Copies the bytes [offset, offset + out.size()) of the file into `out`,
    // from any thread, without touching the mapping: where the first touch
    // of a mapped page costs a fault (some virtual machines make that a trip
    // to the hypervisor), a copy into memory already in use is the cheaper
    // read. False when the range passes the end or the read fails.
    bool read_at(std::size_t offset, std::span<char> out) const;

private:
    friend std::expected<MappedFile, ReadFailure> map_file_checked(const std::filesystem::path&,
                                                                   FileIdentity*);
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;  // the file mapped, kept open for read_at
};

// read_file_checked's rules (regular files only, absence told apart), the
// bytes mapped instead of copied.
std::expected<MappedFile, ReadFailure> map_file_checked(const std::filesystem::path& path,
                                                        FileIdentity* identity = nullptr);

// A regular file as read_file_checked reads it, or what a pipe or FIFO
// delivers until its writer closes (a configuration given as `<(...)`):
// opened without waiting for a writer, each next byte awaited at most
// `idle_ms` ("<path> gave no data for 3 s"), at most `max_bytes` in all.
// Devices, sockets and directories are refused as read_file_checked does.
Result<std::string> read_file_or_pipe(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::uint64_t idle_ms);

}  // namespace vove::platform
