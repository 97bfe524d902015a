#include "sync/sync_report.h"

#include "util/json_writer.h"

namespace vove {

std::string sync_report_json(const SyncReport& report) {
    JsonWriter writer(JsonStyle::pretty, 256);
    writer.begin_object();
    writer.key("peers_contacted");
    writer.number(report.peers_contacted);
    writer.key("peer_errors");
    writer.number(report.peer_errors);
    writer.key("best_peer_height");
    writer.number(report.best_peer_height);
    writer.key("chains_adopted");
    writer.number(report.chains_adopted);
    writer.key("blocks_connected");
    writer.number(report.blocks_connected);
    writer.key("txs_accepted");
    writer.number(report.txs_accepted);
    writer.key("height");
    writer.number(report.height);
    writer.key("tip_hash");
    writer.string(report.tip_hash);
    writer.end_object();
    return std::move(writer).take();
}

}  // namespace vove
