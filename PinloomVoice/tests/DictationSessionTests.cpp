// Scripted dictations through the session: on the loopback speech service with a file feeding the
// audio, and over an in-process transcriber where a test must hold a send back. The main loop runs
// on a virtual clock, so the half-second rules are tested without waiting.
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "PinloomVoice/session/VoiceDictationSession.h"
#include "PinloomVoice/session/VoiceRecovery.h"
#include "PinloomVoice/tests/LiveServiceMock.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace pinloom;
using Event = VoiceTranscriberEvent;

namespace {

// The directory comes from a build definition. The file may be absent, in which case the tests
// that play it are skipped.
const std::string kSpeechFile = std::string(PINLOOM_VOICE_TEST_AUDIO) + "/speech-cmn.raw";

// Runs the loop until `done` holds, letting the session's threads make progress on the real clock.
template <typename Predicate>
bool pump(platform::MainLoop& loop, Predicate done, double seconds = 5) {
    // The limit counts real seconds, because the session's threads run on the real clock. Virtual
    // time stands still while pumping, so the half-second rules move only through explicit
    // advance() calls. The condition is tested at least once, even with a limit of zero.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        loop.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A transcriber in the test's hands: it records what it is given, can hold sends back, and yields
// the events the test pushes.
class ScriptedTranscriber final : public VoiceLiveTranscriber {
public:
    // Each start makes a new event stream and keeps it. Before the first start events() gives
    // null, which is how the fixture tells that the session has started the transcriber.
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config) override {
        std::lock_guard lock(mutex);
        configs.push_back(config);
        stream = std::make_shared<VoiceTranscriberEventStream>();
        return stream;
    }
    // The chunk is recorded on entry, before its future completes, so chunkCount() includes a send
    // that is still held back. The future is taken before a possible release because releasing
    // clears the list of promises.
    std::future<void> sendAudio(std::vector<std::uint8_t> pcm) override {
        std::lock_guard lock(mutex);
        chunks.push_back(std::move(pcm));
        held.emplace_back();
        auto future = held.back().get_future();
        if (!holdSends) releaseLocked();
        return future;
    }
    std::future<std::string> finish() override {
        std::promise<std::string> p;
        p.set_value(finalText);
        return p.get_future();
    }
    std::future<void> cancel() override {
        std::promise<void> p;
        p.set_value();
        return p.get_future();
    }
    // Lets go of the sends held so far. `holdSends` stays as it is, so while it is set later sends
    // are held again.
    void release() {
        std::lock_guard lock(mutex);
        releaseLocked();
    }
    std::shared_ptr<VoiceTranscriberEventStream> events() {
        std::lock_guard lock(mutex);
        return stream;
    }
    std::size_t chunkCount() {
        std::lock_guard lock(mutex);
        return chunks.size();
    }

    std::mutex mutex;
    std::vector<GeminiLiveSessionConfig> configs;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::shared_ptr<VoiceTranscriberEventStream> stream;
    bool holdSends = false;
    std::string finalText;

private:
    // The caller must already hold the mutex, which is not recursive; this is why sendAudio()
    // calls this and not release().
    void releaseLocked() {
        for (auto& promise : held) promise.set_value();
        held.clear();
    }
    std::vector<std::promise<void>> held;
};

// A refinement that answers with a fixed text and counts what it was asked.
class ScriptedRefinement final : public VoiceDictationRefining {
public:
    void preview(const VoiceTranscriptUpdate&, Formatted) override { ++previews; }
    // Calls `formatted` at once, so a test can compare the raw source with the text that would be
    // sent for it.
    void finish(const std::string& source, const std::function<std::string()>& formatted) override {
        finishedWith = source;
        sentText = formatted();
    }
    // Answers inside the call, so a session using this refinement needs no waiting. After a cancel
    // the callback is dropped.
    void result(const std::string& text, double, std::function<void(std::optional<std::string>)> done) override {
        askedFor = text;
        if (!cancelled) done(answer);
    }
    void cancel() override { cancelled = true; }
    // These values are the same in every case, so a flag that differs between two reviews was set
    // by the session and not taken from here.
    VoiceTiming::Refinement metrics() const override { return {1, {120}, 300, false, false}; }

