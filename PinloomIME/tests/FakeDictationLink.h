// A dictation front end that records what a controller asks of it, plays the coordinator's state,
// and answers a finish with a chosen transcript the way the coordinator does (idle first, then the
// target's commit callback). Also a field that misbehaves on insertion the way some applications do.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace pinloom::testing {

class FakeDictationLink final : public DictationLink {
public:
    struct Preparation final : DictationPreparation {
        bool immediate = false;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    explicit FakeDictationLink(platform::MainLoop& loop) : recovery_(loop, VoiceRecovery::defaultLifetimeSeconds) {}

    bool isActive() const override { return active; }
    std::optional<platform::Uuid> activeSessionID() const override {
        return active ? std::optional(target.sessionID) : std::nullopt;
    }
    bool isLockedHandsFree() const override { return active && handsFree; }
    std::shared_ptr<DictationPreparation> prepare(const VoiceSettings&, bool immediate) override {
        auto preparation = std::make_shared<Preparation>();
        preparation->immediate = immediate;
        preparations.push_back(preparation);
        return preparation;
    }
    void begin(DictationTarget t, bool handsFree_, std::shared_ptr<DictationPreparation> preparation) override {
        log.push_back(std::string("begin ") + (handsFree_ ? "hands-free" : "hold") + (preparation ? " prepared" : ""));
        target = std::move(t);
        handsFree = handsFree_;
        active = true;
    }
    void finish(bool review) override {
        log.push_back(review ? "finish review" : "finish");
        if (!active) return;
        active = false;
        if (transcript && target.onCommitText) target.onCommitText(reviewOf(*transcript), review);
    }
    void end(bool keepingStandby) override {
        log.push_back(keepingStandby ? "end keepingStandby" : "end");
        active = false;
    }
    void interrupt() override {
        log.push_back("interrupt");
        active = false;
        if (transcript) recovery_.retain(reviewOf(*transcript), std::nullopt);
    }
    void releaseStandby(const platform::Uuid&) override { log.push_back("releaseStandby"); }
    VoiceRecovery& recovery() override { return recovery_; }
    VoiceSettings settings() const override { return voiceSettings; }
    std::optional<SharedStorageLocations> locations() const override { return storage; }
    void processLearningQueue() override { ++learningRuns; }
    void showReviewOffer(const imk::Rect&, std::function<void()> action) override {
        log.push_back("reviewOffer");
        reviewOfferAction = std::move(action);
    }
    void hideVoicePanel() override {}

    // A review made now: the history keeps metrics of the last 30 days only.
    static VoiceReview reviewOf(const std::string& text) {
        return VoiceReview(text, text, std::nullopt, {}, double(std::time(nullptr)));
    }

    // The coordinator's side, as a test plays it.
    bool active = false;
    bool handsFree = false;
    DictationTarget target;
    std::optional<std::string> transcript;
    VoiceSettings voiceSettings;
    std::optional<SharedStorageLocations> storage;
    std::vector<std::shared_ptr<Preparation>> preparations;
    std::vector<std::string> log;
    int learningRuns = 0;
    std::function<void()> reviewOfferAction;

private:
    VoiceRecovery recovery_;
};

// A field whose application handles inserted text its own way: as asked, twice, only when told
// later, or never.
class InsertingField final : public imk::TextClient {
public:
    enum class Insertion { normal, twice, late, never };

    explicit InsertingField(std::string bundle = "org.example.editor") : field(std::move(bundle)) {}

    std::string bundleIdentifier() const override { return field.bundleIdentifier(); }
    int64_t length() const override { return field.length(); }
    imk::Range selectedRange() const override { return field.selectedRange(); }
    imk::Range markedRange() const override { return field.markedRange(); }
    std::optional<std::u16string> stringFromRange(imk::Range range, imk::Range* actual) override {
        ++reads;
        return field.stringFromRange(range, actual);
    }
    std::optional<imk::AttributedString> attributedSubstringFromRange(imk::Range range) override {
        ++reads;
        return field.attributedSubstringFromRange(range);
    }
    imk::Rect lineHeightRectangle(int64_t index) override { return field.lineHeightRectangle(index); }
    void setMarkedText(const imk::AttributedString& text, imk::Range selection, imk::Range replacement) override {
        field.setMarkedText(text, selection, replacement);
    }
    void insertText(const std::u16string& text, imk::Range replacement) override {
        ++insertions;
        switch (insertion) {
            case Insertion::normal: field.insertText(text, replacement); break;
            case Insertion::twice: field.insertText(text + text, replacement); break;
            case Insertion::late: held = {text, replacement}; break;
            case Insertion::never: break;
        }
    }
    // The late application finally writes what it was given.
    void deliverHeld() {
        if (held) field.insertText(held->first, held->second);
        held.reset();
    }

    imk::SimulatedTextClient field;
    Insertion insertion = Insertion::normal;
    int insertions = 0;
    int reads = 0;
    std::optional<std::pair<std::u16string, imk::Range>> held;
};

// One field connected to a controller over simulated services and a fake dictation front end.
struct VoiceRig {
    TempDir dir;
    std::shared_ptr<SimulatedControllerServices> services = std::make_shared<SimulatedControllerServices>();
    imk::Server server;
    std::shared_ptr<InsertingField> field = std::make_shared<InsertingField>();
    std::shared_ptr<FakeDictationLink> link;
    // Event times in whole milliseconds, so that a script's intervals are exact.
    int64_t milliseconds = 350;

    VoiceRig()
        : server("PinloomIME_1_Connection", "mereloft.pinloom",
                 [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                     return std::make_unique<PinloomInputController>(owner, client, services);
                 },
                 dir.at("locks")),
          link(std::make_shared<FakeDictationLink>(services->mainLoop())) {
        server.activate(field);
        controller().dictation = link;
        link->storage = SharedStorageLocations(dir.at("shared"));
    }

    PinloomInputController& controller() { return *dynamic_cast<PinloomInputController*>(server.controllerFor(*field)); }
    platform::MainLoop& loop() { return services->mainLoop(); }

    // A modifier change of `key` with these flags, `after` seconds after the previous event; the
    // loop's clock moves with the event times.
    bool modifier(uint16_t key, uint64_t flags, double after = 0.05) {
        advance(after);
        imk::KeyEvent event;
        event.type = imk::EventType::flagsChanged;
        event.keyCode = key;
        event.modifierFlags = flags;
        event.timestamp = double(milliseconds) / 1000.0;
        return server.deliver(event, field);
    }
    bool keyDown(uint16_t key, std::string characters, uint64_t flags = 0, double after = 0.05) {
        advance(after);
        imk::KeyEvent event;
        event.type = imk::EventType::keyDown;
        event.keyCode = key;
        event.modifierFlags = flags;
        event.characters = event.charactersIgnoringModifiers = std::move(characters);
        event.timestamp = double(milliseconds) / 1000.0;
        return server.deliver(event, field);
    }
    void advance(double seconds) {
        milliseconds += std::llround(seconds * 1000);
        loop().advance(seconds);
    }
};

}  // namespace pinloom::testing
