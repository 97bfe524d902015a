// The generic record reader on a record with every field shape the files do
// not use yet (optional values, raw values, small integers, nested lists,
// an optional record), read as file text and as a message; round trips.

#include <optional>

#include "json_support.h"
#include "ledger/json.h"

namespace vove {
namespace fuzz {
namespace {

struct Inner {
    std::uint16_t n = 0;
    bool flag = false;
    bool operator==(const Inner&) const = default;
};

struct Probe {
    std::optional<std::uint64_t> index;
    JsonRaw payload;
    std::uint8_t small = 0;
    std::vector<std::vector<std::string>> names;
    std::optional<Inner> inner;
    std::vector<std::optional<Hash32>> hashes;
    bool operator==(const Probe&) const = default;
};

}  // namespace
}  // namespace fuzz

template <>
struct JsonRecord<fuzz::Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr std::array fields{json_field<&fuzz::Inner::n>("n"), json_field<&fuzz::Inner::flag>("flag")};
};

template <>
struct JsonRecord<fuzz::Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr std::array fields{
        json_field<&fuzz::Probe::index>("index"), json_field<&fuzz::Probe::payload>("payload"),
        json_field<&fuzz::Probe::small>("small"), json_field<&fuzz::Probe::names>("names"),
        json_field<&fuzz::Probe::inner>("inner"), json_field<&fuzz::Probe::hashes>("hashes")};
};

namespace fuzz {

void run_one(std::string_view input) {
    auto as_message = read_json<Probe>(input, JsonOrigin::message);
    auto parsed = read_json<Probe>(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    check(as_message.has_value() && *as_message == *parsed,
          "file text that reads does not read the same as a message");
    check(nlohmann::json::accept(without_overflowing_numbers(without_surrogate_escapes(parsed->payload.text))),
          "a raw value is not JSON by itself");
    check_round_trip(*parsed, [](const Probe& p) { return to_json(p, JsonStyle::compact); }, "compact probe");
    check_round_trip(*parsed, [](const Probe& p) { return to_json(p, JsonStyle::pretty); }, "pretty probe");
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace fuzz
}  // namespace vove
