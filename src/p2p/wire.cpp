#include "p2p/wire.h"

#include <optional>
#include <utility>

#include "ledger/chain_file.h"
#include "ledger/json.h"
#include "platform/threads.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::uint8_t kNoTag = 0xff;

// The value of a "type" member: the index of the variant it names.
struct WireTag {
    std::uint8_t index = kNoTag;
};

// Stands for a line whose value is neither an object nor an array: reading it
// always fails, with the reader's own description of what was found.
struct NotAMessage {};

const std::string& unknown_variant_tail() {
    static const std::string tail = [] {
        std::string s = ", expected one of ";
        for (std::size_t i = 0; i < kWireTags.size(); ++i) s += cat(i == 0 ? "" : ", ", "`", kWireTags[i], "`");
        return s;
    }();
    return tail;
}

}  // namespace

template <>
struct JsonValue<WireTag> {
    static constexpr std::string_view expected = "variant identifier";
    static Status read(WireTag& out, const JsonScalar& value) {
        if (value.kind != JsonScalar::Kind::string) return std::unexpected(json_invalid_type(value, expected));
        const auto index = VOVE_TRY(wire_message_tag_from_str(value.text));
        out.index = static_cast<std::uint8_t>(index);
        return {};
    }
    static void write(JsonWriter& w, WireTag tag) { w.string(tag.index < kWireTags.size() ? kWireTags[tag.index] : ""); }
};

template <>
struct JsonValue<NotAMessage> {
    static constexpr std::string_view expected = "internally tagged enum WireMessage";
    static Status read(NotAMessage&, const JsonScalar& value) {
        return std::unexpected(json_invalid_type(value, expected));
    }
    static void write(JsonWriter& w, NotAMessage) { w.null(); }
};

namespace {

// A message body behind its "type" member: the record the reader fills for
// one variant, so that a line is read in place, in one pass.
template <class V>
struct Tagged {
    WireTag type;
    V body;
};

// Only the tag, for objects whose "type" does not come first.
struct Envelope {
    WireTag type;
};

template <class V>
void* locate_tag(void* record) {
    return &static_cast<Tagged<V>*>(record)->type;
}
template <class V, std::size_t I>
void* locate_body_field(void* record) {
    return JsonRecord<V>::fields[I].locate(&static_cast<Tagged<V>*>(record)->body);
}
template <class V, std::size_t I>
void write_body_field(JsonWriter& w, const void* record) {
    JsonRecord<V>::fields[I].write(w, &static_cast<const Tagged<V>*>(record)->body);
}
template <class V>
void write_tag(JsonWriter& w, const void* record) {
    JsonValue<WireTag>::write(w, static_cast<const Tagged<V>*>(record)->type);
}

template <class V, std::size_t... I>
constexpr auto tagged_fields(std::index_sequence<I...>) {
    return std::array<JsonFieldDesc, sizeof...(I) + 1>{
        JsonFieldDesc{"type", &locate_tag<V>, &json_value_ops<WireTag>, &write_tag<V>, false},
        JsonFieldDesc{JsonRecord<V>::fields[I].key, &locate_body_field<V, I>, JsonRecord<V>::fields[I].ops,
                      &write_body_field<V, I>, JsonRecord<V>::fields[I].optional}...};
}

}  // namespace

template <class V>
struct JsonRecord<Tagged<V>> {
    static constexpr std::string_view name = JsonRecord<V>::name;
    static constexpr std::uint8_t tag_fields = 1;
    static constexpr auto fields =
        tagged_fields<V>(std::make_index_sequence<std::tuple_size_v<decltype(JsonRecord<V>::fields)>>{});
};

template <>
struct JsonRecord<Envelope> {
    static constexpr std::string_view name = "WireMessage";
    static constexpr std::uint8_t tag_fields = 1;
    static constexpr std::array fields{json_field<&Envelope::type>("type")};
};

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view text, std::size_t i) {
    while (i < text.size() && is_ws(text[i])) ++i;
    return i;
}

