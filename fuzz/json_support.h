#pragma once
// What the JSON record harnesses share: the properties every successful
// read must keep and the structure-aware edit of a JSON document.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver.h"
#include "util/json_reader.h"

namespace vove::fuzz {

// The text with every surrogate escape (\ud800..\udfff) made a plain
// letter escape. Values the reader skips (unknown keys) may hold lone
// surrogate escapes, as in the files and messages of other nodes; the
// values it keeps may not, which the round trips check.
inline std::string without_surrogate_escapes(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] != '\\') continue;
        if (out[i + 1] == 'u' && i + 5 < out.size() && (out[i + 2] == 'd' || out[i + 2] == 'D') &&
            std::string_view("89abcdefABCDEF").find(out[i + 3]) != std::string_view::npos) {
            out.replace(i + 2, 4, "0041");
        }
        ++i;  // the escaped character
    }
    return out;
}

// Whether `token` is a number as JSON writes one.
inline bool is_json_number(std::string_view token) {
    const auto digit = [&](std::size_t i) { return i < token.size() && token[i] >= '0' && token[i] <= '9'; };
    std::size_t i = token.starts_with('-') ? 1 : 0;
    if (!digit(i)) return false;
    if (token[i++] != '0')
        while (digit(i)) ++i;
    if (i < token.size() && token[i] == '.') {
        if (!digit(++i)) return false;
        while (digit(i)) ++i;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == token.size();
}

// The text with every number beyond the range of a double written 0. JSON
// sets numbers no range (1e400 is JSON, and a raw or skipped value may hold
// it), while the general parser below refuses them.
inline std::string without_overflowing_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) out += text[++i];
            else if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == '"') in_string = true;
        if (c != '-' && (c < '0' || c > '9')) {
            out += c;
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find_first_not_of("+-.0123456789eE", i), text.size());
        const std::string token(text.substr(i, end - i));
        out += is_json_number(token) && std::isinf(std::strtod(token.c_str(), nullptr)) ? "0" : token;
        i = end;
    }
    return out;
}

// The reader accepts only JSON: whatever it reads, a general JSON parser
// must accept as well.
inline void check_is_json(std::string_view input) {
    check(nlohmann::json::accept(without_overflowing_numbers(without_surrogate_escapes(input))),
          "the record reader accepted text that is not JSON");
}

// A record that reads must write back (pretty and compact) to text that
// reads to an equal record.
template <class T, class Write>
void check_round_trip(const T& record, Write write_text, std::string_view what) {
    const std::string text = write_text(record);
    auto again = read_json<T>(text);
    check(again.has_value(), std::string(what) + ": written text does not read back: " +
                                 (again ? std::string() : again.error().display()));
    check(*again == record, std::string(what) + ": round trip changes the record");
}

