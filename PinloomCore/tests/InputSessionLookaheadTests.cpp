// Sentence and length look-ahead of the input session: when a look-up is offered, the sizes and
// seeds of sentence batches, the caches and what they vouch for, cancellation, and length pages.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomCore/session/SentenceCache.h"
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using namespace sessiontest;

// Each code is two keys long. Neighbouring entries also form the two-syllable words added below
// (nihk, fjyi, jntm, qihf), so changing the order changes which of those words the typed prefixes
// contain.
const std::vector<std::string> fixtureSyllables = {"ni", "hk", "fj", "yi", "jn", "tm", "qi", "hf"};

// Five characters per syllable and a few two-syllable words: enough readings that every batch can
// fill its limit.
const std::vector<Word>& lookaheadWords() {
    // Built once, on the first call. Code points run on from one syllable to the next, so no
    // generated character is shared between readings: "ni" gets U+4E00 to U+4E04, "hk" U+4E05 to
    // U+4E09, "fj" U+4E0A to U+4E0E. A sentence's text therefore shows which words it was made of.
    static const std::vector<Word> words = [] {
        std::vector<Word> out;
        char32_t next = 0x4E00;
        for (const auto& code : fixtureSyllables) {
            // Frequencies fall 200, 180, 160, 140, 120 within a syllable, which gives its
            // characters a definite order and stays inside uint8_t.
            for (int k = 0; k < 5; ++k) out.push_back({code, unicode::fromScalar(next++), uint8_t(200 - 20 * k)});
        }
        out.push_back({"nihk", "你好", 230});
        out.push_back({"fjyi", "翻译", 220});
        out.push_back({"jntm", "今天", 225});
        out.push_back({"qihf", "起火", 150});
        // A sixth word for "ni", more frequent than the generated ones, whose highest value is
        // 200.
        out.push_back({"ni", "你", 210});
        return out;
    }();
    return words;
}

// The overlay is taken by value, so a test that passes its own named overlay keeps it unchanged
// while the session gets a copy.
std::unique_ptr<InputSession> lookaheadSession(UserDictOverlay overlay = UserDictOverlay(512)) {
    return makeSession(bundle(lookaheadWords()), std::move(overlay));
}

// Takes at most eight syllables, the length of the list; a larger number would index past its end.
// keysFor(3) is "nihkfj".
std::string keysFor(size_t syllables) {
    std::string keys;
    for (size_t i = 0; i < syllables; ++i) keys += fixtureSyllables[i];
    return keys;
}

// The bar's own whole-input sentences of the typed keys, in bar order.
std::vector<CandidateItem> barSentences(const CandidateBarSnapshot& bar, int syllables) {
    std::vector<CandidateItem> out;
    for (const auto& item : bar.allCandidates) {
        // Each condition drops a kind of item that could not stand for the whole input: corrected
        // readings, items that use a trailing key, items of another reading, and segments of a
        // prefix. For "nihkfj", 你好 falls out because it covers two syllables and not three. The
        // last test asks for one character per syllable.
        if (item.track.is<CandidateTrack::ATrack>() && !item.isSpatialCorrection && !item.consumesTrailingAux &&
            item.pinyin == bar.rawInputText && !item.segmentInput && item.consumedSyllableCount == syllables &&
            int(unicode::graphemes(item.text).size()) == syllables) {
            out.push_back(item);
        }
    }
    return out;
}

// Order is kept, so comparing two results checks the sequence of the items as well as which ones
// are there.
std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// A list with fewer than n items comes back whole, so the result may be shorter than the caller
// asked for.
std::vector<CandidateItem> firstOf(std::vector<CandidateItem> items, size_t n) {
    if (items.size() > n) items.resize(n);
    return items;
}

// ---------------------------------------------------------------------------------------------------
// Sentence look-up

