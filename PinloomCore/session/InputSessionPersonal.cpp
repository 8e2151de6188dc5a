// Personal words the user removes or corrects, the abbreviation option, and the reload of the
// personal dictionary after the sync rebuilt its files.
#include "PinloomCore/session/InputSession.h"

#include <algorithm>
#include <filesystem>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-session");
    return log;
}

// A path the reader's index does not have gives false, just as a word missing at that path does.
bool hasWord(const DATReader& reader, const std::vector<uint16_t>& path, std::string_view text) {
    auto state = reader.state(path);
    return state && reader.holdsWord(*state, text);
}

}  // namespace

// The tests run from cheap to costly: the item's kind, the in-memory overlay, then dictionary
// facts cached per word.
bool InputSession::canDeleteUserCandidate(const CandidateItem& item) const {
    const auto& track = item.track;
    // Group entries stand for a list rather than a word, and without a word queue a deletion could
    // not be recorded.
    if (item.expandableChoiceGroup || track.is<CandidateTrack::EnglishGroup>() ||
        track.is<CandidateTrack::AuxCapsule>() || track.is<CandidateTrack::EmojiGroup>() || !learning_.hasWordQueue()) {
        return false;
    }
    if (track.is<CandidateTrack::RawInput>() || track.is<CandidateTrack::Emoji>() ||
        track.is<CandidateTrack::DateTimeFormat>()) {
        return false;
    }
    bool personal = false;
    // A word found in the overlay counts as personal even if the personal dictionary on disk does
    // not hold it yet.
    const auto& words = learning_.overlay().wordsByPinyin;
    if (auto found = words.find(item.pinyin); found != words.end()) {
        personal = std::any_of(found->second.begin(), found->second.end(),
                               [&](const OverlayWordEntry& entry) { return entry.word == item.text; });
    }
    // A word in neither the overlay nor a personal dictionary is not the user's: its reading need not
    // be parsed (this runs for every candidate of every frame the engine sends).
    if (!personal && !bundle_->userDAT()) return false;
    // This is a reference into the cache, so the inSystem answer filled in further down is kept
    // for later frames.
    DictionaryWordFacts& facts = dictionaryWordFacts(item);
    if (!facts.hasPath) return false;
    if (!personal) personal = facts.inPersonal;
    if (!personal) return false;

    // These two tracks skip the system dictionary test below; being personal is enough for them.
    if (track.is<CandidateTrack::English>() || track.is<CandidateTrack::LearnedCode>()) return true;
    // Deleting a word the system dictionary also holds would not remove it.
    if (!facts.inSystem) {
        // The path can be dereferenced without a test because hasPath was set from the same parse
        // of the same reading. The search is put off until here, so words that are not personal
        // never cost a system lookup.
        const auto path = UserDictCompiler::indexPath(item.pinyin);
        facts.inSystem = bundle_->mainDAT() && hasWord(*bundle_->mainDAT(), *path, item.text);
    }
    if (*facts.inSystem) return false;
    // A single character may also be listed in the auxiliary index under its syllable and the
    // first key of its badge. That entry does not come from the personal dictionary, so deleting
    // the user's word would leave it there.
    if (track.is<CandidateTrack::BTrack>() && facts.loneSyllable && item.auxBadge && !item.auxBadge->empty()) {
        const auto scalars = unicode::scalars(item.text);
        if (scalars.size() == 1 && bundle_->auxIndex()) {
            const uint8_t aux1 = uint8_t(item.auxBadge->front());
            const bool inBucket = bundle_->auxIndex()->withBucket(*facts.loneSyllable, aux1, [&](auto entries) {
                return std::any_of(entries.begin(), entries.end(),
                                   [&](const AuxCharEntry& entry) { return entry.unicode == uint32_t(scalars[0]); });
            });
            if (inBucket) return false;
        }
    }
    return true;
}

// Finds or creates the cached facts for one reading and text. The returned reference lasts until a
// later call empties the cache, so finish with it before asking about another item.
InputSession::DictionaryWordFacts& InputSession::dictionaryWordFacts(const CandidateItem& item) const {
    // Facts read from a bundle hold for as long as it is the session's: its dictionaries never change.
    // The weak pointer keeps the bundle's control block, so a later bundle is never taken for it.
    const bool sameBundle =
        !dictionaryWordFactsBundle_.owner_before(bundle_) && !bundle_.owner_before(dictionaryWordFactsBundle_);
    // A full cache is emptied as a whole instead of dropping single entries.
    if (!sameBundle || dictionaryWordFacts_.size() >= maximumDictionaryWordFacts) {
        dictionaryWordFacts_.clear();
        dictionaryWordFactsBundle_ = bundle_;
    }
    if (auto known = dictionaryWordFacts_.find(WordKeyView(item.pinyin, item.text)); known != dictionaryWordFacts_.end())
        return known->second;
    // The entry is stored before the reading is parsed, so a reading without a path is remembered
    // too and not parsed again.
    DictionaryWordFacts& facts = dictionaryWordFacts_[WordKey(item.pinyin, item.text)];
    const auto path = UserDictCompiler::indexPath(item.pinyin);
    if (!path) return facts;
    facts.hasPath = true;
    facts.inPersonal = bundle_->userDAT() && hasWord(*bundle_->userDAT(), *path, item.text);
    if (path->size() == 1) facts.loneSyllable = path->front();
    return facts;
}

