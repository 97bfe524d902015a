#include "util/left_to_exit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vove {
namespace {

struct Counted {
    int* destroyed;
    explicit Counted(int* d) : destroyed(d) {}
    Counted(Counted&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Counted() {
        if (destroyed) ++*destroyed;
    }
};

TEST(LeftToExit, AProcessThatGoesOnDestroysTheValueWithItsScope) {
    int destroyed = 0;
    {
        Counted value(&destroyed);
        const LeftToExit left(value);
    }
    EXPECT_EQ(destroyed, 1);
}

// Marking is for the whole process, so the rest runs in a child of its own.
TEST(LeftToExit, AProcessThatEndsWithItsCommandLeavesTheValueWhole) {
    EXPECT_EXIT(
        {
            mark_process_ends_with_command();
            int destroyed = 0;
            std::weak_ptr<int> watch;
            {
                auto shared = std::make_shared<int>(7);
                watch = shared;
                Counted value(&destroyed);
                const LeftToExit left_value(value);
                const LeftToExit left_shared(shared);
            }
            // Neither destroyed nor lost: what is left still lives.
            std::exit(destroyed == 0 && !watch.expired() && *watch.lock() == 7 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vove