// A structure-aware mutation: parse the text as JSON, change one value
// (boundary numbers, odd strings, array and object edits, a record turned
// into its array form), and write it compact or pretty, escaped or not.
inline bool mutate_json_document(std::string& input, std::uint64_t random) {
    using Json = nlohmann::ordered_json;
    Json doc = Json::parse(input, nullptr, false);
    if (doc.is_discarded()) return false;
    std::mt19937_64 rng(random);
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };

    std::vector<Json*> nodes;
    std::vector<Json*> stack{&doc};
    while (!stack.empty()) {
        Json* j = stack.back();
        stack.pop_back();
        nodes.push_back(j);
        if (j->is_structured()) {
            for (auto& child : *j) stack.push_back(&child);
        }
    }
    Json& node = *nodes[below(nodes.size())];

    static const std::uint64_t kNumbers[] = {0, 1, 2, 255, 256, 65535, 65536, 4294967295ull, 4294967296ull,
                                             2'100'000'000'000'000ull, 18446744073709551615ull};
    static const char* const kStrings[] = {
        "", "\"", "\\", "\x01", "\x7f", "\xc2\xa0", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\xef\xbf\xbf",
        "0000000000000000000000000000000000000000000000000000000000000000",
        "000000000000000000000000000000000000000000000000000000000000000",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", " 00", "mainnet", "regtest"};
    switch (below(9)) {
        case 0:
            node = kNumbers[below(std::size(kNumbers))];
            break;
        case 1:
            node = -static_cast<std::int64_t>(below(3));
            break;
        case 2:
            if (node.is_string()) {
                std::string text = node.get<std::string>();
                const std::string_view add = below(3) == 0 ? std::string_view("\0", 1) : kStrings[below(std::size(kStrings))];
                text.insert(below(text.size() + 1), add);
                node = text;
            } else {
                node = kStrings[below(std::size(kStrings))];
            }
            break;
        case 3:
            if (node.is_array() && !node.empty()) {
                const std::size_t i = below(node.size());
                if (below(2)) node.insert(node.begin() + static_cast<std::ptrdiff_t>(i), node[i]);
                else node.erase(i);
            } else if (node.is_object() && !node.empty()) {
                auto it = node.begin();
                std::advance(it, static_cast<std::ptrdiff_t>(below(node.size())));
                node.erase(it);
            }
            break;
        case 4:
            if (node.is_object()) {  // the array form of a record
                Json arr = Json::array();
                for (auto& [k, v] : node.items()) arr.push_back(v);
                node = std::move(arr);
            }
            break;
        case 5:
            if (node.is_object()) node["unknown" + std::to_string(below(3))] = Json::parse("[[{}],{\"a\":[1,2]}]");
            break;
        case 6: {
            static const char* const kValues[] = {"null", "true", "[]", "{}", "1.0", "1e2", "[1,2]", "\"\""};
            node = Json::parse(kValues[below(std::size(kValues))]);
            break;
        }
        case 7:
            if (node.is_array()) node.push_back(node.empty() ? Json(0) : node.back());
            break;
        case 8:
            if (node.is_string()) {  // change the case of one letter
                std::string text = node.get<std::string>();
                if (!text.empty()) {
                    char& c = text[below(text.size())];
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                }
                node = text;
            }
            break;
    }
    const int indent = below(2) ? -1 : static_cast<int>(below(3));
    input = doc.dump(indent, ' ', below(3) == 0, Json::error_handler_t::replace);
    return true;
}

// A structure-aware edit of how a document is written rather than what it
// holds: one number written as no writer does (a leading zero, -0, "1.", a
// fraction or an exponent, a sign), one string or key with an escape where a
// plain character stood, or a key of a record written twice. Byte mutations
// seldom make these while the rest of the document still reads, and they are
// where two readers of one text are likeliest to disagree.
inline bool mutate_json_form(std::string& input, std::uint64_t random) {
    using Json = nlohmann::ordered_json;
    Json doc = Json::parse(input, nullptr, false);
    if (doc.is_discarded()) return false;
    std::mt19937_64 rng(random);
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };

    std::vector<Json*> numbers, strings, records;
    std::vector<Json*> stack{&doc};
    while (!stack.empty()) {
        Json* j = stack.back();
        stack.pop_back();
        if (j->is_number()) numbers.push_back(j);
        else if (j->is_string()) strings.push_back(j);
        else if (j->is_object() && !j->empty()) records.push_back(j);
        if (j->is_structured())
            for (auto& child : *j) stack.push_back(&child);
    }
    // The edited place is written as a marker first, which the text then
    // has replaced: the JSON library writes only canonical text itself.
    static constexpr std::string_view kMarker = "@vove-form-edit@";
    const auto escaped = [&](std::string_view text) {  // one character as \u00XX
        std::string out(text);
        if (out.empty()) return out;
        const std::size_t i = below(out.size());
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return out;
        static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
        const char* hex = below(2) ? kLower : kUpper;
        const std::string escape = c == '/' && below(2) ? std::string("\\/")
                                                         : std::string("\\u00") + hex[c >> 4] + hex[c & 15];
        out.replace(i, 1, escape);
        return out;
    };
    std::string written;
    switch (numbers.empty() ? 1 + below(2) : below(4)) {
        case 0:
        case 3: {  // a number
            Json& node = *numbers[below(numbers.size())];
            const std::string text = node.dump();
            const bool negative = text.starts_with('-');
            const std::string digits = negative ? text.substr(1) : text;
            static constexpr std::array<const char*, 11> kForms{"0%", "00%", "00", "-0", "%.", "%.0", "%e0",
                                                                "%E+00", "%e-0", "-%", "+%"};
            std::string form = kForms[below(kForms.size())];
            if (const auto at = form.find('%'); at != std::string::npos)
                form.replace(at, 1, form.starts_with('0') ? digits : text);
            if (negative && form.starts_with('0')) form.insert(0, "-");
            written = form;
            node = std::string(kMarker);
            break;
        }
        case 1: {  // a string value with an escape
            if (strings.empty()) return false;
            Json& node = *strings[below(strings.size())];
            const std::string text = node.dump(-1, ' ', false, Json::error_handler_t::replace);
            written = "\"" + escaped(std::string_view(text).substr(1, text.size() - 2)) + "\"";
            node = std::string(kMarker);
            break;
        }
        default: {  // a key with an escape, or a key twice
            if (records.empty()) return false;
            Json& record = *records[below(records.size())];
            auto it = record.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(below(record.size())));
            const std::string key = it.key();
            const std::string quoted = Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            if (below(2)) {  // the same value again under the key, or another
                written = quoted;
                record[std::string(kMarker)] = below(2) ? it.value() : Json(kMarker.size());
            } else {
                written = "\"" + escaped(std::string_view(quoted).substr(1, quoted.size() - 2)) + "\"";
                Json value = std::move(it.value());
                Json renamed = Json::object();
                for (auto& [k, v] : record.items())
                    if (k == key) renamed[std::string(kMarker)] = std::move(value);
                    else renamed[k] = std::move(v);
                record = std::move(renamed);
            }
            break;
        }
    }
    const int indent = below(2) ? -1 : static_cast<int>(below(3));
    std::string text = doc.dump(indent, ' ', false, Json::error_handler_t::replace);
    const std::string marker = "\"" + std::string(kMarker) + "\"";
    const auto at = text.find(marker);
    if (at == std::string::npos) return false;
    text.replace(at, marker.size(), written);
    input = std::move(text);
    return true;
}

}  // namespace vove::fuzz
