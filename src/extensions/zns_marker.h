#pragma once
// The ZNS registration record: a marker output whose script is the text
// "ZNS1|{name}|{owner address}". Reading it never fails; an output that does
// not parse is an ordinary output. Other rules (pools) include this header
// to tell a name registration apart from their own records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"

namespace vove {

struct ZnsRegistration {
    std::string name;     // canonical "{label}.zav"
    std::string address;  // owner text, trimmed, as written in the record
    bool operator==(const ZnsRegistration&) const = default;
};

// A registration found among a transaction's outputs.
struct ZnsMarkerEntry {
    ZnsRegistration registration;
    std::size_t output_index = 0;  // among all outputs, from 0
    std::uint64_t value = 0;       // the marker output's atoms
    bool operator==(const ZnsMarkerEntry&) const = default;
};

// Exactly three "|" fields: "ZNS1", a name validate_zns_name accepts (the
// canonical form is kept) and an address of the configured network prefix.
std::optional<ZnsRegistration> parse_zns_marker(std::span<const std::uint8_t> script,
                                                const ChainParams& params);

// Every output that parses, in output order.
std::vector<ZnsMarkerEntry> collect_zns_registrations(std::span<const TxOut> outputs,
                                                      const ChainParams& params);

// Most outputs are payments: this tells them apart before any reading.
inline bool may_be_zns_record(std::span<const std::uint8_t> script) {
    return script.size() >= 5 && script[0] == 'Z';
}

// parse_zns_marker of a script that may be a record ("ZNS1|" and more), as
// this thread last read it: valid until its next read.
const std::optional<ZnsRegistration>& read_zns_marker_remembered(std::span<const std::uint8_t> script,
                                                                 const ChainParams& params);

// The records of `blocks` that read_zns_marker_remembered would read under
// `params`, read now; none when no output looks like one. Installed (see
// ScopedPrereadRecords), a read of one of these scripts under the same
// `params` finds its result without reading it again.
std::unique_ptr<PrereadRecords> preread_zns_records(std::span<const Block> blocks, const ChainParams& params);

// The same registrations handed to `visit(registration, output index,
// value)` in turn, without copies; `visit` returns false to stop, and
// must read no other record meanwhile.
template <class Visit>
void visit_zns_registrations(std::span<const TxOut> outputs, const ChainParams& params, Visit&& visit) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& script = outputs[i].script_pubkey;
        if (!may_be_zns_record(script)) continue;
        const auto& registration = read_zns_marker_remembered(script, params);
        if (registration && !visit(*registration, i, outputs[i].value)) return;
    }
}

}  // namespace vove
