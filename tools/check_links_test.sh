#!/usr/bin/env bash
# The link check must pass archives that use only their own row's layers and
# the outside libraries, and name a call into a layer the row does not list
# even when that layer comes with one it does list (the transitive closure a
# linker would accept) and when no header says so (a forward declaration);
# and name, outside the platform's archive, a system call, a use of the test
# fixtures, and a function refused by name.
set -euo pipefail
source "$(dirname "$0")/check_self_test.sh"
cxx="${CXX:-c++}"

archive() {  # row, then the source of each member as name=text
    local row="$1"; shift
    mkdir -p "$tree/obj/$row" "$tree/src/$row"
    local objects=()
    for member in "$@"; do
        printf '%s\n' "${member#*=}" > "$tree/src/$row/${member%%=*}"
        "$cxx" -std=c++20 -O1 -c "$tree/src/$row/${member%%=*}" -o "$tree/obj/$row/${member%%=*}.o"
        objects+=("$tree/obj/$row/${member%%=*}.o")
    done
    rm -f "$tree/lib/libvove_${row//\//_}.a"
    mkdir -p "$tree/lib"
    ar rcs "$tree/lib/libvove_${row//\//_}.a" "${objects[@]}"
}

cat > "$tree/ARCHITECTURE.md" <<'TABLE'
<!-- layers begin -->
low:
mid: low
high: mid
<!-- layers end -->
TABLE
# strlen and the string's code come from the outside libraries.
archive low "a.cpp=int low_fn(int x) { return x + 1; }" \
    "b.cpp=#include <cstring>
int low_len(const char* s) { return static_cast<int>(std::strlen(s)); }"
archive mid "m.cpp=int low_fn(int); int mid_fn(int x) { return low_fn(x) * 3; }"
archive high "h.cpp=#include <string>
int mid_fn(int);
std::string high_fn(int x) { return std::to_string(mid_fn(x)); }"
# The fixtures use the program freely.
archive synthetic "s.cpp=int low_fn(int); int fixture_fn(int x) { return low_fn(x) - 1; }"
"$tools/check_links.sh" "$tree/lib" "$tree" > /dev/null ||
    { echo "sound archives were refused"; "$tools/check_links.sh" "$tree/lib" "$tree"; exit 1; }

# high calls low through a forward declaration: it links (mid brings low
# along), but high's row does not list low.
archive high "h.cpp=#include <string>
int mid_fn(int); int low_fn(int);
std::string high_fn(int x) { return std::to_string(mid_fn(x) + low_fn(x)); }"
if out="$("$tools/check_links.sh" "$tree/lib" "$tree")"; then echo "a call into an unlisted layer passed"; exit 1; fi
expect_all "$out" "high: h.cpp.o uses low_fn(int), defined in low, which row high does not list"
[[ "$(wc -l <<<"$out")" -eq 1 ]] || { echo "more than the one use was refused:"; echo "$out"; exit 1; }

# A row with sources whose archive was not built is refused, not skipped.
rm "$tree/lib/libvove_mid.a"
if out="$("$tools/check_links.sh" "$tree/lib" "$tree")"; then echo "a missing archive passed"; exit 1; fi
expect_all "$out" "$tree/lib/libvove_mid.a: not built (the archive of row mid)"

rm "$tree/lib/libvove_synthetic.a"
archive mid "m.cpp=int low_fn(int); int mid_fn(int x) { return low_fn(x) * 3; }"
if out="$("$tools/check_links.sh" "$tree/lib" "$tree")"; then echo "missing fixtures passed"; exit 1; fi
expect_all "$out" "$tree/lib/libvove_synthetic.a: not built (the test fixtures of tests/support)"

# The system, the fixtures and the functions named in the check.
rm -rf "$tree/lib" "$tree/src" "$tree/obj"
cat > "$tree/ARCHITECTURE.md" <<'TABLE'
<!-- layers begin -->
platform:
ledger: platform
low: platform ledger
<!-- layers end -->
TABLE
system_call='extern "C" long write(int, const void*, unsigned long);'
# The platform calls the system; the ledger calls its own unlocked writer;
# every archive may write to the standard streams, lock a mutex and abort.
archive platform "p.cpp=$system_call
#include <fcntl.h>
long platform_write(const char* p) { int fd = open(p, O_WRONLY); return write(fd, p, 1); }"
archive ledger "w.cpp=namespace vove { int write_chain_json(int x) { return x; } void forget_kept_chain() {} }" \
    "l.cpp=#include <cstdio>
#include <cstdlib>
#include <pthread.h>

pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
namespace vove { int write_chain_json(int); }
int ledger_save(int x) {
    pthread_mutex_lock(&m); std::fputs(\"saved\", stdout); pthread_mutex_unlock(&m);
    if (x < 0) std::abort();
    return vove::write_chain_json(x);
}"
archive synthetic "s.cpp=namespace vove { int write_chain_json(int); void forget_kept_chain(); }
int save_fixture(int x) { vove::forget_kept_chain(); return vove::write_chain_json(x); }"
archive low "a.cpp=int low_fn(int x) { return x + 1; }"
"$tools/check_links.sh" "$tree/lib" "$tree" > /dev/null ||
    { echo "sound archives were refused"; "$tools/check_links.sh" "$tree/lib" "$tree"; exit 1; }
# A system call planted outside the platform, through a declaration of its
# own; a fixture writer; the ledger's unlocked writer and a reset.
archive low "a.cpp=$system_call
int low_fn(int x) { return static_cast<int>(write(1, &x, sizeof x)); }" \
    "b.cpp=int save_fixture(int);
namespace vove { int write_chain_json(int); void forget_kept_chain(); }
int low_save(int x) { vove::forget_kept_chain(); return save_fixture(x) + vove::write_chain_json(x); }"
if out="$("$tools/check_links.sh" "$tree/lib" "$tree")"; then echo "a system call, a fixture or a named function passed"; exit 1; fi
expect_all "$out" \
    "low: a.cpp.o uses write, a call of the C library's for files, sockets, processes, signals or clocks" \
    "low: b.cpp.o uses save_fixture(int), defined in tests/support (libvove_synthetic.a), which the program never links" \
    "low: b.cpp.o uses vove::forget_kept_chain(), which only tests, benchmarks and tools may call" \
    "low: b.cpp.o uses vove::write_chain_json(int), which only row ledger may call"
[[ "$(wc -l <<<"$out")" -eq 4 ]] || { echo "more than the four uses were refused:"; echo "$out"; exit 1; }
