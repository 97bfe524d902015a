#include "extensions/zns_marker.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "extensions/record_memo.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "util/text.h"

namespace vove {

std::optional<ZnsRegistration> parse_zns_marker(std::span<const std::uint8_t> script,
                                                const ChainParams& params) {
    constexpr std::string_view kPrefix = "ZNS1|";
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    if (!text.starts_with(kPrefix)) return std::nullopt;

    // Exactly two more fields; a third "|" (even a trailing one) means another record.
    const std::string_view rest = text.substr(kPrefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::string_view name_field = rest.substr(0, bar);
    const std::string_view owner_field = rest.substr(bar + 1);
    if (owner_field.find('|') != std::string_view::npos) return std::nullopt;

    // The record must be valid UTF-8 as a whole; nothing but ASCII survives
    // the name rule and the address parse, so passing both implies it.
    auto name = validate_zns_name(name_field, params.zns.max_label_chars);
    if (!name) return std::nullopt;
    const std::string_view owner = trim_ws(owner_field);
    if (!parse_network_address(owner, params.network.address_prefix)) return std::nullopt;
    return ZnsRegistration{std::move(*name), std::string(owner)};
}

namespace {

// A run of blocks' records as parsed on the thread that read them, by where
// their script bytes lie.
class ZnsPreread final : public PrereadRecords {
public:
    struct Entry {
        const std::uint8_t* script;
        std::size_t size;
        std::optional<ZnsRegistration> registration;
    };

    ZnsPreread(const ChainParams& params, std::vector<Entry> entries)
        : params_(&params), entries_(std::move(entries)) {
        std::ranges::sort(entries_, std::less<>{}, &Entry::script);
    }

    // The parse of `script` if it is one of these (the same bytes, not an
    // equal copy) and `params` the one they were read under.
    const std::optional<ZnsRegistration>* find(std::span<const std::uint8_t> script, const ChainParams& params) const {
        if (&params != params_) return nullptr;
        const auto it = std::ranges::lower_bound(entries_, script.data(), std::less<>{}, &Entry::script);
        if (it == entries_.end() || it->script != script.data() || it->size != script.size()) return nullptr;
        return &it->registration;
    }

private:
    void install() const override;
    void uninstall() const override;

    const ChainParams* params_;
    std::vector<Entry> entries_;
    mutable const ZnsPreread* previous_ = nullptr;
};

thread_local const ZnsPreread* t_installed_preread = nullptr;

void ZnsPreread::install() const {
    previous_ = t_installed_preread;
    t_installed_preread = this;
}

void ZnsPreread::uninstall() const { t_installed_preread = previous_; }

}  // namespace

std::unique_ptr<PrereadRecords> preread_zns_records(std::span<const Block> blocks, const ChainParams& params) {
    std::vector<ZnsPreread::Entry> entries;
    for (const Block& block : blocks)
        for (const Transaction& tx : block.transactions)
            for (const TxOut& out : tx.outputs)
                if (may_be_zns_record(out.script_pubkey))
                    entries.push_back({out.script_pubkey.data(), out.script_pubkey.size(),
                                       parse_zns_marker(out.script_pubkey, params)});
    if (entries.empty()) return nullptr;
    return std::make_unique<ZnsPreread>(params, std::move(entries));
}

const std::optional<ZnsRegistration>& read_zns_marker_remembered(std::span<const std::uint8_t> script,
                                                                 const ChainParams& params) {
    if (const ZnsPreread* preread = t_installed_preread)
        if (const auto* found = preread->find(script, params)) return *found;
    thread_local RecordMemo<std::optional<ZnsRegistration>, ZnsSettings> memo;
    return memo.get(script, params.network, params.zns,
                    [&](std::span<const std::uint8_t> bytes) { return parse_zns_marker(bytes, params); });
}

std::vector<ZnsMarkerEntry> collect_zns_registrations(std::span<const TxOut> outputs,
                                                      const ChainParams& params) {
    std::vector<ZnsMarkerEntry> entries;
    visit_zns_registrations(outputs, params, [&](const ZnsRegistration& registration, std::size_t i, std::uint64_t value) {
        entries.push_back({registration, i, value});
        return true;
    });
    return entries;
}

}  // namespace vove
