#!/usr/bin/env bash
# Backups restored by hand, as `cp` and `mv` restore them (ignoring the
# data-directory lock), beside the programs that save chain.json. Modes:
#
#   mine     While `mine 40` runs on a chain of 350 blocks, a chain.json of
#            300 is copied beside chain.json and renamed over it every 5-20
#            ms, until `mine` has printed 38 blocks, so that its last block
#            is left alone. Checks: a run that exits 0 printed 40 `mined`
#            lines; every chain.json a save put in place while it ran (each
#            kept by a hard link as the loop finds it) and the one left pass
#            `validate`; the one left has the last printed hash as its tip.
#   sync-cp  While `sync` takes from a node a fork of 650 blocks past 300
#            shared ones (the local chain has 50 of its own past them), the
#            local chain as it was is written into chain.json in place (the
#            same file truncated and written, as `cp` does) every 5-20 ms
#            (every other round every 50-250 ms) until `sync` exits. Checks: every chain.json a save put in
#            place, and the one left, pass `validate`; a `sync` that exits
#            0 left the tip it reports in the file, or the hand's copy was
#            the last write (the file is the backup).
#   node-cp  While a peer mines 20 blocks on a chain of 300 and relays them
#            to a node, the chain of 300 is written into the node's
#            chain.json in place as in sync-cp; then the copies stop.
#            Checks: every chain.json the node put in place, and the one
#            left, pass `validate`, and the node's height reaches the
#            peer's within 60 s.
#
# In the `cp` modes the next copy rewrites the file a save put in place, so
# the loop copies each file's bytes aside the first time it sees it (its
# inode and change time).
#
#   tools/hand_restore_soak.sh [--mode mine|sync-cp|node-cp] <build-dir> [rounds=20] [work-dir]
#
# Prints one line a round and a summary; exit status 0 when every round held.
set -u
mode=mine
if [ "${1:-}" = --mode ]; then
    mode=${2:?usage: hand_restore_soak.sh [--mode mine|sync-cp|node-cp] <build-dir> [rounds] [work-dir]}
    shift 2
fi
case "$mode" in mine | sync-cp | node-cp) ;; *) echo "hand restore: unknown mode $mode" >&2; exit 2 ;; esac
build=$(cd "${1:?usage: hand_restore_soak.sh [--mode mine|sync-cp|node-cp] <build-dir> [rounds] [work-dir]}" && pwd)
rounds=${2:-20}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/vove-restore.XXXXXX")}
src=$(cd "$(dirname "$0")/.." && pwd)
vove="$build/vove"
export ZAV_ALLOW_PLAINTEXT_WALLET=1
mkdir -p "$work"

# config <data-dir> <file> [<bind port> <bootnode port>]: the shipped regtest
# configuration on that directory; with ports, p2p on, listening on the first
# and dialling the second on the loopback.
config() {
    sed -e "s|^data_dir = .*|data_dir = \"$1\"|" "$src/config/regtest.toml" >"$2"
    [ $# -ge 4 ] || return 0
    sed -i -e "/^\[p2p\]/,/^\[/{s|^enabled = .*|enabled = true|;s|^bind = .*|bind = \"127.0.0.1:$3\"|" \
        -e "s|^connect_interval_secs = .*|connect_interval_secs = 1|" \
        -e "s|^bootnodes = .*|bootnodes = [\"127.0.0.1:$4\"]|}" "$2"
}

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

# tip_of <config>: the best block hash `info` reads there.
tip_of() { "$vove" --config "$1" info 2>/dev/null | sed -n 's/.*"bestblockhash": "\([0-9a-f]*\)".*/\1/p'; }

# mine_into <data-dir> <blocks> [address]: blocks mined there with p2p off.
mine_into() {
    config "$1" "$1.toml"
    "$vove" --config "$1.toml" mine "$2" ${3:+"$3"} >/dev/null 2>&1 || { echo "hand restore: mining $2 blocks failed"; exit 1; }
}

# The chains every round starts from: 300 blocks, kept as a backup.
base="$work/base"
mine_into "$base" 300
cp "$base/chain.json" "$work/backup.json"
case "$mode" in
mine)
    mine_into "$base" 50
    ;;
sync-cp)
    # The local chain: 50 blocks of its own past the 300; the backup is
    # that chain. The node's: 650 others past the same 300, mined to
    # another address, so that no block of the two branches is the same.
    cp -r "$base" "$work/fork"
    mine_into "$base" 50
    cp "$base/chain.json" "$work/backup.json"
    mkdir -p "$work/other"
    config "$work/other" "$work/other.toml"
    "$vove" --config "$work/other.toml" wallet-new >/dev/null 2>&1
    other=$("$vove" --config "$work/other.toml" wallet-address 2>/dev/null)
    [ -n "$other" ] || { echo "hand restore: no second address"; exit 1; }
    mine_into "$work/fork" 650 "$other"
    ;;
