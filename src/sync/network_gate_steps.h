#pragma once
// The mining gates' questions answered by the network: the official seeds
// and tip file, direct peers, the sync passes and the official repairs. The
// composition root hands it to the miner through NodeServices.

#include "lib/gate_steps.h"

namespace vove {

const GateSteps& network_gate_steps();

}  // namespace vove
