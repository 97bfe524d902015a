#pragma once
// What the name, library and governance rules keep of the chain between
// blocks: their part of the ledger's folded feature state (name registry,
// library, governance state once they live here). Advanced once per block.

#include "extensions/governance_state.h"
#include "extensions/library_state.h"
#include "extensions/zns_registry.h"

namespace vove {

struct ExtensionFold {
    // Names registered by the folded blocks (reserved names are the
    // configuration's and are not kept here).
    ZnsNames zns_names;
    // Verification applications, candidates, reports, votes and the locks
    // active at the fold's tip.
    GovernanceState governance;
    // Posts, comments and each voter's latest vote per target.
    LibraryFold library;
    bool operator==(const ExtensionFold&) const = default;
};

}  // namespace vove
