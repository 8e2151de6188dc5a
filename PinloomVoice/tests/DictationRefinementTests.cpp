// When a dictation's refinement is sent, how long the end of the dictation waits for it, and which
// answers may replace what was spoken. Requests go to a scripted stand-in on the loop's virtual clock.
#include "PinloomVoice/refinement/DictationRefinement.h"
#include "PinloomVoice/refinement/GeminiDictationEditor.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace pinloom {
namespace {

// 28 letters, one of them a homophone slip ("五饭" for "午饭").
const std::string kSpoken = "今天我们在公园里散步然后去吃了五饭回家休息一下明天再去上班";
// Differs from kSpoken in a single character of the same byte length, so an answer with this text
// is a plausible small correction.
const std::string kFixed = "今天我们在公园里散步然后去吃了午饭回家休息一下明天再去上班";

// Answers each request with `answer(text)`; with `hold` set it waits until released (or stopped).
struct ScriptedService {
    // Guards the record of requests and the hold flag: operations run on the refinement's request
    // threads while the test reads and changes these from its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sent;
    int finished = 0;
    bool hold = false;
    // The added "嗯" makes the answer differ from its request, because an answer equal to the
    // spoken text is not accepted as a result.
    std::function<std::string(const std::string&)> answer = [](const std::string& text) {
        return text == kSpoken ? kFixed : text + "嗯";
    };

    DictationRefinement::Operation operation() {
        return [this](const std::string& text, const std::string&, std::stop_token stop) {
            std::unique_lock lock(mutex);
            // Recorded before the hold, so a test can see that a request is under way while its
            // answer is still kept back.
            sent.push_back(text);
            changed.notify_all();
            while (hold && !stop.stop_requested()) changed.wait_for(lock, std::chrono::milliseconds(2));
            // Stopped requests count as finished too, which lets tests wait for a superseded or
            // cancelled one to end.
            ++finished;
            changed.notify_all();
            if (stop.stop_requested()) throw std::runtime_error("stopped");
            // `answer` runs with the mutex held, so a replacement must not call sentCount() or
            // release(), which lock the same mutex.
            return answer(text);
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    size_t sentCount() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
    // Gives up quietly after five real seconds, so the checks that follow have to notice a missing
    // answer. A finished operation has not necessarily reported back yet: the count rises just
    // before it returns or throws.
    void waitForFinished(int count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return finished >= count; });
    }
};

VoiceTranscriptUpdate update(const std::string& committed, const std::string& interim = "") {
    return VoiceTranscriptUpdate{committed, interim, committed + interim, false};
}

class DictationRefinementTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    // Declared before `refinement`, whose operation captures the service's address. The refinement
    // is thus built after the service and destroyed before it.
    ScriptedService service;
    std::unique_ptr<DictationRefinement> refinement =
        std::make_unique<DictationRefinement>(*loop, service.operation(), "KEY");

