#!/usr/bin/env bash
# The explorer against a static server under wrk, in one run. Builds a
# synthetic chain (gen_chain), serves it with `vove explorer-api`, and starts
# static_http serving the very response bytes the explorer gave for each
# target. For every view, wrk runs alternate between the two (one connection
# per request, "Connection: close" on both); the medians are printed:
# requests per second of each, the ratio, and both p99 latencies.
#
#   tools/explorer_load.sh <build-dir> [blocks] [seconds] [connections] [rounds]
#
# Defaults: 20000 blocks, 5 s per run, 8 connections, 3 rounds. Needs wrk,
# curl and python3 (for a free port). Everything runs on loopback in a
# temporary directory that is removed at the end.
set -euo pipefail
build="$(cd "$1" && pwd)"
blocks="${2:-20000}"
seconds="${3:-5}"
connections="${4:-8}"
rounds="${5:-3}"
threads=$(( connections < 4 ? connections : 4 ))
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
for tool in wrk curl python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

sed "s|^data_dir = .*|data_dir = \"$work/data\"|" "$source_dir/config/regtest.toml" >"$work/regtest.toml"
echo "generating a chain of $blocks blocks" >&2
"$build/gen_chain" "$work/regtest.toml" "$work/data" "$blocks"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
explorer="127.0.0.1:$port"
"$build/vove" --config "$work/regtest.toml" explorer-api "$explorer" >"$work/explorer.out" 2>"$work/explorer.err" &
pids+=($!)
for _ in $(seq 100); do
    grep -q "^Read-only mode" "$work/explorer.out" 2>/dev/null && break
    sleep 0.1
done
grep -q "^Read-only mode" "$work/explorer.out" || { echo "explorer did not start" >&2; cat "$work/explorer.err" >&2; exit 1; }

# A payment in the middle of the chain, and its payee (which holds one output
# of every block's payment).
middle=$(( blocks / 2 ))
block_json="$(curl -sf "http://$explorer/api/v1/block/$middle")"
txid="$(grep -o '"txid": "[0-9a-f]\{64\}"' <<<"$block_json" | tail -1 | cut -d'"' -f4)"
address="$(curl -sf "http://$explorer/api/v1/tx/$txid" | grep -o '"address": "[^"]*"' | head -1 | cut -d'"' -f4)"
targets=(
    "/api/v1/health"
    "/"
    "/api/v1/blocks"
    "/api/v1/block/$middle"
    "/api/v1/tx/$txid"
    "/api/v1/address/$address"
    "/api/v1/mempool"
    "/api/v1/search?q=$middle"
    "/api/v1/zns"
    "/api/v1/zns/alice.zav"
    "/api/v1/pools"
    "/api/v1/summary"
)

"$build/static_http" "$explorer" "${targets[@]}" >"$work/static.out" 2>"$work/static.err" &
pids+=($!)
for _ in $(seq 300); do
    grep -q "^listening on" "$work/static.out" 2>/dev/null && break
    sleep 0.1
done
static="$(sed -n 's/^listening on //p' "$work/static.out")"
[ -n "$static" ] || { echo "static_http did not start" >&2; cat "$work/static.err" >&2; exit 1; }

# "Requests/sec" and the 99th percentile in ms of one wrk run.
measure() {
    wrk --latency -H "Connection: close" -t "$threads" -c "$connections" -d "${seconds}s" "http://$1$2" |
        awk '/^Requests\/sec:/ { rps = $2 }
             $1 == "99%" { v = $2; unit = v; gsub(/[0-9.]/, "", unit); sub(/[a-z]+$/, "", v);
                           p99 = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v }
             END { printf "%s %.3f\n", rps, p99 }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "wrk: $threads threads, $connections connections, ${seconds}s a run, $rounds rounds alternated" >&2
printf "%-30s %12s %12s %7s %9s %9s\n" view explorer/s static/s ratio p99_ms static_p99
for target in "${targets[@]}"; do
    : >"$work/e" && : >"$work/s"
    for round in $(seq "$rounds"); do
        # Alternate which server goes first, so neither always runs warmer.
        if (( round % 2 )); then
            measure "$explorer" "$target" >>"$work/e"; measure "$static" "$target" >>"$work/s"
        else
            measure "$static" "$target" >>"$work/s"; measure "$explorer" "$target" >>"$work/e"
        fi
    done
    e_rps=$(cut -d' ' -f1 "$work/e" | median); s_rps=$(cut -d' ' -f1 "$work/s" | median)
    e_p99=$(cut -d' ' -f2 "$work/e" | median); s_p99=$(cut -d' ' -f2 "$work/s" | median)
    ratio=$(awk -v e="$e_rps" -v s="$s_rps" 'BEGIN { printf "%.2f", (s > 0 ? e / s : 0) }')
    name="$target"; (( ${#name} > 30 )) && name="${name:0:27}..."
    printf "%-30s %12.0f %12.0f %7s %9s %9s\n" "$name" "$e_rps" "$s_rps" "$ratio" "$e_p99" "$s_p99"
done
if [ -s "$work/explorer.err" ]; then
    echo "explorer stderr:" >&2
    head -20 "$work/explorer.err" >&2
fi
