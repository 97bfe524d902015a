#include "sync/block_relay.h"

namespace vove {

// This build has no peer sessions: offline (p2p off) 0 is the exact answer,
// and with p2p on no peer can be reached, so none is counted.
Result<std::uint64_t> relay_mined_block(const Config&, const Block&) { return 0; }

}  // namespace vove
