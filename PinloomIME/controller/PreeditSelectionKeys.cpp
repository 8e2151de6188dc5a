// The preedit selection: Command+A and Shift+arrows select part of the composition, in composition
// units (the selected segments, then the raw keys); Delete over the whole composition removes it.
#include "PinloomIME/controller/KeyProcessors.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;
using imk::Range;
using namespace keys;

// Runs ahead of commandChords, which would otherwise refuse Command+A and the Option+Shift arrows.
// For the same reason the client may still be null here and is tested before each use.
KeyAnswer PinloomInputController::PreeditSelectionKeys::process(const KeyPress& key) {
    if (context_.isEnglishMode) return KeyAnswer::passOn;
    const imk::KeyEvent& event = key.event;
    if (key.client) {
        if (const KeyAnswer answer = selectionKeys(event, *key.client); answer != KeyAnswer::passOn) return answer;
    }
    if (isDeleteKey(event.keyCode)) {
        const uint64_t flags = event.deviceIndependentFlags();
        const bool plain = !event.has(kCommandControlOption);
        const bool commandAlone =
            (flags & kCommandControlOption) == ModifierFlags::command && !event.has(ModifierFlags::shift);
        // Delete goes on if it has no Command, Control or Option, or if Command is the only one
        // and Shift is up. Option+Delete and Command+Shift+Delete are therefore left to the
        // application, even during a composition.
        if (!plain && !commandAlone) return KeyAnswer::refused;
        if (key.client && c_.isComposing()) return wholeCompositionDeletion(*key.client);
    }
    return KeyAnswer::passOn;
}

KeyAnswer PinloomInputController::PreeditSelectionKeys::selectionKeys(const imk::KeyEvent& event,
                                                                      imk::TextClient& client) {
    const uint64_t flags = event.modifierFlags;
    const bool composing = c_.isComposing();
    const CandidateBarSnapshot snapshot =
        composing ? context_.session->currentSnapshot() : CandidateBarSnapshot::empty();
    const int units = c_.compositionUnits(snapshot);
    // Shifting by 17 drops Caps Lock (bit 16) and the bits below it. Command is bit 20, so Command
    // alone gives 0x100000 >> 17 = 8, while Command+Shift gives 9 and does not match.
    if (((flags >> 17) & 0x7FFF) == 8 && unicode::lowercased(event.charactersIgnoringModifiers) == "a") {
        // With nothing to select the chord passes on and later reaches the application, whose own
        // Select All then applies.
        if (!composing || units < 1) return KeyAnswer::passOn;
        context_.preeditSelection = PreeditSelection{0, units};
        c_.renderMarkedText(snapshot.composingText, client);
        c_.showCandidatePanel(client);
        return KeyAnswer::handled;
    }
    const bool arrow = event.keyCode == KeyCode::leftArrow || event.keyCode == KeyCode::rightArrow;
    // 0x140000 covers bits 18 and 20, Control and Command, which must both be up. Option is
    // allowed, as it switches the movement to syllables.
    if (event.has(ModifierFlags::shift) && (flags & 0x140000) == 0 && arrow && composing && units >= 1) {
        const bool bySyllable = event.has(ModifierFlags::option);
        const int delta = event.keyCode == KeyCode::rightArrow ? 1 : -1;
        // A selection whose ends meet counts as none, so the next arrow starts a new one from the
        // end of the composition.
        const auto current =
            context_.preeditSelection && context_.preeditSelection->anchor != context_.preeditSelection->head
                ? context_.preeditSelection
                : std::nullopt;
        if (current) {
            const int head = movedPreeditHead(current->head, delta, bySyllable, snapshot);
            // Moving the head back onto the anchor drops the selection: from {5, 4}, a step right
            // to 5 leaves nothing selected.
            if (head == current->anchor) context_.preeditSelection.reset();
            else context_.preeditSelection = PreeditSelection{current->anchor, head};
        } else if (delta < 0) {
            // A new selection is anchored at the end, so only a left arrow can start one: with 5
            // units and a head moved to 4 it becomes {5, 4}. A right arrow selects nothing but is
            // still consumed.
            const int head = movedPreeditHead(units, -1, bySyllable, snapshot);
            if (head < units) context_.preeditSelection = PreeditSelection{units, head};
        }
        c_.renderMarkedText(snapshot.composingText, client);
        c_.showCandidatePanel(client);
        return KeyAnswer::handled;
    }
    return KeyAnswer::passOn;
}

