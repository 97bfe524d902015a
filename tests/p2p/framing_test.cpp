#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "p2p/framing.h"
#include "platform/clock.h"
#include "support/fake_peer.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakeConnection;
using vove::testing::FakeListener;
using vove::testing::loopback_v4;

// A byte source that hands out scripted receives: text chunks, or an error of
// a kind; end of stream once the script is done.
struct Script {
    std::deque<Result<std::string>> steps;
    int receives = 0;

    LineReader reader() {
        return LineReader([this](char* buffer, std::size_t size) -> Result<std::size_t> {
            ++receives;
            if (steps.empty()) return 0;
            auto step = std::move(steps.front());
            steps.pop_front();
            if (!step) return std::unexpected(step.error());
            EXPECT_LE(step->size(), size);
            std::memcpy(buffer, step->data(), step->size());
            return step->size();
        });
    }
};

Result<std::string> chunk(std::string text) { return text; }
Result<std::string> timeout() { return fail(Error::io(IoKind::timed_out, "Resource temporarily unavailable (os error 11)")); }

std::string error_of(const Result<WireMessage>& r) { return r ? "<message>" : r.error().message(); }

TEST(LineFraming, LinesSplitAndJoinedAcrossReceives) {
    Script s{{chunk("{\"type\":\"ping\",\"nonce\":1}\n{\"type\":\"pong\",\"nonce\":2}\n{\"type\":\"po"),
              chunk("ng\",\"nonce\""), chunk(":3}\r\n")}};
    LineReader reader = s.reader();
    EXPECT_EQ(read_wire_message(reader, 4096).value(), WireMessage(msg::Ping{1}));
    // The second line was in the same receive: no new receive for it.
    EXPECT_EQ(read_wire_message(reader, 4096).value(), WireMessage(msg::Pong{2}));
    EXPECT_EQ(s.receives, 1);
    EXPECT_EQ(read_wire_message(reader, 4096).value(), WireMessage(msg::Pong{3}));
    const auto closed = read_wire_message(reader, 4096);
    EXPECT_EQ(closed.error().message(), "peer closed");
    EXPECT_TRUE(closed.error().is_io(IoKind::end_of_stream));
}

TEST(LineFraming, BadLinesAreInvalidDataAndDroppedWhole) {
    const std::pair<std::string, std::string> cases[] = {
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},
        {"vove\n", "expected value at line 1 column 1"},
        {"{\"type\":\"ping\",\"nonce\":1} x\n", "trailing characters at line 1 column 27"},
        {"{\"type\":\"ping\",\"nonce\":1}{\"type\":\"ping\",\"nonce\":1}\n", "trailing characters at line 1 column 26"},
    };
    for (const auto& [line, text] : cases) {
        Script s{{chunk(line + "  {\"type\":\"get_addr\"}\n")}};
        LineReader reader = s.reader();
        const auto bad = read_wire_message(reader, 4096);
        EXPECT_EQ(error_of(bad), text) << line;
        EXPECT_TRUE(!bad && bad.error().is_io(IoKind::invalid_data));
        // The next line is intact; leading blanks are fine.
        EXPECT_EQ(read_wire_message(reader, 4096).value(), WireMessage(msg::GetAddr{})) << line;
    }
    // End of stream inside a line: the partial line is never decoded.
    Script cut{{chunk("{\"type\":\"ping\",")}};
    LineReader reader = cut.reader();
    EXPECT_EQ(error_of(read_wire_message(reader, 4096)), "peer closed");
}

