// Literal characters after the keys (digits and a few symbols after Latin letters, so an e-mail
// address or a version number can be typed in one go), the connectors "-" and "_", and edits of the
// composing text by unit ranges.
#include "PinloomCore/session/InputSession.h"

#include <algorithm>

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// A learned code counts as Latin only when its reading starts with "@en:"; other learned codes
// count as Chinese input and make allLatinLike fail.
bool isLatinLikeItem(const CandidateItem& item) {
    const auto& track = item.track;
    return track.is<CandidateTrack::EnglishGroup>() || track.is<CandidateTrack::English>() ||
           track.is<CandidateTrack::RawInput>() ||
           (track.is<CandidateTrack::LearnedCode>() && item.pinyin.starts_with("@en:"));
}

// An empty list passes, because all_of holds for no items. With nothing on the bar, a literal or
// connector is therefore treated as following Latin input.
bool allLatinLike(const std::vector<CandidateItem>& items) {
    return std::all_of(items.begin(), items.end(), isLatinLikeItem);
}

// Characters without case pass too, so "ab1" and "" are lower case here and "iPhone" is not.
bool isAllLowercase(std::string_view text) { return unicode::lowercased(text) == text; }

}  // namespace

// The shown group blocks literals unless none is shown, or it is not the Chinese group and is the
// only one available.
bool InputSession::isShownChoiceGroupBlocking() const {
    const auto& group = currentSnapshot_.choiceGroup;
    if (!group) return false;
    if (*group == CandidateChoiceGroup::chinese) return true;
    // The available list must be exactly this one group. Two available groups block, and so does
    // an empty list.
    return currentSnapshot_.availableChoiceGroups != std::vector<CandidateChoiceGroup>{*group};
}

// A connector needs something before it, either loose keys or a held segment, so it can't open a
// composition. The remaining tests mirror those of literalByte, except that the bar may show
// Chinese candidates: the split in appendConnectorSymbolIfEligible handles that case.
bool InputSession::isConnectorEligible() const {
    if (currentSnapshot_.rawInputText.empty() && selectedSegments_.empty()) return false;
    // The test is >= because the connector itself takes one key, so the composition must still
    // have room for it.
    if (compositionKeyCount() >= maximumCompositionKeys) return false;
    if (!englishInput_.empty() || composition_.lockedByCapsule) return false;
    if (isShownChoiceGroupBlocking() || !restoredUndoCandidates_.empty()) return false;
    const auto taps = inputTaps();
    return std::none_of(taps.begin(), taps.end(), [](const KeyTapEvent& tap) { return tap.isFromSwipe; });
}

// literalByte is asked as if no numbered candidate were shown, so a digit reported as possible
// here can still be refused by appendLiteral when the caller says that candidates are numbered.
bool InputSession::canAppendLiteral(std::string_view character) {
    if (character == "-" || character == "_") return isConnectorEligible();
    return literalByte(character, false).has_value();
}

// The connector path comes first because it can hold a word and start a new piece, which a plain
// literal byte can't do. When it declines, the symbol still gets its chance as an ordinary
// literal. An empty result means that the character was not taken.
std::optional<CandidateBarSnapshot> InputSession::appendLiteral(std::string_view character, bool hasNumberedCandidate) {
    if (auto bar = appendConnectorSymbolIfEligible(character)) return bar;
    auto byte = literalByte(character, hasNumberedCandidate);
    if (!byte) return std::nullopt;
    // The commit record is dropped only once the byte is accepted, so a refused character leaves
    // it in place.
    lastCommitRecord_.reset();
    composition_.literalTail.push_back(*byte);
    return refreshSnapshot(false);
}

