#pragma once
// What the name, library and governance rules keep of the chain between
// blocks: their part of the ledger's folded feature state (name registry,
// library, governance state once they live here). Advanced once per block.

namespace vove {

struct ExtensionFold {
    bool operator==(const ExtensionFold&) const = default;
};

}  // namespace vove
