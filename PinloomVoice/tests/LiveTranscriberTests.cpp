// The live transcriber in scripted sessions: against the loopback TLS service for whole dictations,
// and over an in-process connection where a test must hold a send or a frame back.
#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/live/GeminiLiveTranscriber.h"
#include "PinloomVoice/tests/LiveServiceMock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <thread>

using namespace pinloom;
using namespace pinloom::testing;
using Event = VoiceTranscriberEvent;

namespace {

// Compared as a whole string with the first message of a session, so the order of the keys counts
// as well. Automatic activity detection is disabled here, which fits the explicit activityStart
// and activityEnd frames the tests expect.
const std::string kSetupVerbatimOff =
    R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{"mode":"SMART"},"model":"models/gemini-transcribe-live-1","realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}}}})";

// Both timeouts are in seconds. Tests shorten the one they want to see run out and leave the other
// long enough not to interfere.
GeminiLiveSessionConfig config(double setupTimeout = 5, double finalizeTimeout = 5, bool polish = false) {
    return GeminiLiveSessionConfig("test-key", VoiceTranscriptionMode::smart, VoiceLanguageHint::auto_, {}, polish,
                                   setupTimeout, finalizeTimeout);
}

// A different `fill` for each chunk lets a test check the order of the audio. 100 chunks of the
// default size make 320000 bytes, the limit of the ten second queue, so one chunk stands for a
// tenth of a second.
std::vector<std::uint8_t> chunk(std::uint8_t fill, std::size_t size = 3200) {
    return std::vector<std::uint8_t>(size, fill);
}

// Reads events until the stream ends (or nothing comes for a while).
std::vector<Event> drain(VoiceTranscriberEventStream& stream, double timeoutSeconds = 5) {
    // The timeout applies to each event and not to the whole run. next() gives none both at the
    // end of the stream and when time runs out, so isFinished() has to tell the two apart.
    std::vector<Event> events;
    while (auto event = stream.next(timeoutSeconds)) events.push_back(*event);
    EXPECT_TRUE(stream.isFinished()) << "the event stream did not end";
    return events;
}

template <typename Case>
int count(const std::vector<Event>& events) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.is<Case>(); }));
}

// Takes the audio bytes back out of a frame, so that tests compare sound and not base64 text.
std::string audioOf(const std::string& frame) {
    const auto data = nlohmann::json::parse(frame)["realtimeInput"]["audio"]["data"].get<std::string>();
    std::string out(data.size(), '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. 3200 bytes are 4268 characters with
    // one "=" at the end; they decode to 3201, and taking one off gives 3200 again.
    out.resize(static_cast<std::size_t>(written) - (data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0));
    return out;
}

// Reports that no final transcript is needed, whatever audio comes, so finish() has nothing to
// wait for.
class Silence final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>&) override {}
    bool needsFinalTranscript() override { return false; }
};

// Counts everything as speech, so a dictation always waits for its final transcript.
class Speech final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>&) override {}
    bool needsFinalTranscript() override { return true; }
};
LiveVoiceActivityFactory speech() {
    // The transcriber gets a factory and not an object, because it may need a fresh detector more
    // than once.
    return [] { return std::make_unique<Speech>(); };
}

// Counts any audio as speech; a fresh one after a settled pause has heard nothing.
class AnyAudio final : public LiveVoiceActivity {
public:
    // Even a chunk of zero bytes counts, since the content is not looked at.
    void observe(const std::vector<std::uint8_t>&) override { heard = true; }
    bool needsFinalTranscript() override { return heard; }
    bool heard = false;
};

}  // namespace

namespace pinloom {
// Failing expectations show the event, not its bytes.
std::ostream& operator<<(std::ostream& out, const VoiceTranscriberEvent& event) {
    // The operator stands in the event's own namespace because GoogleTest finds it there through
    // argument-dependent lookup. The last branch takes whatever the others leave, so a new kind of
    // event would print as audioStreaming until it gets a branch.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, VoiceTranscriberEvent::transcript>)
                out << "transcript(" << e.update.fullText << ")";
            else if constexpr (std::is_same_v<T, VoiceTranscriberEvent::completed>)
                out << "completed(" << e.text << ")";
            else if constexpr (std::is_same_v<T, VoiceTranscriberEvent::failed>)
                out << "failed(" << e.error.errorDescription() << ")";
            else if constexpr (std::is_same_v<T, VoiceTranscriberEvent::connected>) out << "connected";
            else out << "audioStreaming";
        },
        event.value);
    return out;
}
}  // namespace pinloom