// The symbol ends up in one of three places: at the end of an existing literal tail, in a literal
// tail it starts after Latin input, or in a held segment of its own. The last happens after
// Chinese input or whenever segments are already held.
std::optional<CandidateBarSnapshot> InputSession::appendConnectorSymbolIfEligible(std::string_view text) {
    if ((text != "-" && text != "_") || !isConnectorEligible()) return std::nullopt;
    const auto byte = uint8_t(text.front());
    // A tail that has begun must stay the end of the composition, so the symbol joins it; a held
    // segment would land in front of the tail.
    if (!composition_.literalTail.empty()) {
        lastCommitRecord_.reset();
        composition_.literalTail.push_back(byte);
        return refreshSnapshot(false);
    }
    // The symbol is kept as a tap as well as an item, so when editComposingUnits dissolves held
    // segments into their keys it comes back with the others.
    KeyTapEvent tap(byte, KeyPoint{0, 0}, 0, true, false, byte);
    SelectedSegment connector{bar::rawCandidate(text), {tap}, {}};
    const std::string raw = currentSnapshot_.rawInputText;
    // With no loose keys, isConnectorEligible has already made sure that a held segment exists, so
    // the connector simply follows it.
    if (raw.empty()) {
        selectedSegments_.push_back(std::move(connector));
        lastCommitRecord_.reset();
        return refreshSnapshot(false);
    }

    const auto& all = currentSnapshot_.allCandidates;
    bool latinLike = allLatinLike(all);
    // One English candidate spelling the whole input, whatever its case, is enough even among
    // Chinese candidates: "Wifi" on the bar matches the keys "wifi".
    latinLike = latinLike || std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) {
                    return item.track.is<CandidateTrack::English>() &&
                           unicode::caseFolded(item.text) == unicode::caseFolded(raw);
                });
    // The word list is asked only when the bar gave no answer. The flag true asks for whole words,
    // so a mere beginning of a word does not make the input Latin.
    if (!latinLike) {
        const std::string normal = EnglishLexicon::normalized(raw);
        latinLike = !normal.empty() && !EnglishLexicon::matches(normal, true).empty();
    }
    // A capital anywhere marks the input as Latin, so "iPhone" keeps its letters and gets "-" in
    // the tail even if the word list does not know it.
    latinLike = latinLike || EnglishLexicon::isCommonShortAcronym(raw) || !isAllLowercase(raw);
    // Latin input after held segments does not take this way: it goes on to the split below and is
    // held as a segment too.
    if (latinLike && selectedSegments_.empty()) {
        lastCommitRecord_.reset();
        composition_.literalTail.push_back(byte);
        return refreshSnapshot(false);
    }

    // Split: hold the best word and the connector; the user types the next piece.
    const auto& slots = currentSnapshot_.firstScreenSlots;
    // Without a slot there is no word to hold. Nothing has been changed yet, so appendLiteral can
    // go on to literalByte.
    if (slots.empty()) return std::nullopt;
    // Groups, capsules and items that carry segment input are passed over in favour of a plain
    // word. If the bar holds nothing else, the first slot is taken after all.
    auto pick = std::find_if(slots.begin(), slots.end(), [](const CandidateItem& item) {
        return !item.segmentInput && !item.track.is<CandidateTrack::EnglishGroup>() &&
               !item.track.is<CandidateTrack::AuxCapsule>() && !item.track.is<CandidateTrack::EmojiGroup>();
    });
    const CandidateItem chosen = pick != slots.end() ? *pick : slots.front();
    // The taps must move into the segment before clearPendingTaps drops them. Word and connector
    // are pushed in typing order: the keys "ni" and then "-" leave two held segments and no loose
    // keys.
    selectedSegments_.push_back({chosen, inputTaps(), {}});
    selectedSegments_.push_back(std::move(connector));
    clearPendingTaps();
    lastCommitRecord_.reset();
    return refreshSnapshot(false);
}

// Exactly one byte is accepted, so "", "12" and any character that takes several bytes in UTF-8
// are refused before the symbol search.
bool InputSession::isLiteralCharacter(std::string_view text) {
    static constexpr std::string_view symbols = "@._+-%'";
    if (text.size() != 1) return false;
    const char c = text.front();
    return (c >= '0' && c <= '9') || symbols.find(c) != std::string_view::npos;
}