// The variant named by a plain tag that opens the line: `{"type":"<tag>"`
// (the form every encoder writes) or `["<tag>"`. None when the line has
// another shape, an escaped tag or an unknown one; the full reader then
// finds the tag and reports what is wrong.
std::optional<std::size_t> leading_tag(std::string_view text, std::size_t i) {
    const bool object = text[i] == '{';
    i = skip_ws(text, i + 1);
    if (object) {
        constexpr std::string_view kKey = "\"type\"";
        if (text.substr(i, kKey.size()) != kKey) return std::nullopt;
        i = skip_ws(text, i + kKey.size());
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        i = skip_ws(text, i + 1);
    }
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t start = i + 1;
    const std::size_t close = text.find('"', start);
    if (close == std::string_view::npos || close - start > 16) return std::nullopt;
    const std::string_view tag = text.substr(start, close - start);
    for (std::size_t k = 0; k < kWireTags.size(); ++k)
        if (kWireTags[k] == tag) return k;
    return std::nullopt;
}

// Reads the whole line as variant I. `tag_read` gets the tag the line holds
// (kNoTag when the reader did not get that far), so that a wrong guess of the
// variant shows.
template <std::size_t I>
Status decode_as(std::string_view text, WireMessage& out, std::uint8_t& tag_read) {
    using V = std::variant_alternative_t<I, WireMessage>;
    Tagged<V> tagged;
    auto status = detail::read_json_erased(text, JsonOrigin::wire, &tagged, json_value_ops<Tagged<V>>);
    tag_read = tagged.type.index;
    if (!status) return status;
    if (tag_read == I) out.template emplace<I>(std::move(tagged.body));
    return {};
}

using Decoder = Status (*)(std::string_view, WireMessage&, std::uint8_t&);

template <std::size_t... I>
constexpr std::array<Decoder, sizeof...(I)> make_decoders(std::index_sequence<I...>) {
    return {&decode_as<I>...};
}
constexpr auto kDecoders = make_decoders(std::make_index_sequence<std::variant_size_v<WireMessage>>{});

}  // namespace

std::string_view wire_message_tag(const WireMessage& message) { return kWireTags[message.index()]; }

Result<std::size_t> wire_message_tag_from_str(std::string_view tag) {
    for (std::size_t i = 0; i < kWireTags.size(); ++i)
        if (kWireTags[i] == tag) return i;
    return fail(cat("unknown variant `", tag, "`", unknown_variant_tail()));
}

void encode_wire_message(JsonWriter& w, const WireMessage& message) {
    std::visit(
        [&](const auto& body) {
            using V = std::decay_t<decltype(body)>;
            w.begin_object();
            w.key("type");
            w.string(kWireTags[message.index()]);
            for (const JsonFieldDesc& f : JsonRecord<V>::fields) {
                w.key(f.key);
                f.write(w, &body);
            }
            w.end_object();
        },
        message);
}

std::string encode_wire_message(const WireMessage& message) {
    JsonWriter w(JsonStyle::compact, 128);
    encode_wire_message(w, message);
    return std::move(w).take();
}

Result<WireMessage> decode_wire_message(std::string_view text) {
    const std::size_t first = skip_ws(text, 0);
    if (first >= text.size() || (text[first] != '{' && text[first] != '[')) {
        auto status = read_json<NotAMessage>(text, JsonOrigin::wire);
        if (!status) return std::unexpected(std::move(status).error());
        return fail("expected a message");  // not reached: the value never reads
    }

    std::optional<std::size_t> guess = leading_tag(text, first);
    if (!guess) {
        if (text[first] == '{') {
            // "type" later in the object: find it first, then read in place.
            const auto envelope = VOVE_TRY(read_json<Envelope>(text, JsonOrigin::wire));
            guess = envelope.type.index;
        } else {
            guess = 0;  // an array's tag is its first element: the read finds it
        }
    }
    WireMessage out;
    std::uint8_t tag_read = kNoTag;
    Status status = kDecoders[*guess](text, out, tag_read);
    if (tag_read != kNoTag && tag_read != *guess) status = kDecoders[tag_read](text, out, tag_read);
    if (!status) return std::unexpected(std::move(status).error());
    return out;
}

namespace {

// A `chain` line as the encoder writes it: compact, its members in declared
// order, and between two blocks of the list the one gap below.
constexpr std::string_view kChainHead = R"({"type":"chain","start_height":)";
constexpr std::string_view kChainBlocksKey = R"(,"blocks":[)";
constexpr std::string_view kChainEnd = "]}";
constexpr std::string_view kBlockGap = R"(},{"header":)";
// A block of the list lies in the message's object and in the list.
constexpr std::size_t kChainBlockFrames = 2;

}  // namespace

