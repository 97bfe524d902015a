#!/usr/bin/env bash
# The layer check and the include-cycle check (folders and files) must pass
# a tree that keeps its table and name each include that breaks it, quoted or
# in angle brackets; a check that passes everything would guard nothing.
set -euo pipefail
source "$(dirname "$0")/check_self_test.sh"

mkdir -p "$tree/src/low/commands" "$tree/src/high" "$tree/src/p2p/node" "$tree/src/platform"
cat > "$tree/ARCHITECTURE.md" <<'TABLE'
<!-- layers begin -->
platform:
low:
p2p: low
low/commands: low p2p
high: low p2p
p2p/node: low p2p high
<!-- layers end -->
TABLE
printf '#include "low/a.h"\n#include "p2p/b.h"\n#include <vector>\n#include <openssl/sha.h>\n' > "$tree/src/high/c.cpp"
printf '#include <low/a.h>\n' > "$tree/src/high/angle.cpp"
# Outside src/platform: the C++ standard headers and the library headers the
# check lists, nothing more.
printf '#include <%s>\n' cstdint filesystem expected atomic toml++/toml.h nlohmann/json.hpp secp256k1.h \
    > "$tree/src/low/allowed.cpp"
# A thread type named in a comment, or as part of a longer name, is none.
printf 'std::atomic<int> ready;  // not a std::mutex\nint my_std::threads, std::thread_count;\n' \
    > "$tree/src/low/named.cpp"
# A namespace inside std, brought in or aliased, is no thread name; nor is
# an alias of another library's namespace.
printf '%s\n' 'using namespace std::chrono_literals;' 'using namespace ::std::chrono_literals;' \
    'namespace chr = std::chrono;' 'namespace od = simdjson::ondemand;' 'namespace stdx {}' >> "$tree/src/low/named.cpp"
printf '#include "low/a.h"\n' > "$tree/src/p2p/b.h"
printf '#include "p2p/b.h"\n#include "low/a.h"\n' > "$tree/src/low/commands/g.cpp"
printf '#include "high/c.h"\n#include "p2p/b.h"\n#include "p2p/node/e.h"\n#include "low/a.h"\n' > "$tree/src/p2p/node/d.cpp"
# The system interfaces refused elsewhere are the platform's own.
system_headers=(sys/socket.h sched.h ifaddrs.h net/if.h termios.h semaphore.h dlfcn.h linux/fs.h spawn.h
    pwd.h syslog.h csignal openssl/rand.h stdio.h)
printf '#include <%s>\n' "${system_headers[@]}" > "$tree/src/platform/net.cpp"
# The threads and locks are the platform's too.
thread_headers=(mutex shared_mutex condition_variable thread future semaphore latch barrier stop_token)
printf '#include <%s>\n' "${thread_headers[@]}" > "$tree/src/platform/mutex.h"
printf 'std::mutex m;\nstd::condition_variable c;\nstd::once_flag o;\n' > "$tree/src/platform/mutex.cpp"
printf 'using namespace std;\nnamespace s = ::std;\n::std :: thread t;\n' >> "$tree/src/platform/mutex.cpp"
# A file with its own header is one unit: x.cpp including x.h is no cycle.
printf '#include "low/x.h"\n#include "low/y.h"\n' > "$tree/src/low/x.cpp"
printf '#include "low/y.h"\n' > "$tree/src/low/y.cpp"
"$tools/check_layers.sh" "$tree" > /dev/null || { echo "a sound tree was refused"; "$tools/check_layers.sh" "$tree"; exit 1; }
"$tools/check_include_cycles.sh" "$tree" > /dev/null ||
    { echo "an acyclic tree was refused"; "$tools/check_include_cycles.sh" "$tree"; exit 1; }

printf '  #include "high/c.h"\n#include <sys/socket.h>\n' > "$tree/src/low/a.h"
printf '#include "p2p/b.h"\n' > "$tree/src/low/rules.cpp"
printf '#include "high/c.h"\n' >> "$tree/src/low/commands/g.cpp"
printf '#include "p2p/node/e.h"\n' > "$tree/src/high/f.cpp"
printf '#include "p2p/node/e.h"\n' >> "$tree/src/p2p/b.h"
printf '#include "low/x.h"\n' >> "$tree/src/low/y.cpp"
# src/ is on the include path: an angle include naming one of its folders is
# judged as a quoted one.
printf '#include <vector>\n#include <p2p/b.h>\n' > "$tree/src/low/angle.cpp"
# Each system interface, a header of a library the list does not name, and
# the C forms of C++ headers, one a line.
printf '#include <%s>\n' "${system_headers[@]}" > "$tree/src/low/system.cpp"
# A header named from its own folder, or through "./" or "../", hides its
# folder from the layer and cycle checks.
printf '#include "y.h"\n#include "../p2p/b.h"\n#include "./y.h"\n' > "$tree/src/low/relative.cpp"
# Outside src/platform each thread header, and each thread type or call
# named with no include of its own (a project header could bring it in).
printf '#include <%s>\n' "${thread_headers[@]}" > "$tree/src/low/threads.cpp"
thread_names=(std::mutex std::recursive_mutex std::shared_mutex std::lock_guard std::unique_lock std::condition_variable
    std::thread std::jthread std::once_flag std::call_once std::async std::promise std::counting_semaphore)
