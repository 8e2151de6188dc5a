/*
 * Tests how hotwords for voice input are collected and ranked. Manual terms are parsed from free
 * text, prepareVocabulary gathers them with the cache files and pending reviews, and ranked merges
 * the tiers into at most 1000 terms for a given context. The ranking tests fill a Vocabulary by
 * hand, while the fixture tests write files into a temporary directory that the queue and
 * prepareVocabulary both reach through the same locations object.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

namespace catalog = VoiceHotwordCatalog;
using Strings = std::vector<std::string>;

// The number in each term is its place in the source list, so a term in a ranked result shows
// which tier and rank it came from: c0 is the first correction.
Strings numbered(const std::string& prefix, size_t count) {
    Strings out;
    for (size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Counts in the half-open range from first to last, cut at the end of the list; a first beyond the
// end gives 0. rfind with position 0 matches only at the start of a term.
size_t countWithPrefix(const Strings& terms, const std::string& prefix, size_t first, size_t last) {
    size_t n = 0;
    for (size_t i = first; i < std::min(last, terms.size()); ++i) n += terms[i].rfind(prefix, 0) == 0;
    return n;
}

class VoiceVocabularyTest : public ::testing::Test {
protected:
    void SetUp() override { testing::processRuntimeDirectory(); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it.
    void write(const std::string& name, const nlohmann::json& value) { std::ofstream(dir.at(name)) << value.dump(); }
    // Must be declared before locations, which is initialised from its path.
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
};

TEST(VoiceVocabulary, manualTermsAreSplitTrimmedAndUnique) {
    EXPECT_EQ(catalog::parseManualTerms("a，b；a\n c "), (Strings{"a", "b", "c"}));
    EXPECT_EQ(catalog::parseManualTerms("x,y;z、w\r\nv"), (Strings{"x", "y", "z", "w", "v"}));
    // A term of 48 characters is kept; one of 49 is dropped whole, not shortened.
    EXPECT_EQ(catalog::parseManualTerms(std::string(48, 'k') + "," + std::string(49, 'l')),
              (Strings{std::string(48, 'k')}));
    // Both spellings become the composed form before duplicates are removed.
    EXPECT_EQ(catalog::parseManualTerms("e\u0301，\u00e9"), (Strings{"\u00e9"})) << "one text in two spellings";
    std::string many;
    for (int i = 0; i < 1001; ++i) many += "t" + std::to_string(i) + ",";
    const auto terms = catalog::parseManualTerms(many);
    ASSERT_EQ(terms.size(), 1000u);
    // The list stops at 1000 terms, so t1000 is the one left out.
    EXPECT_EQ(terms.back(), "t999");
    // Manual terms come first, " c " is trimmed, the repeated "a" and the empty term are skipped,
    // and the limit of 3 is reached before "d". With the flag false, the second list is ignored.
    EXPECT_EQ(catalog::mergedTerms("a,b", {" c ", "a", "", "d"}, true, 3), (Strings{"a", "b", "c"}));
    EXPECT_EQ(catalog::mergedTerms("a,b", {"c"}, false, 10), (Strings{"a", "b"}));
}

// How the tiers share the 1000 places: each its quota first, then the leftovers in tier order.
TEST(VoiceVocabulary, tiersAndQuotas) {
    struct Case {
        const char* name;
        size_t corrections, manual, dictionary, frequent;  // sizes of the tiers
        size_t correctionsTaken, manualTaken, dictionaryTaken;
        size_t manualRightAfterCorrections;  // manual terms in the 150 places after the first corrections
    };
    // In the full case the quotas take 350 + 150 + 250 + 100 = 850, and the corrections fill the
    // other 150, reaching 500. With few corrections, 100 + 150 + 250 leaves 500 places: manual
    // takes its remaining 350 and the dictionary the last 150, for 400.
    const Case cases[] = {
        {"400 corrections alone: 350, then 50 more", 400, 0, 0, 0, 400, 0, 0, 0},
        {"every tier full: leftovers of the corrections fill up", 600, 600, 600, 600, 500, 150, 350, 150},
        {"few corrections leave room to the later tiers", 100, 500, 800, 0, 100, 500, 400, 150},
        {"frequent words count once", 0, 0, 300, 900, 0, 0, 300, 0},
    };
    for (const auto& c : cases) {
        catalog::Vocabulary v;
        v.corrections = numbered("c", c.corrections);
        v.manual = numbered("m", c.manual);
        v.dictionary = numbered("d", c.dictionary);
        // The dictionary gives the order, the pool the membership test for frequent words.
        v.pool = {v.dictionary.begin(), v.dictionary.end()};
        // Half of the frequent words are dictionary words (only those count), half are not.
        for (size_t i = 0; i < c.frequent; ++i)
            v.frequent.push_back(i % 2 ? "d" + std::to_string(i) : "x" + std::to_string(i));
        const auto ranked = v.ranked("", "");
        SCOPED_TRACE(c.name);
        EXPECT_LE(ranked.size(), 1000u);
        EXPECT_EQ(std::set<std::string>(ranked.begin(), ranked.end()).size(), ranked.size()) << "no duplicates";
        EXPECT_EQ(countWithPrefix(ranked, "c", 0, 1000), c.correctionsTaken);
        EXPECT_EQ(countWithPrefix(ranked, "m", 0, 1000), c.manualTaken);
        // Frequent words that passed the filter also start with "d", so the full case expects 250
        // + 100 = 350.
        EXPECT_EQ(countWithPrefix(ranked, "d", 0, 1000), c.dictionaryTaken);
        EXPECT_EQ(countWithPrefix(ranked, "x", 0, 1000), 0u) << "frequent words outside the dictionary";
        // The window starts where the first block of corrections ends, at 350 or earlier if there
        // are fewer, and spans the manual quota.
        EXPECT_EQ(countWithPrefix(ranked, "m", std::min<size_t>(c.corrections, 350),
                                  std::min<size_t>(c.corrections, 350) + 150),
                  c.manualRightAfterCorrections);
    }

    // Every tier full: 150 contextual, 350 corrections, 150 manual, 250 dictionary, 100 frequent.
    catalog::Vocabulary full;
    full.corrections = numbered("c", 600);
    full.manual = numbered("m", 600);
    full.dictionary = numbered("d", 600);
    full.pool = {full.dictionary.begin(), full.dictionary.end()};
    full.recent = numbered("d", 600);  // recent dictionary words are contextual
    // Reversed so that the contextual tier starts with d599 and cannot be mistaken for the
    // dictionary tier, which starts with d0.
    std::reverse(full.recent.begin(), full.recent.end());
    full.frequent = full.dictionary;
    const auto ranked = full.ranked("", "");
    ASSERT_EQ(ranked.size(), 1000u);
    EXPECT_EQ(ranked.front(), "d599") << "contextual first";
    EXPECT_EQ(ranked[150], "c0");
    EXPECT_EQ(ranked[500], "m0");
    // 150 + 350 + 150 = 650. The contextual tier used d599 down to d450, so d0 is still free to
    // lead the dictionary.
    EXPECT_EQ(ranked[650], "d0");
}

TEST(VoiceVocabulary, contextualMatchesAndLinks) {
    catalog::Vocabulary v;
    // Contains the correction 晨光, so both match at the same position and the tie rule is put to
    // use.
    v.manual = {"晨光集"};
    v.corrections = {"晨光", "今天"};
    v.dictionary = {"北京", "大学", "天气"};
    v.pool = {"北京", "大学", "天气"};
    v.links = {{"北京", {"大学", "不在词库"}}};
    v.includeRecentContext = true;
    // The last occurrence decides; at one position the longer term first.
    const auto here = v.ranked("北京今天晨光集", "");
    EXPECT_EQ(Strings(here.begin(), here.begin() + 4), (Strings{"晨光集", "晨光", "今天", "北京"}));
    // The same terms in the opposite order, so the result must turn around too. The context now
    // ends with 北京, the key of a link, which brings in 大学 although the text does not contain it.
    const auto r = v.ranked("晨光集 今天 北京 ", "");
    ASSERT_GE(r.size(), 5u);
    EXPECT_EQ(Strings(r.begin(), r.begin() + 5), (Strings{"北京", "今天", "晨光集", "晨光", "大学"}))
        << "matches, then the followers of the key the context ends with (spaces removed)";

    // Only the last 128 characters of the context count.
    const std::string early = "天气" + std::string(200, 'a');
    // The word is followed by 200 letters, so the last 128 characters hold no part of it.
    EXPECT_EQ(v.ranked(early, "").front(), "晨光") << "no context match: corrections lead";
    // The recent context counts only with learning on.
    EXPECT_EQ(v.ranked("", "天气").front(), "天气");
    v.includeRecentContext = false;
    EXPECT_EQ(v.ranked("", "天气").front(), "晨光");
}

TEST_F(VoiceVocabularyTest, gathersTheCachesAndPendingReviews) {
    // Empty lists are spelled json::array() because {} would become null. Each correction term
    // here is expected to vanish: one is also typed by hand, one is pinned and one is deleted.
    write("voice_learned_hotwords.json", {{"pinned", {"钉住"}},
                                          {"deletedRules", nlohmann::json::array()},
                                          {"correctionTerms", {"学到", "钉住", "删掉"}},
                                          {"utteranceTerms", nlohmann::json::array()},
                                          {"deletedTerms", {"删掉", "词库删"}}});
    write("voice_hotwords.json", {"词库", "词库删"});
    write("voice_frequent.json", {"词库", "常用"});
    // A list of pairs that start with a string becomes a JSON object, while the flat lists above
    // stay arrays.
    write("voice_links.json", {{"词库", {"跟随"}}});
    write("voice_recent.json", {"词库"});
    const VoiceLearningQueue queue(locations);
    const auto older = *platform::Uuid::parse("00000000-0000-4000-8000-000000000001");
    const auto newer = *platform::Uuid::parse("00000000-0000-4000-8000-000000000002");
    // The third event reuses this id with a later time and replaces this review. 甲 therefore
    // disappears, and 乙 at time 300 ranks before 丙 at 200.
    queue.append({VoiceLearningEvent::Review{{older, 100, {{"错一", "乙"}, {"错二", "甲"}}, {}, {}}}}, false);
    queue.append({VoiceLearningEvent::Review{{newer, 200, {{"错三", "丙"}}, {}, {}}}}, false);
    queue.append({VoiceLearningEvent::Review{{older, 300, {{"错一", "乙"}}, {}, {}}}}, false);  // revisited

    VoiceSettings settings;
    settings.manualHotwords = "手动，学到";
    const auto v = catalog::prepareVocabulary(settings, locations);
    // Pinned terms come before those typed in the settings.
    EXPECT_EQ(v.manual, (Strings{"钉住", "手动", "学到"}));
    EXPECT_EQ(v.corrections, (Strings{"乙", "丙"})) << "newest review first; manual and deleted terms left out";
    EXPECT_EQ(v.dictionary, (Strings{"词库"}));
    // 常用 is not in the dictionary but is kept at this stage; ranked does that filtering later.
    EXPECT_EQ(v.frequent, (Strings{"词库", "常用"}));
    EXPECT_EQ(v.links.size(), 1u);
    EXPECT_EQ(v.recent, (Strings{"词库"}));
    EXPECT_EQ(queue.read(false).size(), 3u) << "the queue is only peeked at";

    settings.voiceLearningEnabled = false;
    const auto off = catalog::prepareVocabulary(settings, locations);
    // With learning off the pinned term goes as well, leaving only what the settings contain.
    EXPECT_EQ(off.manual, (Strings{"手动", "学到"}));
    EXPECT_TRUE(off.corrections.empty());
    EXPECT_FALSE(off.includeRecentContext);

    // Learning is still off from the step above, so just the typed terms can remain.
    settings.injectUserDictionaryHotwords = false;
    const auto noDictionary = catalog::prepareVocabulary(settings, locations);
    EXPECT_TRUE(noDictionary.dictionary.empty() && noDictionary.pool.empty() && noDictionary.links.empty() &&
                noDictionary.recent.empty());
    EXPECT_EQ(noDictionary.ranked("", ""), (Strings{"手动", "学到"})) << "frequent words need the dictionary";
}

TEST_F(VoiceVocabularyTest, damagedCachesCountAsEmpty) {
    std::mt19937 random(7);
    // Each seed has the shape of a different cache and may land in any of the files, so valid JSON
    // of the wrong shape is tried along with broken bytes.
    const std::string seeds[] = {R"({"pinned":["a"],"correctionTerms":["b"],"utteranceTerms":[]})", R"(["a","b"])",
                                 R"({"a":["b","c"]})"};
    for (int round = 0; round < 60; ++round) {
        for (const char* name : {"voice_learned_hotwords.json", "voice_hotwords.json", "voice_frequent.json",
                                 "voice_links.json", "voice_recent.json"}) {
            std::string text = seeds[random() % 3];
            // Drawn once per file: from 0 to 3 bytes are overwritten, so some files stay intact.
            for (int flips = random() % 4; flips > 0; --flips)
                text[random() % text.size()] = static_cast<char>(random());
            std::ofstream(dir.at(name)) << text;
        }
        VoiceSettings settings;
        settings.manualHotwords = "m";
        const auto ranked = catalog::prepareVocabulary(settings, locations).ranked("ab", "bc");
        ASSERT_LE(ranked.size(), 1000u);
        // Whatever the files hold, two rules must survive: the limit of 1000 and no empty term.
        for (const auto& term : ranked) ASSERT_FALSE(term.empty());
    }
}

}  // namespace
}  // namespace pinloom
