# Sourced by the checks' self-tests: $tools (this folder), $tree (a scratch
# directory, removed at exit) and expect_all.
tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

expect_all() {  # output, wanted lines...
    local out="$1"; shift
    for want in "$@"; do
        grep -qF "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
    done
}
