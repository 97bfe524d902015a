#include "util/left_to_exit.h"

#include <atomic>

namespace vove {
namespace {

std::atomic<bool> g_ends_with_command{false};
std::atomic<left_to_exit_detail::Kept*> g_kept{nullptr};

}  // namespace

void mark_process_ends_with_command() { g_ends_with_command.store(true, std::memory_order_relaxed); }

bool process_ends_with_command() { return g_ends_with_command.load(std::memory_order_relaxed); }

void left_to_exit_detail::keep(Kept* kept) {
    kept->next = g_kept.load(std::memory_order_relaxed);
    while (!g_kept.compare_exchange_weak(kept->next, kept, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

}  // namespace vove
