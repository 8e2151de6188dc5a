// English words in the session: the bar of English mode, the shared English candidate builder, and
// the learning of English words and of whole English sentences typed with spaces.
#include <algorithm>

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/bar/EnglishWords.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

using bar::englishItem;
using bar::englishReading;

constexpr size_t maximumEnglishItems = 12;
constexpr size_t maximumSentenceWords = 12;
constexpr size_t maximumEnglishBytes = 128;

std::string joinedWithSpaces(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

// Replaces the whole English text instead of adding to it. An empty text clears the bar; any other
// text becomes both the input and the query for the shared candidate builder, with its typed case
// passed along for ordering.
CandidateBarSnapshot InputSession::setEnglishInput(std::string_view text) {
    englishInput_ = std::string(text);
    if (text.empty()) {
        setCurrentSnapshot(CandidateBarSnapshot::empty());
        return currentSnapshot_;
    }
    // Text with "@" is only lower-cased, while other text takes the lexicon's normal form. The
    // query has to be in the form of normalizedEnglishKey, or englishCandidates finds no exact
    // match.
    const std::string query =
        text.find('@') != std::string_view::npos ? unicode::lowercased(text) : EnglishLexicon::normalized(text);
    auto items = englishCandidates(query, true, true, text);
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    // The slots are a copy of the leading items and must be taken before items is moved into the
    // snapshot. A negative capacity counts as 0, and 12 items with a capacity of 5 give 5 slots.
    std::vector<CandidateItem> slots(items.begin(), items.begin() + std::min(capacity, items.size()));
    setCurrentSnapshot(CandidateBarSnapshot(EngineState::normal(), englishInput_, englishInput_, std::move(slots),
                                            std::move(items), {}, {}, false, false, std::nullopt, std::nullopt, {}));
    return currentSnapshot_;
}

// Words are gathered with personal ones first, then duplicates are dropped, then exact matches go
// before completions, and only then is the list cut. Within each of the two groups the gathering
// order stays.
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
    // Personal words are filed by reading, so a query without a six-byte reading skips them and
    // gets system matches alone.
    if (reading.size() == 6) {
        auto personal = bar::englishUsageMatches(usage(reading), query, includingCompletions);
        bar::sortEnglishUsage(personal);
        for (auto& [text, _] : personal) walk.push_back({std::move(text), true});
    }
    if (includeSystemMatches) {
        for (auto& word : EnglishLexicon::matches(query, !includingCompletions)) {
            // The filter for short words applies to the system list only; a short word among the
            // personal ones stays.
            if (!EnglishLexicon::isShortEnglishWord(word)) walk.push_back({std::move(word), false});
        }
    }

    std::set<std::string> seen;
    std::vector<Word> exact;
    std::vector<Word> completions;
    for (auto& word : walk) {
        // With a typed spelling, "US" and "us" are two candidates. Without one they share a key
        // and the first in the walk wins, which is the personal word if there is one.
        const std::string key = typedSpelling ? word.text : unicode::lowercased(word.text);
        if (!seen.insert(key).second) continue;
        if (bar::normalizedEnglishKey(word.text) == query) {
            exact.push_back(std::move(word));
        } else if (includingCompletions) {
            completions.push_back(std::move(word));
        }
    }
    std::vector<Word> words = std::move(exact);
    words.insert(words.end(), std::make_move_iterator(completions.begin()), std::make_move_iterator(completions.end()));
    if (typedSpelling) {
        // This must come before the cut to maximumEnglishItems, so that a word moved forward for
        // its case is not lost behind the limit.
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

// The word itself is learned first, whether or not it belongs to a sentence. The sentence is then
// extended, restarted or ended, and its phrase is learned only in endEnglishSentence.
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
    // A word with other characters ends the sentence and stays out of it: after "open" and "the",
    // the word "v2" causes "open the" to be learned.
    if (!wordLike) {
        endEnglishSentence(true);
        return;
    }
    // Two words without a space between them are no sentence, so the earlier words are dropped
    // without learning a phrase and this word starts a new one.
    if (!englishSentence_.empty() && !englishWordSeparated_) englishSentence_.clear();
    englishWordSeparated_ = false;
    englishSentence_.emplace_back(word);
    // The thirteenth word, or one that takes the joined text past 128 bytes, starts a new sentence
    // with itself. The words before it are not learned as a phrase.
    if (englishSentence_.size() > maximumSentenceWords ||
        joinedWithSpaces(englishSentence_).size() > maximumEnglishBytes) {
        englishSentence_ = {std::string(word)};
    }
}

void InputSession::noteEnglishSpace() { englishWordSeparated_ = true; }

void InputSession::endEnglishSentence(bool learning) {
    englishWordSeparated_ = false;
    // A single word needs no phrase entry, since confirmEnglish has already recorded it.
    if (learning && englishSentence_.size() > 1) {
        const std::string phrase = joinedWithSpaces(englishSentence_);
        if (auto reading = EnglishLexicon::historyKey(phrase)) learning_.recordUserCommit(*reading, phrase, true);
    }
    englishSentence_.clear();
}

// Finds whole English words for one piece of the input, never completions, and keeps only those
// made of the letters a to z in either case.
std::vector<CandidateItem> InputSession::englishSegments(std::string_view prefix,
                                                         std::optional<std::string_view> typedInput) {
    if (prefix.size() < 3) return {};
    // Most key suffixes name no word: without a line of the word list and without personal English
    // words under its reading, the prefix has no candidates to filter.
    if (prefix.size() <= maximumEnglishBytes && EnglishLexicon::matches(prefix, true).empty()) {
        const std::string reading = englishReading(prefix);
        // A prefix past the byte limit skips this test, but englishCandidates returns nothing for
        // it anyway.
        if (reading.size() != 6 || usage(reading).empty()) return {};
    }
    auto items = englishCandidates(prefix, false, true, typedInput);
    std::erase_if(items, [](const CandidateItem& item) {
        // The test for empty text is needed because all_of would accept a text without characters.
        if (!item.track.is<CandidateTrack::English>() || item.text.empty()) return true;
        return !std::all_of(item.text.begin(), item.text.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    });
    return items;
}

}  // namespace pinloom
