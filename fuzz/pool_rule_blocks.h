#pragma once
// Rule blocks (rule_blocks.h) for the block rules of mining pools: each page
// ends in a block that passes the block checks and every feature rule
// before the one it breaks.

#include <vector>

#include "rule_block_maker.h"

namespace vove::fuzz {

inline std::vector<RuleBlock> pool_rule_blocks(const RuleBlockMaker& /*m*/, const RuleBlockSource& /*source*/) { return {}; }

}  // namespace vove::fuzz
