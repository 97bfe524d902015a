#!/usr/bin/env bash
# Fails on an include that breaks the layers of ARCHITECTURE.md: a folder of
# src/ including a folder its row does not list, a folder without a row, or
# a system interface included outside src/platform. A subfolder with a row of
# its own ("p2p/node:") is a layer of its own, both as includer and included.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
table="$root/ARCHITECTURE.md"

declare -A allowed
while IFS= read -r line; do
    folder="${line%%:*}"
    allowed["$folder"]=" ${line#*:} "
done < <(sed -n '/<!-- layers begin -->/,/<!-- layers end -->/p' "$table" | grep -E '^[a-z0-9_]+(/[a-z0-9_]+)?:')

status=0
for dir in "$root"/src/*/; do
    folder="$(basename "$dir")"
    if [[ -z "${allowed[$folder]+set}" ]]; then
        echo "src/$folder: no row in ARCHITECTURE.md's layer table"
        status=1
        continue
    fi
    while IFS=: read -r file lineno text; do
        target="$(sed -E 's/.*#include "([a-z0-9_]+)\/.*/\1/' <<<"$text")"
        sub="$(sed -nE 's/.*#include "([a-z0-9_]+\/[a-z0-9_]+)\/.*/\1/p' <<<"$text")"
        [[ -n "$sub" && -n "${allowed[$sub]+set}" ]] && target="$sub"
        # A folder's command handlers (commands.*, *_commands.*, commands/)
        # may have a row of their own, above the layers the handlers use; so
        # may any subfolder with a row.
        layer="$folder"
        name="${file#"$dir"}"
        if [[ -n "${allowed[$folder/commands]+set}" ]] &&
           [[ "$name" == commands/* || "$name" =~ ^([a-z0-9_]+_)?commands\.[a-z]+$ ]]; then
            layer="$folder/commands"
        elif [[ "$name" == */* && -n "${allowed[$folder/${name%%/*}]+set}" ]]; then
            layer="$folder/${name%%/*}"
        fi
        [[ "$target" == "$layer" ]] && continue
        if [[ "${allowed[$layer]}" != *" $target "* ]]; then
            echo "${file#"$root"/}:$lineno: $layer must not include $target"
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z0-9_]+/' "$dir" || true)
    if [[ "$folder" != platform ]]; then
        while IFS= read -r hit; do
            echo "${hit#"$root"/}: system interface outside src/platform"
            status=1
        done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<(unistd\.h|fcntl\.h|poll\.h|dirent\.h|netdb\.h|pthread\.h|signal\.h|sys/|netinet/|arpa/)' "$dir" || true)
    fi
done
exit $status
