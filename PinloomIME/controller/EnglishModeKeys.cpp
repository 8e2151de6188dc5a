// English mode: the application types every key. The word being typed is followed letter by letter
// while the caret stays at its end, so that the session can learn it, and its sentence, when it ends.
#include "PinloomIME/controller/KeyProcessors.h"

namespace pinloom {

namespace KeyCode = imk::KeyCode;
using imk::Range;
using namespace keys;

namespace {

// The longest English word that is followed letter by letter.
constexpr size_t kEnglishWordLimit = 128;

}  // namespace

Range PinloomInputController::EnglishModeKeys::validatedWordRange(imk::TextClient& client) {
    const Range selection = client.selectedRange();
    if (!wordRange) return {selection.location, 0};
    const Range tracked = *wordRange;
    if (!selection.found() || !tracked.found()) return tracked;
    if (selection.length == 0 && selection.location - tracked.location == tracked.length) return tracked;
    // The caret left the word.
    word.clear();
    wordRange.reset();
    if (context_.session) context_.session->endEnglishSentence(false);
    return {selection.location, 0};
}

KeyAnswer PinloomInputController::EnglishModeKeys::process(const KeyPress& key) {
    if (!context_.isEnglishMode) return KeyAnswer::passOn;
    const imk::KeyEvent& event = key.event;
    imk::TextClient& client = *key.client;
    if (!c_.ensureSession()) return KeyAnswer::refused;
    const std::string text = event.characters;
    if (isAsciiAlphanumeric(text)) context_.lastInsertedText = text;
    else context_.lastInsertedText.reset();
    const Range range = validatedWordRange(client);
    const int64_t start = range.location;
    const int64_t length = range.length;
    if (typedLetter(text)) {
        c_.voiceEditTyped(text);
        if (length <= int64_t(kEnglishWordLimit) - 1) word += text;
        wordRange = Range{start, length + 1};
        return KeyAnswer::refused;
    }
    if (event.keyCode == KeyCode::deleteKey && length >= 1) {
        if (int64_t(word.size()) == length) word.pop_back();
        wordRange = Range{start, length - 1};
        return KeyAnswer::refused;
    }
    finishWord(nullptr);
    if (event.keyCode == KeyCode::space) {
        context_.session->noteEnglishSpace();
        if (start != imk::kNotFound) wordRange = Range{start + length + 1, 0};
    } else if (event.keyCode == KeyCode::escape || event.keyCode == KeyCode::deleteKey || isArrowKey(event.keyCode)) {
        context_.session->endEnglishSentence(false);
    } else {
        context_.session->endEnglishSentence(true);
    }
    return KeyAnswer::refused;
}

void PinloomInputController::EnglishModeKeys::finishWord(imk::TextClient* client) {
    if (client) validatedWordRange(*client);
    if (context_.session && !word.empty()) {
        if (wordRange && wordRange->length == int64_t(word.size())) {
            context_.session->confirmEnglish(word, true);
        } else {
            context_.session->endEnglishSentence();
        }
    }
    forgetWord();
}

}  // namespace pinloom
