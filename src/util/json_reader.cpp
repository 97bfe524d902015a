#include "util/json_reader.h"

#include <emmintrin.h>

#include <cstring>

#include "util/text.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

namespace vove {
namespace detail {

// The input stream of the tokenizer: a byte range that reads as '\0' at its
// end (an embedded NUL therefore ends the document early; the caller checks
// that the whole text was consumed).
struct JsonTextStream {
    using Ch = char;
    const char* begin;
    const char* cur;
    const char* end;

    Ch Peek() const { return cur == end ? '\0' : *cur; }
    Ch Take() { return cur == end ? '\0' : *cur++; }
    std::size_t Tell() const { return static_cast<std::size_t>(cur - begin); }
    // Output side of the stream concept; only in-situ parsing writes.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }
};

// True when no byte of the text has its high bit set, sixteen at a time.
inline bool is_ascii(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    __m128i high = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    unsigned char rest = 0;
    for (; p != end; ++p) rest |= static_cast<unsigned char>(*p);
    return _mm_movemask_epi8(high) == 0 && rest < 0x80;
}

inline bool is_json_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Pretty files are mostly indentation: skip it sixteen bytes at a time.
// Found by argument-dependent lookup from the tokenizer, in preference to its
// byte-by-byte template.
inline void SkipWhitespace(JsonTextStream& s) {
    const char* p = s.cur;
    const char* const end = s.end;
    if (p == end || !is_json_ws(*p)) return;
    ++p;
    const __m128i sp = _mm_set1_epi8(' ');
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i tab = _mm_set1_epi8('\t');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sp), _mm_cmpeq_epi8(v, nl)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ws)) ^ 0xffffu;
        if (mask != 0) {
            s.cur = p + __builtin_ctz(mask);
            return;
        }
        p += 16;
    }
    while (p != end && is_json_ws(*p)) ++p;
    s.cur = p;
}

}  // namespace detail

namespace {

using Shape = JsonValueOps::Shape;

std::string describe(const JsonScalar& v) {
    switch (v.kind) {
        case JsonScalar::Kind::null: return "null";
        case JsonScalar::Kind::boolean: return v.flag ? "boolean `true`" : "boolean `false`";
        case JsonScalar::Kind::number:
            if (v.text.find_first_of(".eE") != std::string_view::npos)
                return cat("floating point `", v.text, "`");
            return cat("integer `", v.text, "`");
        case JsonScalar::Kind::string: return cat("string \"", v.text, "\"");
    }
    return {};
}

std::string expected_text(const JsonValueOps& ops) {
    if (ops.shape == Shape::record) return cat("struct ", ops.record_name);
    if (ops.shape == Shape::optional) return expected_text(*ops.inner);
    return std::string(ops.expected);
}

std::string_view syntax_message(rapidjson::ParseErrorCode code, bool at_end) {
    using namespace rapidjson;
    switch (code) {
        case kParseErrorDocumentEmpty: return "EOF while parsing a value";
        case kParseErrorDocumentRootNotSingular: return "trailing characters";
        case kParseErrorValueInvalid:
            return at_end ? "EOF while parsing a value" : "expected value";
        case kParseErrorObjectMissName:
            return at_end ? "EOF while parsing an object" : "key must be a string";
        case kParseErrorObjectMissColon:
            return at_end ? "EOF while parsing an object" : "expected `:`";
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
        case kParseErrorArrayMissCommaOrSquareBracket:
            return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
        case kParseErrorStringUnicodeEscapeInvalidHex: return "invalid escape";
        case kParseErrorStringUnicodeSurrogateInvalid: return "lone leading surrogate in hex escape";
        case kParseErrorStringEscapeInvalid: return "invalid escape";
        case kParseErrorStringMissQuotationMark: return "EOF while parsing a string";
        case kParseErrorStringInvalidEncoding:
            return "invalid unicode code point or control character in string";
        case kParseErrorNumberTooBig: return "number out of range";
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent: return "invalid number";
        default: return "syntax error";
    }
}

// Line (from 1) and column of a byte offset: the column counts the bytes of
// the line up to the offset.
std::string position_suffix(std::string_view text, std::size_t offset, bool inclusive) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = offset - line_start + (inclusive && offset < text.size() ? 1 : 0);
    return cat(" at line ", line, " column ", column);
}