TEST(SentenceLookahead, OfferedOnlyForWholeSyllableInputOfThreeOrMore) {
    struct Case {
        std::string keys;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"nihk", false},  // two syllables
        {"nihkf", false},  // a pending key
        {"nihkfj", true},  // three syllables
        {"nihkfjyi", true},  // four
    };
    for (const auto& c : cases) {
        // A fresh session for each case, as the keys would otherwise add up from one case to the
        // next.
        auto session = lookaheadSession();
        type(*session, c.keys);
        EXPECT_EQ(session->sentenceLookup(false).has_value(), c.offered) << c.keys;
    }
}

TEST(SentenceLookahead, EndOutsideTheSyllablesGivesNothingAndLeavesTheBeamAlone) {
    auto session = lookaheadSession();
    type(*session, keysFor(3));
    auto lookup = session->sentenceLookup(false);
    ASSERT_TRUE(lookup);
    // Zero and four are the nearest values outside the valid ends, one to three, of this input.
    EXPECT_FALSE((*lookup)(0, {}, {}));
    EXPECT_FALSE((*lookup)(4, {}, {}));
    // Making the look-up already creates the beam, so its presence proves nothing; empty rows show
    // that the refused calls did no decoding.
    ASSERT_TRUE(session->sentenceBeam());
    EXPECT_TRUE(session->sentenceBeam()->rows().empty());
    // The cache object exists here too, but it must hold no batch.
    EXPECT_FALSE(session->sentenceCache()->current());
}

// The limit and the seeds of a batch by syllable count, end and the continuing flag.
TEST(SentenceLookahead, BatchSizesAndSeedsFollowTheSyllableCount) {
    // Tells where the head of a batch must come from: the bar's own sentences, the list from
    // sentenceAlternatives, or nowhere, in which case every item has to be a beam item.
    enum class Seeds { none, barSentences, alternatives };
    struct Case {
        size_t syllables;
        int64_t end;
        bool continuing;
        size_t limit;
        Seeds seeds;
        size_t seedCount;
    };
    // The last number is a ceiling on the seeds, not a promise, and it is lower than the limit in
    // every row. With three syllables, 8 places take up to 4 seeds and 24 places up to 20, so at
    // least four are left for the beam. The last two rows end before the input does and take no
    // seeds, whatever the continuing flag says.
    const std::vector<Case> cases = {
        {3, 3, false, 8, Seeds::barSentences, 4},   {3, 3, true, 24, Seeds::alternatives, 20},
        {4, 4, false, 12, Seeds::barSentences, 8},  {4, 4, true, 12, Seeds::alternatives, 8},
        {5, 5, false, 24, Seeds::alternatives, 12}, {6, 6, true, 24, Seeds::alternatives, 12},
        {6, 4, false, 12, Seeds::none, 0},          {5, 3, true, 12, Seeds::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.syllables) + " syllables, end " + std::to_string(c.end) +
                     (c.continuing ? ", continuing" : ""));
        auto session = lookaheadSession();
        type(*session, keysFor(c.syllables));
        // The expected seeds are worked out from this bar, so it is taken before the look-up runs.
        const auto bar = session->currentSnapshot();
        auto lookup = session->sentenceLookup(c.continuing);
        ASSERT_TRUE(lookup);
        // A default stop token has no source behind it and never reports a request, so this call
        // runs to its end.
        auto batch = (*lookup)(c.end, {}, {});
        ASSERT_TRUE(batch);

        EXPECT_EQ(batch->raw, keysFor(size_t(c.end)));
        EXPECT_EQ(batch->choices.size(), c.limit);
        std::set<std::string> distinct;
        for (const auto& item : batch->choices) {
            // insert reports false for a text already seen. A sentence that is a seed and is also
            // found by the beam must take up only one place.
            EXPECT_TRUE(distinct.insert(item.text).second) << "twice: " << item.text;
            EXPECT_EQ(item.consumedSyllableCount, c.end);
            EXPECT_EQ(item.pinyin, batch->raw);
        }

        std::vector<CandidateItem> seeds;
        if (c.seeds == Seeds::barSentences) seeds = firstOf(barSentences(bar, int(c.end)), c.seedCount);
        if (c.seeds == Seeds::alternatives)
            seeds = firstOf(sentenceAlternatives(bar, c.continuing, false), c.seedCount);
        // Checked first, so that the comparison below cuts the batch to exactly as many items as
        // there are seeds.
        ASSERT_LE(seeds.size(), batch->choices.size());
        // Seeds stand at the front in their own order. With no seeds both sides are empty and this
        // holds by itself, which is why that case has its own check below.
        EXPECT_EQ(ids(firstOf(batch->choices, seeds.size())), ids(seeds));
        if (c.seeds == Seeds::none) {
            for (const auto& item : batch->choices) EXPECT_TRUE(item.id.starts_with("beam:" + batch->raw + ":"));
        }

        // Only a batch over the whole input is kept.
        const auto cached = session->sentenceCache()->current();
        if (c.end == int64_t(c.syllables)) {
            // Both sides are optionals and batch is known to hold a value, so this also fails when
            // nothing was cached.
            EXPECT_EQ(cached, batch);
        } else {
            EXPECT_FALSE(cached);
        }
    }
}