TEST(LineFraming, LineLimitCountsTheLineFeedAndFailsWithoutWaitingForTheEnd) {
    const std::string head = "{\"type\":\"reject\",\"reason\":\"";
    const std::string at_limit = head + std::string(4096 - head.size() - 3, 'r') + "\"}\n";
    ASSERT_EQ(at_limit.size(), 4096u);
    {
        Script s{{chunk(at_limit.substr(0, 3000)), chunk(at_limit.substr(3000))}};
        LineReader reader = s.reader();
        EXPECT_TRUE(read_wire_message(reader, 4096));
    }
    {
        // One byte more, still without its line feed: fails once 4097 bytes
        // are there, with nothing more to come.
        const std::string over = head + std::string(4097 - head.size(), 'r');
        Script s{{chunk(over.substr(0, 4000)), chunk(over.substr(4000)), timeout()}};
        LineReader reader = s.reader();
        const auto r = read_wire_message(reader, 4096);
        EXPECT_EQ(error_of(r), "message too large");
        EXPECT_TRUE(r.error().is_io(IoKind::invalid_data));
        EXPECT_EQ(s.receives, 2);
    }
    {
        // The whole too-long line in one receive.
        Script s{{chunk(at_limit.substr(0, 4095) + "r\n")}};
        LineReader reader = s.reader();
        EXPECT_EQ(error_of(read_wire_message(reader, 4096)), "message too large");
    }
}

// A long `chain` line decoded across cores gives what the whole line's
// decode gives: its message, or the same invalid-data error.
TEST(LineFraming, LongChainLinesDecodeAcrossCoresAsWhole) {
    Block block;
    Transaction tx;
    tx.outputs.push_back(TxOut{5, {1, 2, 3}});
    block.transactions.push_back(tx);
    const std::string good = encode_wire_message(msg::Chain{5, std::vector<Block>(2000, block)}) + "\n";
    ASSERT_GE(good.size(), kWireAcrossCoresBytes);
    const std::string bad = good.substr(0, good.size() - 3) + ",1]}\n";
    for (const std::string& line : {good, bad}) {
        const auto whole = decode_wire_line(line);
        const auto across = decode_wire_line_across_cores(line);
        EXPECT_EQ(error_of(across), error_of(whole));
        if (!across) {
            EXPECT_TRUE(across.error().is_io(IoKind::invalid_data));
        }
        if (across && whole) {
            EXPECT_TRUE(*across == *whole);
        }
    }
    EXPECT_TRUE(decode_wire_line(good));
}

// A receive timeout in the middle of a line used to drop what had arrived,
// so the session's next read began inside the line and lost the message.
TEST(LineFraming, UnfinishedLineSurvivesATimedOutRead) {
    Script s{{chunk("{\"type\":\"ping\","), timeout(), chunk("\"nonce\":5}\n")}};
    LineReader reader = s.reader();
    const auto idle = read_wire_message(reader, 4096);
    EXPECT_TRUE(!idle && idle.error().is_io(IoKind::timed_out));
    EXPECT_EQ(reader.buffered(), 15u);
    EXPECT_EQ(read_wire_message(reader, 4096).value(), WireMessage(msg::Ping{5}));

    // Still bounded by the limit across the timeout.
    Script big{{chunk(std::string(1000, ' ')), timeout(), chunk(std::string(100, ' '))}};
    LineReader limited = big.reader();
    EXPECT_TRUE(read_wire_message(limited, 1024).error().is_io(IoKind::timed_out));
    EXPECT_EQ(error_of(read_wire_message(limited, 1024)), "message too large");
    EXPECT_EQ(limited.buffered(), 0u);
}

