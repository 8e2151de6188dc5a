// Key routing of the input controller: the order of checks for every key event, the composition keys,
// punctuation, English mode with the Shift toggle, and the preedit selection.
#include "PinloomIME/controller/PinloomInputController.h"

#include "PinloomCore/scheme/BracketPair.h"
#include "PinloomCore/storage/InputPreferences.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>

namespace pinloom {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;
using imk::Range;

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-controller");
    return log;
}

constexpr uint64_t kCommandControlOption = ModifierFlags::command | ModifierFlags::control | ModifierFlags::option;
// How long a digit is held on a folded candidate before it expands instead of selecting.
constexpr double kFoldedNumberHold = 0.5;
constexpr double kFoldedNumberPollInterval = 0.02;
// The longest English word that is followed letter by letter.
constexpr size_t kEnglishWordLimit = 128;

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

bool isAsciiAlphanumeric(const std::string& text) {
    if (text.size() != 1) return false;
    const char c = text.front();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<int> parsedInteger(const std::string& text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

bool isDeleteKey(uint16_t code) { return code == KeyCode::deleteKey || code == KeyCode::forwardDelete; }
bool isReturnKey(uint16_t code) { return code == KeyCode::returnKey || code == KeyCode::keypadEnter; }
bool isArrowKey(uint16_t code) { return code >= KeyCode::leftArrow && code <= KeyCode::upArrow; }

const std::map<std::string, std::string>& punctuationMap() {
    static const std::map<std::string, std::string> map{
        {",", "，"}, {".", "。"}, {"?", "？"}, {"!", "！"}, {":", "："}, {";", "；"}, {"(", "（"},  {")", "）"},
        {"<", "《"}, {">", "》"}, {"[", "【"}, {"]", "】"}, {"\\", "、"}, {"_", "——"}, {"^", "……"}, {"$", "¥"},
    };
    return map;
}

}  // namespace

struct PinloomInputController::BracketMove {
    std::weak_ptr<imk::TextClient> client;
    Range selection;
    Range inserted;
    std::u16string text;
};

bool PinloomInputController::isOwnDictationActive() const { return ownsActiveDictation(); }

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
    if (event.type == imk::EventType::keyUp) return handleKeyUp(event, client);
    cancelSentenceRanking();
    const bool keyDown = event.type == imk::EventType::keyDown;
    const uint16_t code = event.keyCode;
    const bool command = event.has(ModifierFlags::command);

    // A newly focused field: nothing of the previous one's state applies to it.
    if (client && client != activeClient_.lock()) {
        if (activeClient_.lock()) {
            endVoiceEdit();
            pendingVoiceReceipt_.cancel();
            leaveVoiceSession(services_->desktopInput().secureInputEnabled());
        }
        if (voice_.reviewShown || voice_.hasLastVoice) closeVoiceReview(true);
        cancelParagraphEdit(true);
        cancelFoldedNumberPress();
        consumedFoldedKeys_.clear();
        setCompositionStart(std::nullopt);
        preeditSelection_.reset();
        lastInsertedText_.reset();
    }
    if (client) activeClient_ = client;

    if (services_->desktopInput().secureInputEnabled()) {
        services_->setDictationStandbyOwner(candidateSessionID_);
        if (voice_.editWatched || voice_.reviewShown || voice_.hasLastVoice || isOwnDictationActive()) {
            endVoiceEdit();
            closeVoiceReview(true);
            return false;
        }
    }

    if (voice_.reviewShown) {
        if (!keyDown) return false;
        if (command || event.has(ModifierFlags::control)) {
            closeVoiceReview(true);
            return false;
        }
        std::string name;
        if (isReturnKey(code)) name = "return";
        else if (code == KeyCode::leftArrow) name = "left";
        else if (code == KeyCode::rightArrow) name = "right";
        else if (code == KeyCode::deleteKey) name = "⌫";
        else if (code == KeyCode::escape) name = "esc";
        else name = event.characters;
        consumedFoldedKeys_.insert(code);
        pressVoiceReviewKey(name);
        return true;
    }
    if (!keyDown) {
        cancelFoldedNumberPress();
        if (handleVoiceTrigger(event, client)) return true;
        return handleFlagsChanged(event, client);
    }
    if (voice_.hasLastVoice) closeVoiceReview(true);
    if (isReturnKey(code) || command) {
        voice_.editWatched = false;
        voiceEdit_.reset();
    }

    if (pendingFoldedNumber_ && pendingFoldedNumber_->keyCode == code) return true;
    if (event.isARepeat && consumedFoldedKeys_.contains(code)) return true;

    if (voice_.paragraphEditRunning && isReturnKey(code)) {
        consumedFoldedKeys_.insert(code);
        return true;
    }
    const bool caretKey = isReturnKey(code) || isDeleteKey(code) || isArrowKey(code);
    if (!command && !caretKey) {
        const bool wasRunning = voice_.paragraphEditRunning;
        if (wasRunning) cancelParagraphEdit(false);
        if (wasRunning && code == KeyCode::escape) return true;
    } else {
        const bool wasRunning = voice_.paragraphEditRunning;
        cancelParagraphEdit(session_ && session_->currentSnapshot().composingText.empty());
        if (wasRunning && code == KeyCode::escape) return true;
    }

    if (!event.isARepeat) consumedFoldedKeys_.erase(code);
    cancelBracketCaretMove();
    pendingShiftKey_.reset();
    if (noteKeyDownDuringTrigger(voice_.trigger)) cancelPendingVoiceStart();

    // While this field's dictation runs (or finalizes) the keyboard belongs to it.
    if (ownsActiveDictation()) {
        if (code == KeyCode::tab) dictationLink().finish(true);
        else if (code == KeyCode::escape) dictationLink().end(true);
        else if (isReturnKey(code)) dictationLink().finish(false);
        return true;
    }

    if (pendingFoldedNumber_) {
        if (client && !event.has(kCommandControlOption) && code != KeyCode::deleteKey && code != KeyCode::escape &&
            code != KeyCode::forwardDelete) {
            finishFoldedNumberPress(false, *client);
        } else {
            cancelFoldedNumberPress();
        }
    }

    const uint64_t flags = event.deviceIndependentFlags();
    if (flags == (ModifierFlags::control | ModifierFlags::option) &&
        (unicode::lowercased(event.charactersIgnoringModifiers) == "v" || code == KeyCode::v)) {
        services_->personalDictionary().quickAddFromClipboard(caretRect(client.get()));
        return true;
    }

    if (!isEnglishMode_ && (flags & ~ModifierFlags::numericPad) == ModifierFlags::option &&
        candidates_->hasFilterOptions()) {
        const auto digit = parsedInteger(event.charactersIgnoringModifiers);
        if (digit && client && *digit >= 0 && *digit <= 9) {
            const CandidateFilter wanted = *digit == 0 ? CandidateFilter::all() : CandidateFilter::length(*digit);
            const auto& options = candidates_->options();
            if (std::find(options.begin(), options.end(), wanted) == options.end()) return false;
            candidates_->selectFilter(wanted);
            loadLengthPage(*client);
            showCandidatePanel(*client);
            return true;
        }
    }

    if (!isEnglishMode_ && client) {
        if (const auto handled = handlePreeditSelectionKeys(event, *client)) return *handled;
    }

    if (!isEnglishMode_ && isDeleteKey(code)) {
        const bool plain = !event.has(kCommandControlOption);
        const bool commandAlone = (flags & kCommandControlOption) == ModifierFlags::command &&
                                  !event.has(ModifierFlags::shift);
        if (!plain && !commandAlone) return false;
        if (client && isComposing()) {
            if (const auto handled = handleWholeCompositionDeletion(*client)) return *handled;
        }
    }

    if (event.has(kCommandControlOption)) {
        if (isEnglishMode_ && client) {
            finishEnglishWord(client.get());
            if (session_) session_->endEnglishSentence(false);
        }
        return false;
    }
    if (!client) return false;
    if (isEnglishMode_) {
        handleEnglishModeKey(event, *client);
        return false;
    }
    if (!ensureSession()) return false;
    return handleCompositionKey(event, *client);
}

