#!/usr/bin/env bash
# A backup restored by hand beside a miner: while `mine 40` runs on a chain
# of 350 blocks, a chain.json of 300 is copied beside chain.json and renamed
# over it every 5-20 ms (as `cp` and `mv` do, ignoring the data-directory
# lock), until `mine` has printed 38 blocks, so that its last block is left
# alone. Each round then checks: a run that exits 0 printed 40 `mined`
# lines; every chain.json a save put in place while it ran (each kept by a
# hard link as the loop finds it) and the one left pass `validate`; the one
# left has the last printed hash as its tip.
#
#   tools/hand_restore_soak.sh <build-dir> [rounds=20] [work-dir]
#
# Prints one line a round and a summary; exit status 0 when every round held.
set -u
build=$(cd "${1:?usage: hand_restore_soak.sh <build-dir> [rounds] [work-dir]}" && pwd)
rounds=${2:-20}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/vove-restore.XXXXXX")}
src=$(cd "$(dirname "$0")/.." && pwd)
vove="$build/vove"
export ZAV_ALLOW_PLAINTEXT_WALLET=1
mkdir -p "$work"

# config <data-dir> <file>: the shipped regtest configuration on that directory.
config() { sed -e "s|^data_dir = .*|data_dir = \"$1\"|" "$src/config/regtest.toml" >"$2"; }

# validate_file <chain.json>: validate run on a data directory of its own.
check="$work/check"
mkdir -p "$check/data"
config "$check/data" "$check/config.toml"
validate_file() {
    cp "$1" "$check/data/chain.json"
    "$vove" --config "$check/config.toml" validate >/dev/null 2>"$check/err" || {
        echo "  $1: $(tail -1 "$check/err")"
        return 1
    }
}

# The backup and the chain each round starts from.
base="$work/base"
config "$base" "$work/base.toml"
"$vove" --config "$work/base.toml" mine 300 >/dev/null 2>&1 || { echo "hand restore: first blocks failed"; exit 1; }
cp "$base/chain.json" "$work/backup.json"
"$vove" --config "$work/base.toml" mine 50 >/dev/null 2>&1 || { echo "hand restore: first blocks failed"; exit 1; }

failed=0
exited0=0
files=0
for round in $(seq 1 "$rounds"); do
    dir="$work/round-$round"
    data="$dir/data"
    mkdir -p "$dir/seen" "$data"
    config "$data" "$dir/config.toml"
    cp "$base/chain.json" "$base/wallet.json" "$data/"
    # The restores in a loop of their own, which starts the miner once it
    # is ready: a shell's cp and mv cost a process start each, far slower
    # than 5-20 ms on a loaded machine.
    read -r rc restores at_last < <(python3 - "$vove" "$dir" "$work/backup.json" <<'PY'
import os, random, shutil, subprocess, sys, time
vove, dir, backup = sys.argv[1:]
chain = os.path.join(dir, "data", "chain.json")
out_path = os.path.join(dir, "mine.out")

def mined():
    with open(out_path) as f:
        return sum(1 for line in f if line.startswith("mined "))

with open(out_path, "w") as out, open(os.path.join(dir, "mine.err"), "w") as err:
    miner = subprocess.Popen([vove, "--config", os.path.join(dir, "config.toml"), "mine", "40"],
                             stdout=out, stderr=err)
restores = at_last = 0
restored = set()
while miner.poll() is None and mined() < 38:
    # Every file a save put in place is kept for the checks below.
    try:
        inode = os.stat(chain).st_ino
        if inode not in restored:
            os.link(chain, os.path.join(dir, "seen", f"{inode}.json"))
    except OSError:
        pass
    shutil.copyfile(backup, chain + ".tmp")
    restored.add(os.stat(chain + ".tmp").st_ino)
    os.rename(chain + ".tmp", chain)
    restores += 1
    at_last = mined()
    time.sleep(random.uniform(0.005, 0.020))
print(miner.wait(), restores, at_last)
PY
    )
    mined=$(grep -c '^mined ' "$dir/mine.out")
    verdict=ok
    if [ "$rc" -eq 0 ]; then
        exited0=$((exited0 + 1))
        [ "$mined" -eq 40 ] || verdict="exit 0 with $mined mined lines"
    fi
    for file in "$dir"/seen/*.json "$data/chain.json"; do
        [ -e "$file" ] || continue
        files=$((files + 1))
        validate_file "$file" || verdict="a chain.json that does not validate"
    done
    last=$(grep '^mined ' "$dir/mine.out" | tail -1 | sed -e 's/.* hash=\([0-9a-f]*\).*/\1/')
    tip=$("$vove" --config "$dir/config.toml" info 2>/dev/null | sed -n 's/.*"bestblockhash": "\([0-9a-f]*\)".*/\1/p')
    if [ "$rc" -eq 0 ] && [ "$last" != "$tip" ]; then verdict="tip $tip is not the last mined $last"; fi
    echo "round $round: exit $rc, $mined mined, $restores restores (the last after $at_last mined)," \
        "$(ls "$dir/seen" | wc -l) files seen: $verdict"
    [ "$verdict" = ok ] || failed=$((failed + 1))
done
echo "hand restore: $failed of $rounds rounds failed, $exited0 exited 0, $files files validated ($work)"
[ "$failed" -eq 0 ]
