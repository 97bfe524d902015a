// Peer messages: decode_wire_message on one line. Every failure names its
// position; a message that decodes encodes to one line without a line feed
// that decodes to the same message, and into the same text again. A `chain`
// line read in parts across cores gives that same message, or none, and the
// decode across cores the same message or error.

#include "json_support.h"
#include "p2p/wire.h"

namespace vove::fuzz {

namespace {

bool ends_with_position(const std::string& text) {
    const auto at = text.rfind(" at line ");
    if (at == std::string::npos) return false;
    const auto column = text.find(" column ", at);
    return column != std::string::npos && column + 8 < text.size() &&
           text.find_first_not_of("0123456789", column + 8) == std::string::npos;
}

}  // namespace

void run_one(std::string_view input) {
    auto decoded = decode_wire_message(input);
    if (auto parts = decode_chain_in_parts(input))
        check(decoded.has_value() && *decoded == WireMessage(std::move(*parts)), "a chain read in parts differs");
    // From kWireAcrossCoresBytes on, a line is decoded across cores.
    auto across = decode_wire_message_across_cores(input);
    check(across.has_value() == decoded.has_value() &&
              (across ? *across == *decoded : across.error().message() == decoded.error().message()),
          "a line decoded across cores differs");
    if (!decoded) {
        check(ends_with_position(decoded.error().message()), "decode error without a position");
        return;
    }
    accepted();
    const std::string line = encode_wire_message(*decoded);
    check(line.find('\n') == std::string::npos, "encoded message holds a line feed");
    auto again = decode_wire_message(line);
    check(again.has_value() && *again == *decoded, "message round trip");
    check(again.has_value() && encode_wire_message(*again) == line, "encoding is not stable");
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
