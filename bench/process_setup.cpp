// The benchmark process starts as `vove` does: its heap planned for work
// across cores (platform/threads.h), so in-process opens cost what the
// program's do.

#include "platform/threads.h"

namespace {

const bool kHeapPlanned = [] {
    vove::platform::plan_heap_for_bulk_work();
    return true;
}();

}  // namespace