bool PinloomInputController::handleKeyUp(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) {
    if (!client || client != activeClient_.lock()) return false;
    if (consumedFoldedKeys_.erase(event.keyCode) == 0) return false;
    if (!pendingFoldedNumber_ || pendingFoldedNumber_->keyCode != event.keyCode) return true;
    finishFoldedNumberPress(event.timestamp - pendingFoldedNumber_->timestamp >= kFoldedNumberHold, *client);
    return true;
}

// --- Shift toggle

void PinloomInputController::noteUnroutedKeyDown() {
    pendingShiftKey_.reset();
    if (noteKeyDownDuringTrigger(voice_.trigger)) cancelPendingVoiceStart();
}

bool PinloomInputController::handleFlagsChanged(const imk::KeyEvent& event,
                                                const std::shared_ptr<imk::TextClient>& client) {
    const uint64_t flags = event.modifierFlags;
    const uint16_t code = event.keyCode;
    constexpr uint64_t kBlocking = ModifierFlags::function | ModifierFlags::command | ModifierFlags::option |
                                   ModifierFlags::control | ModifierFlags::capsLock;
    const bool shiftHeld = (flags & ModifierFlags::shift) != 0;
    if ((code != KeyCode::leftShift && code != KeyCode::rightShift) || (flags & kBlocking) != 0) {
        pendingShiftKey_.reset();
        shiftIsDown_ = shiftHeld;
        return false;
    }
    if (shiftHeld) {
        if (shiftIsDown_) {
            // The other Shift is held too: neither press is a lone tap.
            if (pendingShiftKey_ && *pendingShiftKey_ != code) pendingShiftKey_.reset();
        } else {
            pendingShiftKey_ = code;
        }
        shiftIsDown_ = true;
        return false;
    }
    const auto taken = pendingShiftKey_;
    pendingShiftKey_.reset();
    shiftIsDown_ = false;
    if (taken && *taken == code) {
        toggleChineseEnglish(client);
        return true;
    }
    return false;
}