// Decides whether a character may enter the literal tail and returns its byte, without adding it.
// The tests run from general to specific: the state of the session, then a tail already begun,
// then "@", and last what the bar and the learned words say.
std::optional<uint8_t> InputSession::literalByte(std::string_view text, bool hasNumberedCandidates) {
    if (!isLiteralCharacter(text)) return std::nullopt;
    const char c = text.front();
    // A literal needs loose keys before it; held segments alone are not enough, unlike for a
    // connector.
    if (currentSnapshot_.rawInputText.empty() || !englishInput_.empty() || composition_.lockedByCapsule) {
        return std::nullopt;
    }
    if (isShownChoiceGroupBlocking() || !restoredUndoCandidates_.empty()) return std::nullopt;
    if (compositionKeyCount() >= maximumCompositionKeys) return std::nullopt;
    const auto byte = uint8_t(c);
    // Once a tail has begun, the tests below are skipped. After "v" and "1", the next "." and "2"
    // go in whatever the bar shows, as long as the group, undo and length tests above pass.
    if (!composition_.literalTail.empty()) return byte;
    const auto taps = inputTaps();
    if (std::any_of(taps.begin(), taps.end(), [](const KeyTapEvent& tap) { return tap.isFromSwipe; })) {
        return std::nullopt;
    }
    // "@" is accepted after any keys typed without a swipe, even when the bar is Chinese, so it
    // needs no look-up.
    if (c == '@') return byte;

    // Whether an English extension of the raw text by this character (a learned e-mail address, say)
    // holds an "@".
    const std::string query = unicode::lowercased(currentSnapshot_.rawInputText) + std::string(1, c);
    const auto extended = englishCandidates(query, true, true, std::nullopt);
    const bool atMatch = std::any_of(extended.begin(), extended.end(), [](const CandidateItem& item) {
        return item.text.find('@') != std::string::npos;
    });
    if (allLatinLike(currentSnapshot_.allCandidates)) {
        // With numbered candidates on the bar, the character is left to the caller, unless a known
        // entry with "@" continues with exactly this character.
        if (hasNumberedCandidates && !atMatch) return std::nullopt;
        return byte;
    }
    // On a bar with Chinese candidates, only such a known entry lets the character in.
    return atMatch ? std::optional<uint8_t>(byte) : std::nullopt;
}

