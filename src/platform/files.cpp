#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

namespace vove::platform {

std::string os_error_text(int errnum) {
    return cat(std::strerror(errnum), " (os error ", errnum, ")");
}

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

std::expected<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return std::unexpected(ReadFailure{os_error(e), e == ENOENT});
    }
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadFailure{os_error(EISDIR), false});
    }
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return std::unexpected(ReadFailure{os_error(e), false});
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto r = read_file_checked(path);
    if (!r) return fail(std::move(r.error().error));
    return std::move(*r);
}

}  // namespace vove::platform
