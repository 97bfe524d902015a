#include "ledger/validated_chain.h"

#include "ledger/encoding.h"
#include "ledger/json.h"

namespace vove {

template <>
struct JsonRecord<ValidatedChainRecord> {
    static constexpr std::string_view name = "ValidatedChainRecord";
    static constexpr std::array fields{
        json_field<&ValidatedChainRecord::version>("version"),
        json_field<&ValidatedChainRecord::network>("network"),
        json_field<&ValidatedChainRecord::device>("device"),
        json_field<&ValidatedChainRecord::inode>("inode"),
        json_field<&ValidatedChainRecord::size>("size"),
        json_field<&ValidatedChainRecord::modified_ns>("modified_ns"),
        json_field<&ValidatedChainRecord::changed_ns>("changed_ns"),
        json_field<&ValidatedChainRecord::blocks>("blocks"),
        json_field<&ValidatedChainRecord::tip>("tip")};
};

std::filesystem::path validated_record_path(const StoragePaths& paths) {
    return paths.data_dir / "chain-validated.json";
}

ValidatedChainRecord validated_record_of(const ChainState& state, const platform::FileIdentity& identity) {
    ValidatedChainRecord record;
    record.network = state.network;
    record.device = identity.device;
    record.inode = identity.inode;
    record.size = identity.size;
    record.modified_ns = static_cast<std::uint64_t>(identity.modified_ns);
    record.changed_ns = static_cast<std::uint64_t>(identity.changed_ns);
    record.blocks = state.blocks.size();
    record.tip = hash_to_hex(chain_tip_hash(state));
    return record;
}

std::string validated_record_text(const ValidatedChainRecord& record) {
    return to_json(record, JsonStyle::pretty);
}

bool record_vouches_for(const ValidatedChainRecord& record, std::string_view network,
                        const platform::FileIdentity& identity) {
    return record.version == 1 && record.network == network && record.device == identity.device &&
           record.inode == identity.inode && record.size == identity.size &&
           record.modified_ns == static_cast<std::uint64_t>(identity.modified_ns) &&
           record.changed_ns == static_cast<std::uint64_t>(identity.changed_ns);
}

Status write_validated_record_locked(const StoragePaths& paths, const ChainState& state,
                                     const platform::FileIdentity& identity) {
    return write_file_atomically(validated_record_path(paths),
                                 validated_record_text(validated_record_of(state, identity)));
}

std::optional<ValidatedChainRecord> read_validated_record(const StoragePaths& paths) {
    auto text = platform::read_file_checked(validated_record_path(paths));
    // A record is a few hundred bytes; anything larger is no record of ours.
    if (!text || text->size() > 4096) return std::nullopt;
    auto record = read_json<ValidatedChainRecord>(*text);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace vove
