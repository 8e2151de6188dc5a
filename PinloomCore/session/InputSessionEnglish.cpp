// English words in the session: the bar of English mode, the shared English candidate builder, the
// learning of English words and of whole English sentences typed with spaces, and the English words
// that Chinese mode places among its candidates (personal Latin words, exact matches, completions).
#include <algorithm>

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/session/InputSession.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

constexpr size_t maximumEnglishItems = 12;
constexpr size_t maximumSentenceWords = 12;
constexpr size_t maximumEnglishBytes = 128;

bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

// "@en:" and the first two letters "a"-"z" of a query (fewer when it has fewer).
std::string englishReading(std::string_view query) {
    std::string reading = "@en:";
    int letters = 0;
    for (char c : query) {
        if (letters == 2) break;
        if (isAsciiLower(c)) {
            reading += c;
            ++letters;
        }
    }
    return reading;
}

int asciiLowerCount(std::string_view text) {
    return int(std::count_if(text.begin(), text.end(), isAsciiLower));
}

CandidateItem englishItem(const std::string& word, bool learnedCode, const std::string& reading) {
    return CandidateItem("english:" + word, word, learnedCode ? CandidateTrack::learnedCode() : CandidateTrack::english(),
                         0, 0, false, learnedCode ? std::nullopt : std::optional<std::string>("英"), std::nullopt,
                         false, reading);
}