std::optional<CandidateBarSnapshot> InputSession::deleteUserCandidate(const CandidateItem& chosen) {
    const CandidateItem item = chosen;  // may live in the bar that the deletion replaces
    if (!learning_.hasWordQueue()) return std::nullopt;
    // Both refusals come before anything is written, so nullopt means that no word was deleted.
    if (!containsCandidate(item) || !canDeleteUserCandidate(item)) return std::nullopt;
    learning_.deleteUserWord(item.pinyin, item.text);  // a failure reaches the caller with nothing changed
    lastCommitRecord_.reset();
    // The refresh below shows the restored candidates first if there are any, so the deleted word
    // would come straight back. It is matched by reading and text, because the same word may stand
    // there under another id.
    std::erase_if(restoredUndoCandidates_, [&](const CandidateItem& restored) {
        return restored.pinyin == item.pinyin && restored.text == item.text;
    });
    // The lookups must leave out the word before the bar is refreshed from them.
    rebuildUserDictionaryLookups();
    return refreshDictionaryCandidates();
}

void InputSession::applyCorrection(const std::vector<UserDictDeltaEvent>& events) { learning_.applyCorrection(events); }

// The setting is stored in every case; the early returns after that just spare a refresh of the
// bar.
void InputSession::setAbbreviationsEnabled(bool enabled) {
    if (enabled == abbreviationsEnabled_) return;
    abbreviationsEnabled_ = enabled;
    if (!englishInput_.empty()) return;
    // With a group open, the bar is rebuilt only if that group is the single one available, as
    // when present() opened it by itself. A group picked out of several, or the Chinese list,
    // stays as it is.
    if (const auto& group = currentSnapshot_.choiceGroup) {
        if (*group == CandidateChoiceGroup::chinese) return;
        if (currentSnapshot_.availableChoiceGroups != std::vector<CandidateChoiceGroup>{*group}) return;
    }
    refreshSnapshot(false);
}

void InputSession::reloadUserDictionary(const std::string& userDictURL) {
    learning_.reloadFromQueues();
    using Mode = platform::MappedFile::Mode;
    // Starting from the current reader means that a failed open hands the old dictionary on again.
    std::shared_ptr<const DATReader> userDAT = bundle_->userDAT();
    try {
        userDAT = DATReader::open(userDictURL, false, Mode::copy);
    } catch (const std::exception& error) {
        logger().warning("personal dictionary not reloaded, the previous one stays: " + userDictURL + ": " +
                         error.what());
    }
    // Unlike the dictionary, the pairs start as null: if their file is absent or cannot be opened,
    // null is passed on, not the previous reader.
    std::shared_ptr<const UserBigramReader> userBigram;
    const std::string pairsURL =
        (std::filesystem::path(userDictURL).parent_path() / UserBigramReader::filename).string();
    // The error code overload does not throw; a failed check counts as an absent file.
    std::error_code exists;
    if (std::filesystem::exists(pairsURL, exists)) {
        try {
            userBigram = UserBigramReader::open(pairsURL, false);
        } catch (const std::exception& error) {
            logger().warning("personal word pairs not reloaded: " + pairsURL + ": " + error.what());
        }
    }
    // The new files may still hold words the user deleted, so the rebuild has to follow the swap
    // and hide them again.
    bundle_ = bundle_->replacingUserDictionaries(std::move(userDAT), std::move(userBigram));
    rebuildUserDictionaryLookups();
    refreshDictionaryCandidates();
}

// Run this after each change to the deleted words or to the bundle. The decoders come last, since
// they must be built on the bundle that already excludes the hidden words.
void InputSession::rebuildUserDictionaryLookups() {
    std::map<std::string, std::set<std::string>> hidden;
    for (const auto& [reading, texts] : learning_.overlay().deletedWords)
        hidden[reading].insert(texts.begin(), texts.end());
    bundle_ = bundle_->excludingUserWords(hidden);
    compiledUsageByReading_.clear();
    rebuildDecoders();
}

// Rebuilds whatever the bar is showing, in order of precedence: restored undo candidates, English
// input, a chosen group, then the ordinary bar.
CandidateBarSnapshot InputSession::refreshDictionaryCandidates() {
    if (!restoredUndoCandidates_.empty()) {
        setCurrentSnapshot(restoredCandidatesBar(restoredUndoCandidates_));
        return currentSnapshot_;
    }
    if (!englishInput_.empty()) return setEnglishInput(englishInput_);
    // Taken by value, because the calls below may replace the snapshot it comes from.
    const auto group = currentSnapshot_.choiceGroup;
    // A group that is the only one available goes through the full refresh, which decides afresh
    // whether it opens; one the user chose is listed again directly.
    if (!group || (*group != CandidateChoiceGroup::chinese &&
                   currentSnapshot_.availableChoiceGroups == std::vector<CandidateChoiceGroup>{*group})) {
        return refreshSnapshot(false);
    }
    return showChoices(*group);
}

}  // namespace pinloom
