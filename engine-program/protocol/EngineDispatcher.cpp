#include "engine-program/protocol/EngineDispatcher.h"

#include <type_traits>
#include <variant>

namespace pinloom {

namespace {

using A = EngineRequest::Action;

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// One handler per action case, each filling the reply of that one action. There is deliberately no
// handler for "any other case": a case without its own handler does not compile (see below).
class ActionHandler {
public:
    ActionHandler(EngineSession& session, std::string_view userDictionary)
        : session_(session), userDictionary_(userDictionary) {}

    EngineReply reply;
    bool framed = false;  // the reply reports the session's frame after the action

    // The engine program answers these itself.
    void operator()(const A::Hello&) { throw EngineChannelError::invalidMessage(); }
    void operator()(const A::Open&) { throw EngineChannelError::invalidMessage(); }
    void operator()(const A::Close&) { throw EngineChannelError::invalidMessage(); }

    void operator()(const A::ReloadDictionary&) {
        session_.reloadUserDictionary(std::string(userDictionary_));
        frame();
    }
    void operator()(const A::SetAbbreviations& a) {
        session_.setAbbreviationsEnabled(a.enabled);
        frame();
    }
    void operator()(const A::SetPrecedingContext& a) { session_.setPrecedingContext(viewOf(a.text)); }
    void operator()(const A::Tap& a) {
        if (const auto* set = a.context.as<EngineRequest::ContextUpdate::Set>())
            session_.setPrecedingContext(viewOf(set->text));
        const KeyPoint point = session_.layout().center(a.key).value_or(KeyPoint{0, 0});
        session_.handleTap(KeyTapEvent(a.key, point, a.timestamp, true, false, a.typed));
        frame();
    }
    void operator()(const A::AppendLiteral& a) {
        if (session_.appendLiteral(a.text, a.hasNumberedCandidate)) {
            reply.applied = true;
            frame();
        }
    }
    void operator()(const A::EditComposing& a) {
        if (a.end < a.start) throw EngineChannelError::invalidMessage();
        session_.editComposingUnits(a.start, a.end, a.replacement);
        reply.applied = true;
        frame();
    }
    void operator()(const A::PreviewDeletion& a) {
        if (a.start < 0 || a.end < a.start) throw EngineChannelError::invalidMessage();
        reply.preview = session_.previewCompositionDeletion(a.start, a.end);
    }
    void operator()(const A::Backspace&) {
        const BackspaceAction result = session_.handleBackspace();
        if (result.as<BackspaceAction::UpdatedComposing>()) {
            reply.applied = true;
            frame();
        } else if (const auto* undo = result.as<BackspaceAction::UndoSpatialCorrection>()) {
            reply.applied = true;
            reply.deleteCharacters = undo->deleteCharCount;
            reply.text = undo->promotedText;
            frame();
        }
    }
    void operator()(const A::Reset&) {
        session_.reset();
        frame();
    }
    void operator()(const A::LookupSentence& a) {
        if (!sameComposition(a.raw, a.segments)) return;
        if (auto lookup = session_.sentenceLookup(a.continuing)) reply.sentenceBatch = (*lookup)(a.end, a.preferred);
    }
    void operator()(const A::LookupLength& a) {
        if (!sameComposition(a.raw, a.segments)) return;
        if (auto lookup = session_.lengthLookup(a.length)) reply.lengthCandidates = (*lookup)();
    }
    void operator()(const A::Select& a) {
        if (auto live = resolveClientCandidate(a.item, session_))
            committed(session_.selectCandidate(*live, a.acceptingDefault.value_or(false)), true);
    }
    void operator()(const A::Expand& a) {
        if (auto live = resolveClientCandidate(a.item, session_))
            if (auto result = session_.expandFoldedCandidate(*live)) committed(*result, false);
    }
    void operator()(const A::Delete& a) {
        if (auto live = resolveClientCandidate(a.item, session_)) {
            if (session_.deleteUserCandidate(*live)) {
                reply.applied = true;
                frame();
            }
        }
    }
    void operator()(const A::CorrectWords& a) {
        session_.applyCorrection(a.events);
        reply.applied = true;
        frame();
    }
    void operator()(const A::CommitTop&) {
        if (auto result = session_.commitTopCandidate()) committed(*result, true);
    }
    void operator()(const A::TakeRaw&) {
        if (auto text = session_.takeRawInput()) {
            reply.text = std::move(*text);
            frame();
        }
    }
    void operator()(const A::UndoSegment&) {
        session_.undoSelectedSegment();
        frame();
    }
    void operator()(const A::CloseChoices&) {
        session_.closeChoices();
        frame();
    }
    void operator()(const A::CancelAuxiliaryLock&) {
        session_.cancelAuxiliaryLock();
        frame();
    }
    void operator()(const A::ConfirmEnglish& a) { session_.confirmEnglish(a.word, a.withinSentence); }
    void operator()(const A::NoteEnglishSpace&) { session_.noteEnglishSpace(); }
    void operator()(const A::EndEnglishSentence& a) { session_.endEnglishSentence(a.learning); }

private:
    // Every handler asks for the frame last, after its changes to the session.
    void frame() { framed = true; }
    void committed(const CommitResult& result, bool withLearnedWords) {
        reply.applied = true;
        reply.text = result.committedText;
        if (withLearnedWords) reply.learnedWords = result.learnedWords;
        reply.expandedAuxiliary = result.didExpandAuxCapsule;
        frame();
    }
    // A look-up answers only for the composition the client saw.
    bool sameComposition(const std::string& raw, const std::vector<std::string>& segments) const {
        const CandidateBarSnapshot& current = session_.currentSnapshot();
        return raw == current.rawInputText && segments == current.selectedSegments;
    }

