// The peak resident size of one run of a program:
//
//   peak_rss <program> <args>...
//
// Runs the program with its standard output sent to /dev/null, waits for
// it, and prints its peak resident set in KiB. Exit status 1 when it could
// not be started or did not exit with 0.
//
// A benchmark runs the program through this small process because the
// high-water mark of a process survives exec: a child forked straight from
// a large benchmark (one that built chains in memory) would report the
// benchmark's pages as its own peak.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_rss <program> <args>...\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(127);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    pid_t waited = -1;
    do {
        waited = ::wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