TEST(SentenceLookahead, BeamSentencesTheBarOffersKeepTheBarsItem) {
    auto session = lookaheadSession();
    type(*session, keysFor(3));
    const auto sentences = barSentences(session->currentSnapshot(), 3);
    // A three-syllable batch starts with up to four bar sentences. The bar must offer more than
    // that, so that the beam can also come upon one that was not a seed.
    ASSERT_GT(sentences.size(), 4u);
    auto batch = (*session->sentenceLookup(false))(3, {}, {});
    ASSERT_TRUE(batch);
    for (const auto& item : batch->choices) {
        auto same = std::find_if(sentences.begin(), sentences.end(),
                                 [&](const CandidateItem& s) { return s.text == item.text; });
        if (same != sentences.end()) {
            // The whole item is compared, not just its text: the bar's id, score and other fields
            // must survive.
            EXPECT_EQ(item, *same);
        } else {
            EXPECT_EQ(item.id, "beam:" + keysFor(3) + ":" + item.text);
            EXPECT_TRUE(item.track.is<CandidateTrack::ATrack>());
            // Several words carry their readings; one word carries none.
            for (const auto& segment : item.composedSegments)
                EXPECT_EQ(segment.pinyin.size(), 2 * unicode::graphemes(segment.text).size());
            // Zero segments means a single word, two or more a composed sentence; a list of
            // exactly one would break that rule.
            EXPECT_NE(item.composedSegments.size(), 1u);
        }
    }
}

TEST(SentenceLookahead, CacheVouchesOnlyForTheLatestWholeInputBatch) {
    auto session = lookaheadSession();
    type(*session, keysFor(5));
    auto lookup = session->sentenceLookup(false);
    ASSERT_TRUE(lookup);
    // Before any look-up has run, even an empty batch must not count as the cached one.
    EXPECT_FALSE(session->sentenceCache()->matches(SentenceBatch{}));

    auto batch = (*lookup)(5, {}, {});
    ASSERT_TRUE(batch);
    EXPECT_TRUE(session->sentenceCache()->matches(*batch));
    auto reweighted = *batch;
    // The choices stay the same and only a weight is added, so a match has to take the weights
    // into account as well.
    reweighted.weights["beam:x"] = 0.5;
    EXPECT_FALSE(session->sentenceCache()->matches(reweighted));

    // A shorter look-up leaves the whole-input batch in place.
    ASSERT_TRUE((*lookup)(3, {}, {}));
    EXPECT_TRUE(session->sentenceCache()->matches(*batch));

    const auto beamItem = std::find_if(batch->choices.begin(), batch->choices.end(),
                                       [](const CandidateItem& item) { return item.id.starts_with("beam:"); });
    // A beam item is needed because the bar does not list it: only the cached batch can make
    // containsCandidate accept it.
    ASSERT_NE(beamItem, batch->choices.end());
    EXPECT_TRUE(session->containsCandidate(*beamItem));

    // A new bar drops the cache; the old function still writes the object it was made with.
    auto oldCache = session->sentenceCache();
    type(*session, "j");
    // The keys are the same as before, yet the cache stays gone: it belongs to one bar, not to the
    // text typed.
    session->handleBackspace();
    EXPECT_FALSE(session->sentenceCache());
    EXPECT_FALSE(session->containsCandidate(*beamItem));
    // Overwrites the old batch with an empty one, so that the match below can only come from what
    // the old look-up stores now.
    oldCache->store(SentenceBatch{});
    ASSERT_TRUE((*lookup)(5, {}, {}));
    EXPECT_TRUE(oldCache->matches(*batch));
    // The late write reaches the old object only and does not bring a cache back into the session.
    EXPECT_FALSE(session->sentenceCache());
}

