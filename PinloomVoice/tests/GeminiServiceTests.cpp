// The refinement and the paragraph editor against a loopback stand-in for the text service.
#include "PinloomVoice/paragraph/GeminiParagraphEditor.h"
#include "PinloomVoice/paragraph/GeminiRest.h"
#include "PinloomVoice/paragraph/ParagraphChange.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "PinloomVoice/refinement/DictationRefinement.h"
#include "PinloomVoice/refinement/GeminiDictationEditor.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "PinloomVoice/tests/GeminiRestMock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace pinloom {
namespace {

using testing::GeminiMockAnswer;
using testing::GeminiMockRequest;
using testing::GeminiRestMock;

// The key holds only visible ASCII characters, so it passes the key check unchanged. The
// malformed-key test pads this same value with blanks to show that trimming brings it back.
const std::string kKey = "AIzaTestKey-0123456789";
// The spoken and the fixed text differ in one character, 五 against 午, at the same length, so
// kFixed reads as a plausible correction of kSpoken.
const std::string kSpoken = "今天我们在公园里散步然后去吃了五饭回家休息一下明天再去上班";
const std::string kFixed = "今天我们在公园里散步然后去吃了午饭回家休息一下明天再去上班";

// A key store whose keychain holds one key (or none).
class FixedKeychain final : public platform::Keychain {
public:
    explicit FixedKeychain(std::optional<std::string> key) : key_(std::move(key)) {}
    // Adding and removing report success but leave key_ alone, so the store sees the same key for
    // the whole life of the object.
    platform::KeychainStatus add(const platform::KeychainQuery&, platform::KeychainAccessibility,
                                 std::string_view) override {
        return platform::kKeychainSuccess;
    }
    platform::KeychainStatus copyMatching(const platform::KeychainQuery&, std::string& secret) override {
        // With no key the status is "not found" and the output is left untouched. This is what
        // leads to the missingKey case in the key test.
        if (!key_) return platform::kKeychainItemNotFound;
        secret = *key_;
        return platform::kKeychainSuccess;
    }
    platform::KeychainStatus remove(const platform::KeychainQuery&) override { return platform::kKeychainSuccess; }

private:
    std::optional<std::string> key_;
};

// Only the keychain is replaced; the store's other members keep their defaults.
VoiceSecretStore storeWith(std::optional<std::string> key) {
    VoiceSecretStore store;
    store.keychain = std::make_shared<FixedKeychain>(std::move(key));
    return store;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own mock and an empty
// request list. That is why requests().at(0) is the first request of the test itself.
class GeminiServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine where the mock can't
        // listen reports skipped tests and not failed ones.
        if (!mock.running()) GTEST_SKIP() << "no loopback HTTPS server: " << mock.error();
    }

    // The key goes in through a store and not directly, so the store's trimming and the
    // missing-key case are part of what is tested. The settings callback returns default
    // translation settings.
    std::string edit(const EditParagraph& paragraph, CandidateAIAction action, std::optional<std::string> key = kKey) {
        return GeminiParagraphEditor::edit(paragraph, action, storeWith(std::move(key)),
                                           [] { return TranslationSettings{}; });
    }
    // Turns a ParagraphEditError into its case, and success into nullopt, so tables can compare
    // both with one expression. Other exceptions are not caught here and fail the calling test.
    std::optional<ParagraphEditError::Case> editFailure(const EditParagraph& paragraph,
                                                        std::optional<std::string> key = kKey) {
        try {
            edit(paragraph, CandidateAIAction::polish, std::move(key));
        } catch (const ParagraphEditError& e) {
            return e.kind();
        }
        return std::nullopt;
    }

    // Runs a refinement's loop until its result arrives.
    std::optional<std::string> refinedResult(platform::MainLoop& loop, DictationRefinement& refinement,
                                             const std::string& text) {
        bool done = false;
        std::optional<std::string> value;
        refinement.result(text, loop.now(), [&](std::optional<std::string> v) {
            done = true;
            value = std::move(v);
        });
        // The answer comes from real network work, but the deterministic loop delivers callbacks
        // only while it is being run. So the loop is run again and again against the wall clock,
        // with a short sleep between turns and a limit of ten seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < end) {
            loop.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A refused refinement also gives nullopt, so the value alone can't tell it from a
        // callback that never came. This check separates the two.
        EXPECT_TRUE(done);
        return value;
    }

    GeminiRestMock mock;
};

