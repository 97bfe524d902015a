#include "ledger/records.h"

#include "platform/random.h"

namespace vove {

std::uint64_t OutPointHasher::seed() {
    static const std::uint64_t value = platform::random_u64();
    return value;
}

}  // namespace vove
