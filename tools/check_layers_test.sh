#!/usr/bin/env bash
# The layer check must pass a tree that keeps its table and name each include
# that breaks it; a check that passes everything would guard nothing.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_layers.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/low" "$tree/src/high" "$tree/src/p2p/node"
cat > "$tree/ARCHITECTURE.md" <<'TABLE'
<!-- layers begin -->
low:
p2p: low
low/commands: p2p
high: low p2p
p2p/node: low p2p high
<!-- layers end -->
TABLE
printf '#include "low/a.h"\n#include "p2p/b.h"\n#include <vector>\n' > "$tree/src/high/c.cpp"
printf '#include "low/a.h"\n' > "$tree/src/p2p/b.h"
printf '#include "p2p/b.h"\n' > "$tree/src/low/commands.cpp"
printf '#include "p2p/b.h"\n' > "$tree/src/low/name_commands.h"
printf '#include "high/c.h"\n#include "p2p/b.h"\n#include "p2p/node/e.h"\n' > "$tree/src/p2p/node/d.cpp"
"$check" "$tree" > /dev/null || { echo "a sound tree was refused"; "$check" "$tree"; exit 1; }

printf '  #include "high/c.h"\n#include <sys/socket.h>\n' > "$tree/src/low/a.h"
printf '#include "p2p/b.h"\n' > "$tree/src/low/rules.cpp"
printf '#include "high/c.h"\n' >> "$tree/src/low/commands.cpp"
printf '#include "p2p/node/e.h"\n' > "$tree/src/high/f.cpp"
printf '#include "p2p/node/e.h"\n' >> "$tree/src/p2p/b.h"
mkdir -p "$tree/src/stray"
if out="$("$check" "$tree")"; then echo "a broken tree passed"; exit 1; fi
for want in "src/low/a.h:1: low must not include high" \
            "src/low/a.h:2:#include <sys/socket.h>: system interface outside src/platform" \
            "src/low/rules.cpp:1: low must not include p2p" \
            "src/low/commands.cpp:2: low/commands must not include high" \
            "src/high/f.cpp:1: high must not include p2p/node" \
            "src/p2p/b.h:2: p2p must not include p2p/node" \
            "src/stray: no row in ARCHITECTURE.md's layer table"; do
    grep -qF "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
done
