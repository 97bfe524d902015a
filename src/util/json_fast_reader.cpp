#include "util/json_fast_reader.h"

#include <cstring>
#include <memory>

#include <simdjson.h>

namespace vove {
namespace {

namespace od = simdjson::ondemand;
using Shape = JsonValueOps::Shape;

// Texts up to this size go through one parser and one padded copy per
// thread, kept between calls (the parser's indexes take some six times the
// text). A larger text is the strict reader's alone. Read here it would need
// room of its own: kept per thread, a few large pieces would pin tens of
// MiB on every core that reads them for as long as the thread lives; made
// afresh for each read, its pages are new to the process, and copying the
// text into them, indexing it and the faults on the way cost the reader
// several times what the strict reader, which needs no such room, takes for
// the whole piece (a mempool of 2,500 payments, 7.4 MiB: some 180 ms of CPU
// against 40). The pieces past this size are the rare ones: a block of more
// than some 70 payments, a mempool of more than some 85.
constexpr std::size_t kKeptBytes = std::size_t{256} << 10;

// The tokenizer reads up to SIMDJSON_PADDING bytes past its text, which a
// mapped file or a view into a larger buffer cannot promise: the text is
// copied into a buffer with room after it, between the brackets and the
// sentinel that FastWalker::root looks for.
constexpr std::string_view kOpen = "[";
constexpr std::string_view kClose = ",0]";

struct PaddedCopy {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;

    // The whole document's size.
    std::size_t hold(std::string_view text) {
        const std::size_t size = kOpen.size() + text.size() + kClose.size();
        const std::size_t need = size + simdjson::SIMDJSON_PADDING;
        if (capacity < need) {
            bytes = std::make_unique_for_overwrite<char[]>(need);
            capacity = need;
        }
        char* p = bytes.get();
        std::memcpy(p, kOpen.data(), kOpen.size());
        std::memcpy(p + kOpen.size(), text.data(), text.size());
        std::memcpy(p + kOpen.size() + text.size(), kClose.data(), kClose.size());
        std::memset(p + size, 0, simdjson::SIMDJSON_PADDING);
        return size;
    }
    const char* sentinel(std::string_view text) const { return bytes.get() + kOpen.size() + text.size() + 1; }
};

inline bool is_json_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A token as the tokenizer hands it runs to the next one: its own bytes
// without the white space after them.
std::string_view trimmed(std::string_view token) {
    while (!token.empty() && is_json_ws(token.back())) token.remove_suffix(1);
    return token;
}

// Plain digits without a leading zero: a number both readers take alike
// (a sign, fraction or exponent is declined).
bool is_plain_integer(std::string_view t) {
    if (t.empty() || t.size() > 20 || (t[0] == '0' && t.size() > 1)) return false;
    for (const char c : t)
        if (!is_digit(c)) return false;
    return true;
}

class FastWalker {
public:
    explicit FastWalker(std::size_t enclosing_frames) : depth_(enclosing_frames) {}

    // The text stands in an array of its own, followed by a sentinel: the
    // text is one value and white space when its value is the array's first
    // element and the second is the sentinel, at the very place it was put.
    // (A tokenizer that stops at the end of the root value would otherwise
    // let anything after it pass.)
    bool root(od::document& doc, const char* sentinel, void* target, const JsonValueOps& ops) {
        od::array outer;
        if (doc.get_array().get(outer)) return false;
        int index = 0;
        for (auto element : outer) {
            od::value v;
            if (std::move(element).get(v)) return false;
            if (index == 0 ? !value(v, target, ops) : index > 1 || v.raw_json_token().data() != sentinel)
                return false;
            ++index;
        }
        return index == 2;
    }

private:
    // The same limit as read_json's, counted the same way: the records and
    // lists around the text and those open in it.
    bool open() { return ++depth_ < kJsonMaxRecordDepth; }
    void close() { --depth_; }

    bool value(od::value& v, void* target, const JsonValueOps& ops) {
        switch (ops.shape) {
            case Shape::scalar: return scalar(v, target, ops);
            case Shape::record:
            case Shape::sequence:
            case Shape::byte_list: {
                if (!open()) return false;
                bool ok = false;
                if (ops.shape == Shape::record) {
                    od::object object;
                    ok = !v.get_object().get(object) && record(object, target, ops);
                } else {
                    od::array array;
                    ok = !v.get_array().get(array) && (ops.shape == Shape::sequence
                                                           ? sequence(array, target, ops)
                                                           : byte_list(array, *static_cast<Bytes*>(target)));
                }
                close();
                return ok;
            }
            // Absent, null and raw values are read_json's.
            case Shape::optional:
            case Shape::raw: return false;
        }
        return false;
    }