std::string joinedWithSpaces(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

CandidateBarSnapshot InputSession::setEnglishInput(std::string_view text) {
    englishInput_ = std::string(text);
    if (text.empty()) {
        setCurrentSnapshot(CandidateBarSnapshot::empty());
        return currentSnapshot_;
    }
    const std::string query = text.find('@') != std::string_view::npos ? unicode::lowercased(text)
                                                                       : EnglishLexicon::normalized(text);
    auto items = englishCandidates(query, true, true, text);
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    std::vector<CandidateItem> slots(items.begin(), items.begin() + std::min(capacity, items.size()));
    setCurrentSnapshot(CandidateBarSnapshot(EngineState::normal(), englishInput_, englishInput_, std::move(slots),
                                            std::move(items), {}, {}, false, false, std::nullopt, std::nullopt, {}));
    return currentSnapshot_;
}

std::vector<CandidateItem> InputSession::englishCandidates(std::string_view query, bool includingCompletions,
                                                           bool includeSystemMatches,
                                                           std::optional<std::string_view> typedSpelling) {
    if (query.empty() || query.size() > maximumEnglishBytes) return {};
    const std::string reading = englishReading(query);

    struct Word {
        std::string text;
        bool personal;
    };
    std::vector<Word> walk;
    if (reading.size() == 6) {
        auto personal = englishUsageMatches(usage(reading), query, includingCompletions);
        sortEnglishUsage(personal);
        for (auto& [text, _] : personal) walk.push_back({std::move(text), true});
    }
    if (includeSystemMatches) {
        for (auto& word : EnglishLexicon::matches(query, !includingCompletions)) {
            if (!EnglishLexicon::isShortEnglishWord(word)) walk.push_back({std::move(word), false});
        }
    }

    std::set<std::string> seen;
    std::vector<Word> exact;
    std::vector<Word> completions;
    for (auto& word : walk) {
        const std::string key = typedSpelling ? word.text : unicode::lowercased(word.text);
        if (!seen.insert(key).second) continue;
        if (normalizedEnglishKey(word.text) == query) {
            exact.push_back(std::move(word));
        } else if (includingCompletions) {
            completions.push_back(std::move(word));
        }
    }
    std::vector<Word> words = std::move(exact);
    words.insert(words.end(), std::make_move_iterator(completions.begin()), std::make_move_iterator(completions.end()));
    if (typedSpelling) {
        words = EnglishLexicon::prioritizeMatchingCase(std::move(words), *typedSpelling,
                                                       [](const Word& w) -> const std::string& { return w.text; });
    }
    std::vector<CandidateItem> items;
    for (size_t i = 0; i < words.size() && items.size() < maximumEnglishItems; ++i) {
        const bool learned = words[i].personal && !EnglishLexicon::isAlphabeticText(words[i].text);
        items.push_back(englishItem(words[i].text, learned, reading));
    }
    return items;
}

void InputSession::confirmEnglish(std::string_view word, bool withinSentence) {
    if (auto reading = EnglishLexicon::historyKey(word)) learning_.recordUserCommit(*reading, word, true);
    if (!withinSentence) return;
    bool wordLike = !word.empty() && word.size() <= maximumEnglishBytes;
    if (wordLike) {
        // By character: a letter with a combining accent is one letter, whatever its spelling.
        for (const std::string& c : unicode::graphemes(word)) {
            if (!(unicode::isLetter(unicode::firstScalar(c)) || c == " " || c == "'" || c == "-" || c == "\u2019")) {
                wordLike = false;
                break;
            }
        }
    }
    if (!wordLike) {
        endEnglishSentence(true);
        return;
    }
    if (!englishSentence_.empty() && !englishWordSeparated_) englishSentence_.clear();
    englishWordSeparated_ = false;
    englishSentence_.emplace_back(word);
    if (englishSentence_.size() > maximumSentenceWords ||
        joinedWithSpaces(englishSentence_).size() > maximumEnglishBytes) {
        englishSentence_ = {std::string(word)};
    }
}

void InputSession::noteEnglishSpace() { englishWordSeparated_ = true; }

void InputSession::endEnglishSentence(bool learning) {
    englishWordSeparated_ = false;
    if (learning && englishSentence_.size() > 1) {
        const std::string phrase = joinedWithSpaces(englishSentence_);
        if (auto reading = EnglishLexicon::historyKey(phrase)) learning_.recordUserCommit(*reading, phrase, true);
    }
    englishSentence_.clear();
}

std::vector<CandidateItem> InputSession::englishSegments(std::string_view prefix,
                                                         std::optional<std::string_view> typedInput) {
    if (prefix.size() < 3) return {};
    // Most key suffixes name no word: without a line of the word list and without personal English
    // words under its reading, the prefix has no candidates to filter.
    if (prefix.size() <= maximumEnglishBytes && EnglishLexicon::matches(prefix, true).empty()) {
        const std::string reading = englishReading(prefix);
        if (reading.size() != 6 || usage(reading).empty()) return {};
    }
    auto items = englishCandidates(prefix, false, true, typedInput);
    std::erase_if(items, [](const CandidateItem& item) {
        if (!item.track.is<CandidateTrack::English>() || item.text.empty()) return true;
        return !std::all_of(item.text.begin(), item.text.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    });
    return items;
}

std::vector<CandidateItem> InputSession::literalUserWordCompletions(std::string_view literal) {
    const std::string lowered = unicode::lowercased(literal);
    if (asciiLowerCount(lowered) < 3) return {};
    std::vector<CandidateItem> result;
    for (auto& item : englishCandidates(lowered, true, false, literal)) {
        if (item.track.is<CandidateTrack::LearnedCode>() && item.pinyin.starts_with("@en:") && item.text != literal) {
            result.push_back(std::move(item));
        }
    }
    if (lowered.find('-') == std::string::npos && lowered.find('_') == std::string::npos) return result;
    const std::string reading = englishReading(lowered);
    auto words = literalWordMatches(usage(reading), literal);
    sortEnglishUsage(words);
    std::set<std::string> taken;
    for (const auto& item : result) taken.insert(item.text);
    for (const auto& [word, _] : words) {
        if (!taken.insert(word).second) continue;
        result.push_back(englishItem(word, false, reading));
    }
    return result;
}

InputSession::LatinMatches InputSession::chineseModeLatinMatches(std::string_view query, std::string_view typedInput,
                                                                 const std::vector<CandidateItem>& englishAliases) {
    const bool full = asciiLowerCount(query) >= 3;
    auto found = englishCandidates(query, full, full, typedInput);
    LatinMatches matches;
    std::set<std::string> aliasTexts;
    for (const auto& alias : englishAliases) aliasTexts.insert(alias.text);
    std::vector<CandidateItem> candidates = englishAliases;
    for (auto& item : found) {
        if (item.track.is<CandidateTrack::LearnedCode>() && item.pinyin.starts_with("@en:")) {
            matches.literalWords.push_back(item);
        }
        if (item.track.is<CandidateTrack::English>() && !aliasTexts.contains(item.text)) {
            candidates.push_back(std::move(item));
        }
    }
    if (!englishAliases.empty()) {
        candidates = EnglishLexicon::prioritizeMatchingCase(
            std::move(candidates), typedInput, [](const CandidateItem& item) -> const std::string& { return item.text; });
    }
    for (const auto& item : candidates) {
        if (normalizedEnglishKey(item.text) == query) {
            matches.exact = item;
            break;
        }
    }
    for (auto& item : candidates) {
        if (!matches.exact || item.id != matches.exact->id) matches.completions.push_back(std::move(item));
    }
    return matches;
}

std::vector<CandidateItem> InputSession::insertingLatinMatches(std::vector<CandidateItem> into,
                                                               std::string_view query, std::string_view typedInput,
                                                               const std::vector<CandidateItem>& englishAliases) {
    const size_t cap = size_t(std::max(0, arbiter_.firstScreenCapacity));
    auto matches = chineseModeLatinMatches(query, typedInput, englishAliases);
    auto head = [&](size_t count) {
        return std::vector<CandidateItem>(into.begin(), into.begin() + std::min(count, into.size()));
    };
    auto without = [](std::vector<CandidateItem> items, auto drop) {
        std::erase_if(items, drop);
        return items;
    };

    // Learned literal words not already listed.
    std::vector<CandidateItem> literalWords;
    for (auto& item : matches.literalWords) {
        if (std::none_of(into.begin(), into.end(), [&](const CandidateItem& listed) { return listed.text == item.text; })) {
            literalWords.push_back(std::move(item));
        }
    }
    if (!literalWords.empty()) {
        const auto slice = head(cap > 0 ? cap - 1 : 0);
        const auto comparing = without(slice, [](const CandidateItem& item) {
            return item.track.is<CandidateTrack::EnglishGroup>() || item.track.is<CandidateTrack::AuxCapsule>() ||
                   item.track.is<CandidateTrack::EmojiGroup>();
        });
        const size_t at = std::min(usageInsertionIndex(literalWords.front(), slice, comparing), into.size());
        into.insert(into.begin() + std::ptrdiff_t(at), literalWords.begin(), literalWords.end());
    }

    // The folded English item; not made for a word typed exactly in its own case, nor while segments
    // are held and the word matched exactly.
    const auto& exact = matches.exact;
    const bool previewMade =
        !exact || (selectedSegments_.empty() && !(exact->text == typedInput && typedInput != query));
    std::optional<CandidateItem> preview;
    if (previewMade) preview = englishPreview(matches.completions, query);
    if (!exact && !preview) return into;

    const bool hasNonEmoji = std::any_of(into.begin(), into.end(), [](const CandidateItem& item) {
        return !item.track.is<CandidateTrack::Emoji>() && !item.track.is<CandidateTrack::EmojiGroup>();
    });
    const bool lacksTyped = preview && preview->text.find(typedInput) == std::string::npos;

    if (!exact) {
        if (!hasNonEmoji && !lacksTyped) into.insert(into.begin(), rawCandidate(typedInput));
    } else if (previewMade) {
        const size_t r = preview ? 2 : 1;
        const auto slice = head(cap > r ? cap - r : 0);
        const auto comparing = without(slice, [&](const CandidateItem& item) {
            if (item.track.is<CandidateTrack::AuxCapsule>()) return true;
            return hasNonEmoji && (item.track.is<CandidateTrack::Emoji>() || item.track.is<CandidateTrack::EmojiGroup>());
        });
        const size_t at = std::min(usageInsertionIndex(*exact, slice, comparing), into.size());
        into.insert(into.begin() + std::ptrdiff_t(at), *exact);
    } else {
        const bool firstIsWhole =
            !into.empty() && !into.front().isSpatialCorrection && consumesWholeInput(into.front());
        into.insert(into.begin() + std::ptrdiff_t(firstIsWhole ? std::min<size_t>(into.size(), 2) : 0), *exact);
    }

    if (preview) {
        const bool atFront = !exact && preview->track.is<CandidateTrack::English>() && !hasNonEmoji && lacksTyped;
        into.insert(into.begin() + std::ptrdiff_t(atFront ? 0 : std::min<size_t>(into.size(), 2)), *preview);
    } else if (!previewMade) {
        into.insert(into.end(), matches.completions.begin(), matches.completions.end());
    }
    return into;
}

}  // namespace pinloom
