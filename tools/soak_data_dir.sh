#!/usr/bin/env bash
# Mixed concurrent commands on one data directory: loops of `mine 1`,
# `mine 2`, `send`, `send-multi` and `wallet-new` run side by side for a
# while, each command's exit status and stdout logged; afterwards soak_check
# confirms that every block, txid and key a command reported with status 0 is
# in the chain, its mempool or the wallet, and `validate` must pass.
#
#   tools/soak_data_dir.sh <build-dir> [seconds=300] [work-dir]
#
# Exit status 0 when nothing reported was lost. The work directory (a fresh
# temporary one by default) keeps the data directory and the logs.
set -u
build=$(cd "${1:?usage: soak_data_dir.sh <build-dir> [seconds] [work-dir]}" && pwd)
secs=${2:-300}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/vove-soak.XXXXXX")}
src=$(cd "$(dirname "$0")/.." && pwd)
vove="$build/vove"
mkdir -p "$work/logs"
config="$work/regtest.toml"
sed -e "s|^data_dir = .*|data_dir = \"$work/data\"|" \
    -e "s|^coinbase_maturity = .*|coinbase_maturity = 1|" "$src/config/regtest.toml" >"$config"
export ZAV_ALLOW_PLAINTEXT_WALLET=1

"$vove" --config "$config" wallet-new >/dev/null 2>&1 || { echo "soak: wallet-new failed" >&2; exit 1; }
"$vove" --config "$config" mine 3 >/dev/null || { echo "soak: first blocks failed" >&2; exit 1; }
addr=$("$vove" --config "$config" wallet-address)

now_ms() { echo $(($(date +%s%N) / 1000000)); }
end=$(($(now_ms) + secs * 1000))

# loop <name> <vove arguments...>: one log record per run, "### <name> <status>"
# followed by the command's stdout.
loop() {
    local name=$1
    shift
    while [ "$(now_ms)" -lt "$end" ]; do
        local out rc
        out=$(timeout 300 "$vove" --config "$config" "$@" 2>>"$work/logs/$name.err")
        rc=$?
        printf '### %s %s\n%s\n' "$name" "$rc" "$out" >>"$work/logs/$name.log"
    done
}

loop mine mine 1 &
loop mine2 mine 2 &
loop send send "$addr" 0.01 &
loop multi send-multi ZAV "$addr:0.01,$addr:0.02" &
loop key wallet-new &
wait

"$build/soak_check" "$config" "$work"/logs/*.log || exit 1
"$vove" --config "$config" validate >/dev/null || { echo "soak: validate failed" >&2; exit 1; }
echo "soak: nothing lost ($work)"