// --- English mode

Range PinloomInputController::validatedEnglishWordRange(imk::TextClient& client) {
    const Range selection = client.selectedRange();
    if (!englishWordRange_) return {selection.location, 0};
    const Range tracked = *englishWordRange_;
    if (!selection.found() || !tracked.found()) return tracked;
    if (selection.length == 0 && selection.location - tracked.location == tracked.length) return tracked;
    // The caret left the word.
    englishWord_.clear();
    englishWordRange_.reset();
    if (session_) session_->endEnglishSentence(false);
    return {selection.location, 0};
}

void PinloomInputController::handleEnglishModeKey(const imk::KeyEvent& event, imk::TextClient& client) {
    if (!ensureSession()) return;
    const std::string text = event.characters;
    if (isAsciiAlphanumeric(text)) lastInsertedText_ = text;
    else lastInsertedText_.reset();
    const Range range = validatedEnglishWordRange(client);
    const int64_t start = range.location;
    const int64_t length = range.length;
    if (typedLetter(text)) {
        voiceEditTyped(text);
        if (length <= int64_t(kEnglishWordLimit) - 1) englishWord_ += text;
        englishWordRange_ = Range{start, length + 1};
        return;
    }
    if (event.keyCode == KeyCode::deleteKey && length >= 1) {
        if (int64_t(englishWord_.size()) == length) englishWord_.pop_back();
        englishWordRange_ = Range{start, length - 1};
        return;
    }
    finishEnglishWord(nullptr);
    if (event.keyCode == KeyCode::space) {
        session_->noteEnglishSpace();
        if (start != imk::kNotFound) englishWordRange_ = Range{start + length + 1, 0};
    } else if (event.keyCode == KeyCode::escape || event.keyCode == KeyCode::deleteKey || isArrowKey(event.keyCode)) {
        session_->endEnglishSentence(false);
    } else {
        session_->endEnglishSentence(true);
    }
}

// --- preedit selection

std::optional<bool> PinloomInputController::handlePreeditSelectionKeys(const imk::KeyEvent& event,
                                                                      imk::TextClient& client) {
    const uint64_t flags = event.modifierFlags;
    const bool composing = isComposing();
    const CandidateBarSnapshot snapshot = composing ? session_->currentSnapshot() : CandidateBarSnapshot::empty();
    const int units = compositionUnits(snapshot);
    if (((flags >> 17) & 0x7FFF) == 8 && unicode::lowercased(event.charactersIgnoringModifiers) == "a") {
        if (!composing || units < 1) return std::nullopt;
        preeditSelection_ = PreeditSelection{0, units};
        renderMarkedText(snapshot.composingText, client);
        showCandidatePanel(client);
        return true;
    }
    const bool arrow = event.keyCode == KeyCode::leftArrow || event.keyCode == KeyCode::rightArrow;
    if (event.has(ModifierFlags::shift) && (flags & 0x140000) == 0 && arrow && composing && units >= 1) {
        const bool bySyllable = event.has(ModifierFlags::option);
        const int delta = event.keyCode == KeyCode::rightArrow ? 1 : -1;
        const auto current = preeditSelection_ && preeditSelection_->anchor != preeditSelection_->head
                                 ? preeditSelection_
                                 : std::nullopt;
        if (current) {
            const int head = movedPreeditHead(current->head, delta, bySyllable, snapshot);
            if (head == current->anchor) preeditSelection_.reset();
            else preeditSelection_ = PreeditSelection{current->anchor, head};
        } else if (delta < 0) {
            const int head = movedPreeditHead(units, -1, bySyllable, snapshot);
            if (head < units) preeditSelection_ = PreeditSelection{units, head};
        }
        renderMarkedText(snapshot.composingText, client);
        showCandidatePanel(client);
        return true;
    }
    return std::nullopt;
}

