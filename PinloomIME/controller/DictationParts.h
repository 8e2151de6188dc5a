// The dictation parts of a field's controller: the delivery (the trigger keys, the start of a
// dictation at the caret, the commit of its text with the check that it arrived, leaving a field
// during a dictation and the watch of corrections typed over it) and the review (the review window
// and the input menu's ways back to a dictation). Each keeps what only it needs and works on the
// controller's context; the controller's files alone include this header.
// Main thread only.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pinloom {

class PinloomInputController::DictationDelivery {
public:
    explicit DictationDelivery(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    ~DictationDelivery();

    bool handleVoiceTrigger(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client);
    void cancelPendingVoiceStart();
    void startVoiceDictation(const std::shared_ptr<imk::TextClient>& client, bool handsFree,
                             std::shared_ptr<DictationPreparation> preparation);
    void deliverVoice(VoiceDelivery delivery);
    void presentVoiceResult(VoiceDelivery delivery);
    void commitVoice(const VoiceReview& review, const VoiceDelivery& delivery, bool fromReviewWindow);
    void leaveVoiceSession(bool secureInput);
    void startVoiceEditMonitor(const VoiceReview& review, int64_t start, int64_t count,
                               const std::shared_ptr<imk::TextClient>& client);
    void voiceEditTyped(const std::string& text);

    // Drops the watch of the last dictation's corrections.
    void endEdit();
    void cancelReceipt();
    void forgetLastVoice() { lastVoice_.reset(); }
    // The pending hold and receipt check end with the controller.
    void cancelPendingWork();

    const std::optional<LastVoice>& lastVoice() const { return lastVoice_; }
    bool isWatchingEdit() const { return voiceEdit_.has_value(); }
    bool hasPendingStart() const { return voiceHoldWorkItem_.isPending() || voicePreparation_ != nullptr; }
    bool hasPendingReceipt() const { return pendingVoiceReceipt_.isPending(); }

private:
    struct VoiceEdit {
        std::shared_ptr<VoiceEditMonitor> monitor;
        int64_t start = 0;
        int64_t trailing = 0;
    };
    void holdElapsed(const std::weak_ptr<imk::TextClient>& client);
    void beginVoiceSession(const std::shared_ptr<imk::TextClient>& client, const VoiceDestination& destination,
                           std::shared_ptr<VoiceEditMonitor> previousMonitor, imk::Range selectedRange, bool handsFree,
                           std::shared_ptr<DictationPreparation> preparation);
    // Returns true when the receipt is settled.
    bool confirmVoiceInsertion(const VoiceDelivery& delivery, const VoiceReview& review, int64_t start, int64_t count,
                               bool fromReviewWindow);
    void retryVoiceReceipt(const VoiceDelivery& delivery, const VoiceReview& review, int64_t start, int64_t count,
                           bool fromReviewWindow);
    void keepFailedVoice(const VoiceReview& review);
    std::optional<std::pair<std::string, std::string>> voiceEditContext(int64_t start, int64_t trailing);
    void acceptVoiceEdit(const VoiceReview& review);

    PinloomInputController& c_;
    Context& context_;
    platform::MainLoop::Handle voiceHoldWorkItem_;
    std::shared_ptr<DictationPreparation> voicePreparation_;
    platform::MainLoop::Handle pendingVoiceReceipt_;
    std::optional<VoiceEdit> voiceEdit_;
    std::optional<LastVoice> lastVoice_;
};

class PinloomInputController::DictationReview {
public:
    explicit DictationReview(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}

    void openVoiceReviewWindow(const VoiceDelivery& delivery);
    void recoverVoice();
    void reviewLastVoice();
    void presentVoiceReview(const VoiceReview& review, const std::shared_ptr<imk::TextClient>& client,
                            imk::Range selection, std::optional<imk::Range> replacing);
    void cancelVoiceReview(const platform::Uuid& reviewID);
    void copyRecoveredVoice(const platform::Uuid& reviewID, const std::string& text);
    void recoveryChanged(const platform::Uuid& reviewID);
    // A key name for the open window's editor.
    void pressVoiceReviewKey(const std::string& name);
    // The review as the open review window currently shows it; none without a window.
    std::optional<VoiceReview> reviewWindowReview() const;

    // A new delivery is presented: it gets the review id that the window's actions check.
    const std::optional<platform::Uuid>& newReviewID();
    // Forgets the presented delivery; `closeWindow` then closes its window.
    void forgetDelivery();
    void closeWindow();

    const std::optional<platform::Uuid>& reviewID() const { return reviewID_; }
    bool recovering() const { return recoveringVoice_; }
    void setRecovering(bool recovering) { recoveringVoice_ = recovering; }
    VoiceReviewModel* model() const { return voiceReview_; }

private:
    const VoiceReviewHost& reviewHost() const;
    VoiceReviewWindow* voiceReviewWindow();

    PinloomInputController& c_;
    Context& context_;
    std::optional<platform::Uuid> reviewID_;
    bool recoveringVoice_ = false;
    std::unique_ptr<VoiceReviewWindow> voiceReviewWindow_;
    VoiceReviewModel* voiceReview_ = nullptr;
};

}  // namespace pinloom