// The tokenizer pairs a leading surrogate escape with a trailing one, but
// passes a lone trailing escape (\udc00) through as the three bytes of the
// surrogate itself, which is not UTF-8. The input is validated, so such
// bytes can only come from an escape.
bool has_lone_surrogate(const char* s, std::size_t n) {
    const char* const end = s + n;
    for (const char* p = s; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, 0xed, static_cast<std::size_t>(end - p)));
        if (p == nullptr) return false;
        if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xa0) return true;
    }
    return false;
}

Error lone_surrogate() { return Error("lone leading surrogate in hex escape"); }

// The record machine: the tokenizer pushes events, and a stack of frames (one
// per open record or list) routes each value to the field it fills. Skipped
// values are only counted, so their depth costs nothing.
class RecordMachine : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RecordMachine> {
public:
    RecordMachine(const detail::JsonTextStream& stream, JsonOrigin origin, void* root,
                  const JsonValueOps& root_ops, std::size_t enclosing_frames)
        : stream_(stream), origin_(origin), root_(root), root_ops_(&root_ops), enclosing_(enclosing_frames) {
        frames_.reserve(16);
    }

    bool Null() { return marked(scalar(JsonScalar{JsonScalar::Kind::null, false, {}})); }
    bool Bool(bool b) { return marked(scalar(JsonScalar{JsonScalar::Kind::boolean, b, {}})); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        if (skip_depth_ == 0 && !frames_.empty() && frames_.back().mode == Mode::bytes) {
            return marked(byte_element(std::string_view(s, n)));
        }
        return marked(scalar(JsonScalar{JsonScalar::Kind::number, false, std::string_view(s, n)}));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (skip_depth_ == 0 && has_lone_surrogate(s, n)) return marked(fail(lone_surrogate()));
        return marked(scalar(JsonScalar{JsonScalar::Kind::string, false, std::string_view(s, n)}));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (skip_depth_ == 0 && has_lone_surrogate(s, n)) return marked(fail(lone_surrogate()));
        return marked(key(std::string_view(s, n)));
    }
    // The tokenizer reports brackets before it consumes them.
    bool StartObject() { return marked(start(true), 1); }
    bool StartArray() { return marked(start(false), 1); }
    bool EndObject(rapidjson::SizeType) { return marked(end(), 1); }
    bool EndArray(rapidjson::SizeType) { return marked(end(), 1); }

    bool Default() { return fail(Error("unexpected JSON event")); }

    Error take_error() { return std::move(error_); }
    std::size_t error_offset() const { return static_cast<std::size_t>(last_end_ - stream_.begin); }
    bool has_error() const { return failed_; }

private:
    enum class Mode : std::uint8_t { object, array_record, sequence, bytes, extra, raw };

    struct Frame {
        Mode mode;
        const JsonValueOps* ops;
        void* target;
        std::uint32_t count;  // array form: values read; extra: elements found
        std::uint64_t seen;   // object form: fields met
    };

    bool fail(Error e) {
        error_ = std::move(e);
        failed_ = true;
        return false;
    }

    // Remembers where the last token ended: raw captures start after it and
    // errors name it.
    bool marked(bool ok, std::size_t unconsumed = 0) {
        last_end_ = stream_.cur + unconsumed;
        return ok;
    }