TEST(SentenceLookahead, SelectingABeamItemCommitsOnlyWhileItsBatchIsCached) {
    auto session = lookaheadSession();
    type(*session, keysFor(6));
    auto batch = (*session->sentenceLookup(false))(6, {}, {});
    ASSERT_TRUE(batch);
    const auto beamItem = std::find_if(batch->choices.begin(), batch->choices.end(),
                                       [](const CandidateItem& item) { return item.id.starts_with("beam:"); });
    ASSERT_NE(beamItem, batch->choices.end());

    type(*session, "j");
    session->handleBackspace();  // the same keys again, on a new bar
    const auto bar = session->currentSnapshot();
    // A refused selection must commit nothing and leave the composition as it was, so both the
    // returned and the current snapshot are compared with the bar from before.
    auto stale = session->selectCandidate(*beamItem);
    EXPECT_FALSE(stale.committedText);
    EXPECT_EQ(stale.snapshot, bar);
    EXPECT_EQ(session->currentSnapshot(), bar);

    auto fresh = (*session->sentenceLookup(false))(6, {}, {});
    ASSERT_TRUE(fresh);
    // std::find compares whole items, so a second look-up over the same keys has to produce an
    // equal item, not merely the same text.
    auto live = std::find(fresh->choices.begin(), fresh->choices.end(), *beamItem);
    ASSERT_NE(live, fresh->choices.end());
    EXPECT_EQ(session->selectCandidate(*live).committedText, live->text);
}

TEST(SentenceLookahead, PromotionTakesABatchOnlyWhileItIsTheCachedOne) {
    auto session = lookaheadSession();
    type(*session, keysFor(5));
    auto batch = (*session->sentenceLookup(false))(5, {}, {});
    ASSERT_TRUE(batch);
    const auto chosen = std::find_if(batch->choices.begin(), batch->choices.end(),
                                     [](const CandidateItem& item) { return item.id.starts_with("beam:"); });
    ASSERT_NE(chosen, batch->choices.end());

    auto reweighted = *batch;
    reweighted.weights[chosen->id] = 0.1;
    // The chosen sentence is in this batch and only one weight differs from the cached one, but
    // that is enough to refuse it.
    EXPECT_FALSE(session->promoteSentence(*chosen, {}, session->currentSnapshot(), false, reweighted));

    type(*session, "j");
    session->handleBackspace();  // same keys, new bar: the batch is gone
    EXPECT_FALSE(session->promoteSentence(*chosen, {}, session->currentSnapshot(), false, batch));

    auto fresh = (*session->sentenceLookup(false))(5, {}, {});
    ASSERT_TRUE(fresh);
    // The chosen item still comes from the first batch. It is accepted because the fresh batch is
    // the cached one and contains the sentence.
    auto promoted = session->promoteSentence(*chosen, {}, session->currentSnapshot(), false, fresh);
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->firstScreenSlots.front().text, chosen->text);
}

