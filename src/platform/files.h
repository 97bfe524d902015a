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

struct ReadFailure {
    Error error;
    bool not_found = false;  // true only for "no such file"
};

// Reads a whole stored file (chain, wallet, outbox, peer files). Only a
// regular file is read, after following symlinks: a FIFO, a device, a socket
// or a directory fails at once ("<path> is not a regular file (a FIFO)")
// instead of hanging or reading without end, and the read stops at the size
// the file had when opened. On failure tells apart "no such file" from every
// other failure, so callers never mistake an unreadable file for an absent one.
// `identity`, when given, receives the identity of exactly the bytes read.
std::expected<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path,
                                                          FileIdentity* identity = nullptr);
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

// Reads a whole file of any readable kind but a directory (the configuration
// may come through a pipe).
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vove::platform
