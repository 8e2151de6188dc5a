// The snapshot refresh: decodes the composition, lets the arbiter merge the tracks, adds the other
// candidate sources at their places, settles an open pair of auxiliary keys and presents the bar.
#include <algorithm>
#include <iterator>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// Bytes read as text, ill-formed sequences repaired; ASCII, what keys almost always are, is already text.
std::string bytesAsText(std::string bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; })) return bytes;
    return unicode::fromScalars(unicode::scalars(bytes));
}

}  // namespace

std::string InputSession::inputKeyBytes(bool typed) const {
    std::string keys;
    keys.reserve(composition_.tapCount());
    composition_.forEachTap([&](const KeyTapEvent& tap) { keys += char(typed ? tap.typedKey : tap.exactKey); });
    return keys;
}

std::string InputSession::rawText() const { return bytesAsText(inputKeyBytes(false)); }

std::string InputSession::typedText() const { return bytesAsText(inputKeyBytes(true)); }

bool InputSession::isOpenPair() const {
    return composition_.allowsAutomaticAuxiliaryLock && composition_.secondAuxiliaryTap.has_value() &&
           !composition_.lockedByCapsule;
}

bool InputSession::isBTrack(const CandidateItem& item) const { return item.track.is<CandidateTrack::BTrack>(); }

bool InputSession::isLeadingItem(const CandidateItem& item) const {
    const auto& t = item.track;
    if (t.is<CandidateTrack::EnglishGroup>() || t.is<CandidateTrack::Abbreviation>() ||
        t.is<CandidateTrack::English>() || t.is<CandidateTrack::RawInput>() || t.is<CandidateTrack::LearnedCode>()) {
        return true;
    }
    if (t.is<CandidateTrack::ATrack>() || t.is<CandidateTrack::BTrack>()) return consumesWholeInput(item);
    return false;
}

void InputSession::reorderPositions(std::vector<CandidateItem>& all, const std::vector<size_t>& positions) {
    if (positions.size() < 2) return;
    std::vector<CandidateItem> picked;
    picked.reserve(positions.size());
    for (size_t p : positions) picked.push_back(all[p]);
    picked = rankByUsage(std::move(picked), false, std::nullopt);
    for (size_t i = 0; i < positions.size(); ++i) all[positions[i]] = std::move(picked[i]);
}

const CandidateBarSnapshot& InputSession::refreshSnapshot(bool isSwipeResult) {
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    auto head = [&](const std::vector<CandidateItem>& list) {
        return std::vector<CandidateItem>(list.begin(), list.begin() + std::min(capacity, list.size()));
    };

    // Nothing composed.
    if (composition_.syllables.empty() && !composition_.pendingInitialTap && composition_.trailingExtraTaps.empty()) {
        dismissedExclusiveGroup_.reset();
        if (selectedSegments_.empty()) {
            setCurrentSnapshot(CandidateBarSnapshot::empty());
        } else {
            setCurrentSnapshot(CandidateBarSnapshot(EngineState::normal(), selectedText(), std::string(), {}, {}, {},
                                                    {}, false, false, std::nullopt,
                                                    std::vector<CandidateChoiceGroup>{}, selectedTexts()));
        }
        return currentSnapshot_;
    }

    const std::string raw = rawText();
    const std::string typed = typedText();

    // A literal tail.
    if (!composition_.literalTail.empty()) {
        const std::string text =
            typed + bytesAsText(std::string(composition_.literalTail.begin(), composition_.literalTail.end()));
        std::vector<CandidateItem> all{rawCandidate(text)};
        auto completions = literalUserWordCompletions(text);
        all.insert(all.end(), completions.begin(), completions.end());
        auto slots = head(all);
        CandidateBarSnapshot bar(EngineState::normal(), selectedText() + text, text, std::move(slots), std::move(all), {}, {}, false,
                                 false, std::nullopt, std::nullopt, selectedTexts());
        return present(std::move(bar), std::nullopt);
    }

    // A lone key.
    if (composition_.pendingInitialTap && composition_.syllables.empty()) {
        auto prefixes = decodeSingleInitialPrefixes(*composition_.pendingInitialTap);
        auto completions = hardwareCompletions(prefixes, raw);
        prefixes.insert(prefixes.end(), std::make_move_iterator(completions.begin()),
                        std::make_move_iterator(completions.end()));
        auto all = insertingLatinMatches(prefixes, raw, typed, {});
        if (!selectedSegments_.empty() && !EnglishLexicon::hasMinimumLetters(typed) &&
            EnglishLexicon::isAlphabeticText(typed) &&
            std::none_of(all.begin(), all.end(), [&](const CandidateItem& item) {
                return item.track.is<CandidateTrack::RawInput>() && item.text == typed;
            })) {
            const size_t index = (typed == raw && !all.empty()) ? 1 : 0;
            all.insert(all.begin() + index, rawCandidate(typed));
        }
        rankFoldedPreviews(all);
        const std::string composing = formatComposition(all.empty() ? nullptr : &all.front(), typed);
        auto slots = head(all);
        CandidateBarSnapshot bar(EngineState::normal(), composing, typed, std::move(slots), std::move(all), std::move(prefixes), {}, false,
                                 isSwipeResult, std::nullopt, std::nullopt, selectedTexts());
        return present(std::move(bar), std::nullopt);
    }

    return refreshFullPipeline(isSwipeResult, raw, typed);
}