    std::optional<std::string> answer;
    int previews = 0;
    std::optional<std::string> finishedWith;
    std::optional<std::string> sentText;
    std::optional<std::string> askedFor;
    bool cancelled = false;
};

VoiceCorrectionRule rule(std::string wrong, std::string corrected) {
    return {std::move(wrong), std::move(corrected), 3, true, false, 1'700'000'000, std::nullopt};
}

struct Dictation : ::testing::Test {
    void SetUp() override {
        nlohmann::ordered_json rules = nlohmann::ordered_json::array();
        rules.push_back(rule("githib", "GitHub"));
        // The temporary stream is destroyed at the end of the statement, which writes out and
        // closes the file before a session can read it.
        std::ofstream(dir.at("voice_corrections.json")) << rules.dump();
    }

    std::shared_ptr<VoiceDictationSession> session(VoiceSettings settings = {},
                                                   VoiceDictationSession::Services services = {}) {
        // No prepared vocabulary is passed, so a session made here gathers its own. Its start time
        // is the loop's present time, and the elapsed times it reports are therefore virtual too.
        return VoiceDictationSession::create(*loop, settings, locations, std::nullopt, loop->now(),
                                             std::move(services));
    }

    // Starts streaming on the scripted transcriber and waits until it was started.
    std::shared_ptr<VoiceAudioInput> stream(VoiceDictationSession& s, std::vector<Event>* events = nullptr,
                                            int* ends = nullptr,
                                            VoiceDictationSession::RefineOperation refine = nullptr) {
        // The callbacks keep the bare pointers, so `events` and `ends` must stay alive for as long
        // as the session may report. Null means that the test does not care.
        auto input = s.startStreaming(
            "test-key", transcriber, std::move(refine),
            [events](const Event& e) {
                if (events) events->push_back(e);
            },
            [ends] {
                if (ends) ++*ends;
            });
        // The transcriber is started away from this call, so its stream is not there at once. A
        // test that streams twice has to put in a new transcriber first; otherwise the old stream
        // satisfies this wait immediately.
        EXPECT_TRUE(pump(*loop, [&] { return transcriber->events() != nullptr; })) << "the transcriber was not started";
        return input;
    }

    std::optional<VoiceReview> finishReview(VoiceDictationSession& s, const std::string& transcript) {
        // The outer optional tells whether the callback came, the inner one whether it brought a
        // review. With a single optional, "no review" would look like a callback still pending and
        // the pump would run into its limit.
        std::optional<std::optional<VoiceReview>> result;
        s.finishReview(transcript, [&](std::optional<VoiceReview> review) { result = std::move(review); });
        EXPECT_TRUE(pump(*loop, [&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }

    // The metrics of the dictation history, none when it was never written.
    std::optional<VoiceReviewStore::Local> history() {
        const auto path = dir.path / "DictationLocal" / "reviews.json";
        if (!std::filesystem::exists(path)) return std::nullopt;
        std::ifstream file(path);
        return nlohmann::json::parse(file).get<VoiceReviewStore::Local>();
    }

    // `locations` is initialised from `dir`, so `dir` has to come first. Being the first member it
    // is also destroyed last, after the session parts that use the folder.
    pinloom::testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
};

VoiceTranscriptUpdate update(std::string committed, std::string interim) {
    return {committed, interim, committed + interim, false};
}

// ---- preview

struct PreviewCase {
    VoiceTranscriptionMode mode;
    bool corrections;
    bool spacing;
    const char* expected;
};

// Corrections and spacing are applied to the committed "我用githib", and the interim "拍" is appended
// as it came. That is why "我用 GitHub拍" has a space before the corrected word but none after it. In
// verbatim mode both settings are on in the table and neither has an effect.
TEST_F(Dictation, previewAppliesCorrectionsAndSpacingAsTheSettingsSay) {
    const PreviewCase cases[] = {
        {VoiceTranscriptionMode::smart, true, true, "我用 GitHub拍"},
        {VoiceTranscriptionMode::smart, false, true, "我用 githib拍"},
        {VoiceTranscriptionMode::smart, true, false, "我用GitHub拍"},
        {VoiceTranscriptionMode::smart, false, false, "我用githib拍"},
        {VoiceTranscriptionMode::verbatim, true, true, "我用githib拍"},
    };
    for (const auto& c : cases) {
        VoiceSettings settings;
        settings.transcriptionMode = c.mode;
        settings.autoApplyVoiceCorrections = c.corrections;
        settings.autoInsertCJKSpace = c.spacing;
        auto s = session(settings);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(s->updatePreview(update("我用githib", "拍")), std::optional<std::string>(c.expected));
        EXPECT_FALSE(s->previewIsSettled());
        // The same display again is no change; the first text time is kept.
        const auto firstText = s->timing().firstTextMS;
        loop->advance(0.3);
        EXPECT_EQ(s->updatePreview(update("我用githib", "拍")), std::nullopt);
        EXPECT_EQ(s->timing().firstTextMS, firstText);
        // A full text that does not continue the committed one is shown as it is.
        EXPECT_EQ(s->updatePreview({"我用githib", "", "另一句", false}), std::optional<std::string>("另一句"));
        // Without interim text a smart preview counts as settled. A verbatim one does not, even
        // though it was given the same update.
        EXPECT_EQ(s->previewIsSettled(), c.mode == VoiceTranscriptionMode::smart);
    }
}

// The two empty answers differ in meaning: no value says that the display did not change, and an
// empty string says that it did and is now blank. The first update is blank on a blank display, so
// it reports nothing and sets no first text time.
TEST_F(Dictation, previewThatEmptiesReturnsEmptyWithoutFirstTextTime) {
    auto s = session();
    EXPECT_EQ(s->updatePreview(update("", "")), std::nullopt);
    EXPECT_EQ(s->updatePreview(update("", "嗯")), std::optional<std::string>("嗯"));
    const auto firstText = s->timing().firstTextMS;
    ASSERT_TRUE(firstText);
    EXPECT_EQ(s->updatePreview(update("", "")), std::optional<std::string>(""));
    EXPECT_EQ(s->timing().firstTextMS, firstText);
}

TEST_F(Dictation, correctionRulesAreReadOnceAndNotAtAllWhenOff) {
    auto s = session();
    EXPECT_EQ(s->textToCommit("githib"), "GitHub");
    // A rule changed on disk during the dictation does not affect it.
    std::filesystem::remove(dir.at("voice_corrections.json"));
    // The corrected word now follows a Chinese character, so the spacing puts a blank between
    // them. At the start of the text, as above, there is nothing to separate.
    EXPECT_EQ(s->textToCommit("也用githib"), "也用 GitHub");

    VoiceSettings off;
    off.autoApplyVoiceCorrections = false;
    auto plain = session(off);
    // The rule file is written again so that "githib" staying as it is can only come from the
    // setting, not from missing rules.
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    rules.push_back(rule("githib", "GitHub"));
    std::ofstream(dir.at("voice_corrections.json")) << rules.dump();
    EXPECT_EQ(plain->textToCommit("githib"), "githib");
}

// ---- streaming, readiness and stalls

TEST_F(Dictation, readyLevelAndStallCallbackFollowTheHalfSecondRule) {
    // Fresh means that both the last captured level and the last completed send are less than 0.5
    // s old. The test first keeps both going, then holds the sends back while the microphone is
    // fresh, and at the end completes the sends while the microphone is old.
    auto s = session();
    int stalls = 0;
    s->onStreamStalled = [&] { ++stalls; };
    std::vector<Event> events;
    auto input = stream(*s, &events);

    input->yield(std::vector<std::uint8_t>(3200, 1));
    s->capturedAudio(0.7f);
    ASSERT_TRUE(pump(*loop, [&] { return transcriber->chunkCount() == 1; }));
    loop->runUntilIdle();
    EXPECT_EQ(s->readyLevel(), std::nullopt) << "no level before audio reaches the service";

    // A completed send is not enough for a level: the session waits for this event from the
    // transcriber before it reports one.
    transcriber->events()->yield(Event::audioStreaming{});
    ASSERT_TRUE(pump(*loop, [&] { return events.size() == 1; }));
    EXPECT_EQ(s->readyLevel(), std::optional<float>(0.7f));
    s->markReady();
    const auto ready = s->timing().readyMS;

    // Chunks keep arriving and going out: fresh, no stall.
    for (int i = 0; i < 4; ++i) {
        // Four rounds cover 0.8 s, longer than the limit, so the level survives only because each
        // round renews both times. One chunk went out before the loop, hence the count of 2 in the
        // first round and 5 in the last.
        loop->advance(0.2);
        input->yield(std::vector<std::uint8_t>(3200, 2));
        s->capturedAudio(0.4f);
        ASSERT_TRUE(pump(*loop, [&] { return transcriber->chunkCount() == std::size_t(2 + i); }));
        // Lets the completion of the send reach the main loop before the clock moves on, so that
        // it is dated with the current virtual time.
        loop->runUntilIdle();
    }
    EXPECT_EQ(s->readyLevel(), std::optional<float>(0.4f));
    EXPECT_EQ(stalls, 0);
    // A second call 0.8 s later must not move the time at which the dictation was first ready.
    s->markReady();
    EXPECT_EQ(s->timing().readyMS, ready);

    // The microphone still delivers but the sends stall: the last write ages past 0.5 s.
    transcriber->holdSends = true;
    // The chunk sent next is held, so the last completed send stays the one from before this step.
    // Its age is 0.2 s here, then 0.49 s and finally 0.5 s, while the captured level is only 0.3 s
    // old at that point.
    loop->advance(0.2);
    input->yield(std::vector<std::uint8_t>(3200, 3));
    s->capturedAudio(0.5f);
    ASSERT_TRUE(pump(*loop, [&] { return transcriber->chunkCount() == 6; }));
    loop->advance(0.29);
    EXPECT_EQ(s->readyLevel(), std::optional<float>(0.5f)) << "the last send is 0.49 s old";
    loop->advance(0.01);
    EXPECT_EQ(s->readyLevel(), std::nullopt) << "the last send is 0.5 s old";
    // Taken as a difference because the limit was just reached, and a report may or may not
    // already have been made at that instant.
    const int before = stalls;
    loop->advance(1.0);
    EXPECT_EQ(stalls - before, 2) << "the stall is reported every 0.5 s, not once";

    // Sends flow again but the microphone went quiet: still not fresh.
    transcriber->release();
    // The held send completes, but the last captured level is 1.3 s old by now, and one old time
    // is enough to withhold the level.
    ASSERT_TRUE(pump(*loop, [&] { return s->readyLevel() == std::nullopt && transcriber->chunkCount() == 6; }));
    EXPECT_EQ(s->readyLevel(), std::nullopt);
    s->stopStreaming();
}

TEST_F(Dictation, configurationCarriesTheModeAndTheRankedVocabulary) {
    std::promise<std::optional<VoiceHotwordCatalog::Vocabulary>> prepared;
    VoiceHotwordCatalog::Vocabulary vocabulary;
    vocabulary.manual = {"晨光集", "珀键"};
    // The promise is fulfilled before the session is created, so the vocabulary is ready when the
    // configuration is put together.
    prepared.set_value(vocabulary);
    auto s = VoiceDictationSession::create(*loop, {}, locations, prepared.get_future().share(), loop->now());
    // Both contexts must be set before streaming starts, because the vocabulary is ranked against
    // them for the configuration that is sent at the start.
    s->context = "前文";
    s->recentContext = "刚才";
    stream(*s);
    ASSERT_EQ(transcriber->configs.size(), 1u);
    const auto& config = transcriber->configs[0];
    EXPECT_EQ(config.apiKey, "test-key");
    EXPECT_TRUE(config.polishOnPause);
    EXPECT_EQ(config.customVocabulary, vocabulary.ranked("前文", "刚才"));
    EXPECT_EQ(config.customVocabulary.size(), 2u);
    EXPECT_EQ(config.setupTimeoutSeconds, 8.0);
    EXPECT_EQ(config.finalizeTimeoutSeconds, 2.5);
    EXPECT_TRUE(s->timing().confirmedMS);
    // This time is not there yet when the transcriber has started; it arrives through the loop and
    // has to be pumped for.
    EXPECT_TRUE(pump(*loop, [&] { return s->timing().configReadyMS.has_value(); }));
    s->stopStreaming();

    // Without a prepared vocabulary the session gathers one from the settings and the shared folder.
    VoiceSettings verbatim;
    verbatim.transcriptionMode = VoiceTranscriptionMode::verbatim;
    verbatim.manualHotwords = "岚枢码，珀键";
    // A new transcriber, so that its list of configurations holds just the one of the second
    // session.
    transcriber = std::make_shared<ScriptedTranscriber>();
    auto gathered = session(verbatim);
    stream(*gathered);
    ASSERT_EQ(transcriber->configs.size(), 1u);
    EXPECT_FALSE(transcriber->configs[0].polishOnPause);
    EXPECT_EQ(transcriber->configs[0].mode, VoiceTranscriptionMode::verbatim);
    const auto& terms = transcriber->configs[0].customVocabulary;
    // The setting separates its words with a full-width comma, and "岚枢码" must come out as a term
    // of its own. The position is left open because the gathered vocabulary may contain more.
    EXPECT_NE(std::find(terms.begin(), terms.end(), "岚枢码"), terms.end());
    gathered->stopStreaming();
}

TEST_F(Dictation, stalledSendEndsWaitingForAudioAtTheTimeLimit) {
    auto s = session();
    // Set before streaming starts, so that the very first send is held.
    transcriber->holdSends = true;
    auto input = stream(*s);
    input->yield(std::vector<std::uint8_t>(3200, 1));
    input->yield(std::vector<std::uint8_t>(3200, 2));
    input->finish();
    // Two chunks were given and one was passed on: the session waits for a send to complete before
    // it starts the next. With the first one stuck, the second can never go out.
    ASSERT_TRUE(pump(*loop, [&] { return transcriber->chunkCount() == 1; }));
    s->markFinish();
    std::optional<bool> drained;
    int progress = 0;
    // The callback's value tells whether everything was sent. It comes in either case, so
    // finalizing goes on after the time limit with the audio that got through.
    s->waitForAudio([&](bool all) { drained = all; });
    s->showFinalizationProgress([&] { ++progress; });
    loop->advance(VoiceDictationSession::audioDrainTimeoutSeconds - 0.01);
    EXPECT_EQ(drained, std::nullopt);
    loop->advance(0.01);
    EXPECT_EQ(drained, std::optional<bool>(false)) << "a stalled send must not hold finalizing";
    loop->advance(0.12);
    EXPECT_EQ(progress, 1);
    s->stopStreaming();
}

TEST_F(Dictation, waitForAudioReturnsOnceEveryChunkWentOut) {
    auto s = session();
    auto input = stream(*s);
    for (std::uint8_t i = 0; i < 5; ++i) input->yield(std::vector<std::uint8_t>(3200, i));
    // Closing the input marks the end of the audio. The wait can then report that all of it went
    // out, and not just all of it so far.
    input->finish();
    std::optional<bool> drained;
    s->waitForAudio([&](bool all) { drained = all; });
    ASSERT_TRUE(pump(*loop, [&] { return drained.has_value(); }));
    EXPECT_EQ(*drained, true);
    EXPECT_EQ(transcriber->chunkCount(), 5u);
    s->stopStreaming();
}

TEST_F(Dictation, endOfTheEventStreamIsReportedOnceAndNotAfterStop) {
    auto s = session();
    std::vector<Event> events;
    int ends = 0;
    stream(*s, &events, &ends);
    transcriber->events()->yield(Event::connected{});
    transcriber->events()->yield(Event::transcript{update("你好", "")});
    transcriber->events()->finish();
    // The end is reported after the events that were queued before it, so both of them are already
    // there when the count reaches one.
    ASSERT_TRUE(pump(*loop, [&] { return ends == 1; }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].is<Event::connected>());
    EXPECT_TRUE(s->timing().connectedMS);

    auto stopped = session();
    int stoppedEnds = 0;
    // Replaced before streaming, as the first transcriber still has a stream and would make the
    // fixture's wait pass too early.
    transcriber = std::make_shared<ScriptedTranscriber>();
    stream(*stopped, nullptr, &stoppedEnds);
    stopped->stopStreaming();
    transcriber->events()->finish();
    // Runs whatever the closed event stream may have left on the loop, so that a late report would
    // still be counted.
    loop->advance(1);
    EXPECT_EQ(stoppedEnds, 0);
}

// A transcriber that opens sockets ahead of time; the sockets note how they were closed.
class PreparingTranscriber final : public VoiceSocketPreparing {
public:
    struct Socket final : VoiceWebSocketConnection {
        void sendText(std::string, SendCompletion done) override { done(std::nullopt); }
        // Never completes, so the socket behaves like an open connection on which nothing arrives.
        void receive(ReceiveCompletion) override {}
        void close(std::uint16_t code, std::optional<std::string>) override { closedWith = code; }
        // Zero stands for a socket that was not closed. It is atomic because the closing may
        // happen on another thread than the one the test reads it from.
        std::atomic<int> closedWith{0};
    };
    std::shared_ptr<VoiceWebSocketConnection> prepareSocket(const std::string& key,
                                                            std::optional<Document> document) override {
        // Socket, key and document are appended together under the lock, so the same index in the
        // three lists belongs to one call.
        std::lock_guard lock(mutex);
        auto socket = std::make_shared<Socket>();
        sockets.push_back(socket);
        keys.push_back(key);
        documents.push_back(document);
        return socket;
    }
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config) override {
        // A start without a socket ends up in the other overload with null, so `startedWith` tells
        // whether a prepared socket was taken over.
        return start(config, nullptr, std::nullopt);
    }
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig&,
                                                       std::shared_ptr<VoiceWebSocketConnection> socket,
                                                       std::optional<Document>) override {
        std::lock_guard lock(mutex);
        startedWith = socket;
        started = true;
        return std::make_shared<VoiceTranscriberEventStream>();
    }
    std::future<void> sendAudio(std::vector<std::uint8_t>) override {
        std::promise<void> p;
        p.set_value();
        return p.get_future();
    }
    std::future<std::string> finish() override {
        std::promise<std::string> p;
        p.set_value("");
        return p.get_future();
    }
    // Any completed future will do here, and sendAudio() gives one without recording anything.
    std::future<void> cancel() override { return sendAudio({}); }
    std::size_t socketCount() {
        std::lock_guard lock(mutex);
        return sockets.size();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<Socket>> sockets;
    std::vector<std::string> keys;
    std::vector<std::optional<Document>> documents;
    std::shared_ptr<VoiceWebSocketConnection> startedWith;
    bool started = false;
};

TEST_F(Dictation, preparedSocketIsTakenOverOrClosedWhenTheKeyChanged) {
    auto preparing = std::make_shared<PreparingTranscriber>();
    auto s = session();
    s->standbyDocument = "doc-1";
    s->prepareStreaming("old-key", preparing);
    // The first socket must exist before streaming starts with another key; only then is there
    // something to close. Without this wait the order of the recorded sockets would be open.
    ASSERT_TRUE(pump(*loop, [&] { return preparing->socketCount() == 1; }));
    s->startStreaming(
        "new-key", preparing, nullptr, [](const Event&) {}, [] {});
    ASSERT_TRUE(pump(*loop, [&] {
        std::lock_guard lock(preparing->mutex);
        return preparing->started && preparing->sockets[0]->closedWith == 1001;
    })) << "the socket opened for another key is closed with 1001";
    {
        // The scope ends the lock before stopStreaming(), so the session's threads are not kept
        // out of the transcriber while it stops.
        std::lock_guard lock(preparing->mutex);
        ASSERT_EQ(preparing->sockets.size(), 2u);
        EXPECT_EQ(preparing->keys[1], "new-key");
        EXPECT_EQ(preparing->documents[1], std::optional<std::string>("doc-1"));
        EXPECT_EQ(preparing->startedWith, preparing->sockets[1]) << "the socket for the right key is taken over";
        EXPECT_EQ(preparing->sockets[1]->closedWith, 0);
    }
    s->stopStreaming();

    // A blank key opens nothing ahead of time.
    auto blank = std::make_shared<PreparingTranscriber>();
    auto other = session();
    other->prepareStreaming(" \n", blank);
    other->startStreaming(
        " \n", blank, nullptr, [](const Event&) {}, [] {});
    // Streaming still starts with a blank key, without a prepared socket. Waiting for that start
    // gives the socket count below its meaning, since an attempt to open one would have come
    // first.
    ASSERT_TRUE(pump(*loop, [&] {
        std::lock_guard lock(blank->mutex);
        return blank->started;
    }));
    EXPECT_EQ(blank->socketCount(), 0u);
    other->stopStreaming();
}

// ---- finish and review

struct RefinedCase {
    // What the refinement answers; without a value it stands for no usable answer.
    std::optional<std::string> answer;
    const char* displayed;
    bool applied;
};

TEST_F(Dictation, refinedTextIsAdoptedOnlyWhenItKeepsEveryAppliedCorrection) {
    const RefinedCase cases[] = {
        {"我用GitHub拍了照片", "我用 GitHub 拍了照片", true},  // keeps the correction; spaced like the rest
        {"我用githib拍了照片", "我用 GitHub 拍照片", false},  // lost the learned correction
        {std::nullopt, "我用 GitHub 拍照片", false},  // late, failed or rejected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayed);
        auto refinement = std::make_shared<ScriptedRefinement>();
        refinement->answer = c.answer;
        VoiceDictationSession::Services services;
        // Replaces the refinement that the session would build itself. The operation handed in is
        // ignored, so no request runs and each answer comes straight from the table.
        services.makeRefinement = [refinement](VoiceDictationSession::RefineOperation, std::string key) {
            EXPECT_EQ(key, "test-key");
            return refinement;
        };
        transcriber = std::make_shared<ScriptedTranscriber>();
        auto s = session({}, services);
        stream(*s, nullptr, nullptr, [](const std::string& text, const std::string&, std::stop_token) { return text; });
        ASSERT_TRUE(s->hasRefinement());
        s->updatePreview(update("我用githib拍照片", ""));
        EXPECT_EQ(refinement->previews, 1);
        s->markFinish();
        // The refinement gets the raw transcript as its source, while the text to send already has
        // the learned correction and the spacing. The two checks keep these roles apart.
        EXPECT_EQ(refinement->finishedWith, std::optional<std::string>("我用githib拍照片"));
        EXPECT_EQ(refinement->sentText, std::optional<std::string>("我用 GitHub 拍照片"));
        auto review = finishReview(*s, "我用githib拍照片");
        ASSERT_TRUE(review);
        EXPECT_EQ(refinement->askedFor, std::optional<std::string>("我用 GitHub 拍照片"));
        // An adopted answer is spaced again: it comes back as "我用GitHub拍了照片" and is shown as "我用
        // GitHub 拍了照片". The second answer holds "githib" once more, so it is given up as a whole
        // and the session's own formatted text is shown.
        EXPECT_EQ(review->displayed, c.displayed);
        EXPECT_EQ(review->transcript, "我用githib拍照片");
        // The applied fix is the same in all three cases. It describes what the session did to the
        // transcript and does not depend on the refinement.
        EXPECT_EQ(review->applied, (std::vector<VoiceFix>{{"githib", "GitHub"}}));
        ASSERT_TRUE(review->timing && review->timing->refinement);
        EXPECT_EQ(review->timing->refinement->applied, c.applied);
        EXPECT_EQ(review->timing->refinement->requests, 1);
        EXPECT_TRUE(review->timing->finishMS);
        s->stopStreaming();
    }
}

// Uses the session's own refinement, with only the text service scripted. The spoken text has 26
// characters, which is enough for a request after one pause (24 are needed), and the answer
// changes one of them.
TEST_F(Dictation, smartDictationIsRefinedThroughTheTextService) {
    const std::string spoken = "今天我们在会议室里讨论了下个季度的产品计划和预算安排";
    const std::string refined = "今天我们在会议室里讨论了下个季度的产品计划与预算安排";
    // Atomic because the operation runs on a request thread while the test polls the count.
    std::atomic<int> requests{0};
    auto s = session();
    stream(*s, nullptr, nullptr, [&](const std::string& text, const std::string& key, std::stop_token) {
        ++requests;
        EXPECT_EQ(key, "test-key");
        EXPECT_EQ(text, spoken);
        return refined;
    });
    ASSERT_TRUE(s->hasRefinement());
    // The pause (a committed text without interim text) starts the request while the user still talks.
    s->updatePreview(update(spoken, ""));
    ASSERT_TRUE(pump(*loop, [&] { return requests.load() == 1; }));
    s->markFinish();
    auto review = finishReview(*s, spoken);
    ASSERT_TRUE(review);
    EXPECT_EQ(review->displayed, refined);
    ASSERT_TRUE(review->timing && review->timing->refinement);
    EXPECT_TRUE(review->timing->refinement->applied);
    // The final transcript equals the text sent at the pause, so the answer to that request is
    // used and finishing sends no second one.
    EXPECT_EQ(review->timing->refinement->requests, 1);
    EXPECT_EQ(requests.load(), 1);
    s->stopStreaming();
}

TEST_F(Dictation, verbatimModeBuildsNoRefinementAndKeepsThePreviewForAnEmptyFinal) {
    VoiceSettings settings;
    settings.transcriptionMode = VoiceTranscriptionMode::verbatim;
    int made = 0;
    VoiceDictationSession::Services services;
    services.makeRefinement = [&](VoiceDictationSession::RefineOperation, std::string) {
        ++made;
        return std::make_shared<ScriptedRefinement>();
    };
    auto s = session(settings, services);
    stream(*s, nullptr, nullptr, [](const std::string& text, const std::string&, std::stop_token) { return text; });
    EXPECT_EQ(made, 0);
    s->updatePreview(update("就这样吧", ""));
    s->markFinish();
    // The service's final text is empty here, so the session falls back on the last preview
    // instead of giving an empty review.
    auto review = finishReview(*s, "");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->transcript, "就这样吧");
    EXPECT_EQ(review->verbatim, std::optional<std::string>("就这样吧"));
    s->stopStreaming();
}

TEST_F(Dictation, finishingOrInterruptingGivesAtMostOneReview) {
    {
        auto s = session();
        s->updatePreview(update("第一句", ""));
        EXPECT_TRUE(finishReview(*s, "第一句"));
        // Once a review was handed out, both ways of ending the dictation give nothing more, so
        // the same text cannot be inserted and also kept for recovery.
        EXPECT_FALSE(s->interrupted());
        EXPECT_FALSE(finishReview(*s, "第一句"));
    }
    {
        auto s = session();
        s->updatePreview(update("说到一半", ""));
        const auto review = s->interrupted();
        ASSERT_TRUE(review);
        EXPECT_EQ(review->displayed, "说到一半");
        // The review of an interrupted dictation carries no timing, but the session's own timing
        // is marked as failed.
        EXPECT_FALSE(review->timing);
        EXPECT_TRUE(s->timing().failed);
        EXPECT_FALSE(finishReview(*s, "说到一半"));
        EXPECT_FALSE(s->interrupted());
    }
    {
        // A refinement still waiting when the session is stopped gives nothing.
        VoiceDictationSession::Services services;
        std::function<void(std::optional<std::string>)> pending;
        struct Waiting final : VoiceDictationRefining {
            // A local class cannot use the variables of the function around it, so the place for
            // the callback is passed in as a pointer.
            std::function<void(std::optional<std::string>)>* slot;
            void preview(const VoiceTranscriptUpdate&, Formatted) override {}
            void finish(const std::string&, const std::function<std::string()>&) override {}
            void result(const std::string&, double, std::function<void(std::optional<std::string>)> done) override {
                *slot = done;
            }
            void cancel() override {}
            VoiceTiming::Refinement metrics() const override { return {}; }
        };
        auto waiting = std::make_shared<Waiting>();
        waiting->slot = &pending;
        services.makeRefinement = [waiting](VoiceDictationSession::RefineOperation, std::string) { return waiting; };
        auto s = session({}, services);
        stream(*s, nullptr, nullptr, [](const std::string& text, const std::string&, std::stop_token) { return text; });
        s->updatePreview(update("等一下", ""));
        std::optional<std::optional<VoiceReview>> result;
        s->finishReview("等一下", [&](std::optional<VoiceReview> r) { result = std::move(r); });
        // The session is now waiting for the refinement. Stopping before this point would test a
        // dictation that had not asked for one.
        ASSERT_TRUE(pending);
        s->stopStreaming();
        // The late answer must not produce a review. The callback still has to have come, with
        // nothing in it, so that whoever waits for the review is not left hanging.
        pending("等一下。");
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
    }
}

TEST_F(Dictation, voiceLearningDecidesWhetherTimingReachesTheHistory) {
    VoiceSettings off;
    off.voiceLearningEnabled = false;
    {
        auto s = session(off);
        s->updatePreview(update("不记录", ""));
        auto review = finishReview(*s, "不记录");
        ASSERT_TRUE(review);
        EXPECT_FALSE(review->timing);
        EXPECT_FALSE(review->stopUptime);
        // The temporary session lives until the end of this statement, which is long enough
        // because finishReview() pumps the loop until the callback has come.
        auto empty = finishReview(*session(off), "");  // an empty dictation records nothing either
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->displayed, "");
        auto broken = session(off);
        broken->updatePreview(update("断了", ""));
        EXPECT_TRUE(broken->interrupted());
    }
    // Three ways to end were tried with learning off: with text, empty and interrupted. One check
    // covers them, since history() gives nothing only while the file has never been written.
    EXPECT_FALSE(history()) << "with voice learning off nothing reaches the history";

    // With learning on, an empty dictation records its timing under the review's id.
    auto s = session();
    auto empty = finishReview(*s, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->displayed, "");
    // An empty review has no timing of its own, because nothing will be inserted that could
    // complete it later. The history entry is the only place where it is kept.
    EXPECT_FALSE(empty->timing);
    auto local = history();
    ASSERT_TRUE(local);
    ASSERT_TRUE(local->metrics.contains(empty->id));
    ASSERT_TRUE(local->metrics.at(empty->id).timing);
    EXPECT_TRUE(local->metrics.at(empty->id).timing->empty);

    // A dictation with text carries its timing in the review instead.
    auto spoken = session();
    spoken->updatePreview(update("记下来", ""));
    spoken->markFinish();
    auto review = finishReview(*spoken, "记下来");
    ASSERT_TRUE(review && review->timing);
    EXPECT_FALSE(review->timing->empty);
    EXPECT_TRUE(review->stopUptime);
    // The history file exists here because of the empty dictation above, so the missing id shows
    // that this dictation was not recorded on finishing.
    EXPECT_FALSE(history()->metrics.contains(review->id));
}

// Transcripts come from the service: any text, well-formed or not, is shown and finished safely.
TEST_F(Dictation, FuzzRandomTranscriptsNeverCrash) {
    std::mt19937 random(4317);
    const std::vector<std::string> pieces = {"我", "用",       "githib", "GitHub",           "拍", "3.5%", " ",
                                             "，", "\xE4\xBD", "\xFF",   "\xF0\x9F\x98\x80", "A",  ""};
    auto text = [&] {
        std::string out;
        const int n = std::uniform_int_distribution<int>(0, 6)(random);
        for (int i = 0; i < n; ++i) out += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        VoiceSettings settings;
        // Every third round is verbatim and every second one has spacing on, so all four
        // combinations occur within the first four rounds: verbatim with spacing, smart without,
        // smart with, verbatim without.
        settings.transcriptionMode = round % 3 == 0 ? VoiceTranscriptionMode::verbatim : VoiceTranscriptionMode::smart;
        settings.autoInsertCJKSpace = round % 2 == 0;
        auto s = session(settings);
        for (int i = 0; i < 30; ++i) {
            const std::string committed = text();
            const std::string interim = text();
            // About a quarter of the full texts have no relation to the committed and interim
            // parts. They take the path where a full text is shown as it is.
            const std::string full = random() % 4 == 0 ? text() : committed + interim;
            s->updatePreview({committed, interim, full, false});
        }
        auto review = finishReview(*s, text());
        // A review must come for any transcript, including an empty one and one that does not fit
        // the previews before it.
        ASSERT_TRUE(review);
    }
}

// ---- on the loopback service, with audio from a file

// Counts every chunk as speech, so the dictation waits for the final transcript.
class Speech final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>&) override {}
    bool needsFinalTranscript() override { return true; }
};

