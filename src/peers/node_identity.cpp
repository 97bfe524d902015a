#include "peers/node_identity.h"

#include <array>

#include "config/config.h"
#include "ledger/data_dir_files.h"
#include "peers/peer_file.h"
#include "platform/durable_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/random.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace vove {

namespace {

struct RuntimeIdentity {
    std::string miner_address;
};

}  // namespace

template <>
struct JsonRecord<RuntimeIdentity> {
    static constexpr std::string_view name = "RuntimeIdentity";
    static constexpr std::array fields{json_field<&RuntimeIdentity::miner_address>("miner_address")};
};

namespace {

std::optional<std::string> valid_node_id(std::string_view text) {
    const std::string_view id = trim_ws(text);
    if (id.size() < 16) return std::nullopt;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
    }
    return std::string(id);
}

// A name beside `file` that no other writer uses: process id and random bits.
std::filesystem::path private_name(const std::filesystem::path& file, std::string_view what) {
    std::array<std::uint8_t, 8> salt{};
    platform::fill_random(salt);
    return file.parent_path() /
           cat(file.filename().string(), ".", what, "-", platform::process_id(), "-", encode_hex(salt));
}

}  // namespace

Result<std::string> load_or_create_node_id(const std::filesystem::path& data_dir) {
    const std::filesystem::path file = data_dir_file(data_dir, DataDirFile::node_id);
    // Each pass publishes with link(), which fails rather than replace: the
    // first writer's id stands and every other writer reads it back. A pass
    // repeats only when another writer moved things between two steps.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto current = platform::read_file_checked(file, nullptr, kNodeIdMaxBytes);
        if (current) {
            if (auto id = valid_node_id(*current)) return *id;
        } else if (current.error().dangling_link) {
            // The id the operator keeps elsewhere is out of reach: a new one
            // in its place would give the node another identity for good.
            return fail(std::move(current.error().error));
        }
        // A file kept outside the data directory that holds no id (nor is
        // blank) is another program's: a new id in its place would cost that
        // program its file.
        const bool blank = current && trim_ws(*current).empty();
        const bool absent = !current && current.error().not_found;
        if (!blank && !absent && !may_replace_unloadable(file, data_dir)) {
            Error refused = not_replacing_foreign_file(file, "node id");
            if (current) return fail(std::move(refused));
            return fail(std::move(current.error().error).context(refused.display()));
        }
        VOVE_CHECK(platform::create_dir_all(data_dir));
        // An id kept elsewhere through a link (blank there, or inside the
        // data directory) is replaced there, the link left as it is.
        const std::filesystem::path target = VOVE_TRY(platform::save_target(file));
        std::optional<std::string> id;
        if (current || !current.error().not_found) {
            // An unusable file: move it aside first, so that publishing the
            // new id stays a link that cannot overwrite. Should the moved
            // file turn out valid (another writer fixed it in between), its
            // id is the one to put back.
            const auto aside = private_name(target, "invalid");
            if (platform::rename_replace(target, aside)) {
                auto moved = platform::read_file_checked(aside, nullptr, kNodeIdMaxBytes);
                platform::remove_file_quietly(aside);
                if (moved) id = valid_node_id(*moved);
            }
        }
        if (!id) {
            std::array<std::uint8_t, 16> bytes{};
            platform::fill_random(bytes);
            id = encode_hex(bytes);
        }
        const auto fresh = private_name(target, "new");
        VOVE_CHECK(platform::write_file_synced(fresh, *id));
        auto published = platform::link_if_absent(fresh, target);
        platform::remove_file_quietly(fresh);
        if (!published) return std::unexpected(std::move(published).error());
        if (*published) {
            (void)platform::sync_directory(target.parent_path());
            return *id;
        }
    }
    return fail("node id file keeps changing under concurrent writers");
}

std::optional<std::string> resolve_miner_address(const Config& config) {
    const std::string_view configured = trim_ws(config.mining.miner_address);
    if (!configured.empty()) return std::string(configured);
    const auto text = platform::read_file_checked(data_dir_file(config.node.data_dir, DataDirFile::node_identity),
                                                  nullptr, kNodeIdentityMaxBytes);
    if (!text) return std::nullopt;
    const auto identity = read_json<RuntimeIdentity>(*text);
    if (!identity) return std::nullopt;
    const std::string_view address = trim_ws(identity->miner_address);
    if (address.empty()) return std::nullopt;
    return std::string(address);
}

}  // namespace vove
