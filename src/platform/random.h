#pragma once
// Randomness from the operating system. A failure of the system generator
// stops the process: no key may ever come from a weaker source.

#include <cstdint>
#include <span>

namespace vove::platform {

void fill_random(std::span<std::uint8_t> out);
std::uint64_t random_u64();

}  // namespace vove::platform
