#include "PinloomIME/controller/PinloomInputController.h"

#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <exception>

namespace pinloom {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;
using imk::Range;

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-controller");
    return log;
}

// The event's text: its characters, else the characters without modifiers.
std::string eventText(const imk::KeyEvent& event) {
    if (!event.characters.empty()) return event.characters;
    return event.charactersIgnoringModifiers;
}

// The letter a key types, when its text is exactly one ASCII letter.
std::optional<char> typedLetter(const std::string& text) {
    if (text.size() != 1) return std::nullopt;
    const char c = text.front();
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return c;
    return std::nullopt;
}

}  // namespace

PinloomInputController::PinloomInputController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client,
                                               std::unique_ptr<MacInputSession> session)
    : InputController(server, client), session_(std::move(session)), usesInjectedSession_(session_ != nullptr) {}

uint64_t PinloomInputController::recognizedEvents(const std::shared_ptr<imk::TextClient>&) const {
    return imk::eventMask(imk::EventType::keyDown) | imk::eventMask(imk::EventType::keyUp) |
           imk::eventMask(imk::EventType::flagsChanged);
}

bool PinloomInputController::isComposing() const {
    return session_ && !session_->currentSnapshot().composingText.empty();
}

bool PinloomInputController::handleEvent(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) {
    const bool hasClient = client && client->isTextInputClient();
    if (event.type != imk::EventType::keyDown) return false;
    if (hasClient && client != activeClient_.lock()) {
        // A newly focused field: nothing of the previous one's composition position applies to it.
        setCompositionStart(std::nullopt);
        lastInsertedText_.reset();
        activeClient_ = client;
    }
    if (event.has(ModifierFlags::control) || event.has(ModifierFlags::option) || event.has(ModifierFlags::command))
        return false;
    if (!hasClient || !session_) return false;
    try {
        return handleKeyDown(event, *client);
    } catch (const std::exception& error) {
        logger().error(std::string("a key could not be handled: ") + error.what());
        return false;
    }
}

bool PinloomInputController::handleKeyDown(const imk::KeyEvent& event, imk::TextClient& client) {
    const std::string text = eventText(event);
    const auto letter = typedLetter(text);
    const bool composing = isComposing();
    if (!composing && !letter && event.has(ModifierFlags::capsLock)) return false;

    if (event.keyCode == KeyCode::space) {
        if (!composing) {
            lastInsertedText_.reset();
            return false;  // the client types the space
        }
        const auto result = session_->commitTopCandidate();
        if (!result) return false;
        applyCommitResult(*result, client);
        return true;
    }

    if (letter) {
        if (!composing) session_->setPrecedingContext(precedingContext(client));
        const auto tap = KeyTapEvent::exact(std::string(1, *letter), session_->layout(), event.timestamp, true);
        const CandidateBarSnapshot snapshot = session_->handleTap(tap);
        if (snapshot.composingText.empty()) setCompositionStart(std::nullopt);
        renderMarkedText(snapshot.composingText, client);
        return true;
    }
    return false;
}

std::optional<std::string> PinloomInputController::precedingContext(imk::TextClient& client) const {
    if (secureInputEnabled && secureInputEnabled()) return std::nullopt;
    const Range selection = client.selectedRange();
    if (!selection.found() || selection.location <= 0) return std::nullopt;
    const int64_t count = std::min<int64_t>(selection.location, 8);
    const auto before = client.stringFromRange({selection.location - count, count}, nullptr);
    if (!before || before->empty()) return std::nullopt;
    return unicode::fromUtf16(*before);
}

void PinloomInputController::applyCommitResult(const CommitResult& result, imk::TextClient& client) {
    if (result.committedText) {
        client.insertText(unicode::toUtf16(*result.committedText), Range::notFound());
        lastInsertedText_ = *result.committedText;
    }
    if (result.snapshot.composingText.empty()) setCompositionStart(std::nullopt);
    renderMarkedText(result.snapshot.composingText, client);
}

void PinloomInputController::renderMarkedText(const std::string& text, imk::TextClient& client, Range replacementRange) {
    const std::u16string units = unicode::toUtf16(text);
    const auto n = static_cast<int64_t>(units.size());
    std::optional<Range> remembered;
    if (n > 0 && !compositionStart_) remembered = client.selectedRange();

    if (n > 0 && session_ && session_->currentSnapshot().composingText == text) {
        imk::AttributedString marked(units);
        marked.update({0, n}, [](imk::TextAttributes& a) {
            a.underlineStyle = imk::UnderlineStyle::single;
            a.background = imk::BackgroundColor::clear;
        });
        // The caret stands at the end of the composition.
        const Range selection{n, 0};
        client.setMarkedText(marked, selection, replacementRange);
    } else {
        client.setMarkedText(imk::AttributedString(units), {n, 0}, replacementRange);
    }

    if (remembered) {
        const Range markedRange = client.markedRange();
        const int64_t start =
            markedRange.length == n && markedRange.found() ? markedRange.location : remembered->location;
        if (start != imk::kNotFound) setCompositionStart(start);
    }
}

}  // namespace pinloom
