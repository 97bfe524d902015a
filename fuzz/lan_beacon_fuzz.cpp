// A LAN discovery datagram as received: decode_lan_beacon on arbitrary bytes,
// then the writer's round trip of what reads.

#include "json_support.h"
#include "peers/lan_discovery.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    const auto beacon = decode_lan_beacon(input);
    if (!beacon) return;
    accepted();
    check_is_json(input);
    const std::string text = encode_lan_beacon(*beacon);
    check(text.find('\n') == std::string::npos, "a beacon is written with a line feed");
    check(decode_lan_beacon(text) == beacon, "beacon round trip changes the record");
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
