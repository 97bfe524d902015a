#pragma once
// The sync report as peer synchronisation produces and prints it. The record
// and its folds sit in lib (the miner's gates return it too); this adds the
// printed form of the `sync` command.

#include <string>

#include "lib/sync_report.h"

namespace vove {

// One pretty object, two-space indent, the eight members in the record's
// order (not sorted), numbers unquoted; no trailing line feed.
std::string sync_report_json(const SyncReport& report);

}  // namespace vove