TEST_F(GeminiServiceTest, aRefinementReplacesTheText) {
    mock.setHandler([](const GeminiMockRequest& r) {
        // The fixed text is sent back only if exactly the spoken text arrived. Anything else gets
        // "?", which makes the comparison of the result fail.
        return GeminiMockAnswer{200, GeminiRestMock::reply(GeminiRestMock::sentText(r) == kSpoken ? kFixed : "?"), 0};
    });
    auto loop = platform::MainLoop::deterministic();
    DictationRefinement refinement(*loop, DictationRefinement::geminiOperation(), kKey);
    refinement.preview(VoiceTranscriptUpdate{kSpoken, "", kSpoken, false}, [] { return std::optional(kSpoken); });
    loop->runUntilIdle();
    // The request has to arrive before the result is asked for, which shows that the preview alone
    // was enough to send it.
    ASSERT_TRUE(mock.waitForRequests(1));
    EXPECT_EQ(refinedResult(*loop, refinement, kSpoken), kFixed);
    EXPECT_EQ(refinement.metrics().responseMS.size(), 1u);

    const GeminiMockRequest sent = mock.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1beta/models/gemini-3.5-flash-lite:generateContent");
    EXPECT_EQ(sent.headers.at("x-goog-api-key"), kKey);
    EXPECT_EQ(sent.headers.at("content-type"), "application/json");
    EXPECT_EQ(sent.headers.at("host"), GeminiRest::serviceHost());
    const auto body = nlohmann::json::parse(sent.body);
    EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], GeminiDictationEditor::instruction());
    EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
}

TEST_F(GeminiServiceTest, aSupersededRefinementIsDropped) {
    const std::string longer = kSpoken + "后天也要去";
    const std::string longerFixed = kFixed + "后天也要去";
    mock.setHandler([&](const GeminiMockRequest& r) {
        // The first answer is held back for two seconds so that its request is still open when the
        // longer text is finished. The second answer comes at once.
        if (GeminiRestMock::sentText(r) == kSpoken) return GeminiMockAnswer{200, GeminiRestMock::reply(kFixed), 2000};
        return GeminiMockAnswer{200, GeminiRestMock::reply(longerFixed), 0};
    });
    auto loop = platform::MainLoop::deterministic();
    DictationRefinement refinement(*loop, DictationRefinement::geminiOperation(), kKey);
    refinement.preview(VoiceTranscriptUpdate{kSpoken, "", kSpoken, false}, [] { return std::optional(kSpoken); });
    loop->runUntilIdle();
    // Without this wait, finish could come before the first request had gone out, and the count of
    // two requests below would no longer be certain.
    ASSERT_TRUE(mock.waitForRequests(1));
    refinement.finish(longer, [&] { return longer; });
    ASSERT_TRUE(mock.waitForRequests(2));
    EXPECT_EQ(refinedResult(*loop, refinement, longer), longerFixed);
    EXPECT_EQ(refinement.metrics().requests, 2);
    EXPECT_EQ(refinement.metrics().responseMS.size(), 1u);  // the superseded one never answered
}

TEST_F(GeminiServiceTest, aSlowAnswerTimesOut) {
    mock.setHandler([](const GeminiMockRequest&) {
        // The delay of six seconds lies above the upper bound checked below, so a call that ends
        // within the bounds can't have waited for this answer.
        return GeminiMockAnswer{200, GeminiRestMock::reply(kFixed), 6000};
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        GeminiDictationEditor::refine(kSpoken, kKey);
        FAIL() << "a reply after the time limit was taken";
    } catch (const GeminiNetworkError& e) {
        EXPECT_TRUE(e.timedOut()) << e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the client really waited and did not fail at once; the upper
    // bound shows that it gave up before the mock answered at six seconds.
    EXPECT_GE(seconds, 3.9);
    EXPECT_LT(seconds, 5.9);
}

TEST_F(GeminiServiceTest, anUnreadableOrImplausibleRefinementKeepsTheSpokenText) {
    // Each answer breaks one condition: a failing status, even with a usable body as in the 403
    // row; a body that isn't JSON; a finish reason of SAFETY; a chatty reply in place of a
    // correction; a text equal to the spoken one; and a body one byte over the size limit.
    const GeminiMockAnswer answers[] = {
        {500, "oops", 0},
        {403, GeminiRestMock::reply(kFixed), 0},
        {200, "not json", 0},
        {200, R"({"candidates":[{"finishReason":"SAFETY","content":{"parts":[{"text":"{\"text\":\"x\"}"}]}}]})", 0},
        {200, GeminiRestMock::reply("好的，我来帮你整理"), 0},
        {200, GeminiRestMock::reply(kSpoken), 0},
        {200, std::string(GeminiRest::maximumResponseBytes + 1, ' '), 0},
    };
    for (const GeminiMockAnswer& answer : answers) {
        // The answer is captured by value because the mock belongs to the fixture and outlives
        // this local array.
        mock.setHandler([answer](const GeminiMockRequest&) { return answer; });
        auto loop = platform::MainLoop::deterministic();
        // A new refinement for each answer starts its metrics from zero, so the count of one
        // request below holds for each row separately.
        DictationRefinement refinement(*loop, DictationRefinement::geminiOperation(), kKey);
        EXPECT_EQ(refinedResult(*loop, refinement, kSpoken), std::nullopt)
            << answer.status << " " << answer.body.substr(0, 60);
        EXPECT_EQ(refinement.metrics().requests, 1);
        // The flag has to stay false so that a refused answer is not counted as a timeout,
        // although both leave the spoken text in place.
        EXPECT_FALSE(refinement.metrics().timedOut);
    }
}