    // Runs the loop until `done` holds, giving request threads real time to report.
    bool pumpUntil(const std::function<bool()>& done) {
        // The limit is on the real clock, since request threads need real time. The virtual clock
        // is not advanced here, so pumping does not use up a wait budget or trigger a planned
        // start.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            loop->runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits for the result of `text` (stopped at the loop's present time unless given).
    std::optional<std::string> resultOf(const std::string& text, std::optional<double> stoppedAt = std::nullopt) {
        // A separate flag is needed because "no value" is itself a valid result and would look the
        // same as a callback that has not come.
        bool done = false;
        std::optional<std::string> value;
        refinement->result(text, stoppedAt.value_or(loop->now()), [&](std::optional<std::string> v) {
            done = true;
            value = std::move(v);
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return value;
    }
    // Gives stray reports a moment to arrive.
    void settle() {
        // At least 100 ms of real time. It is used before checks that something did not happen,
        // where there is no condition to wait for.
        for (int i = 0; i < 50; ++i) {
            loop->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    DictationRefinement::Formatted formattedAs(std::string text) {
        return [text] { return std::optional<std::string>(text); };
    }
};

// With fewer than two pauses a text needs 24 letters and gets 0.8 s, or 1.5 s from 80 letters on.
// With two pauses 12 letters are enough and the wait is 1.5 s. Above 4096 there is no budget.
// Spaces do not count: 20 letters and 10 spaces stay below 24. Letters are counted, not bytes, as
// kSpoken takes over 80 bytes and still gets 0.8 s.
TEST(DictationRefinementBudget, dependsOnLengthLettersAndPauses) {
    const std::string letters24 = std::string(24, 'a');
    const struct {
        std::string text;
        int pauses;
        std::optional<double> budget;
    } cases[] = {
        {std::string(23, 'a'), 0, std::nullopt},
        {std::string(23, 'a'), 2, 1.5},
        {std::string(12, 'a'), 2, 1.5},
        {std::string(11, 'a'), 2, std::nullopt},
        {std::string(20, 'a') + std::string(10, ' '), 1, std::nullopt},
        {letters24, 1, 0.8},
        {std::string(79, 'a'), 0, 0.8},
        {std::string(80, 'a'), 0, 1.5},
        {std::string(4096, 'a'), 0, 1.5},
        {std::string(4097, 'a'), 0, std::nullopt},
        {kSpoken, 0, 0.8},
        {kSpoken, 2, 1.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictationRefinement::waitBudget(c.text, c.pauses), c.budget) << c.text.size() << "/" << c.pauses;
    }
}

// Each refused answer breaks one kind of rule: a negation lost, a question turned into a
// statement, a line break added or removed, a number, link or upper-case name altered, or a length
// or wording too far from the original. "helo" may become "hello" because a plain lower-case word
// is not protected. The last case is kFixed with a zero byte put in after 17 three-byte
// characters, so the text around it stays intact and the zero byte alone decides.
TEST(GeminiDictationEditorValidation, keepsWhatACorrectionMustNotTouch) {
    const struct {
        std::string original;
        std::string refined;
        bool accepted;
    } cases[] = {
        {kSpoken, kFixed, true},
        {kSpoken, "  " + kFixed + "\n", true},
        {kSpoken, kSpoken, false},
        {"我明天不去公司开会了，因为还有别的事情要处理一下", "我明天去公司开会了，因为还有别的事情要处理一下", false},
        {"你明天会去公司开会吗还是留在家里处理事情？", "你明天会去公司开会吗还是留在家里处理事情。", false},
        {"第一段话说完了\n第二段话也说完了就这样吧", "第一段话说完了第二段话也说完了就这样吧", false},
        {"第一段话说完了第二段话也说完了就这样吧", "第一段话说完了\n第二段话也说完了就这样吧", false},
        {"这个季度的增长率是3.5%左右比上个季度高一点", "这个季度的增长率是3.6%左右比上个季度高一点", false},
        {"请打开网址 https://example.com/a 看一下里面的内容", "请打开网址 https://example.org/a 看一下里面的内容",
         false},
        {"这个API的调用方式有点复杂需要再看一下文档", "这个api的调用方式有点复杂需要再看一下文档", false},
        {"helo大家好今天我们来讨论一下这个问题怎么解决", "hello大家好今天我们来讨论一下这个问题怎么解决", true},
        {"I will not go there today because it rains", "I will go there today because it rains a lot", false},
        {kSpoken, "今天", false},
        {kSpoken, kSpoken + kSpoken, false},
        {kSpoken, "春夏秋冬东南西北上下左右前后里外红黄蓝绿青紫黑白金银铜铁", false},
        {kSpoken, kFixed.substr(0, 51) + std::string(1, '\0') + kFixed.substr(51), false},
    };
    for (const auto& c : cases) {
        // `validated` takes the answer first and the spoken text second, the reverse of the
        // table's order. It gives nothing both for a refused answer and for one that changes
        // nothing.
        const auto result = GeminiDictationEditor::validated(c.refined, c.original);
        EXPECT_EQ(result.has_value(), c.accepted) << c.original << " → " << c.refined;
    }
    EXPECT_EQ(GeminiDictationEditor::validated("  " + kFixed + "\n", kSpoken), kFixed);
}

// A link ends at the Chinese comma, and the minus and percent signs belong to their number, so
// changing either counts as changing the number. Plain lower-case words such as "hello" are left
// out, while "not" and "never" are kept because losing them reverses the meaning.
TEST(GeminiDictationEditorValidation, protectsLinksCodeNamesAndNumbers) {
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("看 https://a.b/c，然后 www.x.cn 吧"),
              (Tokens{"https://a.b/c", "www.x.cn"}));
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("运行 `make all` 再说"), (Tokens{"`make all`"}));
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("发到 ann.lee@mail.com 就行"), (Tokens{"ann.lee@mail.com"}));
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("hello world not never API"), (Tokens{"not", "never", "API"}));
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("涨了 −3.5% 和 10:30 和 2024/1/2"),
              (Tokens{"−3.5%", "10:30", "2024/1/2"}));
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("user_id 和 x"), (Tokens{"user_id"}));
    EXPECT_EQ(GeminiDictationEditor::protectedTokens("MyClass 和 ٣"), (Tokens{"MyClass", "٣"}));
}

