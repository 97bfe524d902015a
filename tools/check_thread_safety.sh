#!/usr/bin/env bash
# Compiles every source file under src/ with clang's thread-safety analysis
# as errors (-fsyntax-only: nothing is built), so a read or write of state
# marked VOVE_GUARDED_BY without its lock, a call that needs a lock the
# caller does not hold, or two locks taken against their declared order
# inside one function fails (platform/mutex.h; the order is written in
# p2p/node/node_state.h). Nestings across calls are beyond it: tools/tsan
# reports those as lock-order inversions.
#
#   tools/check_thread_safety.sh BUILD_DIR [JOBS]
#
# BUILD_DIR: a configured build (its compile_commands.json gives each
# file's defines and include directories). JOBS: files at once (default:
# the number of cores). The compiler is $CLANG, else clang++-19.
set -euo pipefail
build="$1"
jobs="${2:-$(nproc)}"
clang="${CLANG:-clang++-19}"
source="$(cd "$(dirname "$0")/.." && pwd)"
command -v "$clang" >/dev/null || { echo "check_thread_safety: $clang not found (apt-get install clang-19)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "check_thread_safety: no $build/compile_commands.json" >&2; exit 1; }

# One line per file: the file, then its -D, -I and -std arguments.
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
python3 - "$build/compile_commands.json" "$source/src/" >"$list" <<'EOF'
import json, shlex, sys
entries, src = json.load(open(sys.argv[1])), sys.argv[2]
seen = set()
for e in entries:
    f = e["file"]
    if not f.startswith(src) or f in seen:
        continue
    seen.add(f)
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    keep = [a for a in args if a.startswith(("-D", "-I", "-std="))]
    print(shlex.join([f] + keep))
EOF
files=$(wc -l <"$list")
[ "$files" -gt 0 ] || { echo "check_thread_safety: no file of src/ in $build/compile_commands.json" >&2; exit 1; }

check_one() {
    eval "set -- $1"
    local file=$1
    shift
    "$clang" "$@" -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror -Wno-deprecated-declarations "$file" 2>&1 || echo "FAILED $file"
}
export -f check_one
export clang
out="$(tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -I{} bash -c 'check_one "$1"' _ {})"
if grep -q '^FAILED ' <<<"$out"; then
    printf '%s\n' "$out"
    echo "check_thread_safety: $(grep -c '^FAILED ' <<<"$out") of $files files fail the analysis"
    exit 1
fi
echo "check_thread_safety: $files files of src/ pass the analysis"