struct ServiceDictation : Dictation {
    void SetUp() override {
        // The base set-up writes the correction rules. Skipping below returns from SetUp, so
        // `live` stays null, but then the test body does not run.
        Dictation::SetUp();
        if (!std::filesystem::exists(kSpeechFile))
            GTEST_SKIP() << "no test speech (espeak-ng and sox make it): " << kSpeechFile;
        live = std::make_shared<GeminiLiveTranscriber>(mock.makeTransport(), [] { return std::make_unique<Speech>(); });
    }

    // Plays the file into the session as the capture callback would: chunks into the audio input
    // from the player's thread, the level on the main loop.
    void play(const std::shared_ptr<VoiceDictationSession>& s, const std::shared_ptr<VoiceAudioInput>& input) {
        // The player's callbacks hold the session weakly, so a file still playing does not keep a
        // session alive that the test has let go of.
        std::weak_ptr<VoiceDictationSession> weak = s;
        source.start(
            [this, weak, input](const VoiceAudioChunk& chunk) {
                input->yield(chunk.pcmData);
                ++played;
                // The session is used on the main loop, so the level is posted there from the
                // player's thread. The audio input takes its chunks directly on that thread.
                loop->post([weak, level = chunk.rmsLevel] {
                    if (auto session = weak.lock()) session->capturedAudio(level);
                });
            },
            [] {});
    }