TEST(SentenceLookahead, AStopRequestGivesNothingAndStoresNothing) {
    auto session = lookaheadSession();
    type(*session, keysFor(4));
    auto lookup = session->sentenceLookup(false);
    ASSERT_TRUE(lookup);
    std::stop_source stop;
    // Requested before the call, so the look-up finds the stop already set when it starts.
    stop.request_stop();
    EXPECT_FALSE((*lookup)(4, {}, stop.get_token()));
    EXPECT_FALSE(session->sentenceCache()->current());
    // The same function works again with an empty token: a stopped run leaves nothing behind that
    // blocks a later one.
    EXPECT_TRUE((*lookup)(4, {}, {}));
}

TEST(SentenceLookahead, RunsOnAnotherThreadWhileTheSessionGoesOn) {
    auto session = lookaheadSession();
    type(*session, keysFor(6));
    auto lookup = session->sentenceLookup(false);
    ASSERT_TRUE(lookup);
    std::optional<SentenceBatch> batch;
    // The worker uses lookup and batch by reference. Both outlive it because of the join, and
    // batch is not read here until then.
    std::thread worker([&] { batch = (*lookup)(6, {}, {}); });
    // The input grows to seven syllables and shrinks again while the worker may be running. The
    // look-up was made for twelve keys and must answer for those.
    type(*session, "jn");
    session->handleBackspace();
    session->handleBackspace();
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->choices.size(), 24u);
}

TEST(SentenceLookahead, WeightsComeFromThePersonalHistory) {
    UserDictOverlay overlay(512);
    // The learned text reads as the three typed syllables, 你好 for "nihk" and one character for
    // "fj", so it is a whole-input sentence.
    overlay.recordCommit(keysFor(3), "你好" + unicode::fromScalar(0x4E0A), 63, 900);  // the third "fj" reading
    auto session = lookaheadSession(overlay);
    type(*session, keysFor(3));
    auto batch = (*session->sentenceLookup(false))(3, {}, {});
    ASSERT_TRUE(batch);
    auto favoured = std::find_if(batch->choices.begin(), batch->choices.end(), [](const CandidateItem& item) {
        return item.text == "你好" + unicode::fromScalar(0x4E0A);
    });
    ASSERT_NE(favoured, batch->choices.end());
    // at() throws when the item has no weight, so a missing entry fails the test and is not read
    // as zero.
    EXPECT_DOUBLE_EQ(batch->weights.at(favoured->id), std::log(2.0));
    // The full map is compared, so the look-up's weights have to agree with the session's own
    // ranking for each choice, not just for the learned one.
    EXPECT_EQ(batch->weights, SessionBarServices(*session).personalRankingWeights(batch->choices));
}

// ---------------------------------------------------------------------------------------------------
// Length look-up

TEST(LengthLookahead, OfferedForOneToFourLeadingSyllablesOfALongerInput) {
    auto session = lookaheadSession();
    type(*session, keysFor(5));
    // Zero covers nothing, five is the whole input and six goes past it. A length is offered only
    // while syllables remain after the prefix.
    for (int64_t n : {0, 5, 6}) EXPECT_FALSE(session->lengthLookup(n)) << n;
    for (int64_t n : {1, 2, 4}) EXPECT_TRUE(session->lengthLookup(n)) << n;

    auto short_ = lookaheadSession();
    type(*short_, keysFor(2));
    EXPECT_FALSE(short_->lengthLookup(2));  // nothing beyond the prefix
}