// A long line is gathered in pages of its own, which a line of up to
// kKeptLineBytes leaves for the next (a page of blocks is not mapped and
// faulted in anew each time). An idle receive gives them back, so an idle
// session holds none; a longer line's pages go as soon as the next read
// starts.
TEST(LineFraming, LongLinePagesGoBackWhenAReceiveIdles) {
    const std::string head = "{\"type\":\"reject\",\"reason\":\"";
    auto line_of = [&](std::size_t size) { return head + std::string(size - head.size() - 3, 'r') + "\"}\n"; };
    Script s;
    auto feed = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size(); at += LineReader::kBufferSize)
            s.steps.push_back(chunk(text.substr(at, LineReader::kBufferSize)));
    };
    const std::size_t limit = 4 * LineReader::kKeptLineBytes;
    feed(line_of(100'000));
    feed(line_of(100'000));
    s.steps.push_back(timeout());
    feed(line_of(LineReader::kKeptLineBytes + 1));
    s.steps.push_back(chunk("{\"type\":\"get_addr\"}\n"));
    LineReader reader = s.reader();

    EXPECT_TRUE(read_wire_message(reader, limit));
    EXPECT_TRUE(read_wire_message(reader, limit));
    EXPECT_TRUE(reader.holds_line_pages());
    EXPECT_TRUE(read_wire_message(reader, limit).error().is_io(IoKind::timed_out));
    EXPECT_FALSE(reader.holds_line_pages());
    EXPECT_TRUE(read_wire_message(reader, limit));
    EXPECT_EQ(read_wire_message(reader, limit).value(), WireMessage(msg::GetAddr{}));
    EXPECT_FALSE(reader.holds_line_pages());
}

TEST(LineFraming, OverALoopbackConnection) {
    FakeListener listener;
    auto stream = platform::TcpStream::connect(loopback_v4(listener.port()), 2s);
    ASSERT_TRUE(stream);
    FakeConnection peer = listener.accept();
    auto reader = LineReader::over(*stream);
    ASSERT_TRUE(reader);

    // One line feed per message, whatever the number of send calls.
    ASSERT_TRUE(send_wire_message(*stream, msg::Reject{"a\nb"}));
    ASSERT_TRUE(send_wire_message(*stream, msg::GetMempool{}));
    EXPECT_EQ(peer.read_line(), "{\"type\":\"reject\",\"reason\":\"a\\nb\"}");
    EXPECT_EQ(peer.read_line(), "{\"type\":\"get_mempool\"}");

    // Half a line, a receive timeout, then the rest: the message arrives.
    ASSERT_TRUE(stream->set_read_timeout(100ms));
    ASSERT_TRUE(peer.write_raw("{\"type\":\"pong\","));
    const auto idle = read_wire_message(*reader, 4096);
    ASSERT_FALSE(idle);
    EXPECT_TRUE(idle.error().is_io(IoKind::timed_out));
    ASSERT_TRUE(peer.write_raw("\"nonce\":8}\n"));
    ASSERT_TRUE(stream->set_read_timeout(3000ms));
    EXPECT_EQ(read_wire_message(*reader, 4096).value(), WireMessage(msg::Pong{8}));

    peer.close();
    EXPECT_EQ(error_of(read_wire_message(*reader, 4096)), "peer closed");
}


// A peer trickling bytes without a line feed keeps every receive busy, so the
// socket's receive timeout never fires; only the deadline ends the read, and
// it keeps the unfinished line. A deadline already past fails before reading.
TEST(FramingDeadline, TrickleEndsAtTheDeadline) {
    vove::testing::FakePeer peer({.mode = vove::testing::FakePeer::Mode::trickle, .trickle_every = 40ms});
    auto stream = platform::TcpStream::connect(loopback_v4(peer.port()), 2s).value();
    ASSERT_TRUE(stream.set_read_timeout(900ms));
    LineReader reader = LineReader::over(stream).value();
    const std::uint64_t start = platform::monotonic_ms();
    const auto read = read_wire_message(reader, 1 << 20, deadline_after_ms(300));
    const std::uint64_t took = platform::monotonic_ms() - start;
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_io(IoKind::timed_out));
    EXPECT_EQ(read.error().message(), "read deadline passed");
    EXPECT_GE(took, 290u);
    EXPECT_LT(took, 800u);
    EXPECT_GT(reader.buffered(), 0u);

    Script script{{chunk("{\"type\":\"get_addr\"}\n")}};
    LineReader scripted = script.reader();
    EXPECT_EQ(error_of(read_wire_message(scripted, 1 << 20, platform::monotonic_ms())), "read deadline passed");
    EXPECT_EQ(script.receives, 0);
    EXPECT_TRUE(read_wire_message(scripted, 1 << 20, deadline_after_ms(UINT64_MAX)));
}

}  // namespace
}  // namespace vove