std::optional<Range> PinloomInputController::compositionRangeInClient(const std::string& composing, Range selection,
                                                                      imk::TextClient& client) {
    const auto n = static_cast<int64_t>(unicode::utf16Length(composing));
    if (!selection.found() || selection.length < n) return std::nullopt;
    const int64_t start = compositionStart_.value_or(selection.location);
    if (start < selection.location || start + n > selection.end()) return std::nullopt;
    const bool placed = (compositionStart_ && selection.location == 0) || selection == Range{start, n};
    if (!placed) return std::nullopt;
    const Range marked = client.markedRange();
    if (!(marked.length == 0 || !marked.found() || marked == Range{start, n})) return std::nullopt;
    const auto text = clientText({start, n}, client);
    if (!text || *text != unicode::toUtf16(composing)) return std::nullopt;
    return Range{start, n};
}

std::optional<bool> PinloomInputController::handleWholeCompositionDeletion(imk::TextClient& client) {
    const CandidateBarSnapshot snapshot = session_->currentSnapshot();
    const Range selection = client.selectedRange();
    const auto range = compositionRangeInClient(snapshot.composingText, selection, client);
    const int units = compositionUnits(snapshot);
    const bool coversAll = preeditSelection_ && std::min(preeditSelection_->anchor, preeditSelection_->head) == 0 &&
                           std::max(preeditSelection_->anchor, preeditSelection_->head) == units;
    if (coversAll || (!preeditSelection_ && range)) {
        resetComposition();
        renderMarkedText("", client, range.value_or(Range::notFound()));
        showCandidatePanel(client);
        return true;
    }
    const Range marked = client.markedRange();
    if (!preeditSelection_ && selection.found() && selection.length > 0 && (!marked.found() || marked.length == 0)) {
        resetComposition();
        showCandidatePanel(client);
        return false;  // the client deletes its own selection
    }
    return std::nullopt;
}

// --- composition keys

