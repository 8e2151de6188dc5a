// English words in the input session: the English-mode bar and its candidate order, learning of words
// and sentences, personal Latin words and English matches placed among Chinese candidates, and the
// segment candidates that cover only the beginning of a composition.
#include <algorithm>
#include <gtest/gtest.h>

#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/session/bar/EnglishSource.h"
#include "PinloomCore/session/bar/SegmentSource.h"
#include "PinloomCore/tests/SessionResourceSupport.h"
#include "PinloomCore/tests/SessionTestSupport.h"

namespace pinloom {
namespace {

using namespace sessiontest;

const char* englishList =
    "app\tapp\tapple\tApple\tapps\n"
    "apple\tapple\tApple\tapplesauce\n"
    "bob\tBob\tbobcat\n"
    "hel\thello\thelp\n"
    "hello\thello\tHello\thellos\n"
    "zyx\tzyx\n";

const std::vector<Word>& words() {
    static const std::vector<Word> list = {
        {"nihk", "你好", 230}, {"ni", "你", 200},     {"ni", "泥", 120},
        {"ni", "你呀", 150},   {"hk", "好", 200},     {"ui", "是", 220},
        {"jx", "界", 150},     {"uijx", "世界", 230}, {"nihkuijx", "你好世界", 200},
    };
    return list;
}

std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

struct EnglishSessionTest : ::testing::Test {
    TextResources resources{englishList, ""};
    UserDictOverlay overlay{512};
    std::unique_ptr<InputSession> session() { return makeSession(bundle(words()), overlay); }
};

// ---------------------------------------------------------------------------------------------------
// English candidates and the English-mode bar

TEST_F(EnglishSessionTest, PersonalWordsFirstByCountThenRecencyThenText) {
    overlay.recordCommit("@en:ap", "apps", 5, 10);
    overlay.recordCommit("@en:ap", "apricot", 2, 90);
    overlay.recordCommit("@en:ap", "appear", 2, 90);
    overlay.recordCommit("@en:ap", "apply", 2, 50);
    overlay.recordCommit("@en:ap", "ap@x.io", 1, 10);
    overlay.recordCommit("@en:ap", "ap", 9, 10);  // a short word never comes back
    auto s = session();
    const auto items = SessionBarServices(*s).englishCandidates("ap", true, true, std::string_view("ap"));
    EXPECT_EQ(texts(items), (std::vector<std::string>{"apps", "appear", "apricot", "apply", "ap@x.io"}));
    EXPECT_EQ(items.front().auxBadge, "英");
    EXPECT_EQ(items.front().pinyin, "@en:ap");
    EXPECT_EQ(items.front().id, "english:apps");
    EXPECT_TRUE(items.back().track.is<CandidateTrack::LearnedCode>());
    EXPECT_EQ(items.back().auxBadge, std::nullopt);
}

TEST_F(EnglishSessionTest, ExactMatchesBeforeCompletionsAndTypedCaseFirst) {
    overlay.recordCommit("@en:ap", "apps", 5, 10);
    overlay.recordCommit("@en:ap", "appear", 1, 10);
    auto s = session();
    EXPECT_EQ(texts(SessionBarServices(*s).englishCandidates("app", true, true, std::string_view("App"))),
              (std::vector<std::string>{"app", "apps", "appear", "Apple", "apple"}));
    // Without completions only the exact spellings stay.
    EXPECT_EQ(texts(SessionBarServices(*s).englishCandidates("app", false, true, std::string_view("app"))),
              (std::vector<std::string>{"app"}));
    EXPECT_TRUE(SessionBarServices(*s).englishCandidates("app", true, false, std::nullopt).size() == 2);
}

TEST_F(EnglishSessionTest, AtMostTwelveItemsAndNothingForALongQuery) {
    for (char c = 'a'; c <= 'n'; ++c) overlay.recordCommit("@en:ap", std::string("apple") + c, 1, 1);
    auto s = session();
    EXPECT_EQ(SessionBarServices(*s).englishCandidates("ap", true, true, std::nullopt).size(), 12u);

    const std::string longWord(129, 'a');
    EXPECT_TRUE(SessionBarServices(*s).englishCandidates(longWord, true, true, std::nullopt).empty());
    const auto bar = s->setEnglishInput(longWord);
    EXPECT_EQ(bar.composingText, longWord);
    EXPECT_EQ(bar.rawInputText, longWord);
    EXPECT_TRUE(bar.allCandidates.empty());
}

TEST_F(EnglishSessionTest, EnglishBarShowsFiveSlotsAndItsGroup) {
    overlay.recordCommit("@en:ap", "appear", 1, 10);
    overlay.recordCommit("@en:ap", "appeal", 1, 10);
    auto s = session();
    const auto bar = s->setEnglishInput("App");
    EXPECT_EQ(s->englishInput(), "App");
    EXPECT_EQ(bar.composingText, "App");
    EXPECT_EQ(bar.allCandidates.size(), 6u);
    EXPECT_EQ(bar.firstScreenSlots.size(), 5u);
    EXPECT_EQ(bar.availableChoiceGroups, (std::vector<CandidateChoiceGroup>{CandidateChoiceGroup::english}));
    EXPECT_EQ(bar.choiceGroup, std::nullopt);
    EXPECT_EQ(s->setEnglishInput(""), CandidateBarSnapshot::empty());
}

// ---------------------------------------------------------------------------------------------------
// Learning words and sentences

bool learned(const InputSession& s, const std::string& reading, const std::string& text) {
    auto found = s.overlay().wordsByPinyin.find(reading);
    if (found == s.overlay().wordsByPinyin.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const OverlayWordEntry& e) { return e.word == text; });
}

TEST_F(EnglishSessionTest, WordsSeparatedBySpacesAreLearnedAsOnePhrase) {
    auto s = session();
    for (const char* w : {"hello", "big", "world"}) {
        s->confirmEnglish(w, true);
        s->noteEnglishSpace();
    }
    EXPECT_EQ(s->englishSentence(), (std::vector<std::string>{"hello", "big", "world"}));
    s->endEnglishSentence(true);
    EXPECT_TRUE(learned(*s, "@en:he", "hello"));
    EXPECT_TRUE(learned(*s, "@en:wo", "world"));
    EXPECT_TRUE(learned(*s, "@en:he", "hello big world"));
    EXPECT_TRUE(s->englishSentence().empty());
    EXPECT_FALSE(s->englishWordSeparated());

    // Without a space between them two words start over and form no phrase.
    s->confirmEnglish("good", true);
    s->confirmEnglish("night", true);
    EXPECT_EQ(s->englishSentence(), (std::vector<std::string>{"night"}));
    s->endEnglishSentence(true);
    EXPECT_FALSE(learned(*s, "@en:go", "good night"));
}

TEST_F(EnglishSessionTest, SentenceLimitsAndWordsThatEndIt) {
    auto s = session();
    for (int i = 0; i < 12; ++i) {
        s->confirmEnglish("word", true);
        s->noteEnglishSpace();
    }
    EXPECT_EQ(s->englishSentence().size(), 12u);
    s->confirmEnglish("thirteen", true);
    EXPECT_EQ(s->englishSentence(), (std::vector<std::string>{"thirteen"}));

    s->noteEnglishSpace();
    s->confirmEnglish("more", true);
    s->noteEnglishSpace();
    s->confirmEnglish("b2b", true);  // a digit ends the sentence, learning it, and starts none
    EXPECT_TRUE(s->englishSentence().empty());
    EXPECT_TRUE(learned(*s, "@en:th", "thirteen more"));

    // A letter with a combining accent is a letter like its composed form; a lone mark is not one.
    for (const char* accented : {"cafe\u0301", "caf\u00e9", "Ame\u0301lie\u2019s"}) {
        s->confirmEnglish("nice", true);
        s->noteEnglishSpace();
        s->confirmEnglish(accented, true);
        EXPECT_EQ(s->englishSentence(), (std::vector<std::string>{"nice", accented})) << accented;
        s->endEnglishSentence(false);
    }
    s->confirmEnglish("nice", true);
    s->noteEnglishSpace();
    s->confirmEnglish("-\u0301", true);
    EXPECT_TRUE(s->englishSentence().empty());

    // Outside a sentence only the word is learned.
    s->confirmEnglish("lonely", false);
    EXPECT_TRUE(s->englishSentence().empty());
    EXPECT_TRUE(learned(*s, "@en:lo", "lonely"));
}

// ---------------------------------------------------------------------------------------------------
// Personal Latin words and English matches among Chinese candidates

TEST_F(EnglishSessionTest, LiteralCompletionsOfLearnedLatinWords) {
    overlay.recordCommit("@en:ap", "app2go", 1, 1);
    overlay.recordCommit("@en:ap", "apps", 3, 1);
    overlay.recordCommit("@en:ap", "app-store", 2, 1);
    overlay.recordCommit("@en:ap", "app-x", 2, 5);
    auto s = session();
    EXPECT_TRUE(bar::literalUserWordCompletions(SessionBarServices(*s).context(), "ap").empty());
    // Without "-" or "_" only the learned codes that are not plain words.
    EXPECT_EQ(texts(bar::literalUserWordCompletions(SessionBarServices(*s).context(), "app")),
              (std::vector<std::string>{"app2go"}));
    const auto dashed = bar::literalUserWordCompletions(SessionBarServices(*s).context(), "app-");
    EXPECT_EQ(texts(dashed), (std::vector<std::string>{"app-x", "app-store"}));
    EXPECT_EQ(dashed.front().auxBadge, "英");
    EXPECT_EQ(dashed.front().pinyin, "@en:ap");
}

CandidateItem chinese(const std::string& text, int syllables) {
    return CandidateItem("A:" + text, text, CandidateTrack::aTrack(), -1, syllables, false);
}

TEST_F(EnglishSessionTest, ExactWordTypedInItsOwnCaseIsNotFolded) {
    auto s = session();
    const std::vector<CandidateItem> list{chinese("甲", 1), chinese("乙", 1), chinese("丙", 1)};
    struct Case {
        std::string typed;
        std::vector<std::string> ids;
    } cases[] = {
        // Typed as the word is written: no folded item, the completions go last.
        {"Bob", {"english:Bob", "A:甲", "A:乙", "A:丙", "english:bobcat"}},
        // Typed in lower case: the only completion stands for the others after two items.
        {"bob", {"A:甲", "A:乙", "english:bobcat", "A:丙", "english:Bob"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(bar::insertingLatinMatches(SessionBarServices(*s).context(), list, "bob", c.typed, {})), c.ids)
            << c.typed;
    }
}

TEST_F(EnglishSessionTest, RawInputLeadsAListOfOnlyEmoji) {
    auto s = session();
    const std::vector<CandidateItem> emojiOnly{bar::emojiCandidate("😀", "hel", 1)};
    EXPECT_EQ(ids(bar::insertingLatinMatches(SessionBarServices(*s).context(), emojiOnly, "hel", "hel", {})),
              (std::vector<std::string>{"literal:hel", "emoji:hel:1:😀", "english-group:hel"}));
    // The folded item's text does not hold what was typed: no raw item.
    EXPECT_EQ(ids(bar::insertingLatinMatches(SessionBarServices(*s).context(), emojiOnly, "hel", "HEL", {})),
              (std::vector<std::string>{"emoji:hel:1:😀", "english-group:hel"}));
}

// ---------------------------------------------------------------------------------------------------
// Segment candidates

SyllableLattice exactLattice(const std::string& code) {
    return {ScoredSyllableCandidate{id(code), uint8_t(code[0]), uint8_t(code[1]), 0.0, true}};
}

std::vector<SyllableLattice> lattices(const std::string& keys) {
    std::vector<SyllableLattice> out;
    for (size_t i = 0; i + 1 < keys.size(); i += 2) {
        if (PinloomSchema::isValidPair(uint8_t(keys[i]), uint8_t(keys[i + 1])))
            out.push_back(exactLattice(keys.substr(i, 2)));
    }
    return out;
}

std::vector<CandidateItem> segments(InputSession& s, const std::string& keys, bool wholeChinese = false) {
    return bar::segmentCandidates(SessionBarServices(s).context(), keys, keys, lattices(keys), wholeChinese, false,
                                  false, false);
}

TEST_F(EnglishSessionTest, SegmentsOfTheFirstSyllableKeepOneWordPerTextOfItsLength) {
    ASSERT_FALSE(PinloomSchema::isValidPair('a', 'p'));
    auto s = makeSession(bundle(words(), {}, {{"ni", "你", 100}}), overlay);
    const auto items = segments(*s, "niap");
    EXPECT_EQ(ids(items), (std::vector<std::string>{"segment:ni:你", "segment:ni:泥"}));
    const auto& first = items.front();
    EXPECT_EQ(first.consumedSyllableCount, 1);
    EXPECT_EQ(first.pinyin, "ni");
    EXPECT_EQ(first.segmentInput, "ni");
    EXPECT_DOUBLE_EQ(first.score, -12.0 * (1.0 - 200.0 / 255.0));

    // Three keys still reach only the first syllable; a bad first pair gives nothing Chinese.
    EXPECT_TRUE(segments(*s, "nih").empty());
    EXPECT_TRUE(segments(*s, "apni").empty());
    EXPECT_TRUE(segments(*s, "ab").empty());
}

TEST_F(EnglishSessionTest, SingleSyllableSegmentsPreferTheLatestWordOfThatReading) {
    overlay.recordCommit("ni", "你", 3, 100);
    overlay.recordCommit("ni", "泥", 1, 500);
    auto s = session();
    EXPECT_EQ(texts(segments(*s, "niap")), (std::vector<std::string>{"泥", "你"}));
}

TEST_F(EnglishSessionTest, TailCaseDecodesPhrasesAndOffersShorterOnes) {
    auto s = session();
    // Four syllables and a valid fifth: with nothing covering the whole input, the tail case.
    const auto items = segments(*s, "nihkuijxmf");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(s->segmentPhraseDecodeCount(), 1);  // decoded although the trie had the word
    EXPECT_EQ(items.front().id, "segment:nihkuijx:你好世界");
    for (const auto& item : items) EXPECT_FALSE(item.isSpatialCorrection);

    // The same prefix followed by a syllable, when a whole-input word exists: no segments at all.
    EXPECT_TRUE(segments(*s, "nihkuijxmf", true).empty());
    EXPECT_TRUE(segments(*s, "nihkui", true).empty());
    // Without it, two syllables and a syllable after them are the tail case too: the decoder's phrases
    // of the prefix follow its words, and its shorter phrases become segments of their own.
    const auto tail = segments(*s, "nihkui");
    EXPECT_EQ(ids(tail), (std::vector<std::string>{"segment:nihk:你好", "segment:nihk:你呀好", "segment:nihk:泥好",
                                                   "segment:ni:你", "segment:ni:你呀"}));
    EXPECT_EQ(tail[2].composedSegments, (std::vector<ComposedCandidateSegment>{{"泥", "ni"}, {"好", "hk"}}));
    EXPECT_EQ(tail[3].consumedSyllableCount, 1);
    EXPECT_EQ(tail[3].segmentInput, "ni");
}

TEST_F(EnglishSessionTest, EnglishSegmentsForLetterPrefixes) {
    auto s = session();
    // "apple" + one more key: the four-letter prefix is tried before the rest.
    const auto items = segments(*s, "apples");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().id, "segment-en:apple:apple");
    EXPECT_EQ(items.front().segmentInput, "apple");
    EXPECT_TRUE(items.front().track.is<CandidateTrack::English>());
    EXPECT_EQ(items.front().auxBadge, std::nullopt);
}

TEST_F(EnglishSessionTest, PhraseDecodesAreReusedWhileTheirInputStays) {
    auto s = session();
    const auto first = segments(*s, "nihkuijxmf");
    EXPECT_EQ(segments(*s, "nihkuijxmf"), first);
    EXPECT_EQ(segments(*s, "nihkuijxmfa"), segments(*makeSession(bundle(words()), overlay), "nihkuijxmfa"));
    const int64_t decodes = s->segmentPhraseDecodeCount();
    EXPECT_EQ(decodes, 1);

    // A word learned since then is decoded again.
    s->confirmEnglish("hello", false);
    segments(*s, "nihkuijxmf");
    EXPECT_EQ(s->segmentPhraseDecodeCount(), decodes + 1);
}

TEST_F(EnglishSessionTest, PhraseDecodesFollowPersonalWordsLearnedInPlace) {
    auto s = session();
    const auto before = segments(*s, "nihkuijxmf");
    // A word learned for inner syllables of the decoded prefix changes its phrases' scores, though no
    // segment lists the word itself: the kept results are not reused.
    s->learning().recordUserCommit("hkui", "好是", false);
    const auto after = segments(*s, "nihkuijxmf");
    EXPECT_NE(after, before);
    EXPECT_EQ(after, segments(*makeSession(bundle(words()), s->overlay()), "nihkuijxmf"));
}

}  // namespace
}  // namespace pinloom
