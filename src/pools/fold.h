#pragma once
// What the pool rules keep of the chain between blocks: the part of the
// ledger's folded feature state that belongs to mining pools. Advanced once
// per connected block; empty until the pool registry lives here.

namespace vove {

struct PoolFold {
    bool operator==(const PoolFold&) const = default;
};

}  // namespace vove