// A whole dictation from setup to close. The script runs on the mock's thread, so it hands its
// results back through promises, and the test waits for them before checking what was sent.
TEST(LiveTranscriber, normalDictationAgainstTheService) {
    LiveServiceMock mock;
    std::promise<std::vector<LiveMockSession::Message>> seen;
    std::promise<std::optional<std::uint16_t>> closeCode;
    mock.addScript([&](LiveMockSession& session) {
        EXPECT_EQ(session.read(), kSetupVerbatimOff);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // audio queues meanwhile
        session.sendText(setupCompleteFrame());
        // The setup has been read already, so this waits for the first audio frame; the interim
        // text therefore answers audio that has arrived.
        session.readUntil("audio");
        session.sendText(interimFrame("今天"));
        session.readUntil("activityEnd");
        session.sendText(interimFrame("今天天气"));
        session.sendText(finalFrame("今天天气很好。", true));
        // Waiting for the client's close first means that the list taken on the next line is
        // complete.
        closeCode.set_value(session.clientCloseCode());
        seen.set_value(session.received());
    });
    GeminiLiveTranscriber transcriber(mock.makeTransport(), speech());
    auto stream = transcriber.start(config());
    transcriber.sendAudio(chunk(1)).wait();  // queued until the acknowledgement
    EXPECT_EQ(stream->next(5), Event(Event::connected{}));
    // This takes the audioStreaming event out of the stream; the count of zero further down shows
    // that the later chunks do not raise it again.
    EXPECT_EQ(stream->next(5), Event(Event::audioStreaming{}));
    for (std::uint8_t i = 2; i <= 3; ++i) transcriber.sendAudio(chunk(i)).wait();
    EXPECT_EQ(transcriber.finish().get(), "今天天气很好。");
    const auto events = drain(*stream);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(count<Event::audioStreaming>(events), 0);
    // The two interim texts are the minimum; the final text may add another update.
    EXPECT_GE(count<Event::transcript>(events), 2);
    EXPECT_EQ(events.back(), Event(Event::completed{"今天天气很好。"}));
    EXPECT_EQ(closeCode.get_future().get(), 1000);

    // setup, activityStart, the three chunks in order, activityEnd.
    const auto messages = seen.get_future().get();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[1].text, GeminiLiveProtocol::encodeActivityStart());
    // The fills were 1, 2 and 3, so message 2 holds bytes of value 1 and message 4 bytes of value
    // 3. The chunk queued before the acknowledgement must come first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(audioOf(messages[2 + i].text), std::string(3200, char(i + 1)));
    EXPECT_EQ(messages[5].text, GeminiLiveProtocol::encodeActivityEnd());
    EXPECT_FALSE(messages[0].binary);
    // A finished transcriber answers with the last text again.
    EXPECT_EQ(transcriber.finish().get(), "今天天气很好。");
}

// When the detector heard no speech, finish() completes with an empty text and closes normally,
// without telling the service that the activity ended.
TEST(LiveTranscriber, silenceFinishesAtOnceWithoutAnEndFrame) {
    LiveServiceMock mock;
    std::promise<std::vector<LiveMockSession::Message>> seen;
    std::promise<std::optional<std::uint16_t>> closeCode;
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        session.sendText(setupCompleteFrame());
        closeCode.set_value(session.clientCloseCode());
        seen.set_value(session.received());
    });
    GeminiLiveTranscriber transcriber(mock.makeTransport(), [] { return std::make_unique<Silence>(); });
    auto stream = transcriber.start(config());
    ASSERT_EQ(stream->next(5), Event(Event::connected{}));
    transcriber.sendAudio(chunk(0)).wait();
    EXPECT_EQ(transcriber.finish().get(), "");
    EXPECT_EQ(drain(*stream).back(), Event(Event::completed{""}));
    EXPECT_EQ(closeCode.get_future().get(), 1000);
    // The list was taken after the client's close frame, so a missing end frame was really not
    // sent and is not just late.
    for (const auto& message : seen.get_future().get()) {
        EXPECT_EQ(message.text.find("activityEnd"), std::string::npos);
        EXPECT_EQ(message.text.find("audioStreamEnd"), std::string::npos);
    }
}

