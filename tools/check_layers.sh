#!/usr/bin/env bash
# Fails on an include that breaks the layers of ARCHITECTURE.md: a folder of
# src/ including a folder its row does not list, a row listing a folder it
# never includes or one that is not a row above it, a folder without a row,
# or a system interface included outside src/platform. An include in angle
# brackets that names a folder of src/ counts as a quoted one. A subfolder
# with a row of its own ("p2p/node:") is a layer of its own, both as includer
# and included. One grep reads every include and one awk judges them all.
set -euo pipefail
export LC_ALL=C
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

{
    sed -n '/<!-- layers begin -->/,/<!-- layers end -->/p' ARCHITECTURE.md |
        grep -E '^[a-z0-9_]+(/[a-z0-9_]+)?:' | sed 's/^/row /'
    for dir in src/*/; do echo "folder ${dir%/}"; done
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' src | sed 's/^/include /' || true
} | awk '
function layer_of(path,    parts, n) {
    # path: a file under src/ without the "src/" prefix
    n = split(path, parts, "/")
    if (n > 2 && ((parts[1] "/" parts[2]) in row)) return parts[1] "/" parts[2]
    return parts[1]
}
$1 == "row" {
    name = $2; sub(/:$/, "", name)
    row[name] = 1
    order[name] = ++rows
    for (i = 3; i <= NF; i++) lists[name, $i] = 1
    next
}
$1 == "folder" {
    folder = substr($2, 5)
    project[folder] = 1
    if (!(folder in row)) { print $2 ": no row in ARCHITECTURE.md'"'"'s layer table"; status = 1 }
    next
}
$1 == "include" {
    line = substr($0, 9)
    # file:lineno:text
    file = line; sub(/:.*/, "", file)
    rest = substr(line, length(file) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    text = substr(rest, length(lineno) + 2)
    path = substr(file, 5)
    folder = path; sub(/\/.*/, "", folder)
    if (!(folder in row)) next
    if (text ~ /^[^"]*</) {
        if (folder != "platform" &&
            text ~ /<(unistd\.h|fcntl\.h|poll\.h|dirent\.h|netdb\.h|pthread\.h|signal\.h|sys\/|netinet\/|arpa\/)/) {
            print line ": system interface outside src/platform"; status = 1
        }
        # The include path holds src/, so <wallet/coins.h> names the project
        # header as surely as "wallet/coins.h" does: judged the same.
        target = text; sub(/^[^<]*</, "", target); sub(/>.*/, "", target)
        top = target; sub(/\/.*/, "", top)
        if (target == top || !(top in project)) next
    } else {
        target = text; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    }
    if (target !~ /\//) next
    from = layer_of(path)
    to = layer_of(target)
    if (from == to) next
    used[from, to] = 1
    if (!((from, to) in lists)) { print file ":" lineno ": " from " must not include " to; status = 1 }
    next
}
END {
    for (key in lists) {
        split(key, pair, SUBSEP)
        if (!(pair[2] in row) || order[pair[2]] >= order[pair[1]]) {
            print "ARCHITECTURE.md: row " pair[1] " lists " pair[2] ", which is no row above it"; status = 1
        } else if (!((pair[1], pair[2]) in used)) {
            print "ARCHITECTURE.md: row " pair[1] " lists " pair[2] ", which it never includes"; status = 1
        }
    }
    exit status
}'
