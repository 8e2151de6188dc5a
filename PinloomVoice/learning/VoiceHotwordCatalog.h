// The personal dictionary turned into the small cache files from which every dictation builds its
// recognition vocabulary and the review editor takes readings: dictionary terms, word links, recent
// and frequent words, readings, and a SHA-256 stamp of the words they were built from. Called by the
// dictionary sync after a cycle; refreshes are serialised within the process.
#pragma once
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace pinloom::VoiceHotwordCatalog {

inline constexpr size_t maxTerms = 1000;
inline constexpr double recencyHalfLifeDays = 45.0;
inline constexpr uint8_t commonSystemFreqThreshold = 95;

// Rebuilds the caches when the words (in any order) differ from the stamp, or when needsRefresh
// says so, then records the stamp. A request stopped through `stop` before it writes writes
// nothing. `resourceDirectory` holds the system dictionary for the common-word test; empty means
// none. Never throws.
void refreshIfChanged(const std::vector<SyncableUserWord>& words, const SharedStorageLocations& locations,
                      std::stop_token stop = {}, const std::string& resourceDirectory = {});

// True when "voice_recent.json" is missing, from the future or a day old, or another cache is missing.
bool needsRefresh(const SharedStorageLocations& locations);

// Writes the five caches; true when all five were written.
bool refreshCache(const std::vector<SyncableUserWord>& words, const SharedStorageLocations& locations,
                  std::shared_ptr<const DATReader> systemDAT, double now);

// The scored, ordered, de-duplicated dictionary terms, at most `limit`.
std::vector<std::string> extractTerms(const std::vector<SyncableUserWord>& words,
                                      const std::shared_ptr<const DATReader>& systemDAT, double now, size_t limit);

// Writes the first 1000 strings as a JSON array; throws platform::PlatformError.
void saveCachedDictionaryTerms(const std::vector<std::string>& terms, const std::string& path);

// The 32 digest bytes of the canonical text of the words.
std::vector<uint8_t> stamp(const std::vector<SyncableUserWord>& words);

// The system dictionary in `resourceDirectory`, or null when there is none that opens.
std::shared_ptr<const DATReader> discoverBundledSystemDAT(const std::string& resourceDirectory);

}  // namespace pinloom::VoiceHotwordCatalog