const CandidateBarSnapshot& InputSession::refreshFullPipeline(bool isSwipeResult, const std::string& raw,
                                                              const std::string& typed) {
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    const bool openPair = isOpenPair();
    const auto taps = inputTaps();
    const bool anySwipe = std::any_of(taps.begin(), taps.end(), [](const KeyTapEvent& t) { return t.isFromSwipe; });
    const size_t syllableCount = composition_.syllables.size();

    // 1. Lattices.
    std::vector<SyllableLattice> lattices;
    lattices.reserve(syllableCount);
    for (const auto& syllable : composition_.syllables) lattices.push_back(syllable.spatialCandidates);

    // 2. Decoding by state.
    std::optional<std::string_view> context;
    if (precedingContext_) context = *precedingContext_;
    std::vector<CandidateItem> aItems;
    std::vector<CandidateItem> bItems;
    if (composition_.state.isNormal()) {
        std::vector<ScoredKeyCandidate> trailing;
        if (composition_.pendingInitialTap) {
            trailing = spatialCorrector_->keys(*composition_.pendingInitialTap, std::nullopt);
        }
        aItems = mapATrack(aDecoder_->decode(lattices, trailing, overlay().wordsByPinyin, context,
                                             learning_.overlayPairs(), 96, decodeCache_.get()));
    } else if (!openPair || composition_.trailingExtraTaps.empty()) {
        const bool showsPhonetic = composition_.state.as<EngineState::Ambiguous>() != nullptr && !openPair;
        std::vector<ScoredKeyCandidate> trailing;
        if (showsPhonetic && !composition_.secondAuxiliaryTap && composition_.pendingInitialTap) {
            trailing = spatialCorrector_->keys(*composition_.pendingInitialTap, std::nullopt);
        }
        auto output = aDecoder_->decodeFrame(lattices, trailing, showsPhonetic, overlay().wordsByPinyin, context,
                                             learning_.overlayPairs(), 12, decodeCache_.get());
        aItems = mapATrack(std::move(output.phoneticCandidates));
        const uint8_t aux1 = composition_.state.as<EngineState::Ambiguous>()
                                 ? composition_.state.as<EngineState::Ambiguous>()->aux1
                                 : composition_.state.as<EngineState::LockedAux>()->aux1;
        std::optional<uint8_t> aux2;
        if (composition_.secondAuxiliaryTap) aux2 = composition_.secondAuxiliaryTap->exactKey;
        bItems = auxiliaryCandidates(std::move(output.prefixCandidates), aux1, aux2);
    }

    // 3. Usage ranking of the A list.
    std::optional<std::string> recentExact;
    if (composition_.state.isNormal() && syllableCount == 1 && composition_.syllables.front().exactSyllableID &&
        !composition_.pendingInitialTap && !isSwipeResult) {
        recentExact = composition_.syllables.front().exactCode();
    }
    std::vector<CandidateItem> aList =
        rankByUsage(std::move(aItems), true,
                    recentExact ? std::optional<std::string_view>(*recentExact) : std::nullopt);

    // 4. Arbitration.
    auto arbitration = arbiter_.arbitrate(composition_.state, aList, bItems);
    std::vector<CandidateItem> all = std::move(arbitration.allCandidates);

    // 5. Emoji.
    std::vector<CandidateItem> emojiMatches;
    if (!composition_.lockedByCapsule) emojiMatches = rankedEmoji(raw);
    if (!emojiMatches.empty()) {
        all.insert(all.begin() + (all.empty() ? 0 : 1),
                   emojiCandidate(emojiMatches.front().text, raw, int(emojiMatches.size())));
    }

    // 6. Abbreviations.
    if (abbreviationsEnabled_ && !composition_.lockedByCapsule && raw.size() > 2 && !anySwipe) {
        std::vector<CandidateItem> abbreviations = rankByUsage(abbreviationCandidates(raw), true, std::nullopt);
        std::erase_if(abbreviations, [&](const CandidateItem& a) {
            return std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) { return item.text == a.text; });
        });
        if (!abbreviations.empty()) {
            const CandidateItem first = abbreviations.front();
            const size_t screen = std::min(capacity, all.size());
            const CandidateItem* exact = nullptr;
            for (size_t i = 0; i < screen; ++i) {
                if (all[i].track.is<CandidateTrack::ATrack>() && all[i].pinyin == raw) {
                    exact = &all[i];
                    break;
                }
            }
            std::vector<uint16_t> exactIDs;
            bool allExact = true;
            for (const auto& s : composition_.syllables) {
                if (s.exactSyllableID) exactIDs.push_back(*s.exactSyllableID);
                else allExact = false;
            }
            bool exactIsWord = false;
            if (exact != nullptr && allExact) exactIsWord = exactWords(exactIDs, std::nullopt).contains(exact->text);
            auto insertRest = [&](size_t at) {
                for (size_t i = 1; i < abbreviations.size(); ++i) {
                    all.insert(all.begin() + std::min(at + i - 1, all.size()), abbreviations[i]);
                }
            };
            if (exact == nullptr || !exactIsWord) {
                const bool firstIsWhole =
                    !all.empty() && !all.front().isSpatialCorrection && consumesWholeInput(all.front());
                all.insert(all.begin() + (firstIsWhole ? 1 : 0), first);
                insertRest(std::min(capacity, all.size()));
            } else {
                bool displaces = exact == &all.front() && first.abbreviationPairOffsets &&
                                 first.abbreviationPairOffsets->empty();
                if (displaces) {
                    std::optional<double> wordLogProb;
                    if (auto state = bundle_->mainDAT()->state(exactIDs)) {
                        auto words = bundle_->mainDAT()->words(*state, 1);
                        if (!words.empty()) wordLogProb = -12.0 * (1.0 - double(words.front().freq) / 255.0);
                    }
                    displaces = wordLogProb && first.score - *wordLogProb > 2.0794415416798357;
                }
                if (displaces) {
                    const auto usages = usage(raw);
                    displaces = std::none_of(usages.begin(), usages.end(),
                                             [](const auto& entry) { return entry.second.count != 0; });
                }
                if (displaces) displaces = contextBigramBoost(all.front().text) == 0.0;
                if (displaces) {
                    all.insert(all.begin(), first);
                    // The rest go after the first screen as it was before the insertion.
                    for (size_t i = 1; i < abbreviations.size(); ++i) {
                        all.insert(all.begin() + std::min(screen + i - 1, all.size()), abbreviations[i]);
                    }
                } else {
                    for (size_t i = 0; i < abbreviations.size(); ++i) {
                        all.insert(all.begin() + std::min(screen + i, all.size()), abbreviations[i]);
                    }
                }
            }
            const auto firstUsage = usage(first.pinyin);
            auto found = firstUsage.find(first.text);
            if (found != firstUsage.end() && found->second.count != 0) {
                std::vector<size_t> positions;
                for (size_t i = 0; i < all.size(); ++i) {
                    if (!isBTrack(all[i]) && consumesWholeInput(all[i])) positions.push_back(i);
                }
                reorderPositions(all, positions);
            }
        }
    }

    // 7. Completions.
    {
        auto completions = hardwareCompletions(all, raw);
        all.insert(all.end(), completions.begin(), completions.end());
        aList.insert(aList.end(), std::make_move_iterator(completions.begin()),
                     std::make_move_iterator(completions.end()));
    }

    // 8. Aliases, Latin matches and segments.
    if (!composition_.lockedByCapsule && !anySwipe) {
        auto aliases = userAliases(raw);
        std::vector<CandidateItem> learned;
        std::vector<CandidateItem> englishAliases;
        for (const auto& alias : aliases) {
            if (alias.track.is<CandidateTrack::LearnedCode>()) learned.push_back(alias);
            if (alias.track.is<CandidateTrack::English>()) englishAliases.push_back(alias);
        }
        if (!learned.empty()) {
            std::set<std::string> learnedTexts;
            for (const auto& item : learned) learnedTexts.insert(item.text);
            std::vector<CandidateItem> merged = learned;
            for (auto& item : all) {
                if (!learnedTexts.contains(item.text)) merged.push_back(std::move(item));
            }
            all = std::move(merged);
            std::set<std::string> mixedIDs;
            for (const auto& item : learned) {
                bool letter = false;
                bool nonASCII = false;
                for (char c : item.text) {
                    const auto b = uint8_t(c);
                    letter = letter || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
                    nonASCII = nonASCII || b >= 0x80;
                }
                if (letter && nonASCII) mixedIDs.insert(item.id);
            }
            if (!mixedIDs.empty()) {
                std::vector<size_t> positions;
                for (size_t i = 0; i < all.size(); ++i) {
                    if (mixedIDs.contains(all[i].id) ||
                        (!all[i].isSpatialCorrection && !isBTrack(all[i]) && consumesWholeInput(all[i]))) {
                        positions.push_back(i);
                    }
                }
                reorderPositions(all, positions);
            }
        }
        all = insertingLatinMatches(std::move(all), raw, typed, englishAliases);

        const bool hasWholeChinese = std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) {
            return item.track.is<CandidateTrack::ATrack>() && size_t(item.consumedSyllableCount) == syllableCount &&
                   composition_.trailingExtraTaps.empty() &&
                   (!composition_.pendingInitialTap || item.consumesTrailingAux);
        });
        const bool hasWholeEnglish = std::any_of(all.begin(), all.end(), [](const CandidateItem& item) {
            return item.track.is<CandidateTrack::English>() || item.track.is<CandidateTrack::EnglishGroup>();
        });

        if (!selectedSegments_.empty()) {
            const bool allExact = std::all_of(composition_.syllables.begin(), composition_.syllables.end(),
                                              [](const SyllableToken& s) { return s.exactSyllableID.has_value(); });
            const bool alphabetic = EnglishLexicon::isAlphabeticText(typed);
            const bool condition = (!EnglishLexicon::hasMinimumLetters(typed) && alphabetic) ||
                                   ((!allExact || all.empty()) && !typed.empty() && alphabetic);
            const bool present = std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) {
                return (item.track.is<CandidateTrack::English>() || item.track.is<CandidateTrack::RawInput>()) &&
                       item.text == typed;
            });
            if (condition && !present) {
                const size_t index =
                    (typed == raw && allExact && !EnglishLexicon::isCommonShortAcronym(raw) && !all.empty()) ? 1 : 0;
                all.insert(all.begin() + index, rawCandidate(typed));
            }
        }

        auto segments = segmentCandidates(raw, typed, lattices, hasWholeChinese, !bItems.empty(), hasWholeEnglish,
                                          openPair && composition_.trailingExtraTaps.empty() && syllableCount < 3);
        if (!segments.empty()) {
            std::set<std::string> segmentTexts;
            for (const auto& s : segments) segmentTexts.insert(s.text);
            auto removable = [&](const CandidateItem& item) {
                if (!item.track.is<CandidateTrack::ATrack>() || !segmentTexts.contains(item.text)) return false;
                const bool whole = composition_.trailingExtraTaps.empty() &&
                                   size_t(item.consumedSyllableCount) == syllableCount &&
                                   (!composition_.pendingInitialTap || item.consumesTrailingAux);
                return !whole;
            };
            std::erase_if(all, removable);
            std::erase_if(aList, removable);
            for (const auto& s : segments) {
                if (s.track.is<CandidateTrack::ATrack>()) aList.push_back(s);
            }
            size_t headIndex = 0;
            if (!all.empty()) {
                const auto& first = all.front();
                const auto& t = first.track;
                if (t.is<CandidateTrack::EnglishGroup>() || t.is<CandidateTrack::Abbreviation>() ||
                    t.is<CandidateTrack::English>() || t.is<CandidateTrack::RawInput>() ||
                    t.is<CandidateTrack::LearnedCode>() ||
                    ((t.is<CandidateTrack::ATrack>() || t.is<CandidateTrack::BTrack>()) && consumesWholeInput(first))) {
                    headIndex = 1;
                }
            }
            const size_t reserve =
                std::any_of(all.begin(), all.end(),
                            [](const CandidateItem& item) { return item.track.is<CandidateTrack::AuxCapsule>(); })
                    ? 2
                    : 1;
            size_t count = 1;
            if (selectedSegments_.empty()) {
                const int64_t room = int64_t(capacity) - int64_t(headIndex) - int64_t(reserve);
                count = size_t(std::clamp<int64_t>(room, 0, int64_t(segments.size())));
            }
            count = std::min(count, segments.size());
            const size_t at = std::min(headIndex, all.size());
            // The A list has its copies; the full list takes the segments themselves.
            all.insert(all.begin() + at, std::make_move_iterator(segments.begin()),
                       std::make_move_iterator(segments.begin() + count));
            all.insert(all.end(), std::make_move_iterator(segments.begin() + count),
                       std::make_move_iterator(segments.end()));
        }
    }

    // 9. Folded previews.
    rankFoldedPreviews(all);

    // 10. AI actions.
    if (selectedSegments_.empty()) {
        for (auto& item : all) {
            std::optional<CandidateAIAction> action;
            if (item.text == "润色") action = CandidateAIAction::polish;
            else if (item.text == "订正") action = CandidateAIAction::correct;
            else if (item.text == "翻译") action = CandidateAIAction::translate;
            if (!action || item.segmentInput || item.foldedChoiceGroup()) continue;
            const bool learned = item.track.is<CandidateTrack::LearnedCode>();
            if (learned && item.pinyin.starts_with("@en:")) continue;
            if (consumesWholeInput(item) || learned) item.aiAction = action;
        }
    }

    // 11. Date and time triggers.
    annotateDateTimeTriggers(all);

    // 12. The capsule takes the last slot of the first screen.
    {
        auto capsule = std::find_if(all.begin(), all.end(), [](const CandidateItem& item) {
            return item.track.is<CandidateTrack::AuxCapsule>();
        });
        if (capsule != all.end() && capacity > 0) {
            const size_t from = size_t(capsule - all.begin());
            const size_t to = std::min(all.size(), capacity) - 1;
            if (from != to) {
                CandidateItem moved = std::move(*capsule);
                all.erase(capsule);
                all.insert(all.begin() + std::min(to, all.size()), std::move(moved));
            }
        }
    }

    // 13. First screen.
    std::vector<CandidateItem> slots(all.begin(), all.begin() + std::min(capacity, all.size()));

    // 14. Settling an open pair.
    std::optional<std::string> composing;
    if (openPair) {
        if (composition_.pendingInitialTap) {
            const bool onlyAuxiliary =
                !bItems.empty() && std::all_of(all.begin(), all.end(), [](const CandidateItem& item) {
                    return item.track.is<CandidateTrack::BTrack>() || item.track.is<CandidateTrack::AuxCapsule>() ||
                           item.track.is<CandidateTrack::RawInput>();
                });
            if (onlyAuxiliary) {
                composition_.state = EngineState::lockedAux(composition_.pendingInitialTap->exactKey,
                                                            composition_.secondAuxiliaryTap->exactKey);
            } else {
                composition_.state = EngineState::ambiguous(composition_.pendingInitialTap->exactKey);
            }
        }
        if (bItems.empty() && slots.empty()) composing = selectedText() + typed;
    }

    // 15. Composing text.
    if (!composing) composing = formatComposition(slots.empty() ? nullptr : &slots.front(), typed);

    // 16. The bar.
    CandidateBarSnapshot bar(composition_.state, *composing, typed, std::move(slots), std::move(all), std::move(aList),
                             std::move(bItems), arbitration.didDynamicYieldToBTrack, isSwipeResult, std::nullopt,
                             std::nullopt, selectedTexts());
    return present(std::move(bar), std::move(emojiMatches));
}

}  // namespace pinloom
