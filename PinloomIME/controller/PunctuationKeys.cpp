// Punctuation: the full-width forms (half-width after a letter or digit when so set), quotes that
// alternate between opening and closing, and bracket pairs typed with the caret between them.
#include "PinloomIME/controller/KeyProcessors.h"

#include "PinloomCore/scheme/BracketPair.h"
#include "PinloomCore/storage/InputPreferences.h"
#include "platform/Unicode.h"

#include <map>

namespace pinloom {

using imk::Range;
using namespace keys;

namespace {

// Quotes are missing because their form depends on the open flags and not on the key alone.
const std::map<std::string, std::string>& punctuationMap() {
    static const std::map<std::string, std::string> map{
        {",", "，"}, {".", "。"}, {"?", "？"}, {"!", "！"}, {":", "："},  {";", "；"}, {"(", "（"}, {")", "）"},
        {"<", "《"}, {">", "》"}, {"[", "【"}, {"]", "】"}, {"\\", "、"}, {"_", "——"}, {"^", "……"}, {"$", "¥"},
    };
    return map;
}

}  // namespace

// What the field should look like when the delayed caret move runs. The client is held weakly, so
// a waiting move does not keep a closed field alive.
struct PinloomInputController::PunctuationKeys::BracketMove {
    std::weak_ptr<imk::TextClient> client;
    Range selection;
    Range inserted;
    std::u16string text;
};

KeyAnswer PinloomInputController::PunctuationKeys::process(const KeyPress& key) {
    const std::string text = eventText(key.event);
    imk::TextClient& client = *key.client;
    const auto& map = punctuationMap();
    const bool isQuote = text == "\"" || text == "'";
    const bool punctuation = map.contains(text) || isQuote;
    const bool bracket = BracketPair::closing(text).has_value();
    if (!punctuation && !bracket) {
        // The application will insert this character itself. Noting it lets textBeforeCaret still
        // answer in a field that reports no text; after another key the old note would mislead.
        if (isAsciiAlphanumeric(text)) context_.lastInsertedText = text;
        else context_.lastInsertedText.reset();
        return KeyAnswer::refused;
    }
    // The composition is committed before the half-width test, which looks at the text before the
    // caret. Literal "abc" followed by a comma thus keeps "," when the preference is on.
    if (context_.session->isComposingLiteral()) {
        c_.commitRawInput(client, true);
    } else if (c_.isComposing()) {
        if (const auto result = context_.session->commitTopCandidate()) c_.applyCommitResult(*result, client);
    }
    context_.session->setPrecedingContext(std::nullopt);
    std::string out = text;
    const bool halfWidth = c_.services_->halfWidthPunctuationAfterAlnum() &&
                           HalfWidthPunctuationResolver::precedesWithASCIIAlphanumeric(c_.textBeforeCaret(client));
    // In the half-width case the text stays as typed and the quote flags are not flipped, so the
    // next full-width quote continues the earlier alternation.
    if (!halfWidth) {
        if (text == "\"") {
            out = openDoubleQuote ? "“" : "”";
            openDoubleQuote = !openDoubleQuote;
        } else if (text == "'") {
            out = openSingleQuote ? "‘" : "’";
            openSingleQuote = !openSingleQuote;
        } else if (const auto mapped = map.find(text); mapped != map.end()) {
            out = mapped->second;
        }
    }
    insert(out, context_.activeClient.lock());
    return KeyAnswer::handled;
}

void PinloomInputController::PunctuationKeys::insert(const std::string& text,
                                                     const std::shared_ptr<imk::TextClient>& client) {
    if (!client) return;
    context_.lastInsertedText = text;
    // Advances by the opening text only, since the caret is meant to end up before the closing
    // bracket.
    if (context_.learningCaret) *context_.learningCaret += int64_t(unicode::utf16Length(text));
    const auto closing = BracketPair::closing(text);
    if (!closing) {
        client->insertText(unicode::toUtf16(text), Range::notFound());
        return;
    }
    // Read before the insertion, which moves the caret.
    const int64_t location = client->selectedRange().location;
    const std::u16string pair = unicode::toUtf16(text + *closing);
    client->insertText(pair, Range::notFound());
    if (location == imk::kNotFound) return;
    // With the caret at 10 and a one-unit bracket, the position between is 11, the pair occupies
    // {10, 2}, and a field that leaves its caret behind the pair reports {12, 0}.
    const int64_t between = location + int64_t(unicode::utf16Length(text));
    // Empty marked text at an empty range adds nothing, but many fields move their caret to it.
    client->setMarkedText(imk::AttributedString(), {0, 0}, {between, 0});
    if (client->selectedRange() == Range{between, 0}) return;
    // The field kept its caret after the pair: move it back by one key press once this key is done.
    BracketMove move{client, {location + int64_t(pair.size()), 0}, {location, int64_t(pair.size())}, pair};
    // The weak reference makes the task do nothing if the controller is gone by the time it runs.
    bracketCaretMove_ =
        c_.services_->mainLoop().postAfter(0, [self = std::weak_ptr<PinloomInputController*>(c_.self_), move] {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->punctuation_->finishBracketCaretMove(move);
        });
}

void PinloomInputController::PunctuationKeys::finishBracketCaretMove(const BracketMove& move) {
    bracketCaretMove_ = {};
    const auto client = move.client.lock();
    // The arrow is posted only if the same field is active, nothing is being composed and the
    // caret is where the insertion left it.
    if (!client || client != context_.activeClient.lock() || !context_.session || c_.isComposing()) return;
    if (client->selectedRange() != move.selection) return;
    const std::string bundleID = client->bundleIdentifier();
    if (bundleID.empty()) return;
    Range actual = Range::notFound();
    const auto text = client->stringFromRange(move.inserted, &actual);
    // Differing text stops the move only when the field returned exactly the requested range; a
    // field that cannot report its text still gets the arrow.
    if (text && actual == move.inserted && *text != move.text) return;
    c_.services_->desktopInput().postKey(bundleID, imk::KeyCode::leftArrow);
}

void PinloomInputController::PunctuationKeys::cancelBracketCaretMove() {
    bracketCaretMove_.cancel();
    bracketCaretMove_ = {};
}

}  // namespace pinloom
