// Recording one committed word: the overlay learns it at once and the words queue keeps the change
// for the personal dictionary. Word pairs before the caret are learned with selections, not here.
#include "PinloomCore/decoders/EnglishLexicon.h"
#include "PinloomCore/session/InputSession.h"

namespace pinloom {

void InputSession::recordUserCommit(std::string_view pinyin, std::string_view text, bool /*recordPreCaretBigram*/) {
    if (text.empty() || pinyin.empty()) return;
    if (pinyin.starts_with("@") && EnglishLexicon::isShortEnglishWord(text)) return;
    const double now = nowProvider_();
    overlay_.recordCommit(pinyin, text, 1, now);
    if (!deltaLog_) return;
    UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, pinyin, std::string(text), 1, now, true);
    try {
        deltaLog_->append(event);
    } catch (const std::exception&) {
        return;  // the overlay keeps the word for this session; the queue misses one count
    }
    if (selectionLearning_) selectionLearning_->push_back(std::move(event));
}

}  // namespace pinloom
