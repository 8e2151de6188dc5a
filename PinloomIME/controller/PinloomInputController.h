// The controller of one text field: it routes the field's key events through its key processors
// (KeyProcessors.h: the preedit selection, a held folded digit, the Shift tap, English mode, the
// composition keys, punctuation) or back to the application, writes the session's composition into
// the field as marked text, shows the candidates through the shared panel
// and builds the input menu. The dictation parts (DictationParts.h), the paragraph action
// (ParagraphAction.h) and the sentence-ranking run (SentenceRankingRun.h) are objects of their own
// over the same context. It owns the field's session and candidate list; everything else of the
// process comes through ControllerEnvironment.
// Main thread only.
#pragma once

#include "PinloomIME/controller/CandidateListLink.h"
#include "PinloomIME/controller/ControllerEnvironment.h"
#include "PinloomIME/controller/DictationLink.h"
#include "PinloomIME/controller/InputMenu.h"
#include "PinloomIME/controller/KeyAnswer.h"
#include "PinloomIME/controller/VoiceReviewWindow.h"
#include "PinloomIME/imk/InputController.h"
#include "PinloomIME/ranking/SentenceHistory.h"
#include "PinloomIME/session/MacInputSession.h"
#include "PinloomIME/trigger/VoiceTriggerKeys.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/ParagraphLearning.h"
#include "platform/MainLoop.h"
#include "platform/Uuid.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace pinloom {

class PinloomInputController final : public imk::InputController {
public:
    // A selection over the composition in composition units (the selected segments, then the raw keys).
    struct PreeditSelection {
        int anchor = 0;
        int head = 0;
        bool operator==(const PreeditSelection&) const = default;
    };

    // A digit held on a folded candidate: a release within half a second selects, a longer hold expands.
    struct FoldedNumberPress {
        uint16_t keyCode = 0;
        CandidateItem candidate;
        double timestamp = 0;
        double deadline = 0;
        imk::Range markedRange;
        imk::Range selectedRange;
    };

    // The text around the caret when dictation starts, in UTF-16 units as the client counts them.
    struct VoiceDestination {
        int64_t length = 0;
        std::optional<std::u16string> prefix;  // up to 128 units before the selection
        std::optional<std::u16string> suffix;  // up to 24 units after it
        std::optional<std::u16string> selected;  // only when 1 to 512 units long
        bool operator==(const VoiceDestination&) const = default;
    };

    // What the dictation and paragraph-editing front end keeps in this controller; key routing only
    // asks whether each is there.
    struct VoiceState {
        bool reviewShown = false;  // a dictation review panel is open
        bool hasLastVoice = false;  // the last committed dictation can still be reviewed
        bool editWatched = false;  // a dictation's edit is being watched
        bool paragraphEditRunning = false;
        VoiceTriggerState trigger;
    };

    // `services` must outlive the controller. Without `injectedSession` the session comes from the
    // services (and may be replaced when the engine changes); an injected one is kept for good.
    PinloomInputController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client,
                           std::shared_ptr<ControllerEnvironment> services,
                           std::unique_ptr<MacInputSession> injectedSession = nullptr);
    ~PinloomInputController() override;

    void activateServer(const std::shared_ptr<imk::TextClient>& sender) override;
    void deactivateServer(const std::shared_ptr<imk::TextClient>& sender) override;
    bool handleEvent(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) override;
    // Key down, key up and modifier changes.
    uint64_t recognizedEvents(const std::shared_ptr<imk::TextClient>& sender) const override;

    InputMenu menu();
    void performMenuAction(InputMenuAction action);

    // Shows the session's current state again while the panel presents this controller.
    void refreshFromSession();
    void toggleChineseEnglish(const std::shared_ptr<imk::TextClient>& client);
    void swapSessionIfIdle();

    static int movedPreeditHead(int head, int delta, bool bySyllable, const CandidateBarSnapshot& snapshot);
    static VoiceDestination captureVoiceDestination(imk::TextClient& client, imk::Range selectedRange);

    void handleCandidateAction(const MacCandidateAction& action, imk::TextClient& client);

    const platform::Uuid& candidateSessionID() const { return context_.candidateSessionID; }
    MacInputSession* session() const { return context_.session.get(); }
    bool usesInjectedSession() const { return context_.usesInjectedSession; }
    bool isEnglishMode() const { return context_.isEnglishMode; }
    const std::string& englishWord() const;
    std::optional<imk::Range> englishWordRange() const;
    std::optional<int64_t> compositionStart() const { return context_.compositionStart; }
    const std::optional<std::string>& lastInsertedText() const { return context_.lastInsertedText; }
    const std::optional<PreeditSelection>& preeditSelection() const { return context_.preeditSelection; }
    const CandidateListLink& candidates() const { return *context_.candidates; }
    CandidateListLink& candidates() { return *context_.candidates; }
    const std::optional<FoldedNumberPress>& pendingFoldedNumber() const;
    const std::set<uint16_t>& consumedFoldedKeys() const { return context_.consumedFoldedKeys; }
    // A key went down that the desktop's key map gives no key code (a function key): the application
    // gets it, but like every key between a Shift's press and release it ends the lone Shift tap, and
    // it chords a held voice trigger.
    void noteUnroutedKeyDown();
    bool hasPendingBracketCaretMove() const;
    std::optional<int64_t> learningCaret() const { return context_.learningCaret; }
    VoiceState& voiceState() { return context_.voice; }

    // --- Paragraph editing and sentence re-ranking (each an object of its own: ParagraphAction.h,
    // SentenceRankingRun.h).

    // Edits the paragraph before the caret; runs off the main thread and should stop soon after
    // `stop` is requested. The default is the services' editor.
    using ParagraphEditor = std::function<std::string(const EditParagraph&, CandidateAIAction, std::stop_token)>;
    ParagraphEditor paragraphEditor;
    // Orders the sentences of a request; may answer on any thread or never. The default is the
    // services' ranker.
    RankingOperation rankSentence;

    bool isParagraphActionRunning() const;
    // Cancels and forgets a running ranking or length look-up task.
    void cancelSentenceRanking();
    const SentenceHistory& sentenceHistory() const { return context_.sentenceHistory; }
    void resetSentenceHistory() { context_.sentenceHistory = SentenceHistory{}; }

