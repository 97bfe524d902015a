// A LAN discovery datagram as received: decode_lan_beacon on arbitrary bytes,
// then the writer's round trip of what reads.

#include <array>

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

constexpr std::array<std::string_view, 16> kBeaconTokens{
    "\"marker\"", "\"protocol\"", "\"network\"", "\"magic\"", "\"genesis_hash\"", "\"listen_addr\"",
    "\"node_id\"", "\"miner_address\"", "\"height\"", "\"tip_hash\"", "\"user_agent\"",
    "\"zav-lan-discovery-v1\"", "4294967296", "-1", "1.5", "\"tcp://\""};

std::span<const std::string_view> dictionary() { return kBeaconTokens; }

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
