#pragma once
// A raw HTTP client for server tests: sends a request in pieces with pauses
// between them, can half-close its side, and reads the answer to EOF with a
// deadline. Nothing is added to what the test sends.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"

namespace vove::testing {

class RawHttpClient {
public:
    explicit RawHttpClient(std::uint16_t port) {
        const auto address = *platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(port));
        auto stream = platform::TcpStream::connect(address, std::chrono::seconds(3));
        EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().display_chain());
        if (stream) stream_ = std::move(*stream);
    }

    bool send(std::string_view bytes) { return stream_.valid() && stream_.write_all(bytes).has_value(); }
    void half_close() { (void)stream_.shutdown(platform::ShutdownHow::write); }

    // Everything until the server closes, or none when it keeps the
    // connection open past the deadline.
    std::optional<std::string> read_to_eof(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::string out;
        const std::uint64_t end = platform::monotonic_ms() + static_cast<std::uint64_t>(deadline.count());
        char buffer[16384];
        for (;;) {
            const std::uint64_t now = platform::monotonic_ms();
            if (now >= end) return std::nullopt;
            (void)stream_.set_read_timeout(std::chrono::milliseconds(end - now));
            auto n = stream_.read(buffer, sizeof buffer);
            if (!n) {
                if (n.error().is_io(IoKind::timed_out)) return std::nullopt;
                return out;  // reset: what came before it
            }
            if (*n == 0) return out;
            out.append(buffer, *n);
        }
    }

private:
    platform::TcpStream stream_;
};

// One exchange: the pieces sent with `pause` between them, the write side
// optionally shut, then the whole answer.
inline std::optional<std::string> http_exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                                                std::chrono::milliseconds pause = {}, bool half_close = false) {
    RawHttpClient client(port);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
        if (!client.send(pieces[i])) break;
    }
    if (half_close) client.half_close();
    return client.read_to_eof();
}

// The status code of a response, 0 for none.
inline int http_status(const std::optional<std::string>& response) {
    if (!response || response->size() < 12 || !response->starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(response->substr(9, 3));
}

inline std::string http_body(const std::string& response) {
    const auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

}  // namespace vove::testing
