#!/usr/bin/env bash
# Fails on an include that breaks the layers of ARCHITECTURE.md: a folder of
# src/ including a folder its row does not list, a row listing a folder it
# never includes or one that is not a row above it, a folder without a row,
# or, outside src/platform, a header in angle brackets that is neither a C++
# standard header, one of the library headers listed below, nor a project
# header: the system's interfaces are the platform's alone, and an allow-list
# refuses the ones nobody thought to name. An include in angle brackets that
# names a folder of src/ counts as a quoted one. A quoted include names its
# header by its path from src/ ("ledger/pow.h"): one written from its own
# folder ("pow.h") or with "./" or "../" is refused, since the layer and
# cycle checks, which read the folder from the path, could not see it. A
# subfolder with a row of its own ("p2p/node:") is a layer of its own, both
# as includer and included.
#
# Threads and locks are the platform's too: outside src/platform the
# standard thread headers (<mutex>, <thread> and their kin) are refused, and
# so is a use of their names (std::mutex, std::thread, std::call_once...)
# in code, which a header of the project could bring in unseen. A mutex
# outside src/platform is a platform::Mutex, which clang's thread-safety
# analysis follows; a plain one it would not see. Names in // comments do
# not count. A name is seen however its "std" is written on one line: with
# a leading "::", with white space around "::" ("std :: mutex"). Two
# spellings would hide every name from the check, so outside src/platform
# they are refused themselves: `using namespace std;` (or `::std`; a
# namespace inside std, such as `using namespace std::chrono_literals;`, is
# fine) and a namespace alias of std (`namespace s = std;`, `= ::std`).
#
# Still open, found by review alone: a name split over two lines or by a
# comment ("std::" at a line's end, "std::/**/mutex"), a macro that stands
# for std or for the name, and an inline namespace written out
# ("std::_V2::condition_variable_any").
#
# One grep reads every include, one every line that names a thread type or
# brings std in whole, and one awk judges them all.
set -euo pipefail
export LC_ALL=C
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
# The names of the standard thread headers refused outside src/platform.
thread_names="mutex|recursive_mutex|timed_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex"
thread_names+="|lock_guard|unique_lock|scoped_lock|shared_lock|condition_variable|condition_variable_any"
thread_names+="|thread|jthread|this_thread|once_flag|call_once|async|promise|packaged_task|future|shared_future"
thread_names+="|counting_semaphore|binary_semaphore|latch|barrier|stop_token|stop_source|stop_callback"
# "std" as a name is written: white space around each "::", one before it
# or not. The boundary before it is tested in the awk, where a leading
# "::" must count as part of the name and an identifier ending in "std"
# ("my_std::thread") must not.
std_='(::[[:space:]]*)?std[[:space:]]*::[[:space:]]*'
# std itself, brought in whole or under another name, at the end of a
# statement or of the line.
whole_std='(::[[:space:]]*)?std[[:space:]]*(;|$)'
using_std="(^|[^A-Za-z0-9_])using[[:space:]]+namespace[[:space:]]+$whole_std"
alias_std="(^|[^A-Za-z0-9_])namespace[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*=[[:space:]]*$whole_std"

