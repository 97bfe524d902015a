#include "platform/output.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "platform/files.h"

namespace vove::platform {
namespace {

int g_first_error = 0;

void remember(int errnum) {
    if (g_first_error == 0) g_first_error = errnum != 0 ? errnum : EIO;
}

// Unbuffered itself: every character goes straight into stdio's buffer.
class RecordingStdoutBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        errno = 0;
        if (std::fputc(traits_type::to_char_type(ch), stdout) == EOF) {
            remember(errno);
            return traits_type::eof();
        }
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        errno = 0;
        const std::size_t written = std::fwrite(s, 1, static_cast<std::size_t>(n), stdout);
        if (written != static_cast<std::size_t>(n)) remember(errno);
        return static_cast<std::streamsize>(written);
    }
    int sync() override {
        errno = 0;
        if (std::fflush(stdout) != 0) {
            remember(errno);
            return -1;
        }
        return 0;
    }
};

}  // namespace

void track_stdout_failures() {
    static RecordingStdoutBuf buffer;
    std::cout.rdbuf(&buffer);
}

Status flush_stdout_checked() {
    std::cout.flush();
    errno = 0;
    if (std::fflush(stdout) != 0) remember(errno);
    if (g_first_error == 0 && (std::ferror(stdout) || std::cout.fail())) remember(EIO);
    if (g_first_error == 0) return {};
    return fail(os_error(g_first_error));
}

}  // namespace vove::platform
