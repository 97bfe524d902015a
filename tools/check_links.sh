#!/usr/bin/env bash
# Fails when a layer's archive uses a symbol of a layer its row of
# ARCHITECTURE.md's table does not list. For every row's libvove_<row>.a,
# each undefined symbol (nm -u) must be defined in that archive, in the
# archive of a row the row lists itself (not one those rows list in turn),
# or in no vove archive at all (the C and C++ runtimes, secp256k1, OpenSSL,
# GMP and the other libraries the build links). This sees what the include
# check cannot: a call through a forward declaration, with no include. A
# symbol several archives define (an inline function, a template) is fine
# when one of them is listed.
#
# Three more refusals, each of a call the linker would accept:
#
# - The system is the platform's: outside libvove_platform.a no archive
#   calls the C library for files, sockets, polling, processes, signals,
#   clocks, the environment or randomness (system_calls below, with their
#   64-bit-offset and fortified forms: open64, __read_chk, __open_2).
#   Left out on purpose: the mutex, condition-variable and once calls that
#   platform/mutex.h and platform/once.h inline into their users
#   (pthread_mutex_lock and _unlock, pthread_cond_clockwait, pthread_once),
#   stdio on the standard streams (fwrite, fputs, fflush on stdout and
#   stderr), and abort. Unseen: the C++ library's own calls (std::filesystem,
#   std::chrono's clocks, the file streams), which reach the system inside
#   libstdc++ and leave only C++ names here; the include check and review
#   keep those to src/platform.
# - The test fixtures are not the program's: no archive uses a symbol that
#   tests/support's libvove_synthetic.a defines and no program archive does
#   (the writers that replace a data-directory file without reading it,
#   the synthetic chain builders).
# - Some functions of the program's libraries are not the program's to
#   call (kept_names below): the resets of process-wide memory, which only
#   tests and benchmarks call (their declarations are in
#   tests/support/process_memory.h), and chain.json's writer that takes no
#   lock, which only the ledger's own read-modify-write path calls. Each is
#   refused by name in any other archive.
#
# usage: check_links.sh ARCHIVE_DIR [SOURCE_ROOT]
set -euo pipefail
export LC_ALL=C
archives="$(cd "${1:?usage: check_links.sh ARCHIVE_DIR [SOURCE_ROOT]}" && pwd)"
root="${2:-$(cd "$(dirname "$0")/.." && pwd)}"

rows="$(sed -n '/<!-- layers begin -->/,/<!-- layers end -->/p' "$root/ARCHITECTURE.md" |
    grep -E '^[a-z0-9_]+(/[a-z0-9_]+)?:' || true)"
[[ -n "$rows" ]] || { echo "$root/ARCHITECTURE.md: no layer table"; exit 1; }

# The C library's system calls refused outside the platform (a regular
# expression's alternatives, each a whole name).
system_calls="open|openat|creat|read|readv|pread|preadv|write|writev|pwrite|pwritev|close|close_range"
system_calls+="|lseek|dup|dup2|dup3|fcntl|ioctl|flock|lockf|truncate|ftruncate|fallocate|posix_fallocate"
system_calls+="|rename|renameat|renameat2|unlink|unlinkat|link|linkat|symlink|symlinkat|readlink|readlinkat"
system_calls+="|mkdir|mkdirat|rmdir|mkstemp|mkostemp|mkdtemp|tmpfile|fsync|fdatasync|sync_file_range|syncfs"
system_calls+="|stat|fstat|lstat|fstatat|statx|xstat|fxstat|lxstat|fxstatat|access|faccessat|chmod|fchmod"
system_calls+="|chown|fchown|opendir|fdopendir|readdir|closedir|mmap|munmap|mremap|msync|madvise"
system_calls+="|fopen|fdopen|freopen|pipe|pipe2|mkfifo"
system_calls+="|socket|socketpair|connect|accept|accept4|bind|listen|shutdown|send|sendto|sendmsg|sendmmsg"
system_calls+="|sendfile|recv|recvfrom|recvmsg|recvmmsg|setsockopt|getsockopt|getsockname|getpeername"
system_calls+="|getaddrinfo|getnameinfo|gethostbyname|getifaddrs|if_nametoindex"
system_calls+="|poll|ppoll|select|pselect|epoll_create|epoll_create1|epoll_ctl|epoll_wait|epoll_pwait|eventfd"
system_calls+="|fork|vfork|execv|execve|execvp|execvpe|execl|execle|execlp|fexecve|posix_spawn|posix_spawnp"
system_calls+="|posix_spawn_[a-z_]+|posix_spawnattr_[a-z_]+|waitpid|wait|wait4|waitid|system|popen|pclose"
system_calls+="|pthread_create|pthread_detach|pthread_join|pthread_kill|clone|syscall|getpid|setsid|prctl"
system_calls+="|kill|killpg|signal|sigaction|sigprocmask|pthread_sigmask|sigwait|sigtimedwait|alarm|setitimer"
system_calls+="|clock_gettime|gettimeofday|time|clock|clock_nanosleep|nanosleep|sleep|usleep"
system_calls+="|getenv|secure_getenv|setenv|unsetenv|putenv|getrandom|getentropy"
# Functions of the program refused by name (namespace vove) in every
# program archive but the rows after the "=".
kept_names="forget_kept_chain forget_remembered_signatures forget_remembered_share_facts write_chain_json=ledger"
fixtures="libvove_synthetic.a"

