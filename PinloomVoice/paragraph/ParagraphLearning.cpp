/*
 * Remembers where learned words landed in the document and turns a later correction into
 * dictionary events. record runs per commit and appends receipts holding absolute UTF-16
 * locations; correctionEvents only reads them, comparing each with the paragraph before and after
 * the correction. Strings here are UTF-8, so locations are converted to byte offsets before any
 * text is cut. The resulting events come in a fixed order: retractions, then words, then word
 * pairs.
 */
#include "PinloomVoice/paragraph/ParagraphLearning.h"

#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/Unicode.h"

#include <limits>
#include <optional>
#include <set>

namespace pinloom {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text a learned event put into the document, or none for events that leave no word to find.
std::optional<std::string> learnedText(const UserDictDeltaEvent& event) {
    // Only a single learned commit can be undone later, so retractions and other counts leave no
    // receipt.
    if (event.kind != UserDictDeltaEvent::Kind::commit || event.isLearned != true || event.countDelta != 1)
        return std::nullopt;
    if (startsWith(event.pinyin, SyncableUserWord::bigramPinyinPrefix)) {
        const std::string previous = event.pinyin.substr(SyncableUserWord::bigramPinyinPrefix.size());
        if (previous.empty() || event.text.empty()) return std::nullopt;
        // A word pair keeps its first word in the pinyin field after the prefix and its second in
        // text. With 今天 and 天气 the string to look for is 今天天气.
        return previous + event.text;
    }
    // Single characters are skipped, as correctionEvents also skips them when learning words.
    if (unicode::graphemeCount(event.text) < 2) return std::nullopt;
    if (startsWith(event.pinyin, "@") && !startsWith(event.pinyin, "@raw:") && !startsWith(event.pinyin, "@en:"))
        return std::nullopt;
    return event.text;
}

int64_t utf16(std::string_view text) { return static_cast<int64_t>(unicode::utf16Length(text)); }

// The byte offset of a UTF-16 offset that falls on a scalar boundary inside `text`.
std::optional<size_t> byteOffset(std::string_view text, int64_t offset16) {
    if (offset16 < 0 || offset16 > utf16(text)) return std::nullopt;
    const size_t bytes = unicode::byteOffsetOfUtf16Offset(text, static_cast<size_t>(offset16));
    // Measuring the prefix again rejects an offset inside a surrogate pair: for a leading emoji of
    // two UTF-16 units, no prefix measures 1.
    if (utf16(text.substr(0, bytes)) != offset16) return std::nullopt;
    return bytes;
}

}  // namespace

void ParagraphLearning::record(const std::vector<UserDictDeltaEvent>& events, const std::string& committed,
                               int64_t location) {
    // The input method framework's "not found" location is the largest signed integer.
    if (location < 0 || location == std::numeric_limits<int64_t>::max() || committed.empty()) return;
    // Typing before the end of the last receipt means the caret went back, so stored locations may
    // have shifted. After a receipt at 10 of length 2, a commit at 11 clears the list and one at
    // 12 keeps it. The test runs once per commit, so a word and a pair from the same commit may
    // overlap.
    if (!receipts.empty() && location < receipts.back().location + receipts.back().length) receipts.clear();
    for (const UserDictDeltaEvent& event : events) {
        const std::optional<std::string> find = learnedText(event);
        if (!find) continue;
        const int64_t length = utf16(*find);
        const size_t first = committed.find(*find);
        const size_t last = committed.rfind(*find);
        int64_t at;
        // A single occurrence fixes the place: 世界 in 你好世界 committed at 5 lies at 5 + 2 = 7. For
        // 好的好的 committed at 0, the branch below picks the last 好的, at 0 + 4 - 2 = 2.
        if (first != std::string::npos && first == last) {
            at = location + utf16(std::string_view(committed).substr(0, first));
        } else if (committed.size() >= find->size() &&
                   committed.compare(committed.size() - find->size(), find->size(), *find) == 0) {
            // Found more than once: the word the commit ended with is the one just learned.
            at = location + utf16(committed) - length;
            if (at < 0) continue;
        } else {
            // The commit does not contain the text, as when a pair's first word was committed
            // earlier, so there is no place to record.
            continue;
        }
        receipts.push_back(Receipt{at, length, *find, event});
    }
    if (receipts.size() > maximumReceipts) {
        // Drops from the front, the oldest: with 130 receipts the first 2 go.
        receipts.erase(receipts.begin(), receipts.end() - static_cast<long>(maximumReceipts));
    }
}

std::vector<UserDictDeltaEvent> ParagraphLearning::correctionEvents(const EditParagraph& paragraph, int64_t start,
                                                                    const std::string& corrected, double now) const {
    std::vector<UserDictDeltaEvent> out;
    const std::string& original = paragraph.original;
    if (corrected.empty() || corrected == original) return out;

    for (const Receipt& receipt : receipts) {
        const double age = now - receipt.event.timestamp;
        // Skips words placed before the paragraph, timestamps later than now, and commits over 600
        // s old; an age of exactly 600 still counts.
        if (receipt.location < start || age < 0 || age > retractionWindowSeconds) continue;
        const auto from = byteOffset(original, receipt.location - start);
        const auto to = byteOffset(original, receipt.location - start + receipt.length);
        if (!from || !to || *to < *from) continue;
        // The document may have been edited since the commit, so the word must still stand exactly
        // where the receipt says.
        if (original.compare(*from, *to - *from, receipt.originalText) != 0) continue;
        // A word that occurs more than once cannot be told apart from its twin.
        if (original.find(receipt.originalText) != original.rfind(receipt.originalText)) continue;
        // A word that survives anywhere in the corrected text was not judged wrong, even if it
        // moved.
        if (corrected.find(receipt.originalText) != std::string::npos) continue;
        UserDictDeltaEvent retract;
        retract.kind = UserDictDeltaEvent::Kind::retract;
        retract.pinyin = receipt.event.pinyin;
        retract.text = receipt.event.text;
        retract.countDelta = 1;
        retract.timestamp = now;
        retract.isLearned = true;
        // Names the commit being taken back by its timestamp, while the retraction itself carries
        // the time of the correction.
        retract.retractsCommitAt = receipt.event.timestamp;
        out.push_back(std::move(retract));
    }

    std::set<std::string> seen;
    // Covers the whole corrected text, not just the changed words. The ranges are byte offsets.
    for (const auto& [begin, end] : VoiceUtteranceTokenizer::wordTokens(corrected)) {
        std::string token = corrected.substr(begin, end - begin);
        // Repeated words are learned once per correction, however often they occur.
        if (!seen.insert(token).second) continue;
        if (unicode::graphemeCount(token) < 2) continue;
        if (!VoiceUtteranceTokenizer::isPureHanzi(token) && !VoiceUtteranceTokenizer::isEligibleTerm(token)) continue;
        // A word without a resolvable reading is left out, since the event needs its pinyin.
        const auto reading = VoiceUtteranceTokenizer::resolvePinyin(token);
        if (!reading) continue;
        out.emplace_back(UserDictDeltaEvent::Kind::commit, *reading, std::move(token), 1, now, true);
    }

    std::set<uint64_t> pairs;
    for (const auto& [previous, next] : VoiceUtteranceTokenizer::extractBigramPairs(corrected, {})) {
        // Pairs are deduplicated by hash, so a repeated pair yields one event.
        if (!pairs.insert(UserBigramHash::hash(previous, next)).second) continue;
        out.emplace_back(UserDictDeltaEvent::Kind::commit, SyncableUserWord::bigramPinyin(previous), next, 1, now,
                         true);
    }
    return out;
}

}  // namespace pinloom