// A standby connection is taken over by start() and then lost before any audio. The transcriber
// must open another one without a failed event. The two promises let the test decide when the drop
// happens.
TEST(LiveTranscriber, droppedStandbyIsReplacedSilently) {
    LiveServiceMock mock;
    std::promise<void> standbyAcknowledged;
    std::promise<void> dropNow;
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        session.sendText(setupCompleteFrame());
        standbyAcknowledged.set_value();
        // Holds the connection open until the test has checked that the standby was taken over.
        dropNow.get_future().wait();
        session.drop();
    });
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        session.sendText(setupCompleteFrame());
        session.readUntil("activityEnd");
        session.sendText(finalFrame("第二次连接的文字", true));
        session.clientCloseCode();
    });
    GeminiLiveTranscriber transcriber(mock.makeTransport(), speech());
    transcriber.prepareNext(config(), "doc-A", 60);
    standbyAcknowledged.get_future().wait();
    // Null here means that no further socket is needed, as a standby for the same key and document
    // is already open.
    EXPECT_EQ(transcriber.prepareSocket("test-key", std::string("doc-A")), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the acknowledgement reaches the transcriber
    auto stream = transcriber.start(config(), nullptr, std::string("doc-A"));
    EXPECT_TRUE(transcriber.claimedReadySession());
    EXPECT_EQ(stream->next(5), Event(Event::connected{}));
    // Still one connection: start() used the standby and did not open its own.
    EXPECT_EQ(mock.connectionCount(), 1);
    dropNow.set_value();
    // Audio goes out only after the replacement is up, which keeps this a drop before speech. The
    // next test covers a drop after audio was sent.
    ASSERT_TRUE(mock.waitForConnections(2));
    transcriber.sendAudio(chunk(7)).wait();
    EXPECT_EQ(transcriber.finish().get(), "第二次连接的文字");
    const auto events = drain(*stream);
    EXPECT_EQ(count<Event::failed>(events), 0);
    EXPECT_EQ(events.back(), Event(Event::completed{"第二次连接的文字"}));
}

// Once audio has gone out, a lost connection is not replaced silently: the stream ends with a
// failure, while finish() still returns the text heard so far.
TEST(LiveTranscriber, droppedConnectionDuringSpeechIsReported) {
    LiveServiceMock mock;
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        session.sendText(setupCompleteFrame());
        session.readUntil("audio");
        session.sendText(interimFrame("说到一半"));
        session.drop();
    });
    GeminiLiveTranscriber transcriber(mock.makeTransport(), speech());
    auto stream = transcriber.start(config());
    transcriber.sendAudio(chunk(1)).wait();
    const auto events = drain(*stream);
    ASSERT_FALSE(events.empty());
    // get_if gives null for any other kind of event, so a wrong ending fails the assertion and
    // does not throw.
    const auto* failed = std::get_if<Event::failed>(&events.back().value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, VoiceSessionError::connectionFailed("网络连接已中断"));
    // The description puts a fixed prefix before the reason, so both the stored error and the text
    // shown for it are checked.
    EXPECT_EQ(failed->error.errorDescription(), "连接 Gemini Live 失败：网络连接已中断");
    EXPECT_EQ(transcriber.finish().get(), "说到一半");
}

// Sends three frames that cannot be used, then a good one, then one that is too large. The first
// three must leave no trace; the last must end the session.
TEST(LiveTranscriber, malformedFramesAreIgnoredOversizedOnesEndTheDictation) {
    LiveServiceMock mock;
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        session.sendText(setupCompleteFrame());
        session.sendText("{not json");
        // The length is given because the second byte is zero, which would otherwise end the
        // string after one character.
        session.sendBinary(std::string("\xff\x00\x01", 3));
        session.sendText(R"({"serverContent":{"inputTranscription":{"text":7}}})");
        session.sendText(interimFrame("还在"));
        // Waiting for audio holds the oversized message back until the test has read the
        // transcript event and sent its chunk.
        session.readUntil("audio");
        // One byte above the limit is the smallest message that must be refused.
        session.sendText(std::string(URLSessionWebSocketTransport::maximumMessageSize + 1, ' '));
        session.clientCloseCode();
    });
    GeminiLiveTranscriber transcriber(mock.makeTransport(), speech());
    auto stream = transcriber.start(config());
    EXPECT_EQ(stream->next(5), Event(Event::connected{}));
    // The very next event after connected is the good text, which shows that the bad frames raised
    // neither an update nor a failure.
    auto update = stream->next(5);
    ASSERT_TRUE(update && update->is<Event::transcript>());
    EXPECT_EQ(std::get<Event::transcript>(update->value).update.fullText, "还在");
    transcriber.sendAudio(chunk(1)).wait();
    const auto events = drain(*stream);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Event(Event::failed{VoiceSessionError::connectionFailed("服务端消息超过 4 MiB")}));
}