status=0
present=()
{
    while read -r name lists; do
        row="${name%:}"
        archive="libvove_${row//\//_}.a"
        echo "row $row $archive $lists"
        if [[ -f "$archives/$archive" ]]; then
            present+=("$archives/$archive")
        elif find "$root/src/$row" -maxdepth 1 -name '*.cpp' ! -path '*/src/main/main.cpp' | grep -q .; then
            # A row of headers alone has no archive; one with sources must.
            echo "missing $row $archives/$archive"
        fi
    done <<<"$rows"
    if [[ -f "$archives/$fixtures" ]]; then
        # What the fixtures define: address and all (nm -u would say nothing
        # the program may not use).
        nm -A -g --defined-only "$archives/$fixtures" | sed 's/^/fixture /'
    else
        echo "missing-fixtures $archives/$fixtures"
    fi
    # One nm over every archive: ARCHIVE:MEMBER:[ADDRESS] TYPE SYMBOL
    if ((${#present[@]})); then nm -A -g "${present[@]}" | sed 's/^/symbol /'; fi
} | awk -v system_calls="$system_calls" -v kept_names="$kept_names" '
BEGIN {
    # The 64-bit-offset and the fortified forms too (open64, __open64_2,
    # __read_chk).
    system_call = "^(__)?(" system_calls ")(64)?(_2|_chk)?$"
    count = split(kept_names, names, " ")
    for (i = 1; i <= count; i++) {
        name = names[i]; rows = ""
        if (index(name, "=")) { rows = substr(name, index(name, "=") + 1); name = substr(name, 1, index(name, "=") - 1) }
        # The mangled name of a function of namespace vove begins so, whatever
        # its parameters.
        kept[++kept_count] = "_ZN4vove" length(name) name "E"
        kept_name[kept_count] = name
        kept_by[kept_count] = rows == "" ? "tests, benchmarks and tools" : "row " rows
        split(rows, allowed_rows, ",")
        for (j in allowed_rows) kept_in[kept_count, allowed_rows[j]] = 1
    }
}
$1 == "row" { row_of[$3] = $2; for (i = 4; i <= NF; i++) lists[$2, $i] = 1; next }
$1 == "missing" { print $3 ": not built (the archive of row " $2 ")"; status = 1; next }
$1 == "missing-fixtures" { print $2 ": not built (the test fixtures of tests/support)"; status = 1; next }
$1 == "fixture" { fixture[$NF] = 1; next }
$1 == "symbol" {
    split($2, where, ":")
    archive = where[1]; sub(/.*\//, "", archive)
    row = row_of[archive]; member = where[2]; symbol = $NF
    if (where[3] == "") {  # no address: undefined in this member
        uses[++n] = row SUBSEP member SUBSEP symbol
        next
    }
    if (!((symbol, row) in defined_in)) { defined_in[symbol, row] = 1; definers[symbol] = definers[symbol] " " row }
    next
}
function refuse(row, member, symbol, why,    key) {
    key = row SUBSEP symbol
    if (key in said) return
    said[key] = 1
    print row ": " member " uses " symbol ", " why
    status = 1
}
END {
    for (i = 1; i <= n; i++) {
        split(uses[i], use, SUBSEP)
        row = use[1]; member = use[2]; symbol = use[3]
        for (k = 1; k <= kept_count; k++)
            if (index(symbol, kept[k]) == 1 && !((k, row) in kept_in))
                refuse(row, member, symbol, "which only " kept_by[k] " may call (" kept_name[k] " is named in check_links.sh)")
        if (!(symbol in definers)) {
            if (symbol in fixture)
                refuse(row, member, symbol, "defined in tests/support (libvove_synthetic.a), which the program never links")
            else if (row != "platform" && symbol ~ system_call)
                refuse(row, member, symbol, "a call of the C library'"'"'s for files, sockets, processes, signals or clocks: the system only through src/platform")
            continue
        }
        if ((symbol, row) in defined_in) continue
        count = split(substr(definers[symbol], 2), rows_of, " ")
        allowed = 0
        for (j = 1; j <= count; j++) if ((row, rows_of[j]) in lists) allowed = 1
        if (allowed) continue
        refuse(row, member, symbol, "defined in" definers[symbol] ", which row " row " does not list")
    }
    exit status
}' | { if command -v c++filt > /dev/null; then c++filt; else cat; fi; } || status=$?
exit "$status"
