// The personal dictionary compiler: change events into ledger records, ledger records into the
// personal word trie "user_dict.bin", whose paths follow the reading rule of
// dict/PersonalReadingPath.h. Pure; any thread.
#pragma once

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/PersonalReadingPath.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::UserDictCompiler {

// The ledger: records by key (normalised reading ":" text).
using LedgerTable = std::map<std::string, SyncableUserWord>;

// Applies queued change events in order; counts saturate, nothing fails.
LedgerTable applyDeltas(const std::vector<UserDictDeltaEvent>& events, LedgerTable table);

// The personal trie for the active, used records that have a trie path. A record whose text the trie
// cannot store (over DATBuilder::maxWordBytes, or not UTF-8) is left out and logged. Throws what the
// trie builder throws for the whole (BinaryFormatError::invalidInput: a trie too large).
DATBuildResult compileData(const std::vector<SyncableUserWord>& words);

// Compiles and replaces `destinationPath` in one rename, creating its folder when missing (private,
// and narrowed to its owner when it is wider: it is the shared folder of personal files); on any
// failure the old file stays and no temporary file is left (platform::PlatformError carries errno).
DATBuildStats compileAndAtomicReplace(const std::vector<SyncableUserWord>& words, const std::string& destinationPath);

}  // namespace pinloom::UserDictCompiler