bool PinloomInputController::handleCompositionKey(const imk::KeyEvent& event, imk::TextClient& client) {
    const std::string text = eventText(event);
    const auto letter = typedLetter(text);
    const bool composing = isComposing();

    // Keys while part of the composition is selected.
    if (preeditSelection_ && preeditSelection_->anchor != preeditSelection_->head) {
        const int lower = std::min(preeditSelection_->anchor, preeditSelection_->head);
        const int upper = std::max(preeditSelection_->anchor, preeditSelection_->head);
        if (isDeleteKey(event.keyCode) && composing) {
            // What was ranked for the keys that remain is still good: the history survives the edit.
            const SentenceHistory kept = sentenceHistory_;
            const auto snapshot = session_->editComposingUnits(lower, upper, "");
            applySnapshot(snapshot, client, true, false, false);
            if (kept.hasFinal(snapshot.rawInputText)) {
                sentenceHistory_ = kept;
                updateSentenceRanking(snapshot, client);
            }
            return true;
        }
        if (event.keyCode == KeyCode::leftArrow || event.keyCode == KeyCode::rightArrow ||
            event.keyCode == KeyCode::escape) {
            preeditSelection_.reset();
            renderMarkedText(session_->currentSnapshot().composingText, client);
            showCandidatePanel(client);
            return true;
        }
        preeditSelection_.reset();
        if (letter) {
            const auto snapshot = session_->editComposingUnits(lower, upper, std::string(1, *letter));
            applySnapshot(snapshot, client, true, false, false);
            return true;
        }
        renderMarkedText(session_->currentSnapshot().composingText, client);
        showCandidatePanel(client);
    }

    if (!composing) {
        if (learningCaret_ && (client.selectedRange() != Range{*learningCaret_, 0} ||
                               services_->desktopInput().leftMouseClickCount() != learningClickCount_))
            resetParagraphLearning();
        if (!letter && event.has(ModifierFlags::capsLock)) return false;
    }

    const CandidateBarSnapshot snapshot = session_->currentSnapshot();
    switch (event.keyCode) {
        case KeyCode::returnKey:
        case KeyCode::keypadEnter:
            if (snapshot.choiceGroup && !snapshot.isAutomaticallyExpandedChoiceList())
                return selectCandidate(candidates_->selectedItem(), client);
            if (commitRawInput(client, true)) return true;
            lastInsertedText_.reset();
            return false;
        case KeyCode::tab: {
            if (!composing) return false;
            for (const auto& item : snapshot.firstScreenSlots) {
                if (item.track.is<CandidateTrack::AuxCapsule>()) {
                    consumedFoldedKeys_.insert(KeyCode::tab);
                    return selectCandidate(item, client);
                }
            }
            return false;
        }
        case KeyCode::space: {
            if (!composing) {
                if (learningCaret_) *learningCaret_ += 1;
                lastInsertedText_.reset();
                return false;  // the client types the space
            }
            const auto& filter = candidates_->filter().value;
            const bool narrowed = !std::holds_alternative<CandidateFilter::All>(filter);
            const auto selected = candidates_->selectedItem();
            if (narrowed && !selected) return true;
            if (selected) {
                const bool top = !snapshot.firstScreenSlots.empty() && *selected == snapshot.firstScreenSlots.front() &&
                                 selected->track.is<CandidateTrack::ATrack>() && candidates_->selectedIndex() == 0 &&
                                 !narrowed;
                if (!top && selectCandidate(selected, client)) return true;
            }
            const auto result = session_->commitTopCandidate();
            if (!result) return false;
            applyCommitResult(*result, client);
            return true;
        }
        case KeyCode::deleteKey: {
            if (!composing) {
                lastInsertedText_.reset();
                return false;
            }
            if (snapshot.choiceGroup && !snapshot.isAutomaticallyExpandedChoiceList()) return closeChoiceList(client);
            const BackspaceAction action = session_->handleBackspace();
            if (const auto* updated = action.as<BackspaceAction::UpdatedComposing>()) {
                applySnapshot(updated->snapshot, client, false, false, false);
                updateSentenceRanking(updated->snapshot, client);
                return true;
            }
            if (const auto* undo = action.as<BackspaceAction::UndoSpatialCorrection>()) {
                removeCommittedWordBeforeCaret(undo->deleteCharCount, client);
                applySnapshot(undo->snapshot, client, false, false, false);
                updateSentenceRanking(undo->snapshot, client);
                return true;
            }
            return false;
        }
        case KeyCode::escape:
            if (!composing) return false;
            if (closeChoiceList(client)) return true;
            if (candidates_->expanded()) {
                candidates_->setExpanded(false);
                showCandidatePanel(client);
                return true;
            }
            session_->reset();
            applySnapshot(CandidateBarSnapshot::empty(), client, false, false, false);
            return true;
        default: return handleOtherKey(event, text, client);
    }
}

void PinloomInputController::removeCommittedWordBeforeCaret(int characterCount, imk::TextClient& client) {
    const Range selection = client.selectedRange();
    if (!selection.found() || characterCount <= 0 || selection.location < characterCount) return;
    // The count is in characters as the user sees them; the client counts UTF-16 units, and a word
    // outside the Basic Multilingual Plane takes two units a character. Remove exactly the characters
    // before the caret, never half of one.
    int64_t units = -1;
    if (lastInsertedText_ && unicode::graphemeCount(*lastInsertedText_) == size_t(characterCount)) {
        const auto n = static_cast<int64_t>(unicode::utf16Length(*lastInsertedText_));
        if (n <= selection.location) {
            const auto before = clientText({selection.location - n, n}, client);
            if (before && *before == unicode::toUtf16(*lastInsertedText_)) units = n;
        }
    }
    if (units < 0) {
        // Up to eight units a character (long emoji sequences included) are read back.
        const int64_t window = std::min<int64_t>(selection.location, int64_t(characterCount) * 8);
        if (const auto before = clientText({selection.location - window, window}, client)) {
            const auto characters = unicode::graphemes(unicode::fromUtf16(*before));
            const bool whole = window == selection.location || characters.size() > size_t(characterCount);
            if (characters.size() >= size_t(characterCount) && whole) {
                units = 0;
                for (size_t i = characters.size() - size_t(characterCount); i < characters.size(); ++i)
                    units += int64_t(unicode::utf16Length(characters[i]));
            }
        }
    }
    if (units < 0) units = characterCount;  // the client's text cannot be read: trust the count
    client.insertText(u"", {selection.location - units, units});
}

