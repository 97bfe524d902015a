#!/usr/bin/env bash
# Fails when the includes of src/ form a cycle, at two grains, and names one
# include of each arrow of every cycle it found:
# - between folders, every subfolder counted as a folder of its own (p2p and
#   p2p/node are two): "include cycle: ...". Independent of the layer table:
#   the table may group folders, this graph never does.
# - between files, each .cpp and its .h counted as one unit (ledger/signature
#   is signature.cpp with signature.h), across all of src: "file include
#   cycle: ...". A unit whose code needs another's, and is needed by it, is
#   one unit in two files or two that should not know each other.
set -euo pipefail
export LC_ALL=C
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# An include in angle brackets that names a folder of src/ is the project's
# header all the same (src/ is on the include path): it counts as a quoted one.
folders="$(cd src && ls -d */ 2>/dev/null | tr -d / | paste -sd'|')"
includes="$({ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[a-z0-9_]+/|<('"${folders:-/}"')/)' src || true; } |
    sed -E 's/^([^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*)<([^>]*)>/\1"\2"/' | sort -t: -k1,1 -k2,2n)"
status=0
for grain in folder file; do
awk -v grain="$grain" '
# A folder: the path without its file name. A file: the path without .cpp or .h.
function node_of(path) {
    if (grain == "folder") sub(/\/[^\/]*$/, "", path)
    else sub(/\.(cpp|h)$/, "", path)
    return path
}
function visit(node,    i, next_node) {
    state[node] = 1
    stack[++depth] = node
    for (i = 1; i <= out_count[node]; i++) {
        next_node = out[node, i]
        if (state[next_node] == 1) { report(next_node); continue }
        if (state[next_node] == 0) visit(next_node)
    }
    depth--
    state[node] = 2
}
function report(start,    i, from, msg) {
    for (i = depth; stack[i] != start; i--) ;
    msg = (grain == "folder" ? "include cycle: " : "file include cycle: ") start
    for (; i <= depth; i++) {
        from = stack[i]
        msg = msg " -> " (i < depth ? stack[i + 1] : start)
    }
    print msg
    for (i = depth; stack[i] != start; i--) ;
    for (; i <= depth; i++) {
        from = stack[i]
        print "  " witness[from, (i < depth ? stack[i + 1] : start)]
    }
    status = 1
}
{
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    from = node_of(substr(file, 5))
    to = node_of(target)
    if (from == to) next
    nodes[from] = 1; nodes[to] = 1
    if (!((from, to) in witness)) {
        witness[from, to] = file ":" lineno ": " from " includes " to
        out[from, ++out_count[from]] = to
    }
}
END {
    n = 0
    for (node in nodes) sorted[++n] = node
    # a fixed order, so the same tree reports the same cycles
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
            t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
    for (i = 1; i <= n; i++) if (state[sorted[i]] == 0) visit(sorted[i])
    exit status
}' <<<"$includes" || status=1
done
exit "$status"
