#!/usr/bin/env bash
# The link check must pass archives that use only their own row's layers and
# the outside libraries, and name a call into a layer the row does not list
# even when that layer comes with one it does list (the transitive closure a
# linker would accept) and when no header says so (a forward declaration).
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
