#pragma once
// Peer messages over a TCP connection: one encoded message per line, ended by
// a single line feed. How long a read or a send may block is the caller's
// choice, through the socket's timeouts.
//
//   LineReader reader = VOVE_TRY(LineReader::over(stream));   // a dup of the socket
//   VOVE_CHECK(send_wire_message(stream, msg::GetAddr{}));
//   auto reply = read_wire_message(reader, config.p2p.max_message_bytes);
//   // reply.error().kind(): timed_out / would_block = idle, keep the connection;
//   // end_of_stream = the peer closed; invalid_data = a bad line (dropped).

#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "p2p/wire.h"
#include "platform/net.h"
#include "platform/paged_buffer.h"
#include "util/error.h"

namespace vove {

// What the unfinished line of a reader costs a budget it shares with other
// readers (a node's sessions): asked before the line grows past what one
// receive holds, told when the line is whole and when its bytes are gone.
class LineAccount {
public:
    virtual ~LineAccount() = default;
    // Before the unfinished line grows by `bytes`. An error refuses them:
    // the read fails with it and the line is dropped.
    virtual Status grow(std::size_t bytes) = 0;
    // The line is whole; its bytes stay until the reader's next read.
    virtual void complete() = 0;
    // The line's bytes are gone.
    virtual void release() = 0;
};

// Buffered reader of one connection's lines. Bytes after a line's end stay
// for the next read; an unfinished line survives a read that timed out, so an
// idle session that wakes mid-line still gets the whole message. A line that
// spans receives is gathered in pages of its own, never more than the limit:
// with the receive buffer a reader holds at most the limit and 8192 bytes,
// and the pages of a long line go back once the next read starts (a line of
// up to kKeptLineBytes keeps them until a receive idles), the line fails or
// the reader is dropped.
class LineReader {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // One receive into `buffer` (at most `size` bytes): bytes taken, 0 at end
    // of stream, or the I/O error.
    using Receive = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

    // A reader over a duplicate handle of `stream`, so that reading and
    // writing use handles of their own; dropping the reader closes the dup.
    static Result<LineReader> over(const platform::TcpStream& stream);
    explicit LineReader(platform::TcpStream stream);
    // A reader over any byte source (tests, fuzzing).
    explicit LineReader(Receive receive);

    // Whether pages gathered for a long line are held (that line's, or kept
    // from it for the next).
    bool holds_line_pages() const { return partial_.holds_pages(); }

    // From now on the reader's long lines are paid for by `account`.
    void set_account(std::unique_ptr<LineAccount> account) { account_ = std::move(account); }

    // Bytes received and not yet part of a returned or dropped line.
    std::size_t buffered() const { return fill_ - pos_ + (partial_returned_ ? 0 : partial_.size()); }

    // A line's pages are kept for the next one up to this size (a page of
    // blocks fits): mapping, faulting in and unmapping them for every line
    // costs more than reading it. A receive that finds nothing to read gives
    // them back, so an idle connection holds none.
    static constexpr std::size_t kKeptLineBytes = std::size_t{1} << 20;

private:
    friend Result<std::string_view> read_wire_line(LineReader& reader, std::size_t limit,
                                                   std::optional<std::uint64_t> deadline_ms);
    friend Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit);
// The same, done by `deadline_ms` (monotonic milliseconds, platform/clock.h)
// however the peer trickles its bytes: each receive waits at most the time
// left, and past the deadline the read is the timed-out error "read deadline
// passed" (an unfinished line is kept, as after any timeout). A reader over a
// byte source checks the deadline between receives only.
Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit,
                                      std::optional<std::uint64_t> deadline_ms);

// now + budget in monotonic milliseconds, stopping at the largest value.
std::uint64_t deadline_after_ms(std::uint64_t budget_ms);
    friend Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit,
                                                 std::optional<std::uint64_t> deadline_ms);

    std::unique_ptr<platform::TcpStream> stream_;
    Receive receive_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t fill_ = 0;
    platform::PagedBuffer partial_;  // the unfinished line (never more than the limit)
    bool partial_returned_ = false;  // partial_ holds the last line returned
    std::unique_ptr<LineAccount> account_;  // told of partial_'s bytes, when set
};

// Sends the message's encoding and one line feed. A send that takes nothing
// is the write-zero error "failed to write whole buffer"; a failed send is
// its socket error. Bytes already sent stay sent.
Status send_wire_message(platform::TcpStream& stream, const WireMessage& message);

// The next message. Errors: end of stream "peer closed"; invalid data
// "message too large" (as soon as a line passes `limit` bytes, its line feed
// counted), a decode error's text, "trailing characters at line 1 column C";
// a receive's own error (timed out when the receive timeout expired). A bad
// line is dropped whole; a timed-out read keeps what it had.
Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit);
// The same, done by `deadline_ms` (monotonic milliseconds, platform/clock.h)
// however the peer trickles its bytes: each receive waits at most the time
// left, and past the deadline the read is the timed-out error "read deadline
// passed" (an unfinished line is kept, as after any timeout). A reader over a
// byte source checks the deadline between receives only.
Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit,
                                      std::optional<std::uint64_t> deadline_ms);
// The same, a long `chain` line read across cores: for a client that pulls
// a chain page by page and asks for the next page only once it has read one.
Result<WireMessage> read_wire_message_across_cores(LineReader& reader, std::size_t limit,
                                                   std::optional<std::uint64_t> deadline_ms);

// The next line undecoded (its line feed included), for a reader that looks
// at a line before decoding it (or instead of it); the text stays valid until
// the reader's next read. Errors as read_wire_message's, but for the decode
// errors, which decode_wire_line gives.
Result<std::string_view> read_wire_line(LineReader& reader, std::size_t limit,
                                        std::optional<std::uint64_t> deadline_ms = std::nullopt);
// A line's message, a failure being the invalid-data error read_wire_message
// returns for it.
Result<WireMessage> decode_wire_line(std::string_view line);
// The same, a long `chain` line read across cores (wire.h,
// decode_wire_message_across_cores).
Result<WireMessage> decode_wire_line_across_cores(std::string_view line);

// now + budget in monotonic milliseconds, stopping at the largest value.
std::uint64_t deadline_after_ms(std::uint64_t budget_ms);

}  // namespace vove
