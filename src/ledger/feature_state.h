#pragma once
// The feature state of a chain: one left fold over its blocks, each feature's
// part a type of its own that the ledger holds opaquely, copies and compares
// (ledger/feature_hooks.h says how the rules advance it).

#include <cstdint>
#include <memory>
#include <vector>

#include "ledger/records.h"

namespace vove {

// One feature's part of the fold, type-erased.
class FoldPart {
public:
    virtual ~FoldPart() = default;
    virtual std::unique_ptr<FoldPart> clone() const = 0;
    virtual bool equals(const FoldPart& other) const = 0;
};

template <class T>
class FoldPartOf final : public FoldPart {
public:
    T value{};
    std::unique_ptr<FoldPart> clone() const override { return std::make_unique<FoldPartOf>(*this); }
    bool equals(const FoldPart& other) const override {
        const auto* same = dynamic_cast<const FoldPartOf*>(&other);
        return same != nullptr && same->value == value;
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
            if (auto* typed = dynamic_cast<FoldPartOf<T>*>(part.get())) return typed;
        return nullptr;
    }
    std::vector<std::unique_ptr<FoldPart>> parts_;
};

}  // namespace vove
