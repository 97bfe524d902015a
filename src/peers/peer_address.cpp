#include "peers/peer_address.h"

#include "util/text.h"

namespace vove {

std::string normalize_peer_addr(std::string_view addr) {
    constexpr std::string_view kScheme = "tcp://";
    std::string_view rest = trim_ws(addr);
    while (rest.starts_with(kScheme)) rest.remove_prefix(kScheme.size());
    return std::string(rest);
}

}  // namespace vove
