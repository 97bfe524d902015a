#pragma once
// chain.json's writers without a lock or a read: the text of a state
// replaces the file whatever it holds. Only the ledger's read-modify-write
// path (ledger/stored_chain.h) and the creation of a fresh data directory
// call them, under StorageLock and the exclusive data-directory lock, after
// reading what they replace: called from anywhere else they would lose what
// another process saved meanwhile. So no other folder of src/ includes this
// header, and tools/check_links.sh refuses a call from any archive but the
// ledger's. (The fixture writers of tests/support call them too, and the
// tests of the draft on scratch paths.)

#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "util/error.h"

namespace vove {

struct ChainState;
class ChainJsonDraft;

// Streams the text into the temporary file and replaces `path` with it
// (write_file_atomically_streamed, `saved` as it gives it).
Status write_chain_json(const std::filesystem::path& path, const ChainState& state,
                        std::optional<platform::FileIdentity>* saved = nullptr);
// The same given a draft (ledger/chain_draft.h): when `draft` holds the
// head of this state's text, only the rest is written after it; otherwise
// (no draft, or one that does not fit or fails) the whole text is.
Status write_chain_json(const std::filesystem::path& path, const ChainState& state, ChainJsonDraft* draft,
                        std::optional<platform::FileIdentity>* saved = nullptr);

}  // namespace vove