    // Declared before `live`, which talks through a transport made by it; the transcriber is
    // therefore destroyed before the service it is connected to.
    pinloom::testing::LiveServiceMock mock;
    std::shared_ptr<GeminiLiveTranscriber> live;
    VoiceFileAudioSource source{kSpeechFile};
    std::atomic<int> played{0};
};

TEST_F(ServiceDictation, wholeDictationFromAFile) {
    // Hands the count from the service's script over to the test, which blocks on it until the
    // script has come to its end.
    std::promise<int> audioFrames;
    mock.addScript([&](pinloom::testing::LiveMockSession& session) {
        session.read();
        session.sendText(pinloom::testing::setupCompleteFrame());
        // The interim text is sent only after audio has arrived, and the final text only after the
        // end of the stream. The dictation therefore cannot pass with a client that leaves out one
        // of these steps.
        session.readUntil("audio");
        session.sendText(pinloom::testing::interimFrame("今天天气"));
        session.readUntil("audioStreamEnd", 10);  // smart mode ends the stream, not the activity
        session.sendText(pinloom::testing::finalFrame("今天天气很好", true));
        session.clientCloseCode();
        int frames = 0;
        // The closing quote is part of the search, so the "audioStreamEnd" message is not counted
        // as audio. Each match adds one, as true converts to 1.
        for (const auto& message : session.received()) frames += message.text.find("\"audio\"") != std::string::npos;
        audioFrames.set_value(frames);
    });
    auto s = session();
    std::vector<Event> events;
    int ends = 0;
    auto input = s->startStreaming(
        "test-key", live, nullptr,
        [&](const Event& e) {
            events.push_back(e);
            if (auto t = std::get_if<Event::transcript>(&e.value)) s->updatePreview(t->update);
        },
        [&] { ++ends; });
    play(s, input);
    // All chunks must be in the input before it is finished below; otherwise the end of the file
    // would be missing from the count.
    source.waitUntilDone();
    ASSERT_TRUE(pump(*loop, [&] { return s->readyLevel().has_value() || s->previewText() == "今天天气"; }));
    input->finish();
    s->markFinish();
    std::optional<bool> drained;
    s->waitForAudio([&](bool all) { drained = all; });
    // The last chunks have to leave before finish() ends the audio stream on the service. The
    // longer limit leaves real time for sending the whole file.
    ASSERT_TRUE(pump(
        *loop, [&] { return drained.has_value(); }, 10));
    EXPECT_TRUE(*drained);
    const std::string final = live->finish().get();
    EXPECT_EQ(final, "今天天气很好");
    auto review = finishReview(*s, final);
    ASSERT_TRUE(review);
    EXPECT_EQ(review->displayed, "今天天气很好");
    const int frames = audioFrames.get_future().get();
    // Equal counts mean that chunks were neither lost, merged nor sent twice between the player
    // and the service.
    EXPECT_EQ(frames, played.load()) << "every chunk of the file reached the service";
    EXPECT_TRUE(s->timing().firstAudioMS && s->timing().connectedMS);
    ASSERT_TRUE(pump(*loop, [&] { return ends == 1; }));
    s->stopStreaming();
}

