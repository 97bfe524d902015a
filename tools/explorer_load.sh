#!/bin/sh
# Load on a running explorer with wrk (when installed): latency percentiles
# and requests per second of the main views, one connection per request.
#
#   tools/explorer_load.sh 127.0.0.1:18765 <txid> <address> [seconds] [connections]
set -eu
base="http://$1"
txid="$2"
address="$3"
seconds="${4:-10}"
connections="${5:-$(nproc)}"
command -v wrk >/dev/null 2>&1 || { echo "wrk is not installed" >&2; exit 1; }
for path in / /api/v1/summary /api/v1/block/10000 "/api/v1/tx/$txid" "/api/v1/address/$address"; do
    echo "== $path"
    wrk --latency -H "Connection: close" -t "$connections" -c "$connections" -d "${seconds}s" "$base$path"
done
