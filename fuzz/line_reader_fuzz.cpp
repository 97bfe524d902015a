// The line reader fed in pieces: the first bytes of the input choose the
// receive sizes and where receives time out, the rest is the byte stream.
// Whatever the pieces, the reader returns the same messages and errors as
// decoding each line on its own, never holds more than the limit plus one
// buffer, and a timed-out receive loses nothing.

#include <algorithm>
#include <cstring>
#include <vector>

#include "json_support.h"
#include "p2p/framing.h"

namespace vove::fuzz {

namespace {
constexpr std::size_t kLimit = 1024;
}

void run_one(std::string_view input) {
    if (input.size() < 4) return;
    const std::string_view plan = input.substr(0, 4);
    const std::string_view stream = input.substr(4);

    // What each complete line decodes to, read alone.
    std::vector<std::string> expected;
    bool every_line_fits = true;
    for (std::size_t at = 0; at < stream.size();) {
        const auto nl = stream.find('\n', at);
        if (nl == std::string_view::npos) break;
        const std::string_view line = stream.substr(at, nl - at + 1);
        if (line.size() > kLimit) every_line_fits = false;
        auto m = decode_wire_message(line);
        expected.push_back(m ? encode_wire_message(*m) : "error: " + m.error().message());
        at = nl + 1;
    }

    std::size_t at = 0;
    unsigned step = 0;
    LineReader reader([&](char* buffer, std::size_t size) -> Result<std::size_t> {
        const unsigned k = step++;
        const auto p = static_cast<unsigned char>(plan[k % plan.size()]);
        // Never two timeouts in a row, so every run reaches the end.
        if (p % 7 == 0 && k % 2 == 1 && at < stream.size())
            return fail(Error::io(IoKind::timed_out, "Resource temporarily unavailable (os error 11)"));
        const std::size_t n = std::min({size, stream.size() - at, std::size_t{1} + p * 37u % 9000u});
        std::memcpy(buffer, stream.data() + at, n);
        at += n;
        return n;
    });
    std::vector<std::string> got;
    for (int guard = 0; guard < 100000; ++guard) {
        auto m = read_wire_message(reader, kLimit);
        check(reader.buffered() <= kLimit + LineReader::kBufferSize, "reader holds more than it may");
        if (m) {
            got.push_back(encode_wire_message(*m));
            continue;
        }
        if (m.error().is_io(IoKind::timed_out)) continue;
        if (m.error().is_io(IoKind::end_of_stream)) break;
        check(m.error().is_io(IoKind::invalid_data), "unexpected error kind");
        if (m.error().message() != "message too large") got.push_back("error: " + m.error().message());
    }
    if (every_line_fits) {
        accepted();
        check(got == expected, "pieces change what the lines read as");
    }
}

}  // namespace vove::fuzz
