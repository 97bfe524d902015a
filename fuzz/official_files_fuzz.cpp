// The official tip and tail files as downloaded: read_official_tip_snapshot
// and read_official_tail_snapshot on arbitrary text, then the writer's round
// trip of what reads.

#include "json_support.h"
#include "sync/official_files.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto tip = read_official_tip_snapshot(input);
    auto tail = read_official_tail_snapshot(input);
    if (!tip) check(!tip.error().display().empty(), "empty tip error message");
    if (!tail) check(!tail.error().display().empty(), "empty tail error message");
    if (tip) {
        accepted();
        check_is_json(input);
        auto again = read_official_tip_snapshot(to_json(*tip, JsonStyle::pretty));
        check(again && *again == *tip, "tip round trip changes the record");
    }
    if (tail) {
        accepted();
        check_is_json(input);
        auto again = read_official_tail_snapshot(to_json(*tail, JsonStyle::compact));
        check(again && *again == *tail, "tail round trip changes the record");
    }
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
