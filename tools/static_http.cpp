// A static HTTP server, the baseline of the explorer's load comparison
// (tools/explorer_load.sh): it asks a running server once for each given
// target, keeps the exact response bytes, then answers every connection
// with the bytes of its target: one receive, the whole response in one
// send, close. As many threads as the machine has, each blocking in accept.
// Same heads, same bodies, "Connection: close" like the server it mirrors,
// and nothing else: the cost of a request that does no work.
//
//   static_http <host:port to mirror> <target>...
//
// Prints "listening on 127.0.0.1:<port>" once it serves, then serves until
// it is killed. A target it was not given gets a 400 with an empty body.

#include <cstdio>
#include <map>
#include <string>

#include "platform/net.h"
#include "platform/threads.h"
#include "util/error.h"
#include "util/text.h"

namespace {

using vove::platform::TcpListener;
using vove::platform::TcpStream;

vove::Result<std::string> fetch(const vove::platform::SocketAddress& server, const std::string& target) {
    TcpStream stream = VOVE_TRY(TcpStream::connect(server, std::chrono::seconds(10)));
    VOVE_CHECK(stream.write_all("GET " + target + " HTTP/1.1\r\nHost: mirror\r\nConnection: close\r\n\r\n"));
    VOVE_CHECK(stream.set_read_timeout(std::chrono::seconds(120)));
    std::string response;
    char buffer[65536];
    for (;;) {
        const std::size_t n = VOVE_TRY(stream.read(buffer, sizeof buffer));
        if (n == 0) break;
        response.append(buffer, n);
    }
    if (response.empty()) return vove::fail(vove::cat("no answer for ", target));
    return response;
}

// The target of a request line: its second token.
std::string_view target_of(std::string_view request) {
    request = request.substr(0, request.find_first_of("\r\n"));
    const auto first = request.find(' ');
    if (first == std::string_view::npos) return "/";
    request.remove_prefix(first + 1);
    return request.substr(0, request.find(' '));
}

void serve(TcpListener& listener, const std::map<std::string, std::string, std::less<>>& responses,
           const std::string& unknown) {
    char buffer[8192];
    for (;;) {
        auto accepted = listener.accept();
        if (!accepted) continue;
        TcpStream& stream = accepted->stream;
        auto n = stream.read(buffer, sizeof buffer);
        if (!n || *n == 0) continue;
        const auto found = responses.find(target_of(std::string_view(buffer, *n)));
        (void)stream.write_all(found == responses.end() ? unknown : found->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: static_http <host:port to mirror> <target>...\n", stderr);
        return 2;
    }
    const auto server = vove::platform::parse_socket_address_literal(argv[1]);
    if (!server) {
        std::fprintf(stderr, "error: not a socket address: %s\n", argv[1]);
        return 1;
    }
    std::map<std::string, std::string, std::less<>> responses;
    for (int i = 2; i < argc; ++i) {
        auto response = fetch(*server, argv[i]);
        if (!response) {
            std::fprintf(stderr, "error: %s\n", response.error().display_chain().c_str());
            return 1;
        }
        responses.emplace(argv[i], std::move(*response));
    }
    auto listener = TcpListener::bind(*vove::platform::parse_socket_address_literal("127.0.0.1:0"));
    if (!listener) {
        std::fprintf(stderr, "error: %s\n", listener.error().display_chain().c_str());
        return 1;
    }
    const std::string unknown = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener->local_address()->port));
    std::fflush(stdout);
    for (unsigned i = 1; i < vove::platform::hardware_threads(); ++i)
        vove::platform::spawn_detached([&] { serve(*listener, responses, unknown); });
    serve(*listener, responses, unknown);
}
