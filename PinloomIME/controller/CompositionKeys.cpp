// The composition keys: letters go to the session, Return commits the typed keys, Space the first
// (or the selected) candidate, Tab the capsule, a digit its candidate (a folded one when held), Delete
// takes back a key, Escape closes, collapses or clears; the candidate grid's keys move in the grid.
#include "PinloomIME/controller/KeyProcessors.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;
using imk::Range;
using namespace keys;

KeyAnswer PinloomInputController::CompositionKeys::process(const KeyPress& key) {
    const imk::KeyEvent& event = key.event;
    imk::TextClient& client = *key.client;
    const std::string text = eventText(event);
    const auto letter = typedLetter(text);
    const bool composing = c_.isComposing();

    if (!composing) {
        if (context_.learningCaret &&
            (client.selectedRange() != Range{*context_.learningCaret, 0} ||
             c_.services_->desktopInput().leftMouseClickCount() != context_.learningClickCount))
            c_.resetParagraphLearning();
        if (!letter && event.has(ModifierFlags::capsLock)) return KeyAnswer::refused;
    }

    const CandidateBarSnapshot snapshot = context_.session->currentSnapshot();
    switch (event.keyCode) {
        case KeyCode::returnKey:
        case KeyCode::keypadEnter:
            if (snapshot.choiceGroup && !snapshot.isAutomaticallyExpandedChoiceList())
                return answerOf(c_.selectCandidate(context_.candidates->selectedItem(), client));
            if (c_.commitRawInput(client, true)) return KeyAnswer::handled;
            context_.lastInsertedText.reset();
            return KeyAnswer::refused;
        case KeyCode::tab: {
            if (!composing) return KeyAnswer::refused;
            for (const auto& item : snapshot.firstScreenSlots) {
                if (item.track.is<CandidateTrack::AuxCapsule>()) {
                    context_.consumedFoldedKeys.insert(KeyCode::tab);
                    return answerOf(c_.selectCandidate(item, client));
                }
            }
            return KeyAnswer::refused;
        }
        case KeyCode::space: return spaceKey(snapshot, composing, client);
        case KeyCode::deleteKey: return deleteKey(snapshot, composing, client);
        case KeyCode::escape:
            if (!composing) return KeyAnswer::refused;
            if (c_.closeChoiceList(client)) return KeyAnswer::handled;
            if (context_.candidates->expanded()) {
                context_.candidates->setExpanded(false);
                c_.showCandidatePanel(client);
                return KeyAnswer::handled;
            }
            context_.session->reset();
            c_.applySnapshot(CandidateBarSnapshot::empty(), client, false, false, false);
            return KeyAnswer::handled;
        default: return otherKey(event, text, client);
    }
}

// Space commits the selected candidate, else the first; with nothing composed the field types it.
KeyAnswer PinloomInputController::CompositionKeys::spaceKey(const CandidateBarSnapshot& snapshot, bool composing,
                                                            imk::TextClient& client) {
    if (!composing) {
        if (context_.learningCaret) *context_.learningCaret += 1;
        context_.lastInsertedText.reset();
        return KeyAnswer::refused;  // the client types the space
    }
    const auto& filter = context_.candidates->filter().value;
    const bool narrowed = !std::holds_alternative<CandidateFilter::All>(filter);
    const auto selected = context_.candidates->selectedItem();
    if (narrowed && !selected) return KeyAnswer::handled;
    if (selected) {
        const bool top = !snapshot.firstScreenSlots.empty() && *selected == snapshot.firstScreenSlots.front() &&
                         selected->track.is<CandidateTrack::ATrack>() && context_.candidates->selectedIndex() == 0 &&
                         !narrowed;
        if (!top && c_.selectCandidate(selected, client)) return KeyAnswer::handled;
    }
    const auto result = context_.session->commitTopCandidate();
    if (!result) return KeyAnswer::refused;
    c_.applyCommitResult(*result, client);
    return KeyAnswer::handled;
}

// Delete takes back a key (or the word a spatial correction committed) or closes an open choice list.
KeyAnswer PinloomInputController::CompositionKeys::deleteKey(const CandidateBarSnapshot& snapshot, bool composing,
                                                             imk::TextClient& client) {
    if (!composing) {
        context_.lastInsertedText.reset();
        return KeyAnswer::refused;
    }
    if (snapshot.choiceGroup && !snapshot.isAutomaticallyExpandedChoiceList())
        return answerOf(c_.closeChoiceList(client));
    const BackspaceAction action = context_.session->handleBackspace();
    if (const auto* updated = action.as<BackspaceAction::UpdatedComposing>()) {
        c_.applySnapshot(updated->snapshot, client, false, false, false);
        c_.updateSentenceRanking(updated->snapshot, client);
        return KeyAnswer::handled;
    }
    if (const auto* undo = action.as<BackspaceAction::UndoSpatialCorrection>()) {
        removeCommittedWordBeforeCaret(undo->deleteCharCount, client);
        c_.applySnapshot(undo->snapshot, client, false, false, false);
        c_.updateSentenceRanking(undo->snapshot, client);
        return KeyAnswer::handled;
    }
    return KeyAnswer::refused;
}