private:
    // The key processors, each in a file of its own (KeyProcessors.h).
    class PreeditSelectionKeys;
    class FoldedDigitPress;
    class ShiftToggle;
    class EnglishModeKeys;
    class PunctuationKeys;
    class CompositionKeys;

    // Routing: the stages in their order, the processors' and the routing's own.
    bool route(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client);
    void noteFocusedClient(const std::shared_ptr<imk::TextClient>& client);
    KeyAnswer secureInputKeys(const KeyPress& key);
    KeyAnswer voiceReviewKeys(const KeyPress& key);
    KeyAnswer endDictationReview(const KeyPress& key);
    KeyAnswer paragraphEditKeys(const KeyPress& key);
    KeyAnswer keyDownResets(const KeyPress& key);
    KeyAnswer ownDictationKeys(const KeyPress& key);
    KeyAnswer clipboardQuickAdd(const KeyPress& key);
    KeyAnswer candidateFilterDigits(const KeyPress& key);
    KeyAnswer commandChords(const KeyPress& key);
    KeyAnswer sessionNeeded(const KeyPress& key);
    KeyAnswer voiceTriggerKeys(const KeyPress& key);
    bool isOwnDictationActive() const;
    int compositionUnits(const CandidateBarSnapshot& snapshot) const;

    // The field's marked text, the candidate panel and the session, shared by every part.
    // Writes `text` into the client as marked text (an empty text clears it), with the composition's
    // attributes and the preedit selection, and remembers where the composition starts.
    void renderMarkedText(const std::string& text, imk::TextClient& client,
                          imk::Range replacementRange = imk::Range::notFound());
    void applySnapshot(const CandidateBarSnapshot& snapshot, imk::TextClient& client, bool resetList, bool keepExpanded,
                       bool keepSelection);
    void showCandidatePanel(imk::TextClient& client);
    void loadLengthPage(imk::TextClient& client);
    void resetComposition();
    void reloadUserDictionary(const std::string& url);
    MacInputSession* ensureSession();
    // The UTF-16 range of the marked text that the preedit selection covers.
    std::optional<imk::Range> preeditSelectionRange(const CandidateBarSnapshot& snapshot) const;
    // Exactly the text of `range`, or nothing.
    static std::optional<std::u16string> clientText(imk::Range range, imk::TextClient& client);
    // The widest the candidate panel may be at this caret.
    double candidatePanelMaximumWidth(const imk::Rect& caretRect) const;
    // Hands a panel action to the live controller of `sessionID`; dropped when there is none.
    static void routeCandidateAction(const MacCandidateAction& action, const platform::Uuid& sessionID,
                                     const std::shared_ptr<imk::TextClient>& client, ControllerEnvironment& services);
    // The key state the processors keep.
    std::optional<uint16_t> pendingShiftKey() const;
    bool shiftIsDown() const;
    bool openDoubleQuote() const;
    bool openSingleQuote() const;

    // Commits and selections shared by the key processors, the candidate actions and dictation.
    bool commitRawInput(imk::TextClient& client, bool confirmingEnglish);
    bool selectCandidate(const std::optional<CandidateItem>& item, imk::TextClient& client);
    void applyCommitResult(const CommitResult& result, imk::TextClient& client);
    bool closeChoiceList(imk::TextClient& client);
    void updateSentenceRanking(const CandidateBarSnapshot& snapshot, imk::TextClient& client, bool afterCommit = false,
                               const std::optional<LengthCandidates>& page = std::nullopt);
    void syncCandidateList(const CandidateBarSnapshot& snapshot, imk::TextClient& client, bool keepExpanded);
    void resetParagraphLearning();
    std::optional<std::string> precedingContext(imk::TextClient& client) const;
    std::optional<std::string> textBeforeCaret(imk::TextClient& client) const;
    void finishEnglishWord(imk::TextClient* client);

    // Resets and cancellations shared by every path.
    void cancelBracketCaretMove();
    void cancelFoldedNumberPress();
    void closeVoiceReview(bool forgetLastVoice);
    void cancelPendingVoiceStart();
    void endVoiceEdit();
    void setCompositionStart(std::optional<int64_t> start);
    bool isComposing() const;
    imk::Rect caretRect(imk::TextClient* client) const;
    void showModeToast(imk::TextClient* client);
    std::shared_ptr<imk::TextClient> currentClient() const;

    std::shared_ptr<ControllerEnvironment> services_;
    // What the controller's parts share (the routing and its key processors, dictation, paragraph
    // editing, ranking): the field, its session and candidates, the mode and the composition's state.
    struct Context {
        platform::Uuid candidateSessionID = platform::Uuid::random();
        std::unique_ptr<MacInputSession> session;
        bool usesInjectedSession = false;
        bool isEnglishMode = false;
        std::unique_ptr<CandidateListLink> candidates;
        bool wasExpandedBeforeChoiceList = false;
        std::optional<int64_t> compositionStart;
        std::optional<int64_t> learningCaret;
        uint32_t learningClickCount = 0;
        std::optional<PreeditSelection> preeditSelection;
        std::set<uint16_t> consumedFoldedKeys;  // keys whose repeats and key-up the input method takes
        VoiceState voice;
        std::optional<std::string> lastInsertedText;
        std::weak_ptr<imk::TextClient> activeClient;
        SentenceHistory sentenceHistory;
    };
    Context context_;
    std::map<int, LengthCandidates> lengthPages_;  // by syllable count of the length filter
    std::unique_ptr<PreeditSelectionKeys> preeditSelectionKeys_;
    std::unique_ptr<FoldedDigitPress> foldedDigit_;
    std::unique_ptr<ShiftToggle> shiftToggle_;
    std::unique_ptr<EnglishModeKeys> englishMode_;
    std::unique_ptr<PunctuationKeys> punctuation_;
    std::unique_ptr<CompositionKeys> compositionKeys_;
    // --- Paragraph editing (ParagraphAction.h) and sentence re-ranking (SentenceRankingRun.h).
    class ParagraphAction;
    class SentenceRankingRun;
    // A long press of a candidate that carries an AI action: the paragraph that ends at the
    // composition is sent to the editor and replaced with its answer.
    void startParagraphAction(CandidateAIAction action, const CandidateItem& candidate, imk::TextClient& client);
    // Stops a running paragraph action without a message; with `resetLearning` the receipts of the
    // commits typed so far are forgotten too.
    void cancelParagraphEdit(bool resetLearning);
    const ParagraphLearning& paragraphLearning() const;
    // The ranking revision while ranking is on; none while it is off.
    std::optional<int> currentRankingRevision() const;
    // Notes a commit of `result` at UTF-16 `location` as a receipt of the paragraph being typed; with
    // no location (the composition's start is not known) or under secure input the receipts start over.
    void recordParagraphLearning(const CommitResult& result, std::optional<int64_t> location);
    void runLengthLookup(int count, LengthLookup lookup, imk::TextClient& client);

    std::unique_ptr<ParagraphAction> paragraph_;
    std::unique_ptr<SentenceRankingRun> ranking_;

    // Posted work holds this instead of the controller, so work that runs after the controller went
    // does nothing.
    std::shared_ptr<PinloomInputController*> self_;

    // --- dictation: trigger keys, commit with its receipt, recovery, edit watching
