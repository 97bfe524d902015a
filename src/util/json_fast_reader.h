#pragma once
// A second reader of file text, for the bulk of chain.json: it walks the
// same record descriptions as read_json (json_reader.h) over a SIMD
// tokenizer, but only through the layout vove writes. Each record is an
// object holding every field once and no other key, each list an array,
// each string free of escapes and control characters, each integer plain
// digits. Anything else (every error, and a text of more than 256 KiB, whose
// tokenizer indexes would take several times its size in fresh memory) it
// declines, and the text is left to read_json, which reads it or words the
// error with its place: what this reader accepts, read_json accepts with an
// equal record, so no message and no position depends on which reader ran.
//
//   Result<Block> b = read_json_file_text<Block>(piece);   // fast, else read_json
//
// Peer messages never come here: they keep read_json and its own rules.

#include <optional>
#include <string_view>

#include "util/json_reader.h"

namespace vove {

namespace detail {
// True when the text read as a whole into `target` (a default-constructed
// value of the type `ops` describes); false leaves `target` partly filled.
bool read_json_fast_erased(std::string_view text, void* target, const JsonValueOps& ops,
                           std::size_t enclosing_frames);
}  // namespace detail

// The record, or none where the fast reader declines (read_json decides).
template <class T>
std::optional<T> read_json_fast(std::string_view text, std::size_t enclosing_frames = 0) {
    std::optional<T> value(std::in_place);
    if (!detail::read_json_fast_erased(text, &*value, json_value_ops<T>, enclosing_frames)) return std::nullopt;
    return value;
}

// File text read fast where it can be, else by read_json, with read_json's
// result and error either way.
template <class T>
Result<T> read_json_file_text(std::string_view text, std::size_t enclosing_frames = 0) {
    if (auto fast = read_json_fast<T>(text, enclosing_frames)) return std::move(*fast);
    return read_json<T>(text, JsonOrigin::file, enclosing_frames);
}

}  // namespace vove
