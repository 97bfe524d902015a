#!/usr/bin/env bash
# Fails when a layer's archive uses a symbol of a layer its row of
# ARCHITECTURE.md's table does not list. For every row's libvove_<row>.a,
# each undefined symbol (nm -u) must be defined in that archive, in the
# archive of a row the row lists itself (not one those rows list in turn),
# or in no vove archive at all (the C and C++ runtimes, secp256k1, OpenSSL,
# GMP and the other libraries the build links). This sees what the include
# check cannot: a call through a forward declaration, with no include. A
# symbol several archives define (an inline function, a template) is fine
# when one of them is listed.
#
# usage: check_links.sh ARCHIVE_DIR [SOURCE_ROOT]
set -euo pipefail
export LC_ALL=C
archives="$(cd "${1:?usage: check_links.sh ARCHIVE_DIR [SOURCE_ROOT]}" && pwd)"
root="${2:-$(cd "$(dirname "$0")/.." && pwd)}"

rows="$(sed -n '/<!-- layers begin -->/,/<!-- layers end -->/p' "$root/ARCHITECTURE.md" |
    grep -E '^[a-z0-9_]+(/[a-z0-9_]+)?:' || true)"
[[ -n "$rows" ]] || { echo "$root/ARCHITECTURE.md: no layer table"; exit 1; }

status=0
present=()
{
    while read -r name lists; do
        row="${name%:}"
        archive="libvove_${row//\//_}.a"
        echo "row $row $archive $lists"
        if [[ -f "$archives/$archive" ]]; then
            present+=("$archives/$archive")
        elif find "$root/src/$row" -maxdepth 1 -name '*.cpp' ! -path '*/src/main/main.cpp' | grep -q .; then
            # A row of headers alone has no archive; one with sources must.
            echo "missing $row $archives/$archive"
        fi
    done <<<"$rows"
    # One nm over every archive: ARCHIVE:MEMBER:[ADDRESS] TYPE SYMBOL
    if ((${#present[@]})); then nm -A -g "${present[@]}" | sed 's/^/symbol /'; fi
} | awk '
$1 == "row" { row_of[$3] = $2; for (i = 4; i <= NF; i++) lists[$2, $i] = 1; next }
$1 == "missing" { print $3 ": not built (the archive of row " $2 ")"; status = 1; next }
$1 == "symbol" {
    split($2, where, ":")
    archive = where[1]; sub(/.*\//, "", archive)
    row = row_of[archive]; member = where[2]; symbol = $NF
    if (where[3] == "") {  # no address: undefined in this member
        uses[++n] = row SUBSEP member SUBSEP symbol
        next
    }
    if (!((symbol, row) in defined_in)) { defined_in[symbol, row] = 1; definers[symbol] = definers[symbol] " " row }
    next
}
END {
    for (i = 1; i <= n; i++) {
        split(uses[i], use, SUBSEP)
        row = use[1]; member = use[2]; symbol = use[3]
        if (!(symbol in definers) || (symbol, row) in defined_in) continue
        count = split(substr(definers[symbol], 2), rows_of, " ")
        allowed = 0
        for (j = 1; j <= count; j++) if ((row, rows_of[j]) in lists) allowed = 1
        if (allowed) continue
        key = row SUBSEP symbol
        if (key in said) continue
        said[key] = 1
        print row ": " member " uses " symbol ", defined in" definers[symbol] ", which row " row " does not list"
        status = 1
    }
    exit status
}' | { if command -v c++filt > /dev/null; then c++filt; else cat; fi; } || status=$?
exit "$status"
