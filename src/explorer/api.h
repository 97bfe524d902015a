#pragma once
// One request in, one response out: method dispatch, the route table and
// the views, without a socket. The server supplies the loaded chain and the
// peer counts, so only a GET that reaches the routes ever loads the chain.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "explorer/chain_index.h"
#include "explorer/views.h"
#include "util/error.h"

namespace vove {

struct ExplorerSources {
    // The chain as chain.json holds it now; the error's message is the 400 body.
    std::function<Result<std::shared_ptr<const ExplorerChain>>()> chain;
    // The peer overview's counts; none when it failed.
    std::function<std::optional<PeerCounts>()> peers;
};

// The complete response bytes for the received request bytes.
std::string answer_request(const Config& config, std::string_view received, const ExplorerSources& sources);

}  // namespace vove