bool PinloomInputController::handleOtherKey(const imk::KeyEvent& event, const std::string& text,
                                            imk::TextClient& client) {
    const bool composing = isComposing();
    std::optional<CandidateItem> numbered;
    if (composing && !event.has(ModifierFlags::shift)) {
        const auto n = parsedInteger(text);
        if (n && *n >= 1 && *n <= 5) numbered = candidates_->visibleItem(*n - 1);
    }
    bool toGrid = false;
    bool toNumbered = false;
    if (text == "-" && candidates_->options().size() > 1) {
        if (composing) toGrid = true;
        else toNumbered = true;
    } else if (text == "-" && candidates_->page() > 0 && composing) {
        toGrid = true;
    }
    if (!toGrid && !toNumbered && composing) {
        if (const auto snapshot = session_->appendLiteral(text, numbered.has_value())) {
            applySnapshot(*snapshot, client, false, false, false);
            return true;
        }
    }
    // The grid moves only while something is composed: otherwise arrows, page keys and brackets
    // belong to the application and the punctuation rules.
    if (!toNumbered && composing && moveInCandidateGrid(event, text, client)) return true;
    if (numbered) {
        if (numbered->holdTitle()) {
            if (!event.isARepeat) startFoldedNumberPress(event, *numbered, activeClient_.lock());
            return true;
        }
        return selectCandidate(numbered, client);
    }
    if (const auto letter = typedLetter(text)) {
        if (!composing) session_->setPrecedingContext(textBeforeCaret(client));
        const auto tap = KeyTapEvent::exact(std::string(1, *letter), session_->layout(), event.timestamp, true);
        const CandidateBarSnapshot snapshot = session_->handleTap(tap);
        // A session that took nothing (it has no dictionaries to compose with) leaves the letter to
        // the application, so typing still reaches the field as plain keys.
        if (!composing && snapshot.rawInputText.empty() && snapshot.composingText.empty()) return false;
        applySnapshot(snapshot, client, false, false, false);
        updateSentenceRanking(snapshot, client);
        return true;
    }
    return handlePunctuation(text, client);
}

bool PinloomInputController::moveInCandidateGrid(const imk::KeyEvent& event, const std::string& text,
                                                 imk::TextClient& client) {
    if (event.has(ModifierFlags::shift)) return false;
    // Whether these keys cycle the filters; the setting is read only for a grid key that could.
    auto cyclesWith = [&](CandidateFilterKeys keys) {
        return candidates_->expanded() && candidates_->options().size() >= 2 &&
               services_->candidateFilterKeys() == keys;
    };
    switch (event.keyCode) {
        case KeyCode::pageUp: candidates_->movePage(-1); break;
        case KeyCode::pageDown: candidates_->movePage(1); break;
        case KeyCode::leftArrow: candidates_->moveColumn(-1); break;
        case KeyCode::rightArrow: candidates_->moveColumn(1); break;
        case KeyCode::downArrow:
        case KeyCode::upArrow: {
            const int by = event.keyCode == KeyCode::downArrow ? 1 : -1;
            if (cyclesWith(CandidateFilterKeys::arrows)) {
                candidates_->cycleFilter(by);
                loadLengthPage(client);
            } else {
                candidates_->moveRow(by);
            }
            break;
        }
        default:
            if (text == "[" || text == "]") {
                candidates_->moveRow(text == "[" ? -1 : 1);
            } else if (text == "-" || text == "=") {
                const int by = text == "-" ? -1 : 1;
                if (cyclesWith(CandidateFilterKeys::minusEquals)) {
                    candidates_->cycleFilter(by);
                    loadLengthPage(client);
                } else {
                    candidates_->movePage(by);
                }
            } else {
                return false;
            }
    }
    showCandidatePanel(client);
    return true;
}

bool PinloomInputController::commitRawInput(imk::TextClient& client, bool confirmingEnglish) {
    if (!session_) return false;
    const auto raw = session_->takeRawInput();
    if (!raw) return false;
    session_->setPrecedingContext(std::nullopt);
    if (confirmingEnglish) session_->confirmEnglish(*raw);
    client.insertText(unicode::toUtf16(*raw), Range::notFound());
    lastInsertedText_ = *raw;
    const CandidateBarSnapshot& empty = CandidateBarSnapshot::empty();
    cancelSentenceRanking();
    if (!empty.choiceListTitle()) wasExpandedBeforeChoiceList_ = false;
    preeditSelection_.reset();
    candidates_ = candidates_->makeEmpty();
    setCompositionStart(std::nullopt);
    renderMarkedText("", client);
    syncCandidateList(empty, client, false);
    voiceEditTyped(*raw);
    return true;
}

