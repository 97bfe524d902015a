#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

namespace vove::platform {

namespace {

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads until end of file, or until `limit` bytes when a limit is given.
Status read_all(int fd, std::string& data, const std::size_t* limit) {
    char buf[1 << 16];
    for (;;) {
        std::size_t want = sizeof buf;
        if (limit != nullptr) {
            if (data.size() >= *limit) return {};
            want = std::min(want, *limit - data.size());
        }
        const ssize_t n = ::read(fd, buf, want);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
}

FileIdentity identity_of(const struct stat& st) {
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<FileIdentity>();
        return fail(os_error(errno));
    }
    return std::optional<FileIdentity>(identity_of(st));
}

Result<FileIdentity> descriptor_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    return identity_of(st);
}

std::string os_error_text(int errnum) {
    return cat(std::strerror(errnum), " (os error ", errnum, ")");
}

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

namespace {

// What a reader accepts besides a regular file.
enum class FileKinds { regular, regular_or_pipe };

std::string too_large(const std::filesystem::path& path, std::string_view size, std::uint64_t max_bytes) {
    return cat(path.string(), " is too large: ", size, " bytes, at most ", max_bytes, " allowed");
}

// A name that is there but leads nowhere (a link to a file on a disk that
// is not mounted) is not an absent file: taken for one, a store would put a
// fresh file in the link's place, and the real one would be cut off from
// the data directory when the disk comes back.
std::optional<Error> dangling_link_error(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return Error(cat(path.string(), " is a symbolic link to a file that does not exist"));
    return Error(cat(path.string(), " is a symbolic link to ", target.string(), ", which does not exist"));
}

// Opens a file for reading (the descriptor goes to `fd`) when it is of a
// kind `kinds` accepts; absence told apart from every other failure.
std::expected<struct stat, ReadFailure> open_stored_file(const std::filesystem::path& path, int& fd,
                                                         FileKinds kinds = FileKinds::regular) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
    // before the type check below could refuse it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            if (auto dangling = dangling_link_error(path))
                return std::unexpected(ReadFailure{std::move(*dangling), false, true});
        }
        return std::unexpected(ReadFailure{os_error(e), e == ENOENT});
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(ReadFailure{os_error(errno), false});
    const bool pipe_ok = kinds == FileKinds::regular_or_pipe && S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !pipe_ok) {
        const char* wanted =
            kinds == FileKinds::regular ? " is not a regular file (" : " is not a regular file or a pipe (";
        return std::unexpected(
            ReadFailure{Error(cat(path.string(), wanted, file_kind(st.st_mode), ")")), false});
    }
    return st;
}

// The rest of a regular file opened by open_stored_file, refused whole when
// larger than `max_bytes`.
std::expected<std::string, ReadFailure> read_regular(const std::filesystem::path& path, int fd,
                                                     const struct stat& st, std::uint64_t max_bytes,
                                                     FileIdentity* identity) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes)
        return std::unexpected(ReadFailure{Error(too_large(path, std::to_string(size), max_bytes)), false});
    // Stored files are replaced by rename, never grown in place, so the size
    // at open is the whole file; it also bounds what a hostile file can cost.
    if (identity != nullptr) *identity = identity_of(st);
    const auto limit = static_cast<std::size_t>(size);
    std::string data;
    data.reserve(limit);
    if (auto read = read_all(fd, data, &limit); !read)
        return std::unexpected(ReadFailure{std::move(read).error(), false});
    return data;
}

// Reads a pipe until its writer closes: every wait for the next bytes lasts
// at most `idle_ms`, and more than `max_bytes` is an error. The wait comes
// before each read: a FIFO that no writer has opened yet reads as ended,
// while poll waits for that first writer.
Result<std::string> read_pipe(const std::filesystem::path& path, int fd, std::uint64_t max_bytes,
                              std::uint64_t idle_ms) {
    std::string data;
    char buf[1 << 16];
    for (;;) {
        struct pollfd watch {fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::uint64_t>(idle_ms, INT32_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(os_error(errno));
        if (ready == 0) return fail(cat(path.string(), " gave no data for ", (idle_ms + 999) / 1000, " s"));
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return data;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(os_error(errno));
        }
        if (static_cast<std::uint64_t>(n) > max_bytes - data.size())
            return fail(too_large(path, cat("over ", max_bytes), max_bytes));
        data.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<Error> unreplaceable_file_error(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? std::nullopt
                                   : std::optional(Error(cat(path.string(), " is not a regular file (",
                                                             file_kind(st.st_mode), ")")));
    if (errno == ENOENT) return dangling_link_error(path);
    // What cannot even be looked at is left to the write, which reports it.
    return std::nullopt;
}

Result<std::filesystem::path> save_target(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (auto refused = unreplaceable_file_error(path)) return fail(std::move(*refused));
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return fail(os_error(ec.value()));
    return target;
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
    const std::filesystem::path inner = resolved_path(path);
    const std::filesystem::path outer = resolved_path(dir);
    auto at = inner.begin();
    for (const auto& part : outer) {
        // weakly_canonical keeps a trailing separator as an empty last part.
        if (part.empty()) break;
        if (at == inner.end() || *at != part) return false;
        ++at;
    }
    return at != inner.end();
}

std::expected<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path,
                                                          FileIdentity* identity, std::uint64_t max_bytes) {
    int raw_fd = -1;
    auto opened = open_stored_file(path, raw_fd);
    const Fd fd(raw_fd);
    if (!opened) return std::unexpected(std::move(opened).error());
    return read_regular(path, fd.get(), *opened, max_bytes, identity);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        this->~MappedFile();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

bool MappedFile::read_at(std::size_t offset, std::span<char> out) const {
    if (offset > size_ || out.size() > size_ - offset) return false;
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::expected<MappedFile, ReadFailure> map_file_checked(const std::filesystem::path& path,
                                                        FileIdentity* identity) {
    int raw_fd = -1;
    auto opened = open_stored_file(path, raw_fd);
    const Fd fd(raw_fd);
    if (!opened) return std::unexpected(std::move(opened).error());
    const struct stat& st = *opened;
    if (identity != nullptr) *identity = identity_of(st);
    MappedFile mapped;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) return mapped;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (at == MAP_FAILED) return std::unexpected(ReadFailure{os_error(errno), false});
    (void)::madvise(at, size, MADV_SEQUENTIAL);
    mapped.data_ = static_cast<const char*>(at);
    mapped.size_ = size;
    mapped.fd_ = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);  // for read_at; -1 (reads fail) when none is left
    return mapped;
}

Result<std::string> read_file_or_pipe(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::uint64_t idle_ms) {
    int raw_fd = -1;
    auto opened = open_stored_file(path, raw_fd, FileKinds::regular_or_pipe);
    const Fd fd(raw_fd);
    if (!opened) return fail(std::move(opened).error().error);
    if (S_ISFIFO(opened->st_mode)) return read_pipe(path, fd.get(), max_bytes, idle_ms);
    auto text = read_regular(path, fd.get(), *opened, max_bytes, nullptr);
    if (!text) return fail(std::move(text).error().error);
    return std::move(*text);
}

}  // namespace vove::platform
