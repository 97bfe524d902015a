#pragma once
// Loopback peers for the network benchmarks: each takes connections, sends its
// greeting (if any) and reads until the other side closes.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace vove {

class LoopbackPeers {
public:
    // One peer per greeting; an empty greeting sends nothing.
    explicit LoopbackPeers(const std::vector<std::string>& greetings) {
        using namespace std::chrono_literals;
        for (const std::string& greeting : greetings) {
            auto listener = std::make_shared<platform::TcpListener>(
                *platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0")));
            addresses_.push_back(platform::format_socket_address(*listener->local_address()));
            threads_.emplace_back([this, listener, greeting] {
                char buffer[65536];
                while (!stop_) {
                    auto accepted = listener->accept_within(20ms);
                    if (!accepted) continue;
                    (void)accepted->stream.set_read_timeout(2000ms);
                    if (!greeting.empty() && !accepted->stream.write_all(greeting)) continue;
                    for (;;) {
                        auto n = accepted->stream.read(buffer, sizeof buffer);
                        if (!n || *n == 0) break;
                    }
                }
            });
        }
    }
    LoopbackPeers(const LoopbackPeers&) = delete;
    LoopbackPeers& operator=(const LoopbackPeers&) = delete;
    ~LoopbackPeers() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    const std::vector<std::string>& addresses() const { return addresses_; }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::string> addresses_;
    std::vector<std::thread> threads_;
};

}  // namespace vove