TEST_F(ServiceDictation, failureMidwayLeavesTheTextInTheRecovery) {
    mock.addScript([&](pinloom::testing::LiveMockSession& session) {
        session.read();
        session.sendText(pinloom::testing::setupCompleteFrame());
        session.readUntil("audio");
        session.sendText(pinloom::testing::interimFrame("说到一半"));
        // Leaves real time between the interim text and the drop, so that the text can reach the
        // session before the failure does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        session.drop();
    });
    VoiceRecovery recovery(*loop, VoiceRecovery::defaultLifetimeSeconds);
    auto s = session();
    bool failed = false;
    auto input = s->startStreaming(
        "test-key", live, nullptr,
        [&](const Event& e) {
            if (auto t = std::get_if<Event::transcript>(&e.value)) s->updatePreview(t->update);
            // Only the first failure is handled. The interrupted session turns its last preview
            // into a review, so the transcript event has to be applied before the failure, in the
            // order in which the events come.
            if (e.is<Event::failed>() && !failed) {
                failed = true;
                if (auto review = s->interrupted()) recovery.retain(*review, std::nullopt);
            }
        },
        [] {});
    play(s, input);
    ASSERT_TRUE(pump(
        *loop, [&] { return failed; }, 10));
    ASSERT_TRUE(recovery.draft());
    EXPECT_EQ(recovery.draft()->text(), "说到一半");
    EXPECT_TRUE(s->timing().failed);
    s->stopStreaming();
    // The test does not wait for the end of the file, so the player may still be running when the
    // connection is gone and has to be stopped.
    source.stop();
}

}  // namespace
