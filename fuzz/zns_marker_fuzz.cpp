// The name registration record. Any script goes into parse_zns_marker; an
// accepted record is valid UTF-8, holds a canonical name and an owner of the
// network's prefix, and written back in its canonical text parses to the
// same record; the collector finds exactly the outputs the parser accepts.

#include "config/config.h"
#include "driver.h"
#include "extensions/zns_marker.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "util/text.h"

namespace vove::fuzz {
namespace {

Config marker_config() {
    Config config;
    config.network.address_prefix = "rzav";
    config.zns.max_label_chars = 32;
    return config;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

void run_one(std::string_view input) {
    static const Config config = marker_config();
    const Bytes script = bytes_of(input);
    const auto parsed = parse_zns_marker(script, config);
    const TxOut outputs[] = {TxOut{1, script}, TxOut{2, bytes_of("ZNS1|")}};
    const auto found = collect_zns_registrations(outputs, config);
    check(found.size() == (parsed ? 1u : 0u), "collector and parser disagree");
    if (!parsed) return;
    accepted();
    check(found[0].registration == *parsed && found[0].output_index == 0 && found[0].value == 1,
          "collector entry differs from the parse");
    check(to_valid_utf8(input) == input, "accepted a record that is not UTF-8");
    auto again = validate_zns_name(parsed->name, config.zns.max_label_chars);
    check(again.has_value() && *again == parsed->name, "name is not canonical");
    check(trim_ws(parsed->address) == parsed->address, "owner is not trimmed");
    check(parse_network_address(parsed->address, config.network.address_prefix).has_value(),
          "owner does not parse with the network prefix");
    const std::string text = cat("ZNS1|", parsed->name, "|", parsed->address);
    check(parse_zns_marker(bytes_of(text), config) == parsed, "record does not round-trip");
}

}  // namespace vove::fuzz
