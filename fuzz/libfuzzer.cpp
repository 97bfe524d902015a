// The libFuzzer entry points of a harness: every input goes to run_one; a
// harness with a structure-aware edit gets it for half of the mutations,
// libFuzzer's own (with the harness's dictionary, -dict=) for the rest.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "driver.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vove::fuzz::run_counted(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                                unsigned int seed) {
    if (vove::fuzz::custom_mutate != nullptr && seed % 2 == 0) {
        std::string input(reinterpret_cast<const char*>(data), size);
        if (vove::fuzz::custom_mutate(input, seed) && input.size() <= max_size) {
            std::memcpy(data, input.data(), input.size());
            return input.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}