TEST(LengthLookahead, PageHoldsEachIdeographicWordOnceMainTrieFirst) {
    // The frequencies 255 and 0 are the two ends of the range and give scores that are easy to
    // check. 你A has a valid reading but contains a Latin letter, which must keep it off the page.
    const std::vector<Word> system = {{"nihk", "你好", 255}, {"nihk", "拟号", 0}, {"nihk", "你A", 200},
                                      {"ni", "你", 200},     {"hk", "好", 200},   {"fj", "翻", 150},
                                      {"yi", "一", 210}};
    // 你好 is in both dictionaries with different frequencies, so its score shows which one won; 泥壕
    // is found only here.
    const std::vector<Word> personal = {{"nihk", "你好", 100}, {"nihk", "泥壕", 100}};
    UserDictOverlay overlay(512);
    overlay.recordCommit("nihk", "拟好", 2, 900);
    auto session = makeSession(bundle(system, {}, personal), overlay);
    type(*session, "nihkfjyi");
    auto lookup = session->lengthLookup(2);
    ASSERT_TRUE(lookup);
    auto page = (*lookup)();
    ASSERT_TRUE(page);

    std::map<std::string, const CandidateItem*> byText;
    // The map points into page->items, so the page must stay alive and unchanged while the map is
    // used.
    for (const auto& item : page->items) {
        EXPECT_TRUE(byText.emplace(item.text, &item).second) << "twice: " << item.text;
    }
    EXPECT_FALSE(byText.contains("你A"));
    // Asserted and not just expected, because operator[] below would insert a null pointer for a
    // missing text and then follow it.
    for (const char* text : {"你好", "拟号", "泥壕", "拟好"}) ASSERT_TRUE(byText.contains(text)) << text;
    // The score is -12 * (1 - frequency / 255). The main frequency 255 gives 0, while the personal
    // 100 would give about -7.3; frequency 0 gives the lowest value, -12.
    EXPECT_DOUBLE_EQ(byText["你好"]->score, 0.0);  // the main trie's frequency, not the personal one's
    EXPECT_DOUBLE_EQ(byText["拟号"]->score, -12.0);
    const auto& item = *byText["你好"];
    // The id holds all the typed keys and the length, while pinyin below holds only the keys of
    // the two syllables covered.
    EXPECT_EQ(item.id, "length:nihkfjyi:2:你好");
    EXPECT_EQ(item.pinyin, "nihk");
    EXPECT_EQ(item.consumedSyllableCount, 2);
    EXPECT_FALSE(item.segmentInput);
    EXPECT_EQ(page->choices, page->items);
    EXPECT_TRUE(page->deletableIDs.empty());  // no change queue, nothing deletable
    EXPECT_TRUE(session->containsCandidate(item));
}

TEST(LengthLookahead, WithAChangeQueuePersonalWordsAreDeletable) {
    const std::vector<Word> system = {{"nihk", "你好", 255}, {"ni", "你", 200}, {"hk", "好", 200}, {"fj", "翻", 150}};
    const std::vector<Word> personal = {{"nihk", "你好", 100}, {"nihk", "泥壕", 100}};
    UserDictOverlay overlay(512);
    overlay.recordCommit("nihk", "拟好", 2, 900);
    const std::filesystem::path folder = pinloom::testing::makeTempFolder("/tmp/pinloom-lookahead-XXXXXX");
    auto log = std::make_shared<DeltaLog>((folder / "pending_deltas.log").string());
    // Constructed directly, so that the session gets the change queue passed here.
    InputSession session(bundle(system, {}, personal), KeyboardLayoutModel::standardQWERTY(),
                         ScoringConfig::defaultConfig(), log, nullptr, overlay, false, nullptr, [] { return 1000.0; });
    type(session, "nihkfj");
    auto page = (*session.lengthLookup(2))();
    ASSERT_TRUE(page);
    // 泥壕 comes from the personal dictionary and 拟好 from the overlay. 你好 is personal as well but
    // also a main-dictionary word, so it is not deletable.
    EXPECT_EQ(page->deletableIDs, (std::set<std::string>{"length:nihkfj:2:泥壕", "length:nihkfj:2:拟好"}));
    std::filesystem::remove_all(folder);
}

