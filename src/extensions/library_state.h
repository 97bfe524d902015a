#pragma once
// The library of a chain: posts (with their pages) and comments, rebuilt
// from the library marker outputs.

#include <map>
#include <string>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "util/error.h"

namespace vove {

// One post; its other fields land with the library records.
struct LibraryPost {
    bool deleted = false;
    bool operator==(const LibraryPost&) const = default;
};

struct LibraryState {
    std::map<std::string, LibraryPost> posts;  // by post id
    bool operator==(const LibraryState&) const = default;
};

// The library of the chain whose fold is `features`.
Result<LibraryState> replay_library_state(const Config& config, const FeatureState& features);

}  // namespace vove