// Tries a blank, an accepted, a refused and an unanswered key. The scripts are handed out in
// connection order, so the order of the calls below has to match them.
TEST(LiveTranscriber, keyTestAgainstTheService) {
    LiveServiceMock mock;
    mock.addScript([](LiveMockSession& session) {
        session.read();
        session.sendText(setupCompleteFrame());
        session.clientCloseCode();
    });
    mock.addScript([](LiveMockSession& session) {
        session.read();
        session.sendText(R"({"error":{"code":403,"message":"API key not valid"}})");
        session.clientCloseCode();
    });
    mock.addScript([](LiveMockSession& session) { session.clientCloseCode(2); });  // never answers
    auto transport = mock.makeTransport();
    EXPECT_EQ(GeminiLiveTranscriber::testConnection("  \n", transport, 8),
              VoiceSessionError::of(VoiceSessionError::Case::missingAPIKey));
    // The blank key is turned down before a connection is opened, so the first script is still
    // free for the good key.
    EXPECT_EQ(mock.connectionCount(), 0);
    EXPECT_EQ(GeminiLiveTranscriber::testConnection("good-key", transport, 8), std::nullopt);
    EXPECT_EQ(GeminiLiveTranscriber::testConnection("bad-key", transport, 8),
              VoiceSessionError::serverError("API key not valid"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(GeminiLiveTranscriber::testConnection("slow-key", transport, 0.1),
              VoiceSessionError::of(VoiceSessionError::Case::sessionTimeout));
    // The call asks for 0.1 seconds but must take at least 450 milliseconds, so this pins a lower
    // bound on the wait and not the value passed in.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
}

// ---- over an in-process connection

namespace {

// A connection driven by the test without a network. Callbacks run on the calling thread after the
// mutex is released, because a completion may call straight back into sendText(), receive() or
// close() and would otherwise deadlock.
class ScriptedConnection final : public VoiceWebSocketConnection {
public:
    void sendText(std::string text, SendCompletion done) override {
        std::unique_lock lock(mutex);
        // Recorded before anything else is decided, so sentTexts() also lists texts whose
        // completion is held back or that came after the close.
        sent.push_back(text);
        if (closed) {
            lock.unlock();
            return done(
                VoiceTransportError{VoiceTransportError::Domain::network, VoiceTransportError::cancelled, "closed"});
        }
        // A held text counts as sent, but its completion does not run until close() ends it with
        // an error. This plays a send that gets stuck.
        if (holdSend && holdSend(text)) {
            held.push_back(std::move(done));
            return;
        }
        lock.unlock();
        done(std::nullopt);
    }
    void receive(ReceiveCompletion done) override {
        std::unique_lock lock(mutex);
        if (closed) {
            lock.unlock();
            return done(
                {{},
                 VoiceTransportError{VoiceTransportError::Domain::network, VoiceTransportError::cancelled, "closed"}});
        }
        // There is one place for a waiting receive; deliver() and failReceive() empty it, and the
        // next receive() fills it again.
        pending = std::move(done);
    }
    void close(std::uint16_t code, std::optional<std::string>) override {
        std::unique_lock lock(mutex);
        // Only the first close counts, so the recorded code is that of whoever closed first.
        if (closed) return;
        closed = true;
        closeCode = code;
        auto receiver = std::move(pending);
        // A moved-from function object has no guaranteed value, so it is cleared explicitly to
        // keep later checks for a waiting receive reliable.
        pending = nullptr;
        auto sends = std::move(held);
        held.clear();
        lock.unlock();
        const VoiceTransportError error{VoiceTransportError::Domain::network, VoiceTransportError::cancelled, "closed"};
        // As with a real socket, closing completes whatever is outstanding: the waiting receive
        // and the held sends all end as cancelled.
        if (receiver) receiver({{}, error});
        for (auto& send : sends) send(error);
    }
    // Hands the pending receive one message (waits for the receive to be asked for).
    void deliver(const std::string& text) {
        ReceiveCompletion receiver;
        // Tries up to 500 times with 2 milliseconds between, about a second in all, since the
        // transcriber may ask for its next message from another thread.
        for (int i = 0; i < 500 && !receiver; ++i) {
            {
                std::lock_guard lock(mutex);
                receiver = std::move(pending);
                pending = nullptr;
            }
            if (!receiver) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A fatal assertion leaves only this function, so the calling test goes on and may report
        // further failures.
        ASSERT_TRUE(receiver) << "no receive was waiting";
        receiver({std::vector<std::uint8_t>(text.begin(), text.end()), std::nullopt});
    }
    void failReceive(VoiceTransportError error) {
        ReceiveCompletion receiver;
        // The same wait as in deliver(), but the receive ends with an error and no bytes.
        for (int i = 0; i < 500 && !receiver; ++i) {
            {
                std::lock_guard lock(mutex);
                receiver = std::move(pending);
                pending = nullptr;
            }
            if (!receiver) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(receiver);
        receiver({{}, error});
    }
    std::vector<std::string> sentTexts() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::optional<std::uint16_t> closedWith() {
        std::lock_guard lock(mutex);
        return closeCode;
    }

    std::mutex mutex;
    std::vector<std::string> sent;
    std::function<bool(const std::string&)> holdSend;
    std::vector<SendCompletion> held;
    ReceiveCompletion pending;
    bool closed = false;
    std::optional<std::uint16_t> closeCode;
};

// Hands out scripted connections and keeps them all, so a test can look at an old one after a
// newer one has replaced it.
class ScriptedTransport final : public VoiceWebSocketTransport {
public:
    std::shared_ptr<VoiceWebSocketConnection> connect(const VoiceWebSocketRequest& request) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        auto connection = std::make_shared<ScriptedConnection>();
        // The rule is copied when connecting, so a test must set `holdSend` on the transport
        // before it starts the transcriber.
        connection->holdSend = holdSend;
        connections.push_back(connection);
        return connection;
    }
    std::shared_ptr<ScriptedConnection> last() {
        std::lock_guard lock(mutex);
        return connections.empty() ? nullptr : connections.back();
    }
    std::mutex mutex;
    std::vector<VoiceWebSocketRequest> requests;
    std::vector<std::shared_ptr<ScriptedConnection>> connections;
    std::function<bool(const std::string&)> holdSend;
};

}  // namespace

// The completion of the activityEnd send does not arrive, so finish() must not depend on it. With
// a finalize timeout of zero it has to settle for the interim text and still close with 1000.
TEST(LiveTranscriber, finishEndsEvenWhenTheEndOfAudioNeverGoesOut) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->holdSend = [](const std::string& text) { return text.find("activityEnd") != std::string::npos; };
    GeminiLiveTranscriber transcriber(transport, speech());
    auto stream = transcriber.start(config(5, 0));
    auto connection = transport->last();
    connection->deliver(setupCompleteFrame());
    ASSERT_EQ(stream->next(5), Event(Event::connected{}));
    transcriber.sendAudio(chunk(1)).wait();
    connection->deliver(interimFrame("听到的话"));
    auto finished = transcriber.finish();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(finished.get(), "听到的话");
    EXPECT_EQ(drain(*stream).back(), Event(Event::completed{"听到的话"}));
    EXPECT_EQ(connection->closedWith(), 1000);
}

// No acknowledgement is delivered, so all the audio stays queued: 100 chunks of 3200 bytes are
// 320000 and accepted, and a single byte more ends the session.
TEST(LiveTranscriber, queuedAudioIsLimitedToTenSeconds) {
    auto transport = std::make_shared<ScriptedTransport>();
    GeminiLiveTranscriber transcriber(transport, speech());
    auto stream = transcriber.start(config());
    for (int i = 0; i < 99; ++i) transcriber.sendAudio(chunk(1));
    transcriber.sendAudio(chunk(1)).wait();  // 320000 bytes: still accepted
    // A short wait without an event shows that the full queue alone is not a failure.
    EXPECT_EQ(stream->next(0.05), std::nullopt);
    transcriber.sendAudio(chunk(1, 1)).wait();
    // The whole list is compared: the failure is the only event, and no connected comes before it.
    EXPECT_EQ(drain(*stream),
              std::vector<Event>{Event(Event::failed{VoiceSessionError::of(VoiceSessionError::Case::sessionTimeout)})});
    EXPECT_EQ(transport->last()->closedWith(), 1001);
}

// Each row breaks a working session in one way and names the error expected for it. A server error
// keeps the service's own message, while goAway and the transport errors are turned into fixed
// texts.
TEST(LiveTranscriber, serverSaysFailuresWithTheirTexts) {
    struct Case {
        std::function<void(ScriptedConnection&)> act;
        VoiceSessionError expected;
    };
    const Case cases[] = {
        {[](ScriptedConnection& c) { c.deliver(R"({"error":{"code":429,"message":"quota"}})"); },
         VoiceSessionError::serverError("quota")},
        {[](ScriptedConnection& c) { c.deliver(R"({"goAway":{"timeLeft":"1s"}})"); },
         VoiceSessionError::connectionFailed("服务端主动断开连接，请重试")},
        {[](ScriptedConnection& c) {
             c.failReceive(
                 {VoiceTransportError::Domain::network, VoiceTransportError::notConnectedToInternet, "offline"});
         },
         VoiceSessionError::connectionFailed("当前无网络连接")},
        {[](ScriptedConnection& c) {
             c.failReceive({VoiceTransportError::Domain::network, VoiceTransportError::secureConnectionFailed, "tls"});
         },
         VoiceSessionError::connectionFailed("无法连接到 Google Gemini 服务（请检查网络环境）")},
        {[](ScriptedConnection& c) {
             c.failReceive(
                 {VoiceTransportError::Domain::network, VoiceTransportError::userAuthenticationRequired, "401"});
         },
         VoiceSessionError::connectionFailed("API Key 无效或未授权")},
    };
    for (const auto& c : cases) {
        // Each row gets its own transport and transcriber, since a failed session would affect the
        // next one.
        auto transport = std::make_shared<ScriptedTransport>();
        GeminiLiveTranscriber transcriber(transport, speech());
        auto stream = transcriber.start(config());
        transport->last()->deliver(setupCompleteFrame());
        // Waiting for connected makes sure that the failure hits a session already set up.
        ASSERT_EQ(stream->next(5), Event(Event::connected{}));
        c.act(*transport->last());
        EXPECT_EQ(drain(*stream).back(), Event(Event::failed{c.expected}));
        // Failures close with 1001, unlike the 1000 of a finished dictation.
        EXPECT_EQ(transport->last()->closedWith(), 1001);
    }
}

// A second start() replaces a session that is still being set up. The first stream ends without
// any event, and the first session's setup timer must not touch the second.
TEST(LiveTranscriber, lateFramesAndTimersOfAnOldConnectionDoNothing) {
    auto transport = std::make_shared<ScriptedTransport>();
    GeminiLiveTranscriber transcriber(transport, speech());
    // The short setup timeout belongs to the first session alone; the second uses 5 seconds and
    // cannot run out during the sleep below.
    auto first = transcriber.start(config(0.5));
    auto old = transport->last();
    auto second = transcriber.start(config());
    EXPECT_TRUE(drain(*first).empty());
    EXPECT_EQ(old->closedWith(), 1001);
    transport->last()->deliver(setupCompleteFrame());
    EXPECT_EQ(second->next(5), Event(Event::connected{}));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the first setup timer
    // A zero timeout just looks whether an event is there. Together with the check below it shows
    // that the old timer raised nothing and ended nothing.
    EXPECT_EQ(second->next(0), std::nullopt);
    EXPECT_FALSE(second->isFinished());
    transcriber.cancel().wait();
    EXPECT_TRUE(drain(*second).empty());
}

// Cancelling with a document id ends the dictation without events and opens a standby for that
// document. The manual clock lets it expire without a real wait of a minute.
TEST(LiveTranscriber, cancelWithADocumentLeavesAStandbyThatExpires) {
    auto clock = std::make_shared<platform::ManualClock>();
    auto transport = std::make_shared<ScriptedTransport>();
    GeminiLiveTranscriber transcriber(transport, speech(), clock);
    auto stream = transcriber.start(config());
    transcriber.cancel("doc-B");
    EXPECT_TRUE(drain(*stream).empty());
    ASSERT_EQ(transport->connections.size(), 2u);
    auto standby = transport->last();
    EXPECT_EQ(transcriber.prepareSocket("test-key", std::string("doc-B")), nullptr);
    clock->advance(61);
    // The close may come from another thread after the clock moves, so this polls for up to about
    // a second of real time.
    for (int i = 0; i < 200 && !standby->closedWith(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(standby->closedWith(), 1001);
    // With the standby gone the same request now gets a socket, where it got null before.
    EXPECT_NE(transcriber.prepareSocket("test-key", std::string("doc-B")), nullptr);
}

// finish() may come before the service has acknowledged the setup. The queued audio must then
// still go out, in order and framed by the start and end of activity.
TEST(LiveTranscriber, finishBeforeTheAcknowledgementSendsEverythingOnceItComes) {
    auto transport = std::make_shared<ScriptedTransport>();
    GeminiLiveTranscriber transcriber(transport, speech());
    auto stream = transcriber.start(config(5, 0.3));
    auto connection = transport->last();
    transcriber.sendAudio(chunk(5)).wait();
    auto finished = transcriber.finish();
    EXPECT_EQ(connection->sentTexts().size(), 1u);  // only the setup
    connection->deliver(setupCompleteFrame());
    // No transcript is ever delivered, so the 0.3 second finalize timer ends the wait and the
    // result is empty.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);  // the finalize timer
    EXPECT_EQ(finished.get(), "");
    const auto sent = connection->sentTexts();
    // The setup, activityStart, the one chunk and activityEnd: nothing is lost or sent twice.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], GeminiLiveProtocol::encodeActivityStart());
    EXPECT_EQ(audioOf(sent[2]), std::string(3200, char(5)));
    EXPECT_EQ(sent[3], GeminiLiveProtocol::encodeActivityEnd());
}

// With polishing on, the final text settles the pause and a fresh detector has heard nothing
// since. finish() must then return well before the 30 second finalize timeout, hence the limit of
// 2 seconds.
TEST(LiveTranscriber, settledPauseUnderPolishingFinishesWithoutWaiting) {
    auto transport = std::make_shared<ScriptedTransport>();
    GeminiLiveTranscriber transcriber(transport, [] { return std::make_unique<AnyAudio>(); });
    auto stream = transcriber.start(config(5, 30, true));
    auto connection = transport->last();
    connection->deliver(setupCompleteFrame());
    ASSERT_EQ(stream->next(5), Event(Event::connected{}));
    transcriber.sendAudio(chunk(1)).wait();
    connection->deliver(interimFrame("你好"));
    connection->deliver(turnCompleteFrame());  // under polishing a turn's end does not finish anything
    connection->deliver(finalFrame("你好。"));
    auto finished = transcriber.finish();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(finished.get(), "你好。");
    const auto sent = connection->sentTexts();
    // In this mode the audio closes with audioStreamEnd, and the explicit activity frames are not
    // used.
    EXPECT_EQ(sent.back(), GeminiLiveProtocol::encodeAudioStreamEnd());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), GeminiLiveProtocol::encodeActivityStart()), 0);
}

// A standby was set up with one configuration, so it fits only a start with an equal one.
TEST(LiveTranscriber, standbyIsTakenOverOnlyWithAnEqualConfiguration) {
    auto transport = std::make_shared<ScriptedTransport>();
    GeminiLiveTranscriber transcriber(transport, speech());
    transcriber.prepareNext(config(), "doc", 60);
    transport->last()->deliver(setupCompleteFrame());
    transcriber.prepareNext(config(), "doc", 60);  // a standby is already open
    // The second prepareNext() keeps the open standby and does not connect again.
    ASSERT_EQ(transport->connections.size(), 1u);
    auto changed = config();
    // One added word is enough to make the configurations differ: the standby is closed with 1001
    // and start() opens a connection of its own.
    changed.customVocabulary.push_back("新词");
    auto stream = transcriber.start(changed, nullptr, std::string("doc"));
    EXPECT_EQ(transport->connections.size(), 2u);
    EXPECT_EQ(transport->connections[0]->closedWith(), 1001);
    EXPECT_FALSE(transcriber.claimedReadySession());
    transcriber.cancel().wait();
}
