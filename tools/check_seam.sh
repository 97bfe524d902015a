#!/usr/bin/env bash
# Fails when a program of the build other than a fault-test program
# (<folder>_fault_tests) defines pthread_create, write, rename or fsync: the
# system-call seam of tests/support/system_faults.h reached it, and stands in
# front of the C library there (and of a sanitizer's or libFuzzer's own
# interceptors, which then fail at start). Fails too when no fault-test
# program defines them, since the check would then tell nothing apart.
#
#   tools/check_seam.sh BUILD_DIR
set -euo pipefail
export LC_ALL=C
build="$1"
status=0
seams=0
programs=0
while IFS= read -r -d '' program; do
    [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    defined="$(nm --defined-only "$program" 2>/dev/null |
        awk '$2 == "T" && ($3 == "pthread_create" || $3 == "write" || $3 == "rename" || $3 == "fsync") { print $3 }' |
        sort -u | paste -sd' ')"
    case "$(basename "$program")" in
        *_fault_tests) [ -n "$defined" ] && seams=$((seams + 1)) ;;
        *)
            programs=$((programs + 1))
            if [ -n "$defined" ]; then
                echo "$program defines $defined: it links the system-call seam"
                status=1
            fi
            ;;
    esac
done < <(find "$build" -maxdepth 2 -type f -perm -u+x -print0)
if [ "$seams" -eq 0 ]; then echo "no fault-test program in $build defines the seam's calls"; status=1; fi
if [ "$status" -eq 0 ]; then echo "$programs programs free of the seam, $seams fault-test programs with it"; fi
exit "$status"