// Positions count units: one for each held segment, then one for each loose tap, then one for each
// literal byte. With 2 segments, 3 taps and 1 literal, u is 6 and the range 2 to 5 covers the
// taps. The edit is worked out on copies and the composition is rebuilt from them, so the refusals
// before the rebuild leave it as it was.
CandidateBarSnapshot InputSession::editComposingUnits(int64_t lower, int64_t upper, std::string_view replacement) {
    const int64_t s = int64_t(selectedSegments_.size());
    const auto taps = inputTaps();
    const int64_t u = s + int64_t(taps.size()) + int64_t(composition_.literalTail.size());
    if (u < 1) return currentSnapshot_;
    // c is the start held within 0 to u, and d is an end that never lies before c. With u = 6, a
    // lower of 4 and an upper of 2 give c = 4 and d = 4, so nothing is removed and the text is
    // inserted at 4. The test c >= b is what marks such a pure insertion.
    const int64_t c = std::clamp<int64_t>(lower, 0, u);
    const int64_t b = std::min(upper, u);
    const int64_t d = std::max(c, b);
    if (c >= b && replacement.empty()) return currentSnapshot_;
    if (c == 0 && d == u && replacement.empty()) {
        reset();
        return CandidateBarSnapshot::empty();
    }

    // Segments before the range are kept and those after it are later; the ones between are
    // dropped. When the range starts among the loose keys, all segments are kept and later is
    // empty.
    std::vector<SelectedSegment> kept(selectedSegments_.begin(),
                                      selectedSegments_.begin() + std::ptrdiff_t(std::min(s, c)));
    std::vector<SelectedSegment> later(selectedSegments_.begin() + std::ptrdiff_t(std::min(s, d)),
                                       selectedSegments_.end());
    // Taps and literal bytes share one list, so the unit at position p is raw[p - s].
    std::vector<RawUnit> raw;
    for (const auto& tap : taps) raw.push_back({tap});
    for (uint8_t byte : composition_.literalTail) raw.push_back({byte});
    // One unit per byte, so no more of the replacement than the longest composition can be kept.
    const std::vector<RawUnit> replacementUnits =
        RawUnit::fromText(replacement.substr(0, maximumCompositionKeys), layout_);
    auto rawFrom = [&](int64_t position) {
        // A range ending among the held segments gives a negative position here, and the clamp
        // turns it into the whole list.
        const size_t start = size_t(std::clamp<int64_t>(position, 0, int64_t(raw.size())));
        return std::vector<RawUnit>(raw.begin() + std::ptrdiff_t(start), raw.end());
    };

    std::vector<RawUnit> newRaw;
    std::vector<SelectedSegment> segments;
    size_t replacementAt = 0;  // where the replacement's units start in newRaw
    // New text consists of loose keys, and loose keys can't stand before a held segment. Replacing
    // B in the segments A, B, C with "x" keeps A and leaves as loose keys x, the keys of C and
    // then the old loose keys.
    if (!later.empty() && !replacement.empty()) {
        // The later held segments dissolve into their keys after the new text.
        newRaw = replacementUnits;
        for (const auto& segment : later)
            for (const auto& tap : segment.taps) newRaw.push_back({tap});
        auto rest = rawFrom(d - s);
        newRaw.insert(newRaw.end(), rest.begin(), rest.end());
        segments = std::move(kept);
    } else {
        // A start beyond the segments means that the first c - s loose units lie before the range
        // and stay in front of the replacement.
        if (c > s)
            newRaw.assign(raw.begin(), raw.begin() + std::ptrdiff_t(std::min<int64_t>(c - s, int64_t(raw.size()))));
        replacementAt = newRaw.size();
        newRaw.insert(newRaw.end(), replacementUnits.begin(), replacementUnits.end());
        auto rest = d <= s ? raw : rawFrom(d - s);
        newRaw.insert(newRaw.end(), rest.begin(), rest.end());
        segments = std::move(kept);
        // If later segments exist in this branch, the replacement is empty, so the segments just
        // close the gap and stay held.
        segments.insert(segments.end(), later.begin(), later.end());
    }

    // Keys past the longest composition are refused: the replacement keeps its first keys that fit
    // beside what the edit leaves, and an edit left with nothing to do changes nothing.
    size_t keys = newRaw.size();
    for (const auto& segment : segments) keys += segment.keyCount();
    if (keys > maximumCompositionKeys) {
        // Only keys of the replacement are cut, from its end. When a replacement of 5 keys is 3
        // over the limit, its first 2 stay and the keys around it are untouched.
        const size_t refused = std::min(keys - maximumCompositionKeys, replacementUnits.size());
        // A pure insertion of which nothing fits is refused as a whole. An edit that also removes
        // units goes on, since the removal still counts.
        if (refused == replacementUnits.size() && c >= b) return currentSnapshot_;
        const auto end = newRaw.begin() + std::ptrdiff_t(replacementAt + replacementUnits.size());
        newRaw.erase(end - std::ptrdiff_t(refused), end);
    }

    // From here on the session changes. The old taps and tail must already be in newRaw, because
    // the loose keys are cleared below and then played back from it.
    selectedSegments_ = std::move(segments);
    restoredUndoCandidates_.clear();
    lastCommitRecord_.reset();
    clearPendingTaps();
    // Once a literal byte is in, everything after it stays literal so the tail always ends the
    // composition.
    for (const auto& unit : newRaw) {
        if (const auto* tap = std::get_if<KeyTapEvent>(&unit.value)) {
            // Inserting "1" between the taps a and b leaves a as a tap and puts "1" and b in the
            // tail. The tail takes typedKey, the key as it was typed, not the key used for
            // decoding.
            if (composition_.literalTail.empty()) {
                appendTap(*tap);
            } else {
                composition_.literalTail.push_back(tap->typedKey);
            }
            continue;
        }
        const uint8_t byte = std::get<uint8_t>(unit.value);
        // Setting this bit turns "A" to "Z" into "a" to "z" and moves no other byte into that
        // range, so one test finds letters of both cases. The original byte goes along as the
        // typed key and keeps the capital.
        const auto lowerByte = uint8_t(byte | 0x20);
        if (composition_.literalTail.empty() && PinloomSchema::isLowercaseLetter(lowerByte)) {
            KeyPoint point = layout_.center(lowerByte).value_or(KeyPoint{});
            appendTap(KeyTapEvent(lowerByte, point, 0, true, false, byte));
        } else {
            composition_.literalTail.push_back(byte);
        }
    }
    // A replacement that yields no units can still leave nothing when it covers the whole
    // composition. The session is then reset, as for a full deletion.
    if (!selectedSegments_.empty() || !inputTaps().empty() || !composition_.literalTail.empty()) {
        return refreshSnapshot(false);
    }
    reset();
    return CandidateBarSnapshot::empty();
}

}  // namespace pinloom