    EngineSession& session_;
    std::string_view userDictionary_;
};

// Every case of the message list has a handler of its own.
template <class... Cases>
constexpr bool handlesEveryCase(std::variant<Cases...>*) {
    return (std::is_invocable_r_v<void, ActionHandler&, const Cases&> && ...);
}
static_assert(handlesEveryCase(static_cast<A::Value*>(nullptr)), "an action case has no handler in ActionHandler");

}  // namespace

std::optional<CandidateItem> resolveClientCandidate(const CandidateItem& item, EngineSession& session) {
    if (item.id.starts_with("beam:")) {
        if (session.containsCandidate(item)) return item;
        return std::nullopt;
    }
    if (item.id.starts_with("length:")) {
        // Running the length look-up once fills the cache that holds the page's candidates.
        if (!session.containsCandidate(item)) {
            if (auto lookup = session.lengthLookup(item.consumedSyllableCount)) (void)(*lookup)();
        }
        if (session.containsCandidate(item)) return item;
        return std::nullopt;
    }
    const CandidateBarSnapshot& snapshot = session.currentSnapshot();
    for (const auto* list : {&snapshot.firstScreenSlots, &snapshot.allCandidates})
        for (const auto& candidate : *list)
            if (candidate == item) return candidate;
    for (const auto& candidate : snapshot.allCandidates)
        if (candidate.text == item.text && candidate.pinyin == item.pinyin && candidate.track == item.track)
            return candidate;
    return std::nullopt;
}

EngineReply applyEngineAction(const EngineRequest::Action& action, EngineSession& session,
                              std::string_view userDictionary) {
    EngineAnswer answer = answerEngineAction(action, session, userDictionary);
    if (answer.frame) answer.reply.frame = EngineFrame(std::move(*answer.frame));
    return std::move(answer.reply);
}

EngineAnswer answerEngineAction(const EngineRequest::Action& action, EngineSession& session,
                                std::string_view userDictionary) {
    ActionHandler handler(session, userDictionary);
    std::visit(handler, action.value);
    EngineAnswer answer{std::move(handler.reply), std::nullopt};
    if (handler.framed) answer.frame.emplace(session);
    return answer;
}

}  // namespace pinloom
