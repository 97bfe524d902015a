#include "ledger/feature_state.h"

namespace vove {

FeatureState::FeatureState(const FeatureState& other) : blocks(other.blocks), tip(other.tip) {
    parts_.reserve(other.parts_.size());
    for (const auto& part : other.parts_) parts_.push_back(part->clone());
}

FeatureState& FeatureState::operator=(const FeatureState& other) {
    if (this != &other) *this = FeatureState(other);
    return *this;
}

bool FeatureState::operator==(const FeatureState& other) const {
    if (blocks != other.blocks || tip != other.tip || parts_.size() != other.parts_.size())
        return false;
    // Every fold of one set of rules holds its parts in the order the rules
    // added them.
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (!parts_[i]->equals(*other.parts_[i])) return false;
    return true;
}

}  // namespace vove