TEST_F(GeminiServiceTest, paragraphEditsAreAppliedAndLearned) {
    mock.setHandler([](const GeminiMockRequest& r) {
        return GeminiMockAnswer{
            200, GeminiRestMock::reply(GeminiRestMock::sentText(r) == "我们去吃五饭吧" ? "我们去吃午饭吧" : "?"), 0};
    });
    const std::string before = "上一行\n  我们去吃五饭吧 ";
    // Only the last line is the paragraph to edit. Its two leading spaces and its trailing space
    // are there to show that the blanks around the body survive the edit.
    const EditParagraph paragraph(before);
    // Positions count characters, not bytes: three characters and the line break make 4, while the
    // same prefix takes 10 bytes in UTF-8.
    const int64_t start = 4;  // the paragraph starts after "上一行\n"
    ParagraphLearning learning;
    // Records that 五饭 was committed at the place where it stands. In the paragraph two spaces and
    // 我们去吃 come first, which makes six characters, so the word begins at start + 6, or 10 in the
    // whole text. The change can then take back this very commit.
    learning.record({UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "wufj", "五饭", 1,
                                        platform::Clock::shared()->wallSeconds(), true)},
                    "五饭", start + 6);
    // The wrapper supplies the default key, so prepare needs to know only the paragraph and the
    // action.
    const ParagraphChange::Editor editor = [&](const EditParagraph& p, CandidateAIAction a) { return edit(p, a); };
    const ParagraphChange change =
        ParagraphChange::prepare(paragraph, CandidateAIAction::correct, learning, start, editor);
    // The service saw and returned only the body; the blanks are put back around the corrected
    // words.
    EXPECT_EQ(change.text, "  我们去吃午饭吧 ");
    ASSERT_FALSE(change.events.empty());
    // The wrong word is withdrawn by the first event. The new word may come at any later place, so
    // the loop below looks only for its presence.
    EXPECT_EQ(change.events.front().kind, UserDictDeltaEvent::Kind::retract);
    EXPECT_EQ(change.events.front().text, "五饭");
    bool learnsNewWord = false;
    for (const auto& e : change.events) learnsNewWord |= e.kind == UserDictDeltaEvent::Kind::commit && e.text == "午饭";
    EXPECT_TRUE(learnsNewWord);
    // Only the body travels, under the editor's own instruction.
    const auto body = nlohmann::json::parse(mock.requests().at(0).body);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "我们去吃五饭吧");
    EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"],
              GeminiParagraphEditor::instruction(CandidateAIAction::correct, {}));
}

