// The small text parsers. The first byte picks the parser, the rest is its
// text; every successful parse must format back and parse to the same value.

#include <algorithm>
#include <array>
#include <optional>

#include "assets/yov_amount.h"
#include "assets/yov_units.h"
#include "driver.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "util/text.h"

namespace vove::fuzz {
namespace {

bool is_within(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The standard unsigned parse, the slow way.
std::optional<u128> reference_unsigned(std::string_view t, unsigned radix, u128 max) {
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    u128 v = 0;
    for (char c : t) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        if (v > (max - d) / radix) return std::nullopt;
        v = v * radix + d;
    }
    return v;
}

void check_address(const Address& a) {
    const std::string text = format_address(a);
    auto back = parse_address(text);
    check(back.has_value() && *back == a, "parse_address(format_address(x)) != x");
    auto net = parse_network_address(text, a.prefix);
    check(net.has_value() && *net == a, "parse_network_address of its own prefix fails");
}

}  // namespace

void run_one(std::string_view input) {
    if (input.empty()) return;
    const auto selector = static_cast<unsigned char>(input[0]);
    const std::string_view t = input.substr(1);
    switch (selector % 12) {
        case 0: {
            const std::string_view r = trim_ws(t);
            check(is_within(r, t) || r.empty(), "trim_ws leaves its text");
            check(trim_ws(r) == r, "trim_ws is not idempotent");
            check(is_all_ws(t) == r.empty(), "is_all_ws disagrees with trim_ws");
            break;
        }
        case 1: {
            auto b = decode_hex(t);
            if (!b) break;
            accepted();
            check(b->size() * 2 == t.size(), "decode_hex length");
            check(encode_hex(*b) == to_ascii_lower(t), "encode_hex(decode_hex(x)) != lower(x)");
            break;
        }
        case 2: {
            auto h = parse_hash32(t);
            if (!h) break;
            accepted();
            check(hash_to_hex(*h) == to_ascii_lower(trim_ws(t)), "hash_to_hex(parse_hash32(x))");
            auto back = parse_hash32(hash_to_hex(*h));
            check(back.has_value() && *back == *h, "parse_hash32 round trip");
            break;
        }
        case 3: {
            auto v = parse_hex_u32(t);
            if (!v) break;
            accepted();
            auto dec = parse_hex_u32(std::to_string(*v));
            check(dec.has_value() && *dec == *v, "parse_hex_u32 decimal round trip");
            auto hex = parse_hex_u32(cat("0x", encode_hex(std::array<std::uint8_t, 4>{
                                                    static_cast<std::uint8_t>(*v >> 24),
                                                    static_cast<std::uint8_t>(*v >> 16),
                                                    static_cast<std::uint8_t>(*v >> 8),
                                                    static_cast<std::uint8_t>(*v)})));
            check(hex.has_value() && *hex == *v, "parse_hex_u32 hex round trip");
            break;
        }
        case 4: {
            auto v = parse_coin_amount(t);
            if (!v) break;
            accepted();
            check(*v <= MAX_MONEY, "parse_coin_amount above MAX_MONEY");
            auto back = parse_coin_amount(format_coin_amount(*v));
            check(back.has_value() && *back == *v, "parse_coin_amount(format_coin_amount(x)) != x");
            break;
        }
        case 5: {
            auto v = parse_yov_units(t);
            if (!v) break;
            accepted();
            auto back = parse_yov_units(format_u128(*v));
            check(back.has_value() && *back == *v, "parse_yov_units round trip");
            break;
        }
        case 6: {
            auto v = parse_yov_amount(t);
            if (!v) break;
            accepted();
            check(*v <= kYovTotalSupplyUnits, "parse_yov_amount above total supply");
            auto back = parse_yov_amount(format_yov_amount(*v));
            check(back.has_value() && *back == *v, "parse_yov_amount(format_yov_amount(x)) != x");
            break;
        }
        case 7: {
            if (t.empty()) break;
            const auto max = static_cast<std::uint8_t>(t[0]);
            auto name = validate_zns_name(t.substr(1), max);
            if (!name) break;
            accepted();
            check(name->ends_with(".zav"), "ZNS name without .zav");
            check(name->size() - 4 >= 1 && name->size() - 4 <= max, "ZNS label length");
            auto again = validate_zns_name(*name, max);
            check(again.has_value() && *again == *name, "validate_zns_name is not idempotent");
            break;
        }
        case 8: {
            auto a = parse_address(t);
            if (!a) break;
            accepted();
            check(format_address(*a) == to_ascii_lower(trim_ws(t)), "format_address(parse_address(x)) != x");
            check_address(*a);
            break;
        }
        case 9: {  // a made-up address: prefix from the first bytes, then the hash
            if (t.size() < 21) break;
            Address a;
            const std::size_t n = 1 + static_cast<unsigned char>(t[0]) % 8;
            for (std::size_t i = 0; i < n; ++i) a.prefix += static_cast<char>('a' + static_cast<unsigned char>(t[1 + (i % 20)]) % 26);
            std::copy_n(t.begin() + 1, 20, a.hash160.begin());
            check_address(a);
            break;
        }
        case 10: {
            if (t.empty()) break;
            const unsigned radix = static_cast<unsigned char>(t[0]) % 2 ? 16 : 10;
            const std::string_view digits = t.substr(1);
            auto v64 = parse_unsigned<std::uint64_t>(digits, radix);
            auto ref64 = reference_unsigned(digits, radix, UINT64_MAX);
            check(v64.has_value() == ref64.has_value() && (!v64 || *v64 == *ref64), "parse_unsigned<u64>");
            auto v128 = parse_unsigned<u128>(digits, radix);
            auto ref128 = reference_unsigned(digits, radix, ~u128{0});
            check(v128.has_value() == ref128.has_value() && (!v128 || *v128 == *ref128), "parse_unsigned<u128>");
            break;
        }
        case 11: {
            auto a = parse_network_address(t, "zav");
            if (a) check(a->prefix == "zav", "parse_network_address prefix");
            break;
        }
    }
}

}  // namespace vove::fuzz