bool PinloomInputController::selectCandidate(const std::optional<CandidateItem>& item, imk::TextClient& client) {
    if (!ensureSession() || !item) return false;
    const CandidateBarSnapshot snapshot = session_->currentSnapshot();
    auto contains = [&](const std::vector<CandidateItem>& items) {
        return std::find(items.begin(), items.end(), *item) != items.end();
    };
    const auto& page = candidates_->lengthPage();
    const bool known = contains(snapshot.firstScreenSlots) || contains(snapshot.allCandidates) ||
                       contains(snapshot.aTrackCandidates) || contains(snapshot.bTrackCandidates) ||
                       (page && contains(page->items));
    if (!known) return false;
    applyCommitResult(session_->selectCandidate(*item), client);
    return true;
}

bool PinloomInputController::closeChoiceList(imk::TextClient& client) {
    if (!session_) return false;
    const CandidateBarSnapshot current = session_->currentSnapshot();
    CandidateBarSnapshot snapshot;
    if (current.choiceGroup) snapshot = session_->closeChoices();
    else if (std::holds_alternative<EngineState::LockedAux>(current.state.value)) snapshot = session_->cancelAuxiliaryLock();
    else return false;
    const bool wasExpanded = wasExpandedBeforeChoiceList_;
    wasExpandedBeforeChoiceList_ = false;
    cancelSentenceRanking();
    preeditSelection_.reset();
    candidates_ = candidates_->makeEmpty();
    setCompositionStart(std::nullopt);
    renderMarkedText(snapshot.composingText, client);
    syncCandidateList(snapshot, client, wasExpanded);
    return true;
}

void PinloomInputController::applyCommitResult(const CommitResult& result, imk::TextClient& client) {
    if (result.committedText) {
        const std::optional<int64_t> at = compositionStart_;
        client.insertText(unicode::toUtf16(*result.committedText), Range::notFound());
        lastInsertedText_ = *result.committedText;
        recordParagraphLearning(result, at);
    }
    const bool keepExpanded = candidates_->expanded() && !candidates_->openedForGroup();
    cancelSentenceRanking();
    if (!result.snapshot.choiceListTitle()) wasExpandedBeforeChoiceList_ = false;
    preeditSelection_.reset();
    if (result.snapshot.composingText.empty()) {
        candidates_ = candidates_->makeEmpty();
        setCompositionStart(std::nullopt);
    }
    renderMarkedText(result.snapshot.composingText, client);
    syncCandidateList(result.snapshot, client, keepExpanded);
    if (!result.snapshot.composingText.empty()) updateSentenceRanking(result.snapshot, client, true);
    else if (result.committedText) voiceEditTyped(*result.committedText);
}

// --- folded-number press

void PinloomInputController::startFoldedNumberPress(const imk::KeyEvent& event, const CandidateItem& candidate,
                                                    const std::shared_ptr<imk::TextClient>& client) {
    if (!client) return;
    pendingFoldedNumber_ = FoldedNumberPress{event.keyCode,        candidate, event.timestamp,
                                             services_->mainLoop().now() + kFoldedNumberHold,
                                             client->markedRange(), client->selectedRange()};
    consumedFoldedKeys_.insert(event.keyCode);
    scheduleFoldedNumberPoll(client);
}

void PinloomInputController::scheduleFoldedNumberPoll(const std::weak_ptr<imk::TextClient>& client) {
    if (!pendingFoldedNumber_) return;
    const double delay =
        std::max(0.0, std::min(pendingFoldedNumber_->deadline - services_->mainLoop().now(), kFoldedNumberPollInterval));
    foldedNumberPoll_ = services_->mainLoop().postAfter(delay, [self = std::weak_ptr<PinloomInputController*>(self_), client] {
        const auto owner = self.lock();
        if (owner && *owner) (*owner)->pollFoldedNumberPress(client);
    });
}

void PinloomInputController::pollFoldedNumberPress(const std::weak_ptr<imk::TextClient>& weakClient) {
    const auto client = weakClient.lock();
    if (!client || client != activeClient_.lock() || !pendingFoldedNumber_) return;
    if (services_->desktopInput().isKeyDown(pendingFoldedNumber_->keyCode)) {
        if (services_->mainLoop().now() >= pendingFoldedNumber_->deadline) finishFoldedNumberPress(true, *client);
        else scheduleFoldedNumberPoll(weakClient);
        return;
    }
    finishFoldedNumberPress(false, *client);
}

