#include "extensions/library_state.h"

namespace vove {

// No library records are folded yet: the library of such a chain is empty.
Result<LibraryState> replay_library_state(const Config&, const FeatureState&) {
    return LibraryState{};
}

}  // namespace vove