TEST(LengthLookahead, OneSyllablePageHasOnlyWordsOfOneCharacter) {
    auto session = lookaheadSession();
    type(*session, keysFor(3));
    auto page = (*session->lengthLookup(1))();
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->items.empty());
    for (const auto& item : page->items) {
        // Words that merely begin with the first syllable, such as 你好 for "nihk", must not get
        // onto this page.
        EXPECT_EQ(unicode::graphemes(item.text).size(), 1u) << item.text;
        EXPECT_TRUE(item.composedSegments.empty());
    }
}

TEST(LengthLookahead, SecondRunReusesTheCachedPageUntilTheBarChanges) {
    auto session = lookaheadSession();
    type(*session, keysFor(4));
    auto lookup = session->lengthLookup(3);
    ASSERT_TRUE(lookup);
    auto first = (*lookup)();
    ASSERT_TRUE(first);
    // The page is filed under its length, so pages of different lengths can be kept side by side.
    EXPECT_EQ(session->lengthCache()->page(3), first);

    LengthCandidates marker;
    marker.deletableIDs.insert("marker");
    // Puts in a page that no search would produce; getting it back proves that the second run did
    // not compute anything.
    session->lengthCache()->pages[3] = marker;
    EXPECT_EQ((*lookup)(), marker);  // served from the cache, not recomputed

    type(*session, "j");
    EXPECT_FALSE(session->lengthCache());
    // first is a copy owned by the test, so its items can still be read after the cache is gone,
    // but the session no longer accepts them.
    EXPECT_FALSE(session->containsCandidate(first->items.front()));
}

TEST(LengthLookahead, PageItemsWithSentencesCarryTheirWordReadings) {
    auto session = lookaheadSession();
    type(*session, keysFor(5));
    auto page = (*session->lengthLookup(4))();
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->items.empty());
    EXPECT_LE(page->items.size(), 24u);
    // Without this flag the test would pass even if no item had segments and the readings were
    // never compared.
    bool anySentence = false;
    for (const auto& item : page->items) {
        EXPECT_EQ(unicode::graphemes(item.text).size(), 4u);
        if (!item.composedSegments.empty()) {
            anySentence = true;
            std::string joined;
            for (const auto& s : item.composedSegments) joined += s.pinyin;
            // Joined in order, the word readings must give back the prefix without gaps or
            // overlaps: 你好 and 翻译 give "nihk" + "fjyi".
            EXPECT_EQ(joined, keysFor(4));
        }
    }
    EXPECT_TRUE(anySentence);
}

// ---------------------------------------------------------------------------------------------------
// Realistic dictionaries of the build tree (skipped when they were not built)

TEST(LookaheadRealistic, LongSentenceAndLengthPageOverTheCompiledDictionaries) {
    const std::string folder = std::string(PINLOOM_BINARY_DIR) + "/resources";
    // Only the main dictionary's file is looked for. GTEST_SKIP leaves the test at once, so
    // nothing below runs without it.
    if (!std::filesystem::exists(folder + "/" + DictionaryBundle::mainDATFilename)) {
        GTEST_SKIP() << "no realistic dictionaries in " << folder;
    }
    auto session = makeSession(DictionaryBundle::open(folder, std::nullopt, std::nullopt, false));
    // Six syllables, jn tm tm qi hf hk, for 今天天气很好; "tm" comes twice because 天 does.
    type(*session, "jntmtmqihfhk");
    auto lookup = session->sentenceLookup(false);
    ASSERT_TRUE(lookup);
    auto batch = (*lookup)(6, {}, {});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->choices.size(), 24u);
    // The sentence may stand anywhere in the batch; its rank is not checked here.
    EXPECT_NE(std::find_if(batch->choices.begin(), batch->choices.end(),
                           [](const CandidateItem& item) { return item.text == "今天天气很好"; }),
              batch->choices.end());

    auto page = (*session->lengthLookup(2))();
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->items.empty());
    // For the first two syllables the order does matter: the common word has to lead the page.
    EXPECT_EQ(page->items.front().text, "今天");
}

}  // namespace
}  // namespace pinloom
