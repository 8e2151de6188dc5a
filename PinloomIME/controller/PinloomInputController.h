// The controller of one text field: it turns the field's key events into session operations and
// writes the session's composition into the field as marked text. This is the shortest road of a key:
// letters go to the session as taps and Space commits the first candidate; every other key reaches the
// application untouched.
// Main thread only.
#pragma once

#include "PinloomIME/imk/InputController.h"
#include "PinloomIME/session/MacInputSession.h"
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {

class PinloomInputController final : public imk::InputController {
public:
    // A controller whose session was made outside the runtime (it is never replaced). Without a
    // session every key reaches the application.
    PinloomInputController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client,
                           std::unique_ptr<MacInputSession> session);

    bool handleEvent(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) override;
    // Key down, key up and modifier changes.
    uint64_t recognizedEvents(const std::shared_ptr<imk::TextClient>& sender) const override;

    // Writes `text` into the client as the marked text (an empty text clears it), and remembers where
    // the composition starts in the client.
    void renderMarkedText(const std::string& text, imk::TextClient& client,
                          imk::Range replacementRange = imk::Range::notFound());

    const platform::Uuid& candidateSessionID() const { return candidateSessionID_; }
    MacInputSession* session() const { return session_.get(); }
    bool usesInjectedSession() const { return usesInjectedSession_; }
    std::optional<int64_t> compositionStart() const { return compositionStart_; }
    const std::optional<std::string>& lastInsertedText() const { return lastInsertedText_; }

    // Whether secure keyboard entry is on; by default never.
    std::function<bool()> secureInputEnabled = [] { return false; };

private:
    bool handleKeyDown(const imk::KeyEvent& event, imk::TextClient& client);
    bool isComposing() const;
    // Up to eight UTF-16 units before the caret, when there are any and secure input is off.
    std::optional<std::string> precedingContext(imk::TextClient& client) const;
    void applyCommitResult(const CommitResult& result, imk::TextClient& client);
    void setCompositionStart(std::optional<int64_t> start) { compositionStart_ = start; }

    platform::Uuid candidateSessionID_ = platform::Uuid::random();
    std::unique_ptr<MacInputSession> session_;
    bool usesInjectedSession_ = false;
    std::weak_ptr<imk::TextClient> activeClient_;
    std::optional<int64_t> compositionStart_;
    std::optional<std::string> lastInsertedText_;
};

}  // namespace pinloom
