#!/usr/bin/env bash
# The seam check must pass a build whose fault-test programs alone define the
# seam's calls and a tree whose fault-test files alone include its header,
# each test there arming a failure; and name a program that links the seam,
# a file that includes it without the name, a fault-test file without the
# include, a fault-test file's test that arms nothing, and a build with no
# fault-test program at all.
set -euo pipefail
source "$(dirname "$0")/check_self_test.sh"
cxx="${CXX:-c++}"

program() {  # name, source
    printf '%s\n' "$2" | "$cxx" -x c++ - -o "$tree/build/$1"
}

mkdir -p "$tree/build" "$tree/source/tests/x" "$tree/source/tests/support"
program x_tests 'int main() {}'
program x_fault_tests 'extern "C" int fsync(int) { return 0; }
int main() {}'
touch "$tree/source/tests/support/system_faults.h"
printf '#include "x_fixture.h"\n' > "$tree/source/tests/x/plain_test.cpp"
# Armed in a nested scope of the body; the next test's brace on a line of
# its own.
cat > "$tree/source/tests/x/disk_faults_test.cpp" <<'TEST'
#include "support/system_faults.h"
TEST(Disk, FullDevice) {
    for (int i = 0; i < 2; ++i) {
        const testing::FileCallFails full(testing::FileCall::write, ENOSPC, dir);
    }
}
TEST_F(Disk, NoThread)
{
    const testing::NoThreadToBeHad none;
}
TEST
"$tools/check_seam.sh" "$tree/build" "$tree/source" > /dev/null ||
    { echo "a sound build was refused"; "$tools/check_seam.sh" "$tree/build" "$tree/source"; exit 1; }

program x_tests 'extern "C" int rename(const char*, const char*) { return 0; }
int main() {}'
printf '#include <support/system_faults.h>\n' > "$tree/source/tests/x/plain_test.cpp"
printf 'TEST(Named, Only) {}\n' > "$tree/source/tests/x/named_faults_test.cpp"
# The seam's names in a comment, a string or another test do not arm one.
cat >> "$tree/source/tests/x/disk_faults_test.cpp" <<'TEST'
TEST(Disk, Unarmed) {
    // not a FileCallFails
    const char* text = "NoThreadToBeHad }";
    EXPECT_TRUE(text);
}
TEST(Disk, Last) { const testing::ThreadStartsRefused refused; }
TEST
if out="$("$tools/check_seam.sh" "$tree/build" "$tree/source")"; then echo "a broken build passed"; exit 1; fi
expect_all "$out" \
    "$tree/build/x_tests defines rename: it links the system-call seam" \
    "tests/x/plain_test.cpp includes support/system_faults.h: only a tests/<folder>/*_faults_test.cpp may" \
    "tests/x/named_faults_test.cpp is named as a fault test but does not include support/system_faults.h" \
    "tests/x/disk_faults_test.cpp:11: Disk.Unarmed arms none of the seam's failures"
[[ "$(wc -l <<<"$out")" -eq 4 ]] || { echo "more than the four faults were refused:"; echo "$out"; exit 1; }

rm "$tree/build/x_fault_tests"
if out="$("$tools/check_seam.sh" "$tree/build")"; then echo "a build without the seam passed"; exit 1; fi
expect_all "$out" "no fault-test program in $tree/build defines the seam's calls"