esac

# free_port: a loopback port nobody listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The restores in a loop of their own, which starts the program under test
# once it is ready: a shell's cp and mv cost a process start each, far
# slower than 5-20 ms on a loaded machine. Prints the program's exit status,
# the number of restores and a mode's own figure.
restore_loop() {  # <mode> <round dir> <backup> <program args...>
    HAND_RESTORE_ROUND=$round python3 - "$@" <<'PY'
import os, random, re, shutil, subprocess, sys, time
mode, dir, backup = sys.argv[1:4]
args = sys.argv[4:]
chain = os.path.join(dir, "data", "chain.json")
seen = os.path.join(dir, "seen")
with open(backup, "rb") as f:
    backup_bytes = f.read()
# The files seen, and those the hand wrote, by inode and change time: the
# system hands a freed inode's number to the next file soon.
known = set()

def version(st):
    return (st.st_ino, st.st_ctime_ns)

def keep_new_file():
    """The file at chain.json, kept aside when it is new."""
    try:
        fd = os.open(chain, os.O_RDONLY)
    except OSError:
        return
    try:
        st = os.fstat(fd)
        if version(st) in known:
            return
        known.add(version(st))
        name = os.path.join(seen, f"{len(known):04d}-{st.st_ino}.json")
        if mode == "mine":
            os.link(chain, name)
            return
        # Its bytes now: the next copy rewrites this very file.
        with open(name, "wb") as out:
            while True:
                piece = os.read(fd, 1 << 20)
                if not piece:
                    break
                out.write(piece)
    except OSError:
        pass
    finally:
        os.close(fd)

def restore():
    if mode == "mine":
        shutil.copyfile(backup, chain + ".tmp")
        os.rename(chain + ".tmp", chain)
        try:
            known.add(version(os.stat(chain)))
        except OSError:
            pass
        return
    # As cp writes an existing target: truncated and written in place, in
    # pieces of 128 KiB.
    try:
        fd = os.open(chain, os.O_WRONLY | os.O_TRUNC)
    except OSError:
        return
    try:
        for at in range(0, len(backup_bytes), 128 << 10):
            os.write(fd, backup_bytes[at:at + (128 << 10)])
        known.add(version(os.fstat(fd)))
    finally:
        os.close(fd)

# Every 5-20 ms; in the `cp` modes every other round every 50-250 ms, so
# that some runs also get through.
slow = mode != "mine" and int(os.environ.get("HAND_RESTORE_ROUND", "1")) % 2 == 0
def pause():
    time.sleep(random.uniform(0.05, 0.25) if slow else random.uniform(0.005, 0.020))

out_path = os.path.join(dir, "run.out")
err_path = os.path.join(dir, "run.err")
restores = 0
figure = 0
if mode == "node-cp":
    # args: the node's config, the peer's, the program, the chain's height.
    node_config, peer_config, vove, height = args[0], args[1], args[2], int(args[3])
    children = []
    rc = -1
    try:
        with open(os.path.join(dir, "peer.out"), "w") as out, open(os.path.join(dir, "peer.err"), "w") as err:
            children.append(subprocess.Popen([vove, "--config", peer_config, "node"], stdout=out, stderr=err))
        with open(out_path, "w") as out, open(err_path, "w") as err:
            children.append(subprocess.Popen([vove, "--config", node_config, "node"], stdout=out, stderr=err))
        def heights():
            with open(out_path) as f:
                return [int(m.group(1)) for m in re.finditer(r"height=(\d+) ", f.read())]
        end = time.monotonic() + 20
        while not heights() and time.monotonic() < end:
            time.sleep(0.05)
        with open(os.path.join(dir, "mine.out"), "w") as out, open(os.path.join(dir, "mine.err"), "w") as err:
            miner = subprocess.Popen([vove, "--config", peer_config, "mine", "20"], stdout=out, stderr=err)
        while miner.poll() is None:
            keep_new_file()
            restore()
            restores += 1
            pause()
        rc = miner.wait()
        target = height + 20
        end = time.monotonic() + 60
        reached = False
        while time.monotonic() < end:
            keep_new_file()
            h = heights()
            if h and h[-1] >= target:
                reached = True
                break
            time.sleep(0.05)
        # Time for a save of that height to land before the node stops.
        end = time.monotonic() + 10
        while reached and time.monotonic() < end:
            keep_new_file()
            time.sleep(0.05)
        figure = heights()[-1] if heights() else -1
    finally:
        for child in children:
            child.terminate()
        for child in children:
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
    keep_new_file()
    print(rc, restores, figure)
    sys.exit(0)

with open(out_path, "w") as out, open(err_path, "w") as err:
    program = subprocess.Popen(args, stdout=out, stderr=err)

def mined():
    with open(out_path) as f:
        return sum(1 for line in f if line.startswith("mined "))

while program.poll() is None and (mode != "mine" or mined() < 38):
    keep_new_file()
    restore()
    restores += 1
    figure = mined() if mode == "mine" else figure
    pause()
rc = program.wait()
keep_new_file()
print(rc, restores, figure)
PY
}