void PinloomInputController::finishFoldedNumberPress(bool expand, imk::TextClient& client) {
    if (!pendingFoldedNumber_) return;
    const FoldedNumberPress press = *pendingFoldedNumber_;
    cancelFoldedNumberPress();
    if (&client != activeClient_.lock().get() || client.markedRange() != press.markedRange ||
        client.selectedRange() != press.selectedRange)
        return;
    if (!expand) {
        selectCandidate(press.candidate, client);
        return;
    }
    if (press.candidate.aiAction) {
        startParagraphAction(*press.candidate.aiAction, press.candidate, client);
        return;
    }
    if (!session_) return;
    if (const auto result = session_->expandFoldedCandidate(press.candidate)) applyCommitResult(*result, client);
}

// --- punctuation

std::optional<std::string> PinloomInputController::precedingContext(imk::TextClient& client) const {
    if (services_->desktopInput().secureInputEnabled()) return std::nullopt;
    const Range selection = client.selectedRange();
    if (!selection.found() || selection.location <= 0) return std::nullopt;
    const int64_t count = std::min<int64_t>(selection.location, 8);
    const auto before = client.stringFromRange({selection.location - count, count}, nullptr);
    if (!before || before->empty()) return std::nullopt;
    return unicode::fromUtf16(*before);
}

std::optional<std::string> PinloomInputController::textBeforeCaret(imk::TextClient& client) const {
    auto context = precedingContext(client);
    if (context && !context->empty()) return context;
    return lastInsertedText_;
}

bool PinloomInputController::handlePunctuation(const std::string& text, imk::TextClient& client) {
    const auto& map = punctuationMap();
    const bool isQuote = text == "\"" || text == "'";
    const bool punctuation = map.contains(text) || isQuote;
    const bool bracket = BracketPair::closing(text).has_value();
    if (!punctuation && !bracket) {
        if (isAsciiAlphanumeric(text)) lastInsertedText_ = text;
        else lastInsertedText_.reset();
        return false;
    }
    if (session_->isComposingLiteral()) {
        commitRawInput(client, true);
    } else if (isComposing()) {
        if (const auto result = session_->commitTopCandidate()) applyCommitResult(*result, client);
    }
    session_->setPrecedingContext(std::nullopt);
    std::string out = text;
    const bool halfWidth = services_->halfWidthPunctuationAfterAlnum() &&
                           HalfWidthPunctuationResolver::precedesWithASCIIAlphanumeric(textBeforeCaret(client));
    if (!halfWidth) {
        if (text == "\"") {
            out = openDoubleQuote_ ? "“" : "”";
            openDoubleQuote_ = !openDoubleQuote_;
        } else if (text == "'") {
            out = openSingleQuote_ ? "‘" : "’";
            openSingleQuote_ = !openSingleQuote_;
        } else if (const auto mapped = map.find(text); mapped != map.end()) {
            out = mapped->second;
        }
    }
    insertPunctuation(out, activeClient_.lock());
    return true;
}

void PinloomInputController::insertPunctuation(const std::string& text, const std::shared_ptr<imk::TextClient>& client) {
    if (!client) return;
    lastInsertedText_ = text;
    if (learningCaret_) *learningCaret_ += int64_t(unicode::utf16Length(text));
    const auto closing = BracketPair::closing(text);
    if (!closing) {
        client->insertText(unicode::toUtf16(text), Range::notFound());
        return;
    }
    const int64_t location = client->selectedRange().location;
    const std::u16string pair = unicode::toUtf16(text + *closing);
    client->insertText(pair, Range::notFound());
    if (location == imk::kNotFound) return;
    const int64_t between = location + int64_t(unicode::utf16Length(text));
    client->setMarkedText(imk::AttributedString(), {0, 0}, {between, 0});
    if (client->selectedRange() == Range{between, 0}) return;
    // The field kept its caret after the pair: move it back by one key press once this key is done.
    BracketMove move{client, {location + int64_t(pair.size()), 0}, {location, int64_t(pair.size())}, pair};
    pendingBracketCaretMove_ =
        services_->mainLoop().postAfter(0, [self = std::weak_ptr<PinloomInputController*>(self_), move] {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->finishBracketCaretMove(move);
        });
}

void PinloomInputController::finishBracketCaretMove(const BracketMove& move) {
    pendingBracketCaretMove_ = {};
    const auto client = move.client.lock();
    if (!client || client != activeClient_.lock() || !session_ || isComposing()) return;
    if (client->selectedRange() != move.selection) return;
    const std::string bundleID = client->bundleIdentifier();
    if (bundleID.empty()) return;
    Range actual = Range::notFound();
    const auto text = client->stringFromRange(move.inserted, &actual);
    if (text && actual == move.inserted && *text != move.text) return;
    services_->desktopInput().postKey(bundleID, imk::KeyCode::leftArrow);
}

}  // namespace pinloom