    // Every field once, in any order, and no other key. A key is compared
    // as it stands in the text: one with an escape matches no field and is
    // declined.
    bool record(od::object& object, void* target, const JsonValueOps& ops) {
        const auto fields = ops.fields();
        std::uint64_t seen = 0;
        std::size_t next = 0;
        for (auto member : object) {
            od::field field;
            if (std::move(member).get(field)) return false;
            const char* key = field.key().raw();
            // Files keep the record's own order, so the search starts at the
            // field after the last one found.
            std::size_t i = fields.size();
            for (std::size_t n = 0, at = next; n < fields.size(); ++n, at = at + 1 == fields.size() ? 0 : at + 1) {
                const std::string_view name = fields[at].key;
                if (key[name.size()] == '"' && std::memcmp(key, name.data(), name.size()) == 0) {
                    i = at;
                    break;
                }
            }
            if (i == fields.size()) return false;
            next = i + 1 == fields.size() ? 0 : i + 1;
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (seen & bit) return false;
            seen |= bit;
            if (!value(field.value(), fields[i].locate(target), *fields[i].ops)) return false;
        }
        return seen == (fields.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << fields.size()) - 1);
    }

    bool sequence(od::array& array, void* target, const JsonValueOps& ops) {
        for (auto element : array) {
            od::value v;
            if (std::move(element).get(v)) return false;
            if (!value(v, ops.emplace(target), *ops.inner)) return false;
        }
        return true;
    }

    // Gathered in one buffer per thread and copied once, at its exact size.
    bool byte_list(od::array& array, Bytes& out) {
        thread_local Bytes scratch;
        scratch.clear();
        for (auto element : array) {
            od::value v;
            if (std::move(element).get(v)) return false;
            const std::string_view t = trimmed(v.raw_json_token());
            if (t.empty() || t.size() > 3 || (t[0] == '0' && t.size() > 1)) return false;
            unsigned n = 0;
            for (const char c : t) {
                if (!is_digit(c)) return false;
                n = n * 10 + static_cast<unsigned>(c - '0');
            }
            if (n > 255) return false;
            scratch.push_back(static_cast<std::uint8_t>(n));
        }
        out.assign(scratch.begin(), scratch.end());
        return true;
    }

    // The scalar as read_json would hand it to the field's own reader, which
    // then judges it as it does there.
    bool scalar(od::value& v, void* target, const JsonValueOps& ops) {
        const std::string_view t = trimmed(v.raw_json_token());
        if (t.empty()) return false;
        JsonScalar s;
        if (t[0] == '"') {
            if (t.size() < 2 || t.back() != '"') return false;
            const std::string_view body = t.substr(1, t.size() - 2);
            for (const char c : body)
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
            s = JsonScalar{JsonScalar::Kind::string, false, body};
        } else if (t == "true" || t == "false") {
            s = JsonScalar{JsonScalar::Kind::boolean, t[0] == 't', {}};
        } else if (is_plain_integer(t)) {
            s = JsonScalar{JsonScalar::Kind::number, false, t};
        } else {
            return false;
        }
        return ops.read_scalar(target, s).has_value();
    }

    std::size_t depth_;
};

bool read_padded(od::parser& parser, PaddedCopy& copy, std::string_view text, void* target, const JsonValueOps& ops,
                 std::size_t enclosing_frames) {
    const std::size_t size = copy.hold(text);
    od::document doc;
    if (parser.iterate(copy.bytes.get(), size, size + simdjson::SIMDJSON_PADDING).get(doc)) return false;
    return FastWalker(enclosing_frames).root(doc, copy.sentinel(text), target, ops);
}

}  // namespace

namespace detail {

bool read_json_fast_erased(std::string_view text, void* target, const JsonValueOps& ops,
                           std::size_t enclosing_frames) {
    if (text.size() > kKeptBytes) return false;
    thread_local od::parser parser;
    thread_local PaddedCopy copy;
    return read_padded(parser, copy, text, target, ops, enclosing_frames);
}

}  // namespace detail
}  // namespace vove
