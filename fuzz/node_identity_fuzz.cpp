// The node's identity files as bytes vove did not write: the input is both
// node_id and node-identity.json. An input starting with 0xff is the rest
// repeated past the readers' bound, which no real file starts with.
//
// node_id gives an id or a clear error, never more than its bound: a file
// whose trimmed text is at least 16 hex digits is its id as written, any
// other gets a new id of 32 lowercase hex digits that the file then holds.
// node-identity.json gives a trimmed address or none, none for a file over
// its bound.

#include <algorithm>
#include <string>

#include "driver.h"
#include "file_scratch.h"
#include "ledger/data_dir_files.h"
#include "peers/node_identity.h"
#include "util/text.h"

namespace vove::fuzz {

namespace {

const Config& config() {
    static const Config c = [] {
        Config made = shipped_regtest_config();
        made.node.data_dir = scratch_data_dir("node-identity").string();
        made.mining.miner_address.clear();
        return made;
    }();
    return c;
}

bool is_hex_id(std::string_view text) {
    return text.size() >= 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

void check_node_id(const std::string& file) {
    const std::filesystem::path dir = config().node.data_dir;
    write_scratch_file(data_dir_file(dir, DataDirFile::node_id), file);
    auto id = load_or_create_node_id(dir);
    if (!id) {
        check(!id.error().message().empty(), "a node id error without a message");
        return;
    }
    check(is_hex_id(*id) && id->size() <= kNodeIdMaxBytes, "a node id that is no id or past the bound");
    const std::string written(trim_ws(file));
    if (file.size() <= kNodeIdMaxBytes && is_hex_id(written)) {
        check(*id == written, "a valid node id was not kept as written");
        accepted();
    } else {
        check(id->size() == 32 && to_ascii_lower(*id) == *id, "an unusable node id file was not given a new id");
        auto again = load_or_create_node_id(dir);
        check(again.has_value() && *again == *id, "the new node id does not read back");
    }
}

void check_identity(const std::string& file) {
    write_scratch_file(data_dir_file(config().node.data_dir, DataDirFile::node_identity), file);
    const auto address = resolve_miner_address(config());
    if (!address) return;
    accepted();
    check(file.size() <= kNodeIdentityMaxBytes, "a node identity past its bound was read");
    check(!address->empty() && trim_ws(*address) == *address, "a miner address that is blank or untrimmed");
    check(address->size() <= file.size(), "a miner address longer than its file");
}

}  // namespace

void run_one(std::string_view input) {
    std::string file(input);
    if (!input.empty() && static_cast<unsigned char>(input[0]) == 0xff) {
        const std::string_view unit = input.size() > 1 ? input.substr(1) : std::string_view(" ");
        file.clear();
        while (file.size() <= kNodeIdMaxBytes) file += unit;
    }
    check_node_id(file);
    check_identity(file);
}

}  // namespace vove::fuzz
