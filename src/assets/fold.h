#pragma once
// What the second-asset and Rurud rules keep of the chain between blocks:
// their part of the ledger's folded feature state (balances, sale and
// infusion state once they live here). Advanced once per connected block.

namespace vove {

struct AssetFold {
    bool operator==(const AssetFold&) const = default;
};

}  // namespace vove
