// A controller over the played dictation front end, and a field that misbehaves on insertion the way
// some applications do.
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

// The played dictation front end of the controller's services.
using FakeDictationLink = SimulatedDictationLink;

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
    std::shared_ptr<SimulatedControllerEnvironment> services = std::make_shared<SimulatedControllerEnvironment>();
    imk::Server server;
    std::shared_ptr<InsertingField> field = std::make_shared<InsertingField>();
    std::shared_ptr<FakeDictationLink> link;
    // Event times in whole milliseconds, so that a script's intervals are exact.
    int64_t milliseconds = 350;

    VoiceRig()
        : server(
              "PinloomIME_1_Connection", "mereloft.pinloom",
              [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                  return std::make_unique<PinloomInputController>(owner, client, services);
              },
              dir.at("locks")),
          link(std::make_shared<FakeDictationLink>(services->mainLoop())) {
        server.activate(field);
        controller().dictation = link;
        link->storage = SharedStorageLocations(dir.at("shared"));
    }

    PinloomInputController& controller() {
        return *dynamic_cast<PinloomInputController*>(server.controllerFor(*field));
    }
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