failed=0
exited0=0
files=0
peer_port=
if [ "$mode" = sync-cp ]; then
    # One node serves the fork to every round.
    peer_port=$(free_port)
    config "$work/fork" "$work/fork-node.toml" "$peer_port" "$(free_port)"
    "$vove" --config "$work/fork-node.toml" node >"$work/fork-node.out" 2>"$work/fork-node.err" &
    peer_pid=$!
    trap 'kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null' EXIT
    for _ in $(seq 1 100); do grep -q 'height=' "$work/fork-node.out" 2>/dev/null && break; sleep 0.1; done
    fork_tip=$(sed -n 's/.*height=950 tip=\([0-9a-f]*\).*/\1/p' "$work/fork-node.out" | head -1)
    [ -n "$fork_tip" ] || { echo "hand restore: the fork's node did not start"; exit 1; }
fi
for round in $(seq 1 "$rounds"); do
    dir="$work/round-$round"
    data="$dir/data"
    mkdir -p "$dir/seen" "$data"
    case "$mode" in
    mine)
        config "$data" "$dir/config.toml"
        cp "$base/chain.json" "$base/wallet.json" "$data/"
        read -r rc restores at_last < <(restore_loop mine "$dir" "$work/backup.json" \
            "$vove" --config "$dir/config.toml" mine 40)
        ;;
    sync-cp)
        config "$data" "$dir/config.toml" "$(free_port)" "$peer_port"
        cp "$base/chain.json" "$data/"
        read -r rc restores at_last < <(restore_loop sync-cp "$dir" "$work/backup.json" \
            "$vove" --config "$dir/config.toml" sync)
        ;;
    node-cp)
        node_port=$(free_port)
        peer_port=$(free_port)
        mkdir -p "$dir/peer"
        config "$data" "$dir/config.toml" "$node_port" "$peer_port"
        config "$dir/peer" "$dir/peer.toml" "$peer_port" "$node_port"
        cp "$work/backup.json" "$data/chain.json"
        cp "$work/backup.json" "$base/wallet.json" "$dir/peer/"
        mv "$dir/peer/backup.json" "$dir/peer/chain.json"
        read -r rc restores at_last < <(restore_loop node-cp "$dir" "$work/backup.json" \
            "$dir/config.toml" "$dir/peer.toml" "$vove" 300)
        ;;
    esac
    verdict=ok
    for file in "$dir"/seen/*.json "$data/chain.json"; do
        [ -e "$file" ] || continue
        files=$((files + 1))
        validate_file "$file" || verdict="a chain.json that does not validate"
    done
    case "$mode" in
    mine)
        [ "$rc" -eq 0 ] && exited0=$((exited0 + 1))
        mined=$(grep -c '^mined ' "$dir/run.out")
        [ "$rc" -ne 0 ] || [ "$mined" -eq 40 ] || verdict="exit 0 with $mined mined lines"
        last=$(grep '^mined ' "$dir/run.out" | tail -1 | sed -e 's/.* hash=\([0-9a-f]*\).*/\1/')
        tip=$(tip_of "$dir/config.toml")
        if [ "$rc" -eq 0 ] && [ "$last" != "$tip" ]; then verdict="tip $tip is not the last mined $last"; fi
        what="$mined mined, $restores restores (the last after $at_last mined)"
        ;;
    sync-cp)
        what="$restores restores"
        if [ "$rc" -eq 0 ]; then
            exited0=$((exited0 + 1))
            reported=$(sed -n 's/.*"tip_hash": "\([0-9a-f]*\)".*/\1/p' "$dir/run.out")
            tip=$(tip_of "$dir/config.toml")
            if cmp -s "$data/chain.json" "$work/backup.json"; then
                what="$what, the hand's copy last"
            elif [ "$tip" != "$reported" ]; then
                verdict="sync reported $reported, the file holds $tip"
            else
                what="$what, sync's chain last$([ "$tip" = "$fork_tip" ] && echo ' (the fork)')"
            fi
        fi
        ;;
    node-cp)
        [ "$rc" -eq 0 ] && exited0=$((exited0 + 1))
        [ "$rc" -eq 0 ] || verdict="the peer's mine exited $rc"
        [ "$at_last" -ge 320 ] || verdict="the node reached height $at_last, the peer 320"
        what="$restores restores, the node at height $at_last"
        ;;
    esac
    echo "round $round: exit $rc, $what, $(ls "$dir/seen" | wc -l) files seen: $verdict"
    [ "$verdict" = ok ] || failed=$((failed + 1))
done
echo "hand restore ($mode): $failed of $rounds rounds failed, $exited0 exited 0, $files files validated ($work)"
[ "$failed" -eq 0 ]
