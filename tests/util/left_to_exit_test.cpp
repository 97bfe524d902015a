#include "util/left_to_exit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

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

// A holder of a value that lives elsewhere could be declared in the wrong
// order or watch the value move away: it takes its value or nothing.
static_assert(!std::is_constructible_v<LeftToExit<Counted>, Counted&>);
static_assert(!std::is_copy_constructible_v<LeftToExit<Counted>>);

// A holder returned from where the value was opened, as the commands do.
LeftToExit<Counted> opened(int* destroyed) {
    LeftToExit kept(Counted{destroyed});
    return kept;
}

TEST(LeftToExit, AProcessThatGoesOnDestroysTheValueOnceWithItsLastHolder) {
    int destroyed = 0;
    {
        LeftToExit outer = opened(&destroyed);
        EXPECT_EQ(destroyed, 0);
        {
            const LeftToExit inner(std::move(outer));
            EXPECT_EQ((*inner).destroyed, &destroyed);
        }
        EXPECT_EQ(destroyed, 1);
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
                const LeftToExit left_value = opened(&destroyed);
                const LeftToExit left_shared(std::move(shared));
            }
            // Neither destroyed nor lost: what is left still lives.
            std::exit(destroyed == 0 && !watch.expired() && *watch.lock() == 7 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vove
