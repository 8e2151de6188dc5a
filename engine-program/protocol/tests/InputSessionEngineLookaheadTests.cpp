// Look-ahead requests applied to a real input session: the batch and page come back in the reply, and
// a selected look-ahead candidate commits only while the session still caches it.
#include <gtest/gtest.h>

#include "PinloomCore/tests/SessionTestSupport.h"
#include "engine-program/protocol/EngineDispatcher.h"
#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {
namespace {

using Action = EngineRequest::Action;
using namespace sessiontest;

std::shared_ptr<const DictionaryBundle> dictionaries() {
    std::vector<Word> words;
    char32_t next = 0x4E00;
    for (const char* code : {"ni", "hk", "fj", "yi", "jn", "tm"})
        for (int k = 0; k < 4; ++k) words.push_back({code, unicode::fromScalar(next++), uint8_t(200 - 30 * k)});
    words.push_back({"nihk", "你好", 230});
    return bundle(words);
}

TEST(InputSessionEngineLookahead, BeamCandidatesCommitOnlyWhileTheirBatchIsCached) {
    auto session = makeSession(dictionaries());
    InputSessionEngine engine(*session);
    type(*session, "nihkfjyijntm");

    const auto reply = applyEngineAction(Action(Action::LookupSentence{6, {}, "nihkfjyijntm", {}, false}), engine, "");
    ASSERT_TRUE(reply.sentenceBatch);
    const auto& choices = reply.sentenceBatch->choices;
    auto beam = std::find_if(choices.begin(), choices.end(),
                             [](const CandidateItem& item) { return item.id.starts_with("beam:nihkfjyijntm:"); });
    ASSERT_NE(beam, choices.end());
    const CandidateItem chosen = *beam;

    type(*session, "n");
    session->handleBackspace();  // same keys, a new bar: the batch is gone
    const auto stale = applyEngineAction(Action(Action::Select{chosen, false}), engine, "");
    EXPECT_FALSE(stale.text);
    EXPECT_FALSE(stale.applied);

    ASSERT_TRUE(
        applyEngineAction(Action(Action::LookupSentence{6, {}, "nihkfjyijntm", {}, false}), engine, "").sentenceBatch);
    const auto live = applyEngineAction(Action(Action::Select{chosen, false}), engine, "");
    EXPECT_EQ(live.text, chosen.text);
}

TEST(InputSessionEngineLookahead, LengthCandidatesResolveThroughTheirPage) {
    auto session = makeSession(dictionaries());
    InputSessionEngine engine(*session);
    type(*session, "nihkfj");

    const auto reply = applyEngineAction(Action(Action::LookupLength{2, "nihkfj", {}}), engine, "");
    ASSERT_TRUE(reply.lengthCandidates);
    ASSERT_FALSE(reply.lengthCandidates->items.empty());
    const CandidateItem word = reply.lengthCandidates->items.front();
    EXPECT_EQ(word.id, "length:nihkfj:2:" + word.text);

    // A new bar drops the page; selecting the word runs the look-up again and finds it.
    type(*session, "n");
    session->handleBackspace();
    EXPECT_FALSE(session->containsCandidate(word));
    const auto selected = applyEngineAction(Action(Action::Select{word, false}), engine, "");
    ASSERT_TRUE(selected.frame);
    EXPECT_EQ(selected.frame->snapshot.selectedSegments, std::vector<std::string>{word.text});
}

}  // namespace
}  // namespace pinloom