// Committed text without interim text counts as a pause. The loop's clock is not advanced before
// the request is expected, and the result then comes from that same request, so the count stays at
// one.
TEST_F(DictationRefinementTest, aFirstPauseSendsAtOnceAndTheAnswerIsTheResult) {
    refinement->preview(update(kSpoken), formattedAs(kSpoken));
    EXPECT_EQ(refinement->pauses(), 1);
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 1; }));
    EXPECT_EQ(service.sent[0], kSpoken);
    service.waitForFinished(1);
    EXPECT_EQ(resultOf(kSpoken), kFixed);
    EXPECT_EQ(refinement->metrics().requests, 1);
    EXPECT_EQ(refinement->metrics().responseMS.size(), 1u);
    EXPECT_FALSE(refinement->metrics().timedOut);
}

TEST_F(DictationRefinementTest, plannedStartsWaitForQuiet) {
    // Interim text and no request yet: a start after 0.45 s without another update.
    refinement->preview(update("", kSpoken), formattedAs(kSpoken));
    // The first update would start a request at 0.45 s. The second one at 0.44 s moves that to
    // 0.89 s, so nothing is sent at 0.88 s and the request is out at 0.90 s.
    loop->advance(0.44);
    refinement->preview(update("", kSpoken + "然"), formattedAs(kSpoken));
    loop->advance(0.44);
    EXPECT_EQ(service.sentCount(), 0u);
    loop->advance(0.02);
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 1; }));

    // After one request, interim text plans nothing and a further pause plans one after 0.65 s.
    const std::string longer = kSpoken + "后天也要去";
    refinement->preview(update(kSpoken, "后天"), formattedAs(longer));
    loop->advance(2);
    EXPECT_EQ(service.sentCount(), 1u);
    refinement->preview(update(longer), formattedAs(longer));
    loop->advance(0.64);
    EXPECT_EQ(service.sentCount(), 1u);
    loop->advance(0.02);
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 2; }));
    EXPECT_EQ(service.sent[1], longer);

    // Two requests: nothing more, not even at the end.
    refinement->preview(update(longer + "好的吧"), formattedAs(longer + "好的吧"));
    loop->advance(2);
    refinement->finish(longer + "好的吧", [&] { return longer + "好的吧"; });
    settle();
    EXPECT_EQ(service.sentCount(), 2u);
    EXPECT_EQ(refinement->metrics().requests, 2);
}

TEST_F(DictationRefinementTest, aNewerRequestSupersedesTheOlder) {
    service.hold = true;
    refinement->preview(update(kSpoken), formattedAs(kSpoken));
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 1; }));
    const std::string longer = kSpoken + "后天也要去";
    refinement->finish(longer, [&] { return longer; });
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 2; }));
    // `hold` is still set, so the one operation that can end here is the stopped one. Releasing
    // earlier would let either of them finish first.
    service.waitForFinished(1);  // the older one was stopped
    service.release();
    EXPECT_EQ(resultOf(longer), longer + "嗯");
    EXPECT_EQ(refinement->metrics().requests, 2);
}

TEST_F(DictationRefinementTest, aTextWithoutBudgetSendsNothingAndReturnsAtOnce) {
    const std::string shortText(23, 'a');
    EXPECT_EQ(resultOf(shortText), std::nullopt);
    EXPECT_EQ(service.sentCount(), 0u);
    EXPECT_EQ(refinement->metrics().waitMS, 0);
    EXPECT_EQ(refinement->metrics().requests, 0);
}

