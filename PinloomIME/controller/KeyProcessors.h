// The key processors of a field's controller: each takes one kind of key (preedit selection, the
// held digit of a folded candidate, the lone Shift tap, English mode, punctuation, the composition
// keys), keeps what only it needs and answers for the keys it is offered. The routing in
// PinloomInputControllerKeys.cpp offers them each key in order. They work on the controller's context
// and call its shared actions (commits, selections, drawing); the controller's files alone include
// this header.
// Main thread only.
#pragma once

#include "PinloomIME/controller/KeyAnswer.h"
#include "PinloomIME/controller/PinloomInputController.h"

#include <optional>
#include <string>

namespace pinloom {

namespace keys {

constexpr uint64_t kCommandControlOption =
    imk::ModifierFlags::command | imk::ModifierFlags::control | imk::ModifierFlags::option;

// The event's text: its characters, else the characters without modifiers.
std::string eventText(const imk::KeyEvent& event);
// The letter a key types, when its text is exactly one ASCII letter.
std::optional<char> typedLetter(const std::string& text);
bool isAsciiAlphanumeric(const std::string& text);
std::optional<int> parsedInteger(const std::string& text);
bool isDeleteKey(uint16_t code);
bool isReturnKey(uint16_t code);
bool isArrowKey(uint16_t code);

}  // namespace keys

// Command+A and Shift+arrows select part of the composition; Delete over the whole composition
// removes it; the keys typed over a selected part edit that part.
class PinloomInputController::PreeditSelectionKeys {
public:
    explicit PreeditSelectionKeys(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    // The selection keys and the deletion of the whole composition.
    KeyAnswer process(const KeyPress& key);
    // A key while part of the composition is selected (the session is there).
    KeyAnswer processOverSelection(const KeyPress& key);

private:
    KeyAnswer selectionKeys(const imk::KeyEvent& event, imk::TextClient& client);
    KeyAnswer wholeCompositionDeletion(imk::TextClient& client);
    std::optional<imk::Range> compositionRangeInClient(const std::string& composing, imk::Range selection,
                                                       imk::TextClient& client);

    PinloomInputController& c_;
    Context& context_;
};

// A digit on a folded candidate: released within half a second it selects, held longer it expands.
// The digit's repeats and key-up are the input method's.
class PinloomInputController::FoldedDigitPress {
public:
    explicit FoldedDigitPress(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    // Swallows the held digit and the repeats of keys the input method consumed.
    KeyAnswer processHeldKeys(const KeyPress& key);
    // Any other key settles the held digit first: it selects, or is dropped under a chord or a deletion.
    KeyAnswer processSettle(const KeyPress& key);
    bool keyUp(const KeyPress& key);
    void start(const imk::KeyEvent& event, const CandidateItem& candidate,
               const std::shared_ptr<imk::TextClient>& client);
    void cancel();

    std::optional<FoldedNumberPress> pending;

private:
    void schedulePoll(const std::weak_ptr<imk::TextClient>& client);
    void poll(const std::weak_ptr<imk::TextClient>& client);
    void finish(bool expand, imk::TextClient& client);

    PinloomInputController& c_;
    Context& context_;
    platform::MainLoop::Handle poll_;
};

// Shift pressed and released with no key between toggles Chinese and English.
class PinloomInputController::ShiftToggle {
public:
    explicit ShiftToggle(PinloomInputController& controller) : c_(controller) {}
    // A modifier change.
    KeyAnswer process(const KeyPress& key);
    // A key went down: the Shift held now is no lone tap.
    void dropPendingTap() { pendingKey.reset(); }
    void reset() {
        pendingKey.reset();
        isDown = false;
    }

    std::optional<uint16_t> pendingKey;
    bool isDown = false;

private:
    PinloomInputController& c_;
};

// In English mode the application types every key; the word being typed is followed so that it can
// be learned when it ends.
class PinloomInputController::EnglishModeKeys {
public:
    explicit EnglishModeKeys(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    KeyAnswer process(const KeyPress& key);
    // The word typed so far, confirmed to the session when the field still shows it whole.
    void finishWord(imk::TextClient* client);
    void forgetWord() {
        word.clear();
        wordRange.reset();
    }

    std::string word;
    std::optional<imk::Range> wordRange;

private:
    imk::Range validatedWordRange(imk::TextClient& client);

    PinloomInputController& c_;
    Context& context_;
};

// Punctuation becomes its full-width form (half-width after a letter or digit when so set), quotes
// alternate between opening and closing, and a bracket types its pair with the caret between.
class PinloomInputController::PunctuationKeys {
public:
    explicit PunctuationKeys(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    KeyAnswer process(const KeyPress& key);
    void cancelBracketCaretMove();
    bool hasPendingBracketCaretMove() const { return bracketCaretMove_.isPending(); }

    bool openDoubleQuote = true;
    bool openSingleQuote = true;

private:
    struct BracketMove;
    void insert(const std::string& text, const std::shared_ptr<imk::TextClient>& client);
    void finishBracketCaretMove(const BracketMove& move);

    PinloomInputController& c_;
    Context& context_;
    platform::MainLoop::Handle bracketCaretMove_;
};

// The keys of the composition: letters, Return, Tab, Space, Delete, Escape, the candidate digits,
// literals and the candidate grid's keys. What it leaves is punctuation's.
class PinloomInputController::CompositionKeys {
public:
    explicit CompositionKeys(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    KeyAnswer process(const KeyPress& key);

private:
    KeyAnswer spaceKey(const CandidateBarSnapshot& snapshot, bool composing, imk::TextClient& client);
    KeyAnswer deleteKey(const CandidateBarSnapshot& snapshot, bool composing, imk::TextClient& client);
    KeyAnswer otherKey(const imk::KeyEvent& event, const std::string& text, imk::TextClient& client);
    bool moveInCandidateGrid(const imk::KeyEvent& event, const std::string& text, imk::TextClient& client);
    // Takes the word that a spatial correction committed out of the text before the caret.
    void removeCommittedWordBeforeCaret(int characterCount, imk::TextClient& client);

    PinloomInputController& c_;
    Context& context_;
};

}  // namespace pinloom