void PinloomInputController::CompositionKeys::removeCommittedWordBeforeCaret(int characterCount,
                                                                             imk::TextClient& client) {
    const Range selection = client.selectedRange();
    if (!selection.found() || characterCount <= 0 || selection.location < characterCount) return;
    // The count is in characters as the user sees them; the client counts UTF-16 units, and a word
    // outside the Basic Multilingual Plane takes two units a character. Remove exactly the characters
    // before the caret, never half of one.
    int64_t units = -1;
    if (context_.lastInsertedText && unicode::graphemeCount(*context_.lastInsertedText) == size_t(characterCount)) {
        const auto n = static_cast<int64_t>(unicode::utf16Length(*context_.lastInsertedText));
        if (n <= selection.location) {
            const auto before = clientText({selection.location - n, n}, client);
            if (before && *before == unicode::toUtf16(*context_.lastInsertedText)) units = n;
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

KeyAnswer PinloomInputController::CompositionKeys::otherKey(const imk::KeyEvent& event, const std::string& text,
                                                            imk::TextClient& client) {
    const bool composing = c_.isComposing();
    std::optional<CandidateItem> numbered;
    if (composing && !event.has(ModifierFlags::shift)) {
        const auto n = parsedInteger(text);
        if (n && *n >= 1 && *n <= 5) numbered = context_.candidates->visibleItem(*n - 1);
    }
    bool toGrid = false;
    bool toNumbered = false;
    if (text == "-" && context_.candidates->options().size() > 1) {
        if (composing) toGrid = true;
        else toNumbered = true;
    } else if (text == "-" && context_.candidates->page() > 0 && composing) {
        toGrid = true;
    }
    if (!toGrid && !toNumbered && composing) {
        if (const auto snapshot = context_.session->appendLiteral(text, numbered.has_value())) {
            c_.applySnapshot(*snapshot, client, false, false, false);
            return KeyAnswer::handled;
        }
    }
    // The grid moves only while something is composed: otherwise arrows, page keys and brackets
    // belong to the application and the punctuation rules.
    if (!toNumbered && composing && moveInCandidateGrid(event, text, client)) return KeyAnswer::handled;
    if (numbered) {
        if (numbered->holdTitle()) {
            if (!event.isARepeat) c_.foldedDigit_->start(event, *numbered, context_.activeClient.lock());
            return KeyAnswer::handled;
        }
        return answerOf(c_.selectCandidate(numbered, client));
    }
    if (const auto letter = typedLetter(text)) {
        if (!composing) context_.session->setPrecedingContext(c_.textBeforeCaret(client));
        const auto tap = KeyTapEvent::exact(std::string(1, *letter), context_.session->layout(), event.timestamp, true);
        const CandidateBarSnapshot snapshot = context_.session->handleTap(tap);
        // A session that took nothing (it has no dictionaries to compose with) leaves the letter to
        // the application, so typing still reaches the field as plain keys.
        if (!composing && snapshot.rawInputText.empty() && snapshot.composingText.empty()) return KeyAnswer::refused;
        c_.applySnapshot(snapshot, client, false, false, false);
        c_.updateSentenceRanking(snapshot, client);
        return KeyAnswer::handled;
    }
    return KeyAnswer::passOn;  // punctuation is next
}

bool PinloomInputController::CompositionKeys::moveInCandidateGrid(const imk::KeyEvent& event, const std::string& text,
                                                                  imk::TextClient& client) {
    if (event.has(ModifierFlags::shift)) return false;
    // Whether these keys cycle the filters; the setting is read only for a grid key that could.
    auto cyclesWith = [&](CandidateFilterKeys keys) {
        return context_.candidates->expanded() && context_.candidates->options().size() >= 2 &&
               c_.services_->candidateFilterKeys() == keys;
    };
    switch (event.keyCode) {
        case KeyCode::pageUp: context_.candidates->movePage(-1); break;
        case KeyCode::pageDown: context_.candidates->movePage(1); break;
        case KeyCode::leftArrow: context_.candidates->moveColumn(-1); break;
        case KeyCode::rightArrow: context_.candidates->moveColumn(1); break;
        case KeyCode::downArrow:
        case KeyCode::upArrow: {
            const int by = event.keyCode == KeyCode::downArrow ? 1 : -1;
            if (cyclesWith(CandidateFilterKeys::arrows)) {
                context_.candidates->cycleFilter(by);
                c_.loadLengthPage(client);
            } else {
                context_.candidates->moveRow(by);
            }
            break;
        }
        default:
            if (text == "[" || text == "]") {
                context_.candidates->moveRow(text == "[" ? -1 : 1);
            } else if (text == "-" || text == "=") {
                const int by = text == "-" ? -1 : 1;
                if (cyclesWith(CandidateFilterKeys::minusEquals)) {
                    context_.candidates->cycleFilter(by);
                    c_.loadLengthPage(client);
                } else {
                    context_.candidates->movePage(by);
                }
            } else {
                return false;
            }
    }
    c_.showCandidatePanel(client);
    return true;
}

}  // namespace pinloom
