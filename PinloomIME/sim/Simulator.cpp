/*
 * Plays the part of an application around the input method: key tokens become events, the server
 * gets each event first, and a key-down it leaves is applied to the text field. Keys the
 * controller posts come back through the same path, by the delivery callback set in the
 * constructor. The draw methods change nothing; they read the field and its controller once a key
 * has been handled.
 */
#include "PinloomIME/sim/Simulator.h"

#include "PinloomIME/candidates/MacCandidateList.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom::sim {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

Simulator::Simulator(imk::Server& server, SimulatedControllerEnvironment& services, std::string fieldBundleIdentifier)
    : server_(server),
      services_(services),
      field_(std::make_shared<imk::SimulatedTextClient>(std::move(fieldBundleIdentifier))) {
    services_.workspace.setFrontmostBundleIdentifier(field_->bundleIdentifier());
    // The callback captures `this`, so the poster must deliver nothing after the simulator is
    // gone.
    services_.eventPoster.setDelivery([this](const platform::SimulatedEventPoster::PostedKey& key) {
        // `press` makes both the down and the up from one token, so passing on the posted key-up
        // as well would press the key twice.
        if (!key.keyDown || key.bundleIdentifier != field_->bundleIdentifier()) return;
        KeyToken token;
        token.keyCode = key.keyCode;
        // AppKit gives Left arrow the character U+F702. Another posted key carries no characters,
        // so it changes the field only if `typeIntoField` has a case for its key code.
        token.characters = key.keyCode == KeyCode::leftArrow ? unicode::fromScalar(0xF702) : std::string();
        token.spelling = "<posted>";
        press(token, services_.mainLoop().now());
    });
    // Comes last, so the frontmost application and the delivery of posted keys are in place before
    // a controller can need them.
    server_.activate(field_);
}

// The cast gives null if the field's controller is of another type, so callers test the result.
PinloomInputController* Simulator::controller() const {
    return dynamic_cast<PinloomInputController*>(server_.controllerFor(*field_));
}

void Simulator::press(const KeyToken& token, double timestamp) {
    for (const auto& event : keyboard_.eventsFor(token, timestamp)) {
        const bool consumed = server_.deliver(event, field_);
        if (!consumed && event.type == imk::EventType::keyDown) typeIntoField(event);
    }
}

void Simulator::typeIntoField(const imk::KeyEvent& event) {
    // Shift is not in this test, because a shifted key still types its character.
    if (event.has(ModifierFlags::control) || event.has(ModifierFlags::option) || event.has(ModifierFlags::command))
        return;  // the field has no shortcuts of its own
    auto& field = *field_;
    switch (event.keyCode) {
        case KeyCode::returnKey:
        case KeyCode::keypadEnter: field.typeText("\n"); return;
        case KeyCode::tab: field.typeText("\t"); return;
        case KeyCode::deleteKey: field.deleteBackward(); return;
        case KeyCode::forwardDelete: field.deleteForward(); return;
        case KeyCode::leftArrow: {
            // A selection collapses to its start; a bare caret moves one unit left and stops at 0.
            const auto s = field.selectedRange();
            field.select({s.length > 0 ? s.location : std::max<int64_t>(s.location - 1, 0), 0});
            return;
        }
        case KeyCode::rightArrow: {
            // A selection at 2 of length 3 collapses to 5, while a bare caret at 2 moves to 3.
            const auto s = field.selectedRange();
            field.select({s.length > 0 ? s.end() : s.location + 1, 0});
            return;
        }
        case KeyCode::home: field.select({0, 0}); return;
        case KeyCode::end: field.select({field.length(), 0}); return;
        default: break;
    }
    const std::string& text = event.characters;
    // Only a single byte that is no control character is typed, so "é", two bytes in UTF-8,
    // inserts nothing. The cast keeps bytes from 0x80 up from comparing as negative.
    if (text.size() == 1 && static_cast<unsigned char>(text.front()) >= 0x20 && text.front() != 0x7F)
        field.typeText(text);
}

std::string Simulator::drawDocument() const {
    const auto& document = field_->document();
    const auto marked = field_->markedRange();
    const auto selection = field_->selectedRange();
    std::u16string out;
    // The loop runs one step past the last unit so that marks at the end are drawn, and closing
    // marks come before opening ones. "abc" with 1 to 3 marked and the caret at 3 gives "a⟦bc⟧|".
    for (int64_t i = 0; i <= static_cast<int64_t>(document.size()); ++i) {
        if (marked.found() && i == marked.end() && marked.length > 0) out += u'⟧';
        if (selection.found() && selection.length == 0 && i == selection.location) out += u'|';
        if (selection.found() && selection.length > 0 && i == selection.end()) out += u'}';
        if (i == static_cast<int64_t>(document.size())) break;
        if (marked.found() && i == marked.location && marked.length > 0) out += u'⟦';
        if (selection.found() && selection.length > 0 && i == selection.location) out += u'{';
        out += document[static_cast<size_t>(i)];
    }
    return unicode::fromUtf16(out);
}

std::string Simulator::drawCandidates() const {
    const auto* controller = this->controller();
    if (!controller || !controller->session()) return "";
    if (controller->session()->currentSnapshot().composingText.empty()) return "";
    const MacCandidateList& list = controller->candidates().list();
    std::string out;
    if (list.expanded) {
        // The grid as the panel holds it: the open list's title, the pills with the active one in
        // [ ], the page, then the visible page row by row, numbered within each row.
        if (const auto title = list.snapshot.choiceListTitle()) out += *title + " ";
        if (list.hasFilterOptions()) {
            std::string pills;
            for (const auto& option : list.options) {
                if (!pills.empty()) pills += " ";
                pills += option == list.filter ? "[" + option.title() + "]" : option.title();
            }
            out += "filters: " + pills + " ";
        }
        out += "page " + std::to_string(list.currentPage() + 1) + "/" + std::to_string(list.pageCount()) + ":";
    }
    const auto [from, to] = list.visibleRange();
    const int columns = list.expanded ? list.columns() : MacCandidateList::barSize;
    for (size_t index = from; index < to; ++index) {
        const int column = int(index - from) % columns;
        // With 4 columns and 6 visible items a grid reads "page 1/2: 1.a 2.b 3.c 4.d / 1.e 2.f":
        // the slash comes before each row but the first.
        if (list.expanded) out += column == 0 && index != from ? " /" : "";
        if (!out.empty()) out += list.expanded ? " " : "  ";
        const std::string entry = std::to_string(column + 1) + "." + list.items[index].displayText();
        // The bar leaves its first candidate without brackets even when it is selected; the grid
        // brackets any selected one.
        const bool selected = int(index) == list.selectedIndex && (list.expanded || list.selectedIndex > 0);
        out += selected ? "[" + entry + "]" : entry;
    }
    return out;
}

std::string Simulator::drawMode() const {
    const auto* controller = this->controller();
    return controller && controller->isEnglishMode() ? "英" : "中";
}

std::string Simulator::draw(const KeyToken& token) const {
    const std::string key = token.spelling.size() == 1 ? "'" + token.spelling + "'" : token.spelling;
    return "key " + key + "\ndocument: " + drawDocument() + "\ncandidates: " + drawCandidates() +
           "\nmode: " + drawMode() + "\n";
}

}  // namespace pinloom::sim