// Why the parts give exactly the whole line's reading. The line is taken
// only as the head (the tag, the digits of start_height, the list's key and
// '['), a body, "]}" and JSON white space, which the whole-line reader also
// allows. The head closed with an empty list must decode, by
// decode_wire_message itself, so start_height is what the whole line's decode
// makes of it. The body is cut at every "},{"header":" (never text inside a
// string, where a quote is escaped), and every piece must read whole as one
// block: a cut inside a nested value, a second "blocks" member or anything
// after the list leaves a piece that does not. The body is then exactly
// "b1,...,bn", and the whole-line reader reads each block as its piece was
// read: the same origin, and as deep as the list holds it, so the nesting
// limit (which on a whole line counts skipped values too) refuses a piece
// exactly when it refuses the line. Anything else gives none, and the caller
// decodes the line whole, with that reader's own error.
std::optional<msg::Chain> decode_chain_in_parts(std::string_view text) {
    if (!text.starts_with(kChainHead)) return std::nullopt;
    std::size_t at = kChainHead.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == kChainHead.size() || text.substr(at, kChainBlocksKey.size()) != kChainBlocksKey) return std::nullopt;
    const std::size_t body_at = at + kChainBlocksKey.size();
    const std::string_view whole = text.substr(0, text.find_last_not_of(" \t\n\r") + 1);
    if (!whole.ends_with(kChainEnd) || whole.size() - kChainEnd.size() < body_at) return std::nullopt;
    const std::string_view body = whole.substr(body_at, whole.size() - kChainEnd.size() - body_at);

    auto head = decode_wire_message(cat(text.substr(0, body_at), kChainEnd));
    msg::Chain* chain = head ? std::get_if<msg::Chain>(&*head) : nullptr;
    if (chain == nullptr) return std::nullopt;
    if (body.empty()) return std::move(*chain);

    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t gap = body.find(kBlockGap); gap != std::string_view::npos;
         gap = body.find(kBlockGap, gap + 1)) {
        pieces.push_back(body.substr(start, gap + 1 - start));
        start = gap + 2;  // past "},"
    }
    pieces.push_back(body.substr(start));
    auto blocks = read_block_texts(pieces, JsonOrigin::wire, kChainBlockFrames);
    if (!blocks) return std::nullopt;
    chain->blocks = std::move(*blocks);
    return std::move(*chain);
}

Result<WireMessage> decode_wire_message_across_cores(std::string_view text) {
    if (text.size() >= kWireAcrossCoresBytes) {
        if (auto chain = decode_chain_in_parts(text))
            return WireMessage(std::in_place_type<msg::Chain>, std::move(*chain));
    }
    return decode_wire_message(text);
}

std::string encode_wire_line(const WireMessage& message) {
    const auto* chain = std::get_if<msg::Chain>(&message);
    if (chain == nullptr || chain->blocks.size() < kWireAcrossCoresBlocks) {
        std::string line = encode_wire_message(message);
        line.push_back('\n');
        return line;
    }
    // The message with an empty list gives the text around the blocks.
    const std::string frame = encode_wire_message(msg::Chain{chain->start_height, {}});
    const std::string_view head = std::string_view(frame).substr(0, frame.size() - kChainEnd.size());
    const std::span<const Block> blocks = chain->blocks;
    const std::size_t parts = std::min<std::size_t>(platform::hardware_threads(), blocks.size() / 16);
    std::vector<std::string> texts(parts);
    platform::parallel_ranges(parts, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const auto run = blocks.subspan(blocks.size() * k / parts,
                                            blocks.size() * (k + 1) / parts - blocks.size() * k / parts);
            // A list of the run's blocks; joined without its brackets.
            JsonWriter writer(JsonStyle::compact, 1024 * run.size());
            writer.begin_array();
            for (const Block& block : run) write_json(writer, block);
            writer.end_array();
            texts[k] = std::move(writer).take();
        }
    });
    std::size_t size = head.size() + kChainEnd.size() + 1;
    for (const std::string& text : texts) size += text.size();
    std::string line;
    line.reserve(size);
    line += head;
    for (std::size_t k = 0; k < parts; ++k) {
        if (k > 0) line += ',';
        line += std::string_view(texts[k]).substr(1, texts[k].size() - 2);
    }
    line += kChainEnd;
    line += '\n';
    return line;
}

}  // namespace vove
