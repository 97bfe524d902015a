#pragma once
// The canonical text form of peer addresses. Every list, set and file of
// peer addresses holds canonical forms, compared as exact text.

#include <string>
#include <string_view>

namespace vove {

// Trims white space at both ends and removes every leading "tcp://"
// (case-sensitive). Nothing else changes: no lower-casing, no default port.
std::string normalize_peer_addr(std::string_view addr);

}  // namespace vove