    bool key(std::string_view key) {
        if (skip_depth_ != 0) return true;
        Frame& f = frames_.back();
        const auto fields = f.ops->fields();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key.size() == key.size() &&
                std::memcmp(fields[i].key.data(), key.data(), key.size()) == 0) {
                const std::uint64_t bit = std::uint64_t{1} << i;
                if (f.seen & bit) return fail(Error(cat("duplicate field `", key, "`")));
                f.seen |= bit;
                slot_target_ = fields[i].locate(f.target);
                slot_ops_ = fields[i].ops;
                return true;
            }
        }
        if (f.ops->closed) return fail(Error(cat("unknown field `", key, "`")));
        slot_ops_ = nullptr;  // unknown key: its value is skipped
        return true;
    }

    // Finds where the value that starts with the current event goes: sets
    // slot_target_/slot_ops_ (slot_ops_ null: skip the value).
    bool next_slot() {
        if (frames_.empty()) {
            slot_target_ = root_;
            slot_ops_ = root_ops_;
            return true;
        }
        Frame& f = frames_.back();
        switch (f.mode) {
            case Mode::object: return true;  // set by the key
            case Mode::array_record: {
                const auto fields = f.ops->fields();
                if (f.count < fields.size()) {
                    slot_target_ = fields[f.count].locate(f.target);
                    slot_ops_ = fields[f.count].ops;
                    ++f.count;
                    return true;
                }
                if (origin_ == JsonOrigin::file) return fail(Error("trailing characters"));
                // Count the rest to name the length found.
                f.mode = Mode::extra;
                ++f.count;
                slot_ops_ = nullptr;
                return true;
            }
            case Mode::extra:
                ++f.count;
                slot_ops_ = nullptr;
                return true;
            case Mode::sequence:
                slot_target_ = f.ops->emplace(f.target);
                slot_ops_ = f.ops->inner;
                return true;
            case Mode::bytes:
                slot_target_ = nullptr;
                slot_ops_ = &json_value_ops<std::uint8_t>;
                return true;
            case Mode::raw: return true;
        }
        return true;
    }

    // A byte list is gathered here and copied once at its end: scripts are
    // read a number at a time, and growing each script's own buffer as they
    // come cost several allocations per script. Byte lists hold only
    // numbers, so one buffer per thread serves every one of them.
    static Bytes& byte_scratch() {
        thread_local Bytes scratch;
        return scratch;
    }

    bool byte_element(std::string_view text) {
        Bytes& bytes = byte_scratch();
        // Fast path: one to three plain digits.
        if (text.size() <= 3) {
            unsigned v = 0;
            bool ok = true;
            for (char c : text) {
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                v = v * 10 + static_cast<unsigned>(c - '0');
            }
            if (ok && v <= 255) {
                bytes.push_back(static_cast<std::uint8_t>(v));
                return true;
            }
        }
        std::uint8_t b = 0;
        auto r = JsonValue<std::uint8_t>::read(
            b, JsonScalar{JsonScalar::Kind::number, false, text});
        if (!r) return fail(std::move(r).error());
        bytes.push_back(b);
        return true;
    }

    bool scalar(const JsonScalar& value) {
        if (skip_depth_ != 0) return true;
        if (!next_slot()) return false;
        const JsonValueOps* ops = slot_ops_;
        if (ops == nullptr) return true;  // skipped
        void* target = slot_target_;
        if (ops->shape == Shape::optional) {
            if (value.kind == JsonScalar::Kind::null) return true;
            target = ops->emplace(target);
            ops = ops->inner;
        }
        switch (ops->shape) {
            case Shape::scalar: {
                if (target == nullptr) {  // byte list element other than a number
                    return fail(json_invalid_type(value, "u8"));
                }
                auto r = ops->read_scalar(target, value);
                if (!r) return fail(std::move(r).error());
                return true;
            }
            case Shape::raw: {
                auto& raw = *static_cast<JsonRaw*>(target);
                raw.text.assign(text_at(value_start()), stream_.cur);
                return true;
            }
            default: return fail(json_invalid_type(value, expected_text(*ops)));
        }
    }

    // Open records and lists, those of the text around this one counted.
    std::size_t depth() const { return enclosing_ + frames_.size(); }

    // Skipped levels cost nothing, except on a whole peer line.
    bool too_deep_to_skip() const {
        return origin_ == JsonOrigin::wire && depth() + skip_depth_ + 1 >= kJsonMaxRecordDepth;
    }

    bool start(bool object) {
        if (skip_depth_ != 0) {
            if (too_deep_to_skip()) return fail(Error("recursion limit exceeded"));
            ++skip_depth_;
            return true;
        }
        if (!next_slot()) return false;
        const JsonValueOps* ops = slot_ops_;
        if (ops == nullptr) {
            if (too_deep_to_skip()) return fail(Error("recursion limit exceeded"));
            skip_depth_ = 1;
            return true;
        }
        void* target = slot_target_;
        if (ops->shape == Shape::optional) {
            target = ops->emplace(target);
            ops = ops->inner;
        }
        Mode mode;
        switch (ops->shape) {
            case Shape::record: mode = object ? Mode::object : Mode::array_record; break;
            case Shape::sequence:
                if (object) return fail(invalid_container(true, *ops));
                mode = Mode::sequence;
                break;
            case Shape::byte_list:
                if (object) return fail(invalid_container(true, *ops));
                mode = Mode::bytes;
                break;
            case Shape::raw:
                if (too_deep_to_skip()) return fail(Error("recursion limit exceeded"));
                raw_target_ = static_cast<JsonRaw*>(target);
                raw_start_ = stream_.cur;
                skip_depth_ = 1;
                return true;
            default:
                if (target == nullptr) return fail(invalid_container(object, json_value_ops<std::uint8_t>));
                return fail(invalid_container(object, *ops));
        }
        if (depth() + 1 >= kJsonMaxRecordDepth) return fail(Error("recursion limit exceeded"));
        if (mode == Mode::bytes) byte_scratch().clear();
        frames_.push_back(Frame{mode, ops, target, 0, 0});
        return true;
    }

    bool end() {
        if (skip_depth_ != 0) {
            if (--skip_depth_ == 0 && raw_target_ != nullptr) {
                raw_target_->text.assign(raw_start_, stream_.cur + 1);
                raw_target_ = nullptr;
            }
            return true;
        }
        Frame& f = frames_.back();
        switch (f.mode) {
            case Mode::object: {
                const auto fields = f.ops->fields();
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (!(f.seen & (std::uint64_t{1} << i)) && !fields[i].optional)
                        return fail(Error(cat("missing field `", fields[i].key, "`")));
                }
                break;
            }
            case Mode::array_record: {
                const auto fields = f.ops->fields();
                const std::size_t tags = f.ops->tag_fields;
                if (f.count < tags) return fail(Error(cat("missing field `", fields[f.count].key, "`")));
                if (f.count < fields.size())
                    return fail(Error(cat("invalid length ", f.count - tags, ", expected struct ",
                                          f.ops->record_name, " with ",
                                          elements(fields.size() - tags))));
                break;
            }
            case Mode::extra: {
                const std::size_t tags = f.ops->tag_fields;
                return fail(Error(cat("invalid length ", f.count - tags, ", expected ",
                                      elements(f.ops->fields().size() - tags), " in sequence")));
            }
            case Mode::bytes: {
                // One allocation of the exact size for the whole list.
                auto& bytes = *static_cast<Bytes*>(f.target);
                const Bytes& read = byte_scratch();
                bytes.insert(bytes.end(), read.begin(), read.end());
                break;
            }
            default: break;
        }
        frames_.pop_back();
        return true;
    }

    static std::string elements(std::size_t n) { return cat(n, n == 1 ? " element" : " elements"); }

    static Error invalid_container(bool object, const JsonValueOps& ops) {
        return Error(cat("invalid type: ", object ? "map" : "sequence", ", expected ",
                         expected_text(ops)));
    }

    // Start of a scalar value already consumed: back from the stream position
    // over the value is not possible for escaped strings, so walk forward from
    // the end of the previous token instead.
    const char* value_start() const { return last_end_; }
    const char* text_at(const char* p) const {
        while (p < stream_.cur && (detail::is_json_ws(*p) || *p == ',' || *p == ':')) ++p;
        return p;
    }

    const detail::JsonTextStream& stream_;
    JsonOrigin origin_;
    void* root_;
    const JsonValueOps* root_ops_;
    std::size_t enclosing_;
    std::vector<Frame> frames_;
    void* slot_target_ = nullptr;
    const JsonValueOps* slot_ops_ = nullptr;
    std::size_t skip_depth_ = 0;
    JsonRaw* raw_target_ = nullptr;
    const char* raw_start_ = nullptr;
    const char* last_end_ = stream_.begin;
    Error error_;
    bool failed_ = false;
};

}  // namespace