// Finds the composition inside the field's own selection, as after a Select All made by the
// application. It answers only when position, marked range and text all agree, because the caller
// replaces the returned range.
std::optional<Range> PinloomInputController::PreeditSelectionKeys::compositionRangeInClient(
    const std::string& composing, Range selection, imk::TextClient& client) {
    const auto n = static_cast<int64_t>(unicode::utf16Length(composing));
    // Lengths are in UTF-16 units, as the client counts them, and not in composition units.
    if (!selection.found() || selection.length < n) return std::nullopt;
    const int64_t start = context_.compositionStart.value_or(selection.location);
    // The composition has to lie wholly inside the selection: for selection {0, 20} and 5 units, a
    // start of 12 ends at 17 and fits, while a start of 17 ends at 22 and does not.
    if (start < selection.location || start + n > selection.end()) return std::nullopt;
    // Accepts either a known start under a selection that begins at 0, or a selection that is
    // exactly the composition.
    const bool placed = (context_.compositionStart && selection.location == 0) || selection == Range{start, n};
    if (!placed) return std::nullopt;
    const Range marked = client.markedRange();
    if (!(marked.length == 0 || !marked.found() || marked == Range{start, n})) return std::nullopt;
    const auto text = clientText({start, n}, client);
    if (!text || *text != unicode::toUtf16(composing)) return std::nullopt;
    return Range{start, n};
}

KeyAnswer PinloomInputController::PreeditSelectionKeys::wholeCompositionDeletion(imk::TextClient& client) {
    const CandidateBarSnapshot snapshot = context_.session->currentSnapshot();
    const Range selection = client.selectedRange();
    const auto range = compositionRangeInClient(snapshot.composingText, selection, client);
    const int units = c_.compositionUnits(snapshot);
    // Anchor and head may stand in either order, so {0, 5} and {5, 0} both cover 5 units.
    const bool coversAll = context_.preeditSelection &&
                           std::min(context_.preeditSelection->anchor, context_.preeditSelection->head) == 0 &&
                           std::max(context_.preeditSelection->anchor, context_.preeditSelection->head) == units;
    // A preedit selection over just a part rules out the field's range; that Delete is left for
    // processOverSelection.
    if (coversAll || (!context_.preeditSelection && range)) {
        c_.resetComposition();
        c_.renderMarkedText("", client, range.value_or(Range::notFound()));
        c_.showCandidatePanel(client);
        return KeyAnswer::handled;
    }
    // The field has a selection but no marked text. The composition is dropped here, and the
    // refused key lets the field delete what it has selected.
    const Range marked = client.markedRange();
    if (!context_.preeditSelection && selection.found() && selection.length > 0 &&
        (!marked.found() || marked.length == 0)) {
        c_.resetComposition();
        c_.showCandidatePanel(client);
        return KeyAnswer::refused;  // the client deletes its own selection
    }
    return KeyAnswer::passOn;
}

// Keys while part of the composition is selected.
KeyAnswer PinloomInputController::PreeditSelectionKeys::processOverSelection(const KeyPress& key) {
    // A reference into the context, so reset() below clears the shared selection. The bounds are
    // copied first, because the letter case still needs them after the reset.
    auto& selection = context_.preeditSelection;
    if (!selection || selection->anchor == selection->head) return KeyAnswer::passOn;
    const imk::KeyEvent& event = key.event;
    imk::TextClient& client = *key.client;
    auto& session = *context_.session;
    const int lower = std::min(selection->anchor, selection->head);
    const int upper = std::max(selection->anchor, selection->head);
    if (isDeleteKey(event.keyCode) && c_.isComposing()) {
        // What was ranked for the keys that remain is still good: the history survives the edit.
        const SentenceHistory kept = context_.sentenceHistory;
        const auto snapshot = session.editComposingUnits(lower, upper, "");
        c_.applySnapshot(snapshot, client, true, false, false);
        // The saved history is put back only if it holds a final result for exactly the raw keys
        // that remain after the deletion.
        if (kept.hasFinal(snapshot.rawInputText)) {
            context_.sentenceHistory = kept;
            c_.updateSentenceRanking(snapshot, client);
        }
        return KeyAnswer::handled;
    }
    if (event.keyCode == KeyCode::leftArrow || event.keyCode == KeyCode::rightArrow ||
        event.keyCode == KeyCode::escape) {
        selection.reset();
        c_.renderMarkedText(session.currentSnapshot().composingText, client);
        c_.showCandidatePanel(client);
        return KeyAnswer::handled;
    }
    // Other keys lose the selection. A letter replaces the selected units; the rest, such as
    // digits or Return, go on to the composition and punctuation stages with nothing selected.
    selection.reset();
    if (const auto letter = typedLetter(eventText(event))) {
        const auto snapshot = session.editComposingUnits(lower, upper, std::string(1, *letter));
        c_.applySnapshot(snapshot, client, true, false, false);
        return KeyAnswer::handled;
    }
    c_.renderMarkedText(session.currentSnapshot().composingText, client);
    c_.showCandidatePanel(client);
    return KeyAnswer::passOn;
}

}  // namespace pinloom
