#!/usr/bin/env bash
# Compiles every source file under src/ with clang's thread-safety analysis
# as errors (-fsyntax-only: nothing is built), so a read or write of state
# marked VOVE_GUARDED_BY without its lock, a call that needs a lock the
# caller does not hold, a call under a lock of a function that takes it
# (VOVE_EXCLUDES), or two locks taken against their declared order inside
# one function fails (platform/mutex.h; the order is written in
# p2p/node/node_state.h). Nestings across calls are beyond it, and so are
# constructors and destructors, which clang does not analyse at all (an
# inversion or an unguarded read there passes): tools/tsan reports those
# as lock-order inversions and races when a run takes them.
#
# The marks come only from platform/mutex.h, so a file that does not include
# it, directly or through the project's headers, has nothing to check: it is
# left out. The includes are followed as the compiler would find them, every
# conditional taken, so no file that could see the marks is left out.
#
#   tools/check_thread_safety.sh BUILD_DIR [JOBS]
#
# BUILD_DIR: a configured build (its compile_commands.json gives each
# file's defines and include directories). JOBS: files at once (default:
# the number of cores). The compiler is $CLANG, else clang++-19.
# scripts/test (so the CI) runs it after the test suite, tools/tsan before
# its programs.
set -euo pipefail
build="$1"
jobs="${2:-$(nproc)}"
clang="${CLANG:-clang++-19}"
source="$(cd "$(dirname "$0")/.." && pwd)"
command -v "$clang" >/dev/null || { echo "check_thread_safety: $clang not found (apt-get install clang-19)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "check_thread_safety: no $build/compile_commands.json" >&2; exit 1; }

# One line per file that sees the marks: the file, then its -D, -I and
# -std arguments. How many files do not goes to $unmarked.
list="$(mktemp)"
unmarked="$(mktemp)"
trap 'rm -f "$list" "$unmarked"' EXIT
python3 - "$build/compile_commands.json" "$source/src/" "$(cd "$build" && pwd)/" "$unmarked" >"$list" <<'EOF'
import json, os, re, shlex, sys
entries, src, build, unmarked = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3], sys.argv[4]
marks = os.path.join(src, "platform/mutex.h")
if not os.path.isfile(marks):
    sys.exit(f"check_thread_safety: no {marks}, the header of the marks")
include = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
includes = {}
def project_includes(path, dirs):
    # Found as the compiler would find them; a system header includes no
    # project header, so the search ends there.
    if path not in includes:
        with open(path, errors="replace") as f:
            includes[path] = include.findall(f.read())
    for name in includes[path]:
        for d in [os.path.dirname(path)] + dirs:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                if p.startswith((src, build)):
                    yield p
                break
def sees_marks(path, dirs):
    seen, todo = {path}, [path]
    while todo:
        for p in project_includes(todo.pop(), dirs):
            if p == marks:
                return True
            if p not in seen:
                seen.add(p)
                todo.append(p)
    return False
seen, left_out = set(), 0
for e in entries:
    f = e["file"]
    if not f.startswith(src) or f in seen:
        continue
    seen.add(f)
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    keep = [a for a in args if a.startswith(("-D", "-I", "-std="))]
    if sees_marks(f, [a[2:] for a in keep if a.startswith("-I")]):
        print(shlex.join([f] + keep))
    else:
        left_out += 1
with open(unmarked, "w") as f:
    print(left_out, file=f)
EOF
files=$(wc -l <"$list")
[ "$files" -gt 0 ] || { echo "check_thread_safety: no file of src/ in $build/compile_commands.json sees the marks" >&2; exit 1; }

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
echo "check_thread_safety: $files files of src/ pass the analysis ($(cat "$unmarked") more do not include platform/mutex.h)"