// The earlier request carried commas that the final text lacks, and the final text ends in a full
// stop that the request lacks. Neither difference calls for a second request.
TEST_F(DictationRefinementTest, theFinalTextReusesARequestThatDiffersOnlyByCommasAndAFullStop) {
    const std::string withCommas = "今天我们在公园里散步，然后去吃了五饭，回家休息一下明天再去上班";
    service.answer = [](const std::string&) {
        return std::string("今天我们在公园里散步，然后去吃了午饭，回家休息一下明天再去上班");
    };
    refinement->preview(update(withCommas), formattedAs(withCommas));
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 1; }));
    service.waitForFinished(1);
    EXPECT_TRUE(resultOf(kSpoken + "。").has_value());
    EXPECT_EQ(refinement->metrics().requests, 1);
}

TEST_F(DictationRefinementTest, lateResultStillReadsAnAnswerThatArrived) {
    refinement->preview(update(kSpoken), formattedAs(kSpoken));
    // The reply time is noted just before the answer goes into the stream; give it that moment.
    ASSERT_TRUE(pumpUntil([&] { return refinement->metrics().responseMS.size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken before the clock moves on, so that the result is asked for with a stop time three
    // seconds in the past.
    const double stoppedAt = loop->now();
    loop->advance(3);  // the deadline (stop + 1.4 s) has passed
    EXPECT_EQ(resultOf(kSpoken, stoppedAt), kFixed);
    EXPECT_EQ(refinement->metrics().requests, 1);
    EXPECT_FALSE(refinement->metrics().timedOut);
}

TEST_F(DictationRefinementTest, anAnswerAfterTheDeadlineTimesOut) {
    service.hold = true;
    bool done = false;
    // Preset to a text, so that the empty result can only have come from the callback.
    std::optional<std::string> value = "unset";
    refinement->result(kSpoken, loop->now(), [&](std::optional<std::string> v) {
        done = true;
        value = v;
    });
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 1; }));
    loop->advance(0.79);
    EXPECT_FALSE(done);
    loop->advance(0.02);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(value, std::nullopt);
    EXPECT_TRUE(refinement->metrics().timedOut);
    // The wait ends at 0.8 s, but the clock is advanced from 0.79 s to 0.81 s in one call. The
    // range accepts both ends of that step and leaves room for rounding.
    EXPECT_GE(refinement->metrics().waitMS, 799);
    EXPECT_LE(refinement->metrics().waitMS, 810);
    service.waitForFinished(1);  // stopped by the end of the wait
}

TEST_F(DictationRefinementTest, aFailedRequestIsNoTimeOut) {
    service.answer = [](const std::string&) -> std::string { throw std::runtime_error("service down"); };
    // The result comes without the virtual clock moving: a failure ends the wait at once instead
    // of using up the budget.
    EXPECT_EQ(resultOf(kSpoken), std::nullopt);
    EXPECT_EQ(service.sentCount(), 1u);
    EXPECT_FALSE(refinement->metrics().timedOut);
    EXPECT_TRUE(refinement->metrics().responseMS.empty());
}

TEST_F(DictationRefinementTest, anImplausibleAnswerIsDroppedButItsArrivalCounted) {
    service.answer = [](const std::string&) { return std::string("好的，这是整理后的文字"); };
    EXPECT_EQ(resultOf(kSpoken), std::nullopt);
    // The reply time is noted before the answer is judged, so a refused answer still counts as a
    // response.
    EXPECT_EQ(refinement->metrics().responseMS.size(), 1u);
}

TEST_F(DictationRefinementTest, cancelEndsAWaitAndDestructionDropsTheRequest) {
    service.hold = true;
    bool done = false;
    std::optional<std::string> value = "unset";
    refinement->result(kSpoken, loop->now(), [&](std::optional<std::string> v) {
        done = true;
        value = v;
    });
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 1; }));
    refinement->cancel();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(value, std::nullopt);
    service.waitForFinished(1);

    // A refinement that goes away with a request in flight leaves nothing behind that could reach it.
    auto second = std::make_unique<DictationRefinement>(*loop, service.operation(), "KEY");
    // `hold` is still set, so this request can end only by being stopped, which the reset below
    // has to bring about.
    second->finish(kSpoken, [] { return kSpoken; });
    ASSERT_TRUE(pumpUntil([&] { return service.sentCount() == 2; }));
    second.reset();
    service.waitForFinished(2);
    settle();
}

}  // namespace
}  // namespace pinloom