{
    sed -n '/<!-- layers begin -->/,/<!-- layers end -->/p' ARCHITECTURE.md |
        grep -E '^[a-z0-9_]+(/[a-z0-9_]+)?:' | sed 's/^/row /'
    for dir in src/*/; do echo "folder ${dir%/}"; done
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' src | sed 's/^/include /' || true
    grep -rnE "std[[:space:]]*::[[:space:]]*($thread_names)\b|namespace.*std" src | sed 's/^/name /' || true
} | awk -v thread_names="$thread_names" -v std_="$std_" -v using_std="$using_std" -v alias_std="$alias_std" '
BEGIN {
    # The C++ standard headers (the C ones in their C++ form only) but
    # <csignal>, whose handlers are the platform'"'"'s, and the thread headers.
    split("algorithm any array atomic bit bitset cassert cctype cerrno cfenv cfloat charconv " \
          "chrono cinttypes climits clocale cmath codecvt compare complex concepts coroutine " \
          "csetjmp cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype " \
          "deque exception execution expected filesystem flat_map flat_set format forward_list " \
          "fstream functional generator initializer_list iomanip ios iosfwd iostream istream " \
          "iterator limits list locale map mdspan memory memory_resource new numbers numeric " \
          "optional ostream print queue random ranges ratio regex scoped_allocator set " \
          "source_location span spanstream sstream stack stacktrace stdexcept stdfloat " \
          "streambuf string string_view syncstream system_error tuple type_traits typeindex " \
          "typeinfo unordered_map unordered_set utility valarray variant vector version", names, " ")
    for (i in names) allowed[names[i]] = 1
    split("barrier condition_variable future latch mutex semaphore shared_mutex stop_token thread", names, " ")
    for (i in names) threaded[names[i]] = 1
    through = "threads and locks only through src/platform (platform/mutex.h, platform/threads.h, platform/once.h)"
    # The libraries vove builds against, header by header (a new one is
    # added here on purpose), and the compiler'"'"'s CPU intrinsics.
    split("gmpxx.h secp256k1.h simdjson.h nlohmann/json.hpp nlohmann/json_fwd.hpp " \
          "openssl/ripemd.h openssl/sha.h rapidjson/error/error.h rapidjson/reader.h " \
          "toml++/toml.h cpuid.h emmintrin.h immintrin.h", names, " ")
    for (i in names) allowed[names[i]] = 1
}
function layer_of(path,    parts, n) {
    # path: a file under src/ without the "src/" prefix
    n = split(path, parts, "/")
    if (n > 2 && ((parts[1] "/" parts[2]) in row)) return parts[1] "/" parts[2]
    return parts[1]
}
# A grep line after its tag, "file:lineno:text": sets line, file, lineno,
# text, path (the file under src/) and folder.
function split_grep_line(tag) {
    line = substr($0, length(tag) + 2)
    file = line; sub(/:.*/, "", file)
    rest = substr(line, length(file) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    text = substr(rest, length(lineno) + 2)
    path = substr(file, 5)
    folder = path; sub(/\/.*/, "", folder)
}
$1 == "row" {
    name = $2; sub(/:$/, "", name)
    row[name] = 1
    order[name] = ++rows
    for (i = 3; i <= NF; i++) lists[name, $i] = 1
    next
}
$1 == "folder" {
    folder = substr($2, 5)
    project[folder] = 1
    if (!(folder in row)) { print $2 ": no row in ARCHITECTURE.md'"'"'s layer table"; status = 1 }
    next
}
$1 == "include" {
    split_grep_line("include")
    if (!(folder in row)) next
    if (text ~ /^[^"]*</) {
        # The include path holds src/, so <wallet/coins.h> names the project
        # header as surely as "wallet/coins.h" does: judged the same.
        target = text; sub(/^[^<]*</, "", target); sub(/>.*/, "", target)
        top = target; sub(/\/.*/, "", top)
        if (target == top || !(top in project)) {
            if (folder != "platform" && (target in threaded))
                { print line ": <" target "> is a thread header: " through; status = 1 }
            else if (folder != "platform" && !(target in allowed))
                { print line ": <" target "> is neither a C++ standard header nor a library header of the allow-list: system interfaces only in src/platform"; status = 1 }
            next
        }
    } else {
        target = text; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
        top = target; sub(/\/.*/, "", top)
        if (target == top || !(top in project) || target ~ /(^|\/)\.\.?\//) {
            print line ": \"" target "\" does not name its header by its path from src/ (\"folder/file.h\")"; status = 1
            next
        }
    }
    from = layer_of(path)
    to = layer_of(target)
    if (from == to) next
    used[from, to] = 1
    if (!((from, to) in lists)) { print file ":" lineno ": " from " must not include " to; status = 1 }
    next
}
$1 == "name" {
    split_grep_line("name")
    if (folder == "platform") next
    sub(/\/\/.*/, "", text)
    sub(/[[:space:]]+$/, "", text)
    if (match(text, "(^|[^A-Za-z0-9_])" std_ "(" thread_names ")([^A-Za-z0-9_]|$)")) {
        # The name as written, without the boundary on either side.
        name = substr(text, RSTART, RLENGTH)
        match(name, std_ "(" thread_names ")")
        name = substr(name, RSTART, RLENGTH)
        print file ":" lineno ": " name " is a standard thread type or call: " through; status = 1
    } else if (match(text, using_std)) {
        print file ":" lineno ": using namespace std would hide the standard thread names from this check: " through; status = 1
    } else if (match(text, alias_std)) {
        print file ":" lineno ": a namespace alias of std would hide the standard thread names from this check: " through; status = 1
    }
    next
}
END {
    for (key in lists) {
        split(key, pair, SUBSEP)
        if (!(pair[2] in row) || order[pair[2]] >= order[pair[1]]) {
            print "ARCHITECTURE.md: row " pair[1] " lists " pair[2] ", which is no row above it"; status = 1
        } else if (!((pair[1], pair[2]) in used)) {
            print "ARCHITECTURE.md: row " pair[1] " lists " pair[2] ", which it never includes"; status = 1
        }
    }
    exit status
}'