Error json_invalid_type(const JsonScalar& value, std::string_view expected) {
    return Error(cat("invalid type: ", describe(value), ", expected ", expected));
}

Error json_invalid_value(const JsonScalar& value, std::string_view expected) {
    return Error(cat("invalid value: ", describe(value), ", expected ", expected));
}

namespace detail {

Result<std::uint64_t> read_json_unsigned(const JsonScalar& value, std::uint64_t max,
                                         std::string_view expected) {
    if (value.kind != JsonScalar::Kind::number) return std::unexpected(json_invalid_type(value, expected));
    std::string_view t = value.text;
    if (t.find_first_of(".eE") != std::string_view::npos)
        return std::unexpected(json_invalid_type(value, expected));
    bool negative = false;
    if (!t.empty() && t[0] == '-') {
        negative = true;
        t.remove_prefix(1);
    }
    std::uint64_t n = 0;
    for (char c : t) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::unexpected(json_invalid_value(value, expected));
        n = n * 10 + d;
    }
    if ((negative && n != 0) || n > max) return std::unexpected(json_invalid_value(value, expected));
    return n;
}

Status read_json_erased(std::string_view text, JsonOrigin origin, void* target,
                        const JsonValueOps& ops, std::size_t enclosing_frames) {
    JsonTextStream stream{text.data(), text.data(), text.data() + text.size()};
    RecordMachine machine(stream, origin, target, ops, enclosing_frames);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    // A text of ASCII bytes alone is valid UTF-8 throughout, and its strings
    // read the same with or without the check of their encoding: the check
    // (a call per byte of every string) is paid only where it can fail.
    const rapidjson::ParseResult result =
        is_ascii(text) ? reader.Parse<kFlags>(stream, machine)
                       : reader.Parse<kFlags | rapidjson::kParseValidateEncodingFlag>(stream, machine);
    // Messages inside a peer line are read on their own; only whole texts
    // know positions.
    const bool file = origin != JsonOrigin::message;
    if (result.IsError()) {
        if (machine.has_error()) {
            Error e = machine.take_error();
            if (!file) return std::unexpected(std::move(e));
            return std::unexpected(Error(cat(e.message(), position_suffix(text, machine.error_offset(), false))));
        }
        const std::size_t offset = result.Offset();
        std::string message(syntax_message(result.Code(), offset >= text.size()));
        if (file) message += position_suffix(text, offset, true);
        return std::unexpected(Error(std::move(message)));
    }
    // An embedded NUL reads as the end of the text; anything after it is trailing.
    if (stream.Tell() != text.size()) {
        std::string message = "trailing characters";
        if (file) message += position_suffix(text, stream.Tell(), true);
        return std::unexpected(Error(std::move(message)));
    }
    return {};
}

}  // namespace detail

Status JsonValue<bool>::read(bool& out, const JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::boolean) return std::unexpected(json_invalid_type(value, expected));
    out = value.flag;
    return {};
}

Status JsonValue<std::string>::read(std::string& out, const JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::string) return std::unexpected(json_invalid_type(value, expected));
    out.assign(value.text);
    return {};
}

}  // namespace vove
