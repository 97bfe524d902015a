#include "p2p/framing.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace vove {

Result<LineReader> LineReader::over(const platform::TcpStream& stream) {
    auto dup = VOVE_TRY(stream.try_clone());
    return LineReader(std::move(dup));
}

LineReader::LineReader(platform::TcpStream stream)
    : stream_(std::make_unique<platform::TcpStream>(std::move(stream))),
      buffer_(std::make_unique<char[]>(kBufferSize)) {
    platform::TcpStream* socket = stream_.get();
    receive_ = [socket](char* buffer, std::size_t size) { return socket->read(buffer, size); };
}

LineReader::LineReader(Receive receive)
    : receive_(std::move(receive)), buffer_(std::make_unique<char[]>(kBufferSize)) {}

Status send_wire_message(platform::TcpStream& stream, const WireMessage& message) {
    return stream.write_all(encode_wire_line(message));
}

namespace {

Error invalid_data(std::string text) { return Error::io(IoKind::invalid_data, std::move(text)); }

}  // namespace

Result<WireMessage> decode_wire_line(std::string_view line) {
    auto decoded = decode_wire_message(line);
    if (!decoded) return fail(invalid_data(decoded.error().message()));
    return decoded;
}

Result<WireMessage> decode_wire_line_across_cores(std::string_view line) {
    auto decoded = decode_wire_message_across_cores(line);
    if (!decoded) return fail(invalid_data(decoded.error().message()));
    return decoded;
}

std::uint64_t deadline_after_ms(std::uint64_t budget_ms) {
    const std::uint64_t now = platform::monotonic_ms();
    return budget_ms > UINT64_MAX - now ? UINT64_MAX : now + budget_ms;
}

Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit) {
    return read_wire_message(reader, limit, std::nullopt);
}

Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit,
                                      std::optional<std::uint64_t> deadline_ms) {
    const std::string_view line = VOVE_TRY(read_wire_line(reader, limit, deadline_ms));
    return decode_wire_line(line);
}

Result<WireMessage> read_wire_message_across_cores(LineReader& reader, std::size_t limit,
                                                   std::optional<std::uint64_t> deadline_ms) {
    const std::string_view line = VOVE_TRY(read_wire_line(reader, limit, deadline_ms));
    return decode_wire_line_across_cores(line);
}

Result<std::string_view> read_wire_line(LineReader& reader, std::size_t limit,
                                        std::optional<std::uint64_t> deadline_ms) {
    // Every way the gathered line's bytes go, its account hears of.
    auto drop_partial = [&] {
        reader.partial_.release();
        if (reader.account_) reader.account_->release();
    };
    // The line returned last is done with: its pages go back when long.
    if (reader.partial_returned_) {
        reader.partial_.clear(LineReader::kKeptLineBytes);
        if (reader.account_) reader.account_->release();
        reader.partial_returned_ = false;
    }
    if (reader.partial_.empty()) reader.partial_.set_capacity(limit);
    // One receive, bounded by the deadline when there is one.
    auto receive = [&]() -> Result<std::size_t> {
        if (!deadline_ms) return reader.receive_(reader.buffer_.get(), LineReader::kBufferSize);
        const std::uint64_t now = platform::monotonic_ms();
        if (now >= *deadline_ms) return fail(Error::io(IoKind::timed_out, "read deadline passed"));
        if (!reader.stream_) return reader.receive_(reader.buffer_.get(), LineReader::kBufferSize);
        const auto left = std::chrono::milliseconds(std::min<std::uint64_t>(*deadline_ms - now, 1ULL << 40));
        auto got = reader.stream_->read_within(reader.buffer_.get(), LineReader::kBufferSize, left);
        if (!got && got.error().is_io(IoKind::timed_out) && platform::monotonic_ms() >= *deadline_ms)
            return fail(Error::io(IoKind::timed_out, "read deadline passed"));
        return got;
    };
    for (;;) {
        if (reader.pos_ == reader.fill_) {
            reader.pos_ = reader.fill_ = 0;
            auto got = receive();
            // A timed-out or would-block receive keeps the unfinished line;
            // every other failure drops it with the connection's state.
            if (!got) {
                const IoKind kind = got.error().kind();
                // An idle receive gives back the pages kept from an earlier
                // line; only an unfinished line is kept across it.
                if ((kind != IoKind::timed_out && kind != IoKind::would_block) || reader.partial_.empty())
                    drop_partial();
                return std::unexpected(std::move(got).error());
            }
            if (*got == 0) {
                drop_partial();
                return fail(Error::io(IoKind::end_of_stream, "peer closed"));
            }
            reader.fill_ = *got;
        }
        const char* start = reader.buffer_.get() + reader.pos_;
        const std::size_t available = reader.fill_ - reader.pos_;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : available;
        reader.pos_ += take;

        // The whole line in the buffer: decode it where it lies.
        if (newline != nullptr && reader.partial_.empty()) {
            if (take > limit) return fail(invalid_data("message too large"));
            return std::string_view(start, take);
        }
        if (reader.partial_.size() + take > limit) {
            drop_partial();
            return fail(invalid_data("message too large"));
        }
        if (reader.account_) {
            if (auto granted = reader.account_->grow(take); !granted) {
                drop_partial();
                return std::unexpected(std::move(granted).error());
            }
        }
        if (auto kept = reader.partial_.append(start, take); !kept) {
            drop_partial();
            return fail(Error::io(IoKind::other, kept.error().message()).context("no memory for a long line"));
        }
        if (newline != nullptr) {
            if (reader.account_) reader.account_->complete();
            reader.partial_returned_ = true;
            return reader.partial_.view();
        }
    }
}

}  // namespace vove
