#include "platform/output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

namespace {

// A write to a pipe whose reader is gone raises SIGPIPE: this thread holds
// it blocked for the write, and takes back the one the write raised, so a
// process that did not ignore it is not ended by a status line.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
    }
    ~SigpipeHeld() {
        if (!held_) return;
        if (raised_ && !was_pending_) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;
    void raised() { raised_ = true; }

private:
    sigset_t pipe_{}, before_{};
    bool was_pending_ = false, held_ = false, raised_ = false;
};

// write(2) or send(2) of `bytes` to `fd` that does not wait: the bytes
// written, 0 for none.
std::size_t write_without_waiting(int fd, std::string_view bytes, bool socket) {
    SigpipeHeld held;
    for (;;) {
        const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EPIPE) held.raised();
        if (errno != EINTR) return 0;
    }
}

}  // namespace

namespace {

// What it can of `bytes` to the standard stream `fd` (1 or 2) now.
std::size_t write_standard_stream_now(int fd, std::string_view bytes) {
    if (bytes.empty()) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISSOCK(st.st_mode)) return write_without_waiting(fd, bytes, true);
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return write_without_waiting(fd, bytes, false);
    // A pipe or a terminal: opened again, so that non-blocking mode is this
    // descriptor's alone; the process's stream (shared with a shell, or with
    // the other standard stream) keeps waiting as it did.
    const std::string path = fd == STDERR_FILENO ? "/proc/self/fd/2" : "/proc/self/fd/1";
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        const std::size_t written = write_without_waiting(own, bytes, false);
        ::close(own);
        return written;
    }
    // No reader left (ENXIO): nothing can be written.
    if (errno == ENXIO) return 0;
    // No /proc: a pipe that has room takes a write of PIPE_BUF bytes or
    // fewer whole, without waiting.
    pollfd ready{fd, POLLOUT, 0};
    if (bytes.size() > PIPE_BUF || ::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return 0;
    return write_without_waiting(fd, bytes, false);
}

}  // namespace

std::size_t write_stdout_now(std::string_view bytes) { return write_standard_stream_now(STDOUT_FILENO, bytes); }

std::size_t write_stderr_now(std::string_view bytes) { return write_standard_stream_now(STDERR_FILENO, bytes); }

bool NonBlockingStdout::write_line(std::string_view line) {
    if (!rest_.empty()) {
        rest_.erase(0, write_stdout_now(rest_));
        if (!rest_.empty()) return false;
    }
    std::string whole(line);
    whole += '\n';
    const std::size_t written = write_stdout_now(whole);
    if (written == 0) return false;
    rest_ = whole.substr(written);
    return true;
}

}  // namespace vove::platform
