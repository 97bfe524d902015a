#pragma once
// Resets of what the program keeps for the life of its process, so that a
// test or a benchmark can start again as a fresh process would. The program
// itself never forgets any of it: the functions are defined beside the
// memory they clear, in the program's libraries, but declared only here, and
// tools/check_links.sh refuses a call from any of the program's archives.

namespace vove {

// Drops the kept chain (ledger/stored_chain.h), so the next load reads
// chain.json as a fresh process would (benchmarks time that load).
void forget_kept_chain();
// Forgets every remembered signature (ledger/signature_cache.h), so the next
// check verifies each again (benchmarks time the first check).
void forget_remembered_signatures();
// Forgets every remembered share fact (pools/share_facts.h), so a replay
// prepares each record again.
void forget_remembered_share_facts();

}  // namespace vove
