#pragma once
// The feature state of a chain: one left fold over its blocks, each feature's
// part a type of its own that the ledger holds opaquely, copies and compares
// (ledger/feature_hooks.h says how the rules advance it).

#include <cstdint>
#include <memory>
#include <vector>

#include "ledger/records.h"

namespace vove {

// What tells one feature's part from another: the address of a constant of
// its own. The rules look parts up many times per block on the replay's one
// ordered thread, where a dynamic_cast (a walk of type records and name
// comparisons) per part per lookup added up.
template <class T>
struct FoldPartKey {
    static constexpr char key = 0;
};

// One feature's part of the fold, type-erased.
class FoldPart {
public:
    explicit FoldPart(const void* key) : key_(key) {}
    virtual ~FoldPart() = default;
    virtual std::unique_ptr<FoldPart> clone() const = 0;
    virtual bool equals(const FoldPart& other) const = 0;
    const void* key() const { return key_; }

private:
    const void* key_;
};

template <class T>
class FoldPartOf final : public FoldPart {
public:
    FoldPartOf() : FoldPart(&FoldPartKey<T>::key) {}
    T value{};
    std::unique_ptr<FoldPart> clone() const override { return std::make_unique<FoldPartOf>(*this); }
    bool equals(const FoldPart& other) const override {
        return other.key() == key() && static_cast<const FoldPartOf&>(other).value == value;
    }
};

// The fold of a chain: how many blocks it has taken in, the last one's hash,
// and each feature's part. A value: copying it copies every part.
class FeatureState {
public:
    // Number of blocks folded (genesis included) and the hash of the last one.
    std::uint32_t blocks = 0;
    Hash32 tip{};

    FeatureState() = default;
    FeatureState(const FeatureState& other);
    FeatureState& operator=(const FeatureState& other);
    FeatureState(FeatureState&&) noexcept = default;
    FeatureState& operator=(FeatureState&&) noexcept = default;
    ~FeatureState() = default;
    bool operator==(const FeatureState& other) const;

    // The feature's part; an empty one (a fold of nothing) when the state
    // has none, as a state made by hand in a test.
    template <class T>
    const T& get() const {
        if (const auto* part = find<T>()) return part->value;
        static const T empty{};
        return empty;
    }
    // The feature's part for advancing in place, added empty when missing.
    template <class T>
    T& edit() {
        if (auto* part = find<T>()) return part->value;
        auto added = std::make_unique<FoldPartOf<T>>();
        T& value = added->value;
        parts_.push_back(std::move(added));
        return value;
    }

private:
    // Three or four parts: a scan is cheaper than any map.
    template <class T>
    FoldPartOf<T>* find() const {
        for (const auto& part : parts_)
            if (part->key() == &FoldPartKey<T>::key) return static_cast<FoldPartOf<T>*>(part.get());
        return nullptr;
    }
    std::vector<std::unique_ptr<FoldPart>> parts_;
};

}  // namespace vove