printf '  %s x;\n' "${thread_names[@]}" > "$tree/src/low/locks.cpp"
# The same names with "std" spelled otherwise on one line: a leading "::",
# white space around "::".
spelled_names=('::std::mutex' 'std :: mutex' 'std ::mutex' 'std:: mutex' ':: std :: thread' '::std::call_once')
printf 'auto y = %s;\n' "${spelled_names[@]}" > "$tree/src/low/spelled.cpp"
# std brought in whole, or under another name, would let "mutex m;" or
# "s::thread t(...)" through unseen: refused themselves.
whole_std=('using namespace std;' 'using namespace ::std;' '  using  namespace  std ;  // all of it'
    'namespace s = std;' 'namespace s2 = :: std ;' '{ using namespace std; mutex m; }')
printf '%s\n' "${whole_std[@]}" > "$tree/src/low/whole.cpp"
mkdir -p "$tree/src/stray"
if out="$("$tools/check_layers.sh" "$tree")"; then echo "a broken tree passed"; exit 1; fi
refused=()
for i in "${!system_headers[@]}"; do
    refused+=("src/low/system.cpp:$((i + 1)):#include <${system_headers[i]}>: <${system_headers[i]}> is neither")
done
for i in "${!thread_headers[@]}"; do
    refused+=("src/low/threads.cpp:$((i + 1)):#include <${thread_headers[i]}>: <${thread_headers[i]}> is a thread header")
done
for i in "${!thread_names[@]}"; do
    refused+=("src/low/locks.cpp:$((i + 1)): ${thread_names[i]} is a standard thread type or call")
done
for i in "${!spelled_names[@]}"; do
    refused+=("src/low/spelled.cpp:$((i + 1)): ${spelled_names[i]} is a standard thread type or call")
done
for i in 1 2 3 6; do refused+=("src/low/whole.cpp:$i: using namespace std would hide the standard thread names"); done
for i in 4 5; do refused+=("src/low/whole.cpp:$i: a namespace alias of std would hide the standard thread names"); done
expect_all "$out" "${refused[@]}" \
    'src/low/relative.cpp:1:#include "y.h": "y.h" does not name its header by its path from src/' \
    'src/low/relative.cpp:2:#include "../p2p/b.h": "../p2p/b.h" does not name its header by its path from src/' \
    'src/low/relative.cpp:3:#include "./y.h": "./y.h" does not name its header by its path from src/' \
    "src/low/a.h:1: low must not include high" \
    "src/low/a.h:2:#include <sys/socket.h>: <sys/socket.h> is neither" \
    "src/low/rules.cpp:1: low must not include p2p" \
    "src/low/commands/g.cpp:3: low/commands must not include high" \
    "src/high/f.cpp:1: high must not include p2p/node" \
    "src/p2p/b.h:2: p2p must not include p2p/node" \
    "src/low/angle.cpp:2: low must not include p2p" \
    "src/stray: no row in ARCHITECTURE.md's layer table"
if out="$("$tools/check_include_cycles.sh" "$tree")"; then echo "a cyclic tree passed"; exit 1; fi
expect_all "$out" "include cycle: p2p -> p2p/node -> p2p" \
    "src/p2p/b.h:2: p2p includes p2p/node" "src/p2p/node/d.cpp:2: p2p/node includes p2p" \
    "file include cycle: low/x -> low/y -> low/x" \
    "src/low/x.cpp:2: low/x includes low/y" "src/low/y.cpp:2: low/y includes low/x"

# A cycle closed by an angle include, between folders and between files.
rm -rf "$tree/src"
mkdir -p "$tree/src/one" "$tree/src/two"
printf '#include "two/y.h"\n' > "$tree/src/one/x.cpp"
printf '#include <string>\n#include <one/x.h>\n' > "$tree/src/two/y.cpp"
if out="$("$tools/check_include_cycles.sh" "$tree")"; then echo "a cycle through an angle include passed"; exit 1; fi
expect_all "$out" "include cycle: one -> two -> one" "src/two/y.cpp:2: two includes one" \
    "file include cycle: one/x -> two/y -> one/x"

# The table itself: a row listing a layer it never includes, or one that
# is no row above it, is refused.
rm -rf "$tree/src"
mkdir -p "$tree/src/low" "$tree/src/high"
cat > "$tree/ARCHITECTURE.md" <<'TABLE'
<!-- layers begin -->
low: high
high: low
<!-- layers end -->
TABLE
printf '#include "low/a.h"\n' > "$tree/src/high/c.cpp"
if out="$("$tools/check_layers.sh" "$tree")"; then echo "a table that runs up passed"; exit 1; fi
expect_all "$out" "ARCHITECTURE.md: row low lists high, which is no row above it"
cat > "$tree/ARCHITECTURE.md" <<'TABLE'
<!-- layers begin -->
low:
mid: low
high: low mid
<!-- layers end -->
TABLE
mkdir -p "$tree/src/mid"
printf '#include "low/a.h"\n' > "$tree/src/mid/m.cpp"
if out="$("$tools/check_layers.sh" "$tree")"; then echo "a table with an unused pair passed"; exit 1; fi
expect_all "$out" "ARCHITECTURE.md: row high lists mid, which it never includes"