public:
    // One finished dictation on its way into the field, from the coordinator's answer until it is
    // committed, kept for recovery or dropped. `reviewID`, `caretRect` and `shownReview` are set
    // when it is presented.
    struct VoiceDelivery {
        VoiceReview review;
        std::weak_ptr<imk::TextClient> client;
        imk::Range selectedRange;  // the selection when the dictation started
        bool showReview = false;
        std::optional<imk::Range> replacing;  // set when an inserted dictation is reviewed again
        bool recovering = false;
        std::optional<VoiceDestination> destination;
        std::optional<platform::Uuid> reviewID;
        imk::Rect caretRect;
        VoiceReview shownReview;
        VoiceSettings settings;  // copied at presentation
    };
    // The last confirmed dictation and the UTF-16 range it occupies in the field.
    struct LastVoice {
        VoiceReview draft;
        imk::Range range;
    };

    // The dictation front end: the services' one (a test may put its own in).
    std::shared_ptr<DictationLink> dictation;
    // Where dictations are recorded instead of the link's locations (tests).
    std::optional<SharedStorageLocations> voiceTestLocations;

    // Checks that the field, the selection and the text around it are those of the start, then
    // presents the dictation; otherwise keeps it for recovery.
    void deliverVoice(VoiceDelivery delivery);
    // Inserts `review`'s text for `delivery` (when it is still the current one and nothing moved)
    // and confirms that it arrived; the review window's confirm calls it too.
    void commitVoice(const VoiceReview& review, const VoiceDelivery& delivery, bool fromReviewWindow);
    // Starts watching an inserted, unedited dictation for corrections typed over it.
    void startVoiceEditMonitor(const VoiceReview& review, int64_t start, int64_t count,
                               const std::shared_ptr<imk::TextClient>& client);
    // Text the controller typed into the field while a dictation is watched.
    void voiceEditTyped(const std::string& text);

    const std::optional<LastVoice>& lastVoice() const;
    bool recoveringVoice() const;
    bool isWatchingVoiceEdit() const;
    bool hasPendingVoiceStart() const;
    bool hasPendingVoiceReceipt() const;

