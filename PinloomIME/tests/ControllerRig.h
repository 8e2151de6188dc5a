// A field of an application connected to an input controller over a fake session and simulated
// services, with the application's own handling of the keys the controller lets through.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "PinloomIME/sim/KeyScript.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace pinloom::testing {

// One field of an application connected to a controller over a fake session and simulated services.
namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

struct Rig {
    pinloom::testing::TempDir dir;
    FakeControllerSession* session = nullptr;
    std::shared_ptr<SimulatedControllerEnvironment> services;
    imk::Server server;
    std::shared_ptr<imk::SimulatedTextClient> field;
    sim::KeyboardState keyboard;
    double time = 100;

    explicit Rig(std::string bundle = "org.example.editor")
        : services(std::make_shared<SimulatedControllerEnvironment>([this] {
              auto fake = std::make_unique<FakeControllerSession>();
              session = fake.get();
              return fake;
          })),
          server(
              "PinloomIME_1_Connection", "mereloft.pinloom",
              [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                  return std::make_unique<PinloomInputController>(owner, client, services);
              },
              dir.at("locks")),
          field(std::make_shared<imk::SimulatedTextClient>(std::move(bundle))) {
        services->workspace.setFrontmostBundleIdentifier(field->bundleIdentifier());
        server.activate(field);
    }

    PinloomInputController& controller() {
        return *dynamic_cast<PinloomInputController*>(server.controllerFor(*field));
    }

    bool deliver(const imk::KeyEvent& event) {
        const bool consumed = server.deliver(event, field);
        if (consumed || event.type != imk::EventType::keyDown) return consumed;
        if (event.has(ModifierFlags::control | ModifierFlags::option | ModifierFlags::command)) return consumed;
        // The application's own handling of what the input method let through.
        if (event.keyCode == KeyCode::deleteKey) field->deleteBackward();
        else if (event.keyCode == KeyCode::leftArrow) moveCaretLeft();
        else if (event.characters.size() == 1 && uint8_t(event.characters[0]) >= 0x20)
            field->typeText(event.characters);
        return consumed;
    }

    // One character back, a surrogate pair as one.
    void moveCaretLeft() {
        const auto& text = field->document();
        int64_t at = std::max<int64_t>(field->selectedRange().location - 1, 0);
        if (at > 0 && text[size_t(at)] >= 0xDC00 && text[size_t(at)] <= 0xDFFF) --at;
        field->select({at, 0});
    }

    // Presses every key of the script; answers what the last key-down or Shift change answered.
    bool type(std::string_view script) {
        std::vector<std::string> problems;
        bool answer = false;
        for (const auto& token : sim::parseKeyLine(script, problems)) {
            for (const auto& event : keyboard.eventsFor(token, time)) {
                const bool consumed = deliver(event);
                if (event.type != imk::EventType::keyUp) answer = consumed;
            }
        }
        EXPECT_TRUE(problems.empty()) << script;
        return answer;
    }

    void clearLogs() {
        field->clearCalls();
        session->calls.clear();
        services->log.clear();
    }

    // The calls that changed the field (reads left out).
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& call : field->calls())
            if (call.starts_with("setMarkedText") || call.starts_with("insertText")) out.push_back(call);
        return out;
    }
};

using Calls = std::vector<std::string>;
inline const std::string kUnmark = R"(setMarkedText "" selection (0, 0) replacing (NotFound, 0))";

inline void compose(Rig& r) { r.type("wo"); }

}  // namespace pinloom::testing
