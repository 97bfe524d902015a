#!/usr/bin/env bash
# Fails when a program of the build other than a fault-test program
# (<folder>_fault_tests) defines pthread_create, write, rename or fsync: the
# system-call seam of tests/support/system_faults.h reached it, and stands in
# front of the C library there (and of a sanitizer's or libFuzzer's own
# interceptors, which then fail at start). Fails too when no fault-test
# program defines them, since the check would then tell nothing apart.
#
# With the source directory, fails too when a file other than a test file
# named *_faults_test.cpp (the files the build puts into the fault-test
# programs) includes the seam's header, or such a file does not: a test
# that joined a fault-test program by its name alone, or a fixture that
# carried the include into an ordinary program, would hide tests from the
# sanitizer builds, which leave the fault-test programs out. And fails on a
# test of such a file whose body names none of the seam's classes
# (ThreadStartsRefused, NoThreadToBeHad, FileCallFails, BeforeFileCall): a
# test that arms no failure and steps into no file call has no need of the
# seam, and in a fault-test program it would run under no sanitizer. A
# test arms the seam in its own body, not through a helper, so the check
# can see it.
#
#   tools/check_seam.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
export LC_ALL=C
build="$1"
source="${2:-}"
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
# Each test of a fault-test file (TEST, TEST_F, ...) whose body, comments
# and string literals left out, names none of the seam's classes.
unarmed() {  # file, its path from the source directory
    awk -v relative="$2" '
    BEGIN { status = 0 }
    {
        line = $0
        if (in_comment) { if (!sub(/^.*\*\//, "", line)) next; in_comment = 0 }
        gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
        gsub(/'"'"'([^'"'"'\\]|\\.)+'"'"'/, "0", line)
        gsub(/\/\*([^*]|\*[^\/])*\*\//, " ", line)
        sub(/\/\/.*/, "", line)
        if (sub(/\/\*.*/, "", line)) in_comment = 1
        if (!in_test && line ~ /^[[:space:]]*(TYPED_)?TEST(_F|_P)?[[:space:]]*\(/) {
            name = line; sub(/^[^(]*\([[:space:]]*/, "", name); sub(/\).*/, "", name)
            gsub(/[[:space:]]*,[[:space:]]*/, ".", name)
            in_test = 1; depth = 0; opened = 0; armed = 0; at = FNR
        }
        if (!in_test) next
        if (line ~ /(^|[^A-Za-z0-9_])(ThreadStartsRefused|NoThreadToBeHad|FileCallFails|BeforeFileCall)([^A-Za-z0-9_]|$)/) armed = 1
        n = length(line)
        for (i = 1; i <= n; i++) {
            c = substr(line, i, 1)
            if (c == "{") { depth++; opened = 1 }
            else if (c == "}") depth--
        }
        if (opened && depth <= 0) {
            if (!armed) {
                print relative ":" at ": " name " arms none of the seam'"'"'s failures: an ordinary test file holds it, where the sanitizer builds run it"
                status = 1
            }
            in_test = 0
        }
    }
    END { exit status }' "$1"
}

files=0
if [ -n "$source" ]; then
    include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?system_faults\.h[">]'
    while IFS= read -r -d '' file; do
        relative="${file#"$source"/}"
        case "$relative" in
            tests/support/system_faults.h | tests/support/system_faults.cpp) continue ;;
        esac
        if grep -Eq "$include" "$file"; then
            case "$relative" in
                tests/*_faults_test.cpp)
                    files=$((files + 1))
                    unarmed "$file" "$relative" || status=1 ;;
                *) echo "$relative includes support/system_faults.h: only a tests/<folder>/*_faults_test.cpp may"
                   status=1 ;;
            esac
        else
            case "$relative" in
                tests/*_faults_test.cpp)
                    echo "$relative is named as a fault test but does not include support/system_faults.h"
                    status=1 ;;
            esac
        fi
    done < <(find "$source/src" "$source/tests" "$source/bench" "$source/tools" "$source/fuzz" \
                 -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
fi
if [ "$seams" -eq 0 ]; then echo "no fault-test program in $build defines the seam's calls"; status=1; fi
if [ "$status" -eq 0 ]; then
    echo "$programs programs free of the seam, $seams fault-test programs with it"
    [ -n "$source" ] && echo "$files fault-test files, the only files that include it"
fi
exit "$status"
