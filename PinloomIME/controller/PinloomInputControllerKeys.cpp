// Key routing of the input controller: the order in which the stages see every key event, and the
// commits the key processors share with the candidate actions and dictation.
#include "PinloomIME/controller/KeyProcessors.h"

#include "PinloomIME/controller/DictationParts.h"

#include "PinloomCore/storage/InputPreferences.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace pinloom {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;
using imk::Range;
using namespace keys;

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-controller");
    return log;
}

}  // namespace

namespace keys {

// Falls back to the text without modifiers when the key press produced no characters of its own,
// so a key held with a modifier can still be matched by its base character.
std::string eventText(const imk::KeyEvent& event) {
    if (!event.characters.empty()) return event.characters;
    return event.charactersIgnoringModifiers;
}

// The size is counted in bytes, so a UTF-8 letter such as "é" (two bytes) gives nullopt. Explicit
// ranges keep the locale out of the test, and the case is kept: "A" gives 'A'.
std::optional<char> typedLetter(const std::string& text) {
    if (text.size() != 1) return std::nullopt;
    const char c = text.front();
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return c;
    return std::nullopt;
}

// Same one-byte rule as typedLetter, with digits added: "7" passes, while "12", an empty text and
// a full-width digit fail.
bool isAsciiAlphanumeric(const std::string& text) {
    if (text.size() != 1) return false;
    const char c = text.front();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The whole text has to be the number: "5" gives 5, but "5a", " 5", "+5", an empty text and a
// value too large for int give nullopt. A minus sign is accepted ("-3" gives -3), so callers check
// the range themselves.
std::optional<int> parsedInteger(const std::string& text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

bool isDeleteKey(uint16_t code) { return code == KeyCode::deleteKey || code == KeyCode::forwardDelete; }
bool isReturnKey(uint16_t code) { return code == KeyCode::returnKey || code == KeyCode::keypadEnter; }
// A range test, which relies on the arrow key codes being consecutive, with leftArrow the lowest
// and upArrow the highest.
bool isArrowKey(uint16_t code) { return code >= KeyCode::leftArrow && code <= KeyCode::upArrow; }

}  // namespace keys

bool PinloomInputController::isOwnDictationActive() const { return ownsActiveDictation(); }

// The boundary for exceptions: a std::exception from a stage is logged and answered with false,
// which leaves the key to the application. State a stage changed before it threw is not rolled
// back. A client that takes no text is passed on as null, so the stages have one case to test for,
// not two.
bool PinloomInputController::handleEvent(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) {
    const std::shared_ptr<imk::TextClient> textClient = client && client->isTextInputClient() ? client : nullptr;
    try {
        return route(event, textClient);
    } catch (const std::exception& error) {
        logger().error(std::string("a key could not be handled: ") + error.what());
        return false;
    }
}

// --- routing

bool PinloomInputController::route(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) {
    using Stage = KeyAnswer (*)(PinloomInputController&, const KeyPress&);
    // A modifier change: dictation's keys first, then the voice trigger and the Shift tap.
    static constexpr Stage modifierStages[] = {
        [](PinloomInputController& c, const KeyPress& k) { return c.secureInputKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.voiceReviewKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.voiceTriggerKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.shiftToggle_->process(k); },
    };
    // A key going down, through every stage until one decides.
    static constexpr Stage keyDownStages[] = {
        [](PinloomInputController& c, const KeyPress& k) { return c.secureInputKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.voiceReviewKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.endDictationReview(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.foldedDigit_->processHeldKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.paragraphEditKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.keyDownResets(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.ownDictationKeys(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.foldedDigit_->processSettle(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.clipboardQuickAdd(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.candidateFilterDigits(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.preeditSelectionKeys_->process(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.commandChords(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.englishMode_->process(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.sessionNeeded(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.preeditSelectionKeys_->processOverSelection(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.compositionKeys_->process(k); },
        [](PinloomInputController& c, const KeyPress& k) { return c.punctuation_->process(k); },
    };

    const KeyPress key{event, client};
    // A key up goes to the folded digit alone. It returns ahead of the two calls below, so
    // releasing a key neither stops sentence ranking nor changes the noted field.
    if (event.type == imk::EventType::keyUp) return foldedDigit_->keyUp(key);
    cancelSentenceRanking();
    // Has to come before the stages: they read the voice, selection and composition state that a
    // change of field clears, and punctuation inserts through the activeClient set here.
    noteFocusedClient(client);
    const auto run = [&](const auto& stages) {
        // The array order is the priority. The first answer other than passOn ends the loop:
        // handled becomes true, refused becomes false, and in both cases the later stages do not
        // see the key.
        for (const Stage stage : stages) {
            const KeyAnswer answer = stage(*this, key);
            if (answer != KeyAnswer::passOn) return answer == KeyAnswer::handled;
        }
        return false;
    };
    // Whatever is neither a key up nor a key down takes the modifier stages.
    return event.type == imk::EventType::keyDown ? run(keyDownStages) : run(modifierStages);
}

// Fields are told apart by the identity of the client object. A null client changes nothing, so
// the state of the last field survives a key that arrives without one.
void PinloomInputController::noteFocusedClient(const std::shared_ptr<imk::TextClient>& client) {
    // A newly focused field: nothing of the previous one's state applies to it.
    if (client && client != context_.activeClient.lock()) {
        // The voice session is left only if the previous client still exists. When it is gone,
        // lock() gives null and these three calls are skipped, but the resets below still run.
        if (context_.activeClient.lock()) {
            endVoiceEdit();
            delivery_->cancelReceipt();
            leaveVoiceSession(services_->desktopInput().secureInputEnabled());
        }
        if (context_.voice.reviewShown || context_.voice.hasLastVoice) closeVoiceReview(true);
        cancelParagraphEdit(true);
        cancelFoldedNumberPress();
        context_.consumedFoldedKeys.clear();
        setCompositionStart(std::nullopt);
        context_.preeditSelection.reset();
        // textBeforeCaret falls back to this text, so keeping it would let the previous field
        // decide between half-width and full-width punctuation in the new one.
        context_.lastInsertedText.reset();
    }
    // Stored last, because the checks above compare against the previous client.
    if (client) context_.activeClient = client;
}

// Under secure input dictation has no say: what it left in this field ends and the key is the field's.
KeyAnswer PinloomInputController::secureInputKeys(const KeyPress&) {
    if (!services_->desktopInput().secureInputEnabled()) return KeyAnswer::passOn;
    dictationLink().handStandbyTo(context_.candidateSessionID);
    // With nothing of dictation left in this field the key passes on, so secure input by itself
    // does not stop the later stages. Otherwise the state is closed and the key refused, which
    // ends the routing before the review window or the voice trigger could take it.
    if (context_.voice.editWatched || context_.voice.reviewShown || context_.voice.hasLastVoice ||
        isOwnDictationActive()) {
        endVoiceEdit();
        closeVoiceReview(true);
        return KeyAnswer::refused;
    }
    return KeyAnswer::passOn;
}

// An open review window takes the keys it edits with; a chord closes it and goes to the application.
KeyAnswer PinloomInputController::voiceReviewKeys(const KeyPress& key) {
    if (!context_.voice.reviewShown) return KeyAnswer::passOn;
    const imk::KeyEvent& event = key.event;
    // Modifier changes stop here while the window is open, so they reach neither the voice trigger
    // nor the Shift tap.
    if (event.type != imk::EventType::keyDown) return KeyAnswer::refused;
    if (event.has(ModifierFlags::command) || event.has(ModifierFlags::control)) {
        closeVoiceReview(true);
        return KeyAnswer::refused;
    }
    const uint16_t code = event.keyCode;
    // The review is driven by names: five kinds of key have a fixed one, and the rest pass the
    // characters they typed. Both Return keys share "return"; forward delete has no name of its
    // own here.
    std::string name;
    if (isReturnKey(code)) name = "return";
    else if (code == KeyCode::leftArrow) name = "left";
    else if (code == KeyCode::rightArrow) name = "right";
    else if (code == KeyCode::deleteKey) name = "⌫";
    else if (code == KeyCode::escape) name = "esc";
    else name = event.characters;
    context_.consumedFoldedKeys.insert(code);
    review_->pressVoiceReviewKey(name);
    return KeyAnswer::handled;
}

// A key ends the offer to review the last dictation; Return or a Command chord stops watching its edit.
KeyAnswer PinloomInputController::endDictationReview(const KeyPress& key) {
    // While the window is shown, voiceReviewKeys has already ended the routing, so this closes an
    // offer that is not on screen. The key itself goes on to the later stages whatever happens
    // here.
    if (context_.voice.hasLastVoice) closeVoiceReview(true);
    if (isReturnKey(key.event.keyCode) || key.event.has(ModifierFlags::command)) {
        context_.voice.editWatched = false;
        delivery_->endEdit();
    }
    return KeyAnswer::passOn;
}

// Return waits for a running paragraph edit; Escape stops it; a typing key stops it and goes on.
KeyAnswer PinloomInputController::paragraphEditKeys(const KeyPress& key) {
    const uint16_t code = key.event.keyCode;
    // Return is swallowed and the edit keeps running. Marking the code as consumed outlasts this
    // press, since keyDownResets, which erases such marks, comes later in the order and is not
    // reached.
    if (context_.voice.paragraphEditRunning && isReturnKey(code)) {
        context_.consumedFoldedKeys.insert(code);
        return KeyAnswer::handled;
    }
    const bool caretKey = isReturnKey(code) || isDeleteKey(code) || isArrowKey(code);
    // Read before the cancel below, which may clear the flag; the Escape test at the end needs the
    // earlier value.
    const bool wasRunning = context_.voice.paragraphEditRunning;
    if (!key.event.has(ModifierFlags::command) && !caretKey) {
        if (wasRunning) cancelParagraphEdit(false);
    } else {
        // Runs even when no edit is in progress. The argument is true only if a session exists and
        // is composing nothing: a left arrow during a composition passes false, the same arrow
        // with an empty composition passes true, and without a session it is false.
        cancelParagraphEdit(context_.session && context_.session->currentSnapshot().composingText.empty());
    }
    // Escape is used up only if it stopped an edit; otherwise it stays available to the later
    // stages, for example to drop a preedit selection.
    if (wasRunning && code == KeyCode::escape) return KeyAnswer::handled;
    return KeyAnswer::passOn;
}

// What a new key down ends before anything takes it.
KeyAnswer PinloomInputController::keyDownResets(const KeyPress& key) {
    // A fresh press forgets that an earlier press of the same key was consumed. An auto-repeat
    // belongs to the press still held, so it keeps the mark.
    if (!key.event.isARepeat) context_.consumedFoldedKeys.erase(key.event.keyCode);
    // A caret move still waiting from a bracket pair would post its left arrow after this key and
    // shift the caret away from where the user is now typing.
    cancelBracketCaretMove();
    shiftToggle_->dropPendingTap();
    if (noteKeyDownDuringTrigger(context_.voice.trigger)) cancelPendingVoiceStart();
    return KeyAnswer::passOn;
}

// While this field's dictation runs (or finalizes) the keyboard belongs to it.
KeyAnswer PinloomInputController::ownDictationKeys(const KeyPress& key) {
    if (!ownsActiveDictation()) return KeyAnswer::passOn;
    const uint16_t code = key.event.keyCode;
    if (code == KeyCode::tab) dictationLink().finish(true);
    else if (code == KeyCode::escape) dictationLink().end(true);
    else if (isReturnKey(code)) dictationLink().finish(false);
    // Keys without a case above are swallowed as well, Command chords among them, because this
    // stage stands ahead of commandChords.
    return KeyAnswer::handled;
}

// Has to stand ahead of commandChords, which refuses Control and Option. The flags must match
// exactly, so adding Shift or Command breaks the chord. The letter or the key code is enough,
// which covers layouts where that key types something else. The client has not been checked yet at
// this stage and may be null.
KeyAnswer PinloomInputController::clipboardQuickAdd(const KeyPress& key) {
    const imk::KeyEvent& event = key.event;
    if (event.deviceIndependentFlags() != (ModifierFlags::control | ModifierFlags::option) ||
        (unicode::lowercased(event.charactersIgnoringModifiers) != "v" && event.keyCode != KeyCode::v))
        return KeyAnswer::passOn;
    services_->personalDictionary().quickAddFromClipboard(caretRect(key.client.get()));
    return KeyAnswer::handled;
}

// Option and a digit choose the grid's length pill (0: all lengths).
KeyAnswer PinloomInputController::candidateFilterDigits(const KeyPress& key) {
    const imk::KeyEvent& event = key.event;
    // The numericPad flag is masked out so that keypad digits count too; another modifier next to
    // Option fails the comparison. Without filter options the key passes on and commandChords
    // treats it as an ordinary Option chord.
    if (context_.isEnglishMode ||
        (event.deviceIndependentFlags() & ~ModifierFlags::numericPad) != ModifierFlags::option ||
        !context_.candidates->hasFilterOptions())
        return KeyAnswer::passOn;
    // Read without modifiers, since Option turns a digit key into another character on many
    // layouts.
    const auto digit = parsedInteger(event.charactersIgnoringModifiers);
    if (!digit || !key.client || *digit < 0 || *digit > 9) return KeyAnswer::passOn;
    // 3 asks for length(3), 0 for all(). A digit whose filter is not among the current options is
    // refused below, leaving the selected filter as it was.
    const CandidateFilter wanted = *digit == 0 ? CandidateFilter::all() : CandidateFilter::length(*digit);
    const auto& options = context_.candidates->options();
    if (std::find(options.begin(), options.end(), wanted) == options.end()) return KeyAnswer::refused;
    // The filter is selected first, then its page loaded, then the panel drawn, so that the panel
    // shows the page of the new choice.
    context_.candidates->selectFilter(wanted);
    loadLengthPage(*key.client);
    showCandidatePanel(*key.client);
    return KeyAnswer::handled;
}

// Command, Control and Option chords are the application's (an English word ends with them), and so
// is every key without a text field.
KeyAnswer PinloomInputController::commandChords(const KeyPress& key) {
    if (key.event.has(kCommandControlOption)) {
        if (context_.isEnglishMode && key.client) {
            // The word is finished before the chord is released to the application, which may move
            // the caret or change the text.
            finishEnglishWord(key.client.get());
            if (context_.session) context_.session->endEnglishSentence(false);
        }
        return KeyAnswer::refused;
    }
    // From here on the client is known to be non-null. The later stages dereference key.client
    // without a test, so a stage that needs a text field belongs after this one.
    return key.client ? KeyAnswer::passOn : KeyAnswer::refused;
}

// The guard for the stages behind it: processOverSelection and punctuation dereference
// context_.session directly. If no session can be had, the key is left to the application.
KeyAnswer PinloomInputController::sessionNeeded(const KeyPress&) {
    return ensureSession() ? KeyAnswer::passOn : KeyAnswer::refused;
}

// A modifier change ends a held folded digit; the voice trigger keys may take it.
KeyAnswer PinloomInputController::voiceTriggerKeys(const KeyPress& key) {
    cancelFoldedNumberPress();
    return handleVoiceTrigger(key.event, key.client) ? KeyAnswer::handled : KeyAnswer::passOn;
}

// Repeats two of the resets of keyDownResets for a key down that does not pass through route.
// Consumed key marks and a waiting bracket caret move are left alone.
void PinloomInputController::noteUnroutedKeyDown() {
    shiftToggle_->dropPendingTap();
    if (noteKeyDownDuringTrigger(context_.voice.trigger)) cancelPendingVoiceStart();
}

// --- the processors' state as the controller shows it

const std::string& PinloomInputController::englishWord() const { return englishMode_->word; }
std::optional<Range> PinloomInputController::englishWordRange() const { return englishMode_->wordRange; }
const std::optional<PinloomInputController::FoldedNumberPress>& PinloomInputController::pendingFoldedNumber() const {
    return foldedDigit_->pending;
}
std::optional<uint16_t> PinloomInputController::pendingShiftKey() const { return shiftToggle_->pendingKey; }
bool PinloomInputController::shiftIsDown() const { return shiftToggle_->isDown; }
bool PinloomInputController::openDoubleQuote() const { return punctuation_->openDoubleQuote; }
bool PinloomInputController::openSingleQuote() const { return punctuation_->openSingleQuote; }
bool PinloomInputController::hasPendingBracketCaretMove() const { return punctuation_->hasPendingBracketCaretMove(); }
void PinloomInputController::cancelBracketCaretMove() { punctuation_->cancelBracketCaretMove(); }
void PinloomInputController::cancelFoldedNumberPress() { foldedDigit_->cancel(); }
void PinloomInputController::finishEnglishWord(imk::TextClient* client) { englishMode_->finishWord(client); }

// --- commits shared by the processors, the candidate actions and dictation

bool PinloomInputController::commitRawInput(imk::TextClient& client, bool confirmingEnglish) {
    // Both early returns come before the field is touched, so false means that nothing was
    // inserted.
    if (!context_.session) return false;
    const auto raw = context_.session->takeRawInput();
    if (!raw) return false;
    context_.session->setPrecedingContext(std::nullopt);
    if (confirmingEnglish) context_.session->confirmEnglish(*raw);
    // On this platform a not-found replacement range means the marked text or, without one, the
    // caret position. The raw keys therefore replace the composition instead of being added after
    // it.
    client.insertText(unicode::toUtf16(*raw), Range::notFound());
    context_.lastInsertedText = *raw;
    const CandidateBarSnapshot& empty = CandidateBarSnapshot::empty();
    cancelSentenceRanking();
    if (!empty.choiceListTitle()) context_.wasExpandedBeforeChoiceList = false;
    // The composition is over, so its selection, candidates and start position go before the empty
    // marked text and the collapsed list are shown.
    context_.preeditSelection.reset();
    context_.candidates = context_.candidates->makeEmpty();
    setCompositionStart(std::nullopt);
    renderMarkedText("", client);
    syncCandidateList(empty, client, false);
    voiceEditTyped(*raw);
    return true;
}

// Accepts an item only if it is still on offer, so a choice from an outdated panel is turned down
// with false and commits nothing.
bool PinloomInputController::selectCandidate(const std::optional<CandidateItem>& item, imk::TextClient& client) {
    if (!ensureSession() || !item) return false;
    const CandidateBarSnapshot snapshot = context_.session->currentSnapshot();
    auto contains = [&](const std::vector<CandidateItem>& items) {
        return std::find(items.begin(), items.end(), *item) != items.end();
    };
    // Items of a loaded length page count as well, since they need not appear in the lists of the
    // snapshot.
    const auto& page = context_.candidates->lengthPage();
    const bool known = contains(snapshot.firstScreenSlots) || contains(snapshot.allCandidates) ||
                       contains(snapshot.aTrackCandidates) || contains(snapshot.bTrackCandidates) ||
                       (page && contains(page->items));
    if (!known) return false;
    applyCommitResult(context_.session->selectCandidate(*item), client);
    return true;
}

// Brings field, panel and context in line with an engine result, which may commit everything,
// commit a part and go on composing, or commit nothing. The order matters: values read from the
// old context are taken before that context is reset.
void PinloomInputController::applyCommitResult(const CommitResult& result, imk::TextClient& client) {
    if (result.committedText) {
        // Copied before the insertion, so that the learning record gets the position where this
        // composition began.
        const std::optional<int64_t> at = context_.compositionStart;
        client.insertText(unicode::toUtf16(*result.committedText), Range::notFound());
        context_.lastInsertedText = *result.committedText;
        recordParagraphLearning(result, at);
    }
    // Has to be read before the candidates may be replaced by an empty set below. A grid that was
    // opened for a group does not stay expanded.
    const bool keepExpanded = context_.candidates->expanded() && !context_.candidates->openedForGroup();
    cancelSentenceRanking();
    if (!result.snapshot.choiceListTitle()) context_.wasExpandedBeforeChoiceList = false;
    context_.preeditSelection.reset();
    // After a partial commit composing text remains, and the candidates and the start position are
    // kept.
    if (result.snapshot.composingText.empty()) {
        context_.candidates = context_.candidates->makeEmpty();
        setCompositionStart(std::nullopt);
    }
    renderMarkedText(result.snapshot.composingText, client);
    syncCandidateList(result.snapshot, client, keepExpanded);
    // What is still being composed is ranked anew. Dictation's edit watch hears of typed text only
    // once the composition is finished and something was committed.
    if (!result.snapshot.composingText.empty()) updateSentenceRanking(result.snapshot, client, true);
    else if (result.committedText) voiceEditTyped(*result.committedText);
}

// Reads nothing under secure input. Without a known selection, at the start of the field, or when
// the client returns no text, the answer is nullopt, not an empty string.
std::optional<std::string> PinloomInputController::precedingContext(imk::TextClient& client) const {
    if (services_->desktopInput().secureInputEnabled()) return std::nullopt;
    const Range selection = client.selectedRange();
    if (!selection.found() || selection.location <= 0) return std::nullopt;
    // At most 8 UTF-16 units before the selection: a caret at 20 reads {12, 8}, a caret at 3 reads
    // {0, 3}, so the range does not start below zero.
    const int64_t count = std::min<int64_t>(selection.location, 8);
    const auto before = client.stringFromRange({selection.location - count, count}, nullptr);
    if (!before || before->empty()) return std::nullopt;
    return unicode::fromUtf16(*before);
}

// What the field reports comes first; the last inserted text stands in when precedingContext has
// nothing, for instance in a field that does not report its text.
std::optional<std::string> PinloomInputController::textBeforeCaret(imk::TextClient& client) const {
    auto context = precedingContext(client);
    if (context && !context->empty()) return context;
    return context_.lastInsertedText;
}

bool PinloomInputController::closeChoiceList(imk::TextClient& client) {
    if (!context_.session) return false;
    const CandidateBarSnapshot current = context_.session->currentSnapshot();
    CandidateBarSnapshot snapshot;
    // An open choice group takes precedence over an auxiliary lock. With neither, false is
    // returned before any state has changed.
    if (current.choiceGroup) snapshot = context_.session->closeChoices();
    else if (std::holds_alternative<EngineState::LockedAux>(current.state.value))
        snapshot = context_.session->cancelAuxiliaryLock();
    else return false;
    // Taken and cleared in one go: the list returns to the expanded state it had before the
    // choices opened, and the note cannot be applied a second time.
    const bool wasExpanded = context_.wasExpandedBeforeChoiceList;
    context_.wasExpandedBeforeChoiceList = false;
    cancelSentenceRanking();
    context_.preeditSelection.reset();
    context_.candidates = context_.candidates->makeEmpty();
    setCompositionStart(std::nullopt);
    renderMarkedText(snapshot.composingText, client);
    syncCandidateList(snapshot, client, wasExpanded);
    return true;
}

}  // namespace pinloom