private:
    // The dictation parts, each in a file of its own (DictationParts.h).
    class DictationDelivery;
    class DictationReview;
    // A modifier change for the trigger keys; true when it is consumed.
    bool handleVoiceTrigger(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client);
    bool ownsActiveDictation() const;
    bool ownsLockedDictation() const;
    // Commits what is composed and hands the coordinator a target at the current selection; does
    // nothing under secure input.
    void startVoiceDictation(const std::shared_ptr<imk::TextClient>& client, bool handsFree,
                             std::shared_ptr<DictationPreparation> preparation);
    // Commits at once, or opens the review window when the delivery asks for it.
    void presentVoiceResult(VoiceDelivery delivery);
    // Opens the review window over a recovered draft (nothing to replace) or over the inserted
    // dictation at `replacing`.
    void presentVoiceReview(const VoiceReview& review, const std::shared_ptr<imk::TextClient>& client,
                            imk::Range selection, std::optional<imk::Range> replacing);
    // The review window over a presented delivery.
    void openVoiceReviewWindow(const VoiceDelivery& delivery);
    // The field is left: a dictation of this controller is interrupted into the recovery.
    void leaveVoiceSession(bool secureInput);
    // The session composes, or the field shows marked text.
    bool hasComposition(imk::TextClient& client) const;
    const std::optional<platform::Uuid>& reviewID() const;
    std::optional<SharedStorageLocations> voiceLocations() const;
    DictationLink& dictationLink();

    std::unique_ptr<DictationDelivery> delivery_;
    // --- end of dictation

    // --- dictation review window and the recovery menu actions
public:
    // The review window, clipboard and dictionaries: this controller's when set (tests), else the
    // process's, which the desktop host installs at start.
    std::optional<VoiceReviewHost> voiceReviewHost;
    static void setDefaultVoiceReviewHost(VoiceReviewHost host);

    // Input menu: brings back the dictation that could not be inserted, or reopens the one just
    // inserted for review.
    void recoverVoice();
    void reviewLastVoice();
    // The open window's actions; each does nothing once `reviewID` is no longer the current one.
    void cancelVoiceReview(const platform::Uuid& reviewID);
    void copyRecoveredVoice(const platform::Uuid& reviewID, const std::string& text);
    void recoveryChanged(const platform::Uuid& reviewID);

private:
    // The model of the open window, or null.
    VoiceReviewModel* voiceReview() const;

    std::unique_ptr<DictationReview> review_;
    // --- end of dictation review
};

}  // namespace pinloom