TEST_F(GeminiServiceTest, paragraphEditorFailuresCarryTheirCase) {
    const EditParagraph paragraph("今天天气很好");
    // A row without a failure expects the edit to succeed. A line break or an added fact, here a
    // temperature of 25 degrees, makes the result invalid. Statuses 400, 401 and 403 point to the
    // key, while 402 and 500 mean unavailable, even when the body of the 500 would be a good
    // answer.
    const struct {
        GeminiMockAnswer answer;
        std::optional<ParagraphEditError::Case> failure;
    } cases[] = {
        {{200, GeminiRestMock::reply("今天天气真好"), 0}, std::nullopt},
        {{200, GeminiRestMock::reply("今天天气\n真好"), 0}, ParagraphEditError::Case::invalidResult},
        {{200, "{", 0}, ParagraphEditError::Case::invalidResult},
        {{200, GeminiRestMock::reply("今天天气真好，温度是25度"), 0}, ParagraphEditError::Case::invalidResult},
        {{400, "", 0}, ParagraphEditError::Case::invalidKey},
        {{401, "", 0}, ParagraphEditError::Case::invalidKey},
        {{403, "", 0}, ParagraphEditError::Case::invalidKey},
        {{402, "", 0}, ParagraphEditError::Case::unavailable},
        {{500, GeminiRestMock::reply("今天天气真好"), 0}, ParagraphEditError::Case::unavailable},
    };
    for (const auto& c : cases) {
        mock.setHandler([answer = c.answer](const GeminiMockRequest&) { return answer; });
        EXPECT_EQ(editFailure(paragraph), c.failure) << c.answer.status << " " << c.answer.body;
    }
    try {
        // An empty array is valid JSON of the wrong shape. The message checked here says that the
        // result could not be confirmed and that the original text was kept.
        mock.setHandler([](const GeminiMockRequest&) { return GeminiMockAnswer{200, "[]", 0}; });
        edit(paragraph, CandidateAIAction::polish);
        FAIL();
    } catch (const ParagraphEditError& e) {
        EXPECT_EQ(e.message(), "未能确认处理结果，已保留原文");
    }
    mock.setHandler([](const GeminiMockRequest&) {
        return GeminiMockAnswer{200, std::string(GeminiRest::maximumResponseBytes + 10, 'x'), 0};
    });
    // An oversized body is expected as a network error and not as one of the edit cases, so edit
    // is called directly and not through editFailure.
    EXPECT_THROW(edit(paragraph, CandidateAIAction::polish), GeminiNetworkError);
}

TEST_F(GeminiServiceTest, aMissingOrMalformedKeyNeverReachesTheService) {
    // The mock would answer any request with a good edit, so a bad key that got through would show
    // up as a success and as a recorded request.
    mock.setHandler([](const GeminiMockRequest&) {
        return GeminiMockAnswer{200, GeminiRestMock::reply("今天天气真好"), 0};
    });
    const EditParagraph paragraph("今天天气很好");
    EXPECT_EQ(editFailure(paragraph, std::nullopt), ParagraphEditError::Case::missingKey);
    // A line break, a space or tab inside the key, a DEL byte and letters outside ASCII each make
    // a key malformed. The key travels as a header value, where a CR LF would end the line and
    // begin another header.
    for (const std::string key : {"abc\r\nX-Injected: 1", "ab cd", "key\x7f", "ключ", "tab\tkey"}) {
        EXPECT_EQ(editFailure(paragraph, key), ParagraphEditError::Case::invalidKey) << key;
        try {
            // This call takes the key directly, without a store, so it shows that the refinement
            // path makes the same check for itself.
            GeminiDictationEditor::refine(kSpoken, key);
            ADD_FAILURE() << "a malformed key was sent";
        } catch (const ParagraphEditError& e) {
            EXPECT_EQ(e.kind(), ParagraphEditError::Case::invalidKey);
        }
    }
    // Nothing may have arrived by now, which proves that the refusals came before any network
    // traffic and not from an answer.
    EXPECT_TRUE(mock.requests().empty());
    EXPECT_FALSE(editFailure(paragraph, "  " + kKey + "\n").has_value());  // the store trims the key
    // Exactly one request in total: the one with the padded key that the store trimmed.
    EXPECT_EQ(mock.requests().size(), 1u);
}

TEST_F(GeminiServiceTest, aStopRequestEndsARequestInFlight) {
    mock.setHandler([](const GeminiMockRequest&) {
        return GeminiMockAnswer{200, GeminiRestMock::reply(kFixed), 3000};
    });
    std::stop_source stop;
    std::thread stopper([&] {
        // Stopping only after the request has arrived makes sure that an open request is
        // interrupted, and not one that had yet to begin.
        mock.waitForRequests(1);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(GeminiDictationEditor::refine(kSpoken, kKey, stop.get_token()), GeminiCancelled);
    // The thread has to be joined before it is destroyed, as a joinable std::thread ends the
    // program in its destructor. EXPECT_THROW carries on after a failure, so this line is still
    // reached.
    stopper.join();
    // The limit lies below the mock's delay of three seconds, so the call can't have ended by
    // receiving the answer.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
}

}  // namespace
}  // namespace pinloom
