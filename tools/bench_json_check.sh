#!/usr/bin/env bash
# Whether the benchmark binary's JSON output parses, as the usual comparison
# tools read it: one run of vove_bench with JSON on stdout and the same
# report in a --benchmark_out file, both read by python's json module with
# NaN and Infinity refused. Whatever a benchmark or a process it starts
# prints must land elsewhere (stderr, a file), or the parse fails here.
#
#   tools/bench_json_check.sh <build-dir> [benchmark filter]
#
# The filter defaults to every benchmark (a long run). Exit status 0 when
# both texts parse and no benchmark reported an error; stderr is kept in
# the temporary directory named on failure.
set -euo pipefail
build="$(cd "${1:?usage: bench_json_check.sh <build-dir> [filter]}" && pwd)"
filter="${2:-.}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vove-bench-json.XXXXXX")"
status=0
"$build/vove_bench" --benchmark_filter="$filter" --benchmark_format=json \
    --benchmark_out="$work/out.json" --benchmark_out_format=json >"$work/stdout.json" 2>"$work/stderr.txt" || status=$?
python3 - "$work/stdout.json" "$work/out.json" <<'PY' || status=1
import json, sys

def refuse(constant):
    raise ValueError(f"non-finite number {constant}")

failed = False
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            runs = json.load(f, parse_constant=refuse)["benchmarks"]
    except Exception as e:  # any reason it does not parse
        print(f"{path}: does not parse: {e}", file=sys.stderr)
        failed = True
        continue
    errors = [r["name"] for r in runs if r.get("error_occurred")]
    print(f"{path}: {len(runs)} benchmarks, {len(errors)} with errors {errors}")
    failed |= not runs or bool(errors)
sys.exit(1 if failed else 0)
PY
if [ "$status" -ne 0 ]; then
    echo "kept for inspection: $work" >&2
    exit 1
fi
rm -rf "$work"
