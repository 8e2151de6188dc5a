// The dictation review window of the input controller, and the input menu's two ways back to a
// dictation: the one that could not be inserted (kept by the recovery for a while) and the one just
// inserted. The window belongs to the delivery whose review id it carries; everything it does later
// checks that id first, so a window left over from an older delivery does nothing.
#include "PinloomIME/controller/DictationParts.h"

#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// One host for the whole process, built at first use, so it does not depend on the order in which
// static objects are initialized.
VoiceReviewHost& processHost() {
    static VoiceReviewHost host;
    return host;
}

constexpr const char* kRecoveryTitle = "找回听写";
constexpr const char* kReviewTitle = "听写校对 · ← → 选词";

}  // namespace

// A controller with a `voiceReviewHost` of its own ignores this one, and a window that was already
// made is kept.
void PinloomInputController::setDefaultVoiceReviewHost(VoiceReviewHost host) { processHost() = std::move(host); }

void PinloomInputController::openVoiceReviewWindow(const VoiceDelivery& delivery) {
    review_->openVoiceReviewWindow(delivery);
}
void PinloomInputController::recoverVoice() { review_->recoverVoice(); }
void PinloomInputController::reviewLastVoice() { review_->reviewLastVoice(); }
void PinloomInputController::presentVoiceReview(const VoiceReview& review,
                                                const std::shared_ptr<imk::TextClient>& client, imk::Range selection,
                                                std::optional<imk::Range> replacing) {
    review_->presentVoiceReview(review, client, selection, replacing);
}
void PinloomInputController::cancelVoiceReview(const platform::Uuid& reviewID) { review_->cancelVoiceReview(reviewID); }
void PinloomInputController::copyRecoveredVoice(const platform::Uuid& reviewID, const std::string& text) {
    review_->copyRecoveredVoice(reviewID, text);
}
void PinloomInputController::recoveryChanged(const platform::Uuid& reviewID) { review_->recoveryChanged(reviewID); }
const std::optional<platform::Uuid>& PinloomInputController::reviewID() const { return review_->reviewID(); }
bool PinloomInputController::recoveringVoice() const { return review_->recovering(); }
VoiceReviewModel* PinloomInputController::voiceReview() const { return review_->model(); }

// --- the review's own state

const std::optional<platform::Uuid>& PinloomInputController::DictationReview::newReviewID() {
    // Replacing the id is what disarms an older window: if A's cancel arrives after B was
    // presented, the ids differ and the cancel returns at once.
    reviewID_ = platform::Uuid::random();
    return reviewID_;
}

void PinloomInputController::DictationReview::forgetDelivery() {
    // This leaves the window itself alone. With no id set, every action that compares its own id
    // with `reviewID_` fails the check.
    recoveringVoice_ = false;
    reviewID_.reset();
}

const VoiceReviewHost& PinloomInputController::DictationReview::reviewHost() const {
    return c_.voiceReviewHost ? *c_.voiceReviewHost : processHost();
}

VoiceReviewWindow* PinloomInputController::DictationReview::voiceReviewWindow() {
    // The window is made at the first review and reused for later ones. While the host cannot make
    // one this stays null, and the host is asked again next time.
    if (!voiceReviewWindow_ && reviewHost().makeWindow) voiceReviewWindow_ = reviewHost().makeWindow();
    return voiceReviewWindow_.get();
}

std::optional<VoiceReview> PinloomInputController::DictationReview::reviewWindowReview() const {
    if (!voiceReview_) return std::nullopt;
    return voiceReview_->review();
}

void PinloomInputController::DictationReview::openVoiceReviewWindow(const VoiceDelivery& delivery) {
    VoiceReviewWindow* window = voiceReviewWindow();
    // A host that draws no windows: the dictation goes in as it was shown.
    if (!window || !delivery.reviewID) {
        // The text is committed unedited, but marked as coming from the review window, just as the
        // window's own confirm does.
        c_.commitVoice(delivery.review, delivery, true);
        return;
    }
    const std::string title = delivery.recovering ? kRecoveryTitle : kReviewTitle;
    // Recovering is tested first: a recovered dictation goes in at the caret, a review with a
    // `replacing` range updates the inserted sentence, and any other delivery is a first
    // insertion.
    const std::string confirm = delivery.recovering ? "插入此处" : delivery.replacing ? "更新原句" : "确认上屏";
    const platform::Uuid reviewID = *delivery.reviewID;
    // The window's closures may run after the controller is gone, so they hold only this weak
    // handle. Each checks both that it still locks and that the pointer inside is not null.
    const auto self = std::weak_ptr<PinloomInputController*>(c_.self_);
    std::shared_ptr<const DictionaryBundle> bundle = reviewHost().bundle ? reviewHost().bundle() : nullptr;
    // The confirm closure carries its own copy of the delivery, so the edited text is committed to
    // the client and range captured when the review was presented, whatever is current by then.
    auto model = std::make_unique<VoiceReviewModel>(
        delivery.review, delivery.settings, c_.voiceLocations().value_or(SharedStorageLocations(std::string())),
        std::move(bundle), false, title, confirm,
        [self, delivery](const VoiceReview& edited) {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->commitVoice(edited, delivery, true);
        },
        [self, reviewID] {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->cancelVoiceReview(reviewID);
        },
        [](const VoiceSettings& settings, const SharedStorageLocations& locations) {
            return VoiceHotwordCatalog::loadEffectiveVocabulary(settings, locations, "", "");
        });
    // Only a recovered dictation can be copied out or be overtaken by a change in the recovery.
    // The onChange closure stays set after the window closes; recoveryChanged then ignores it by
    // its id.
    if (delivery.recovering) {
        model->onCopy = [self, reviewID](const std::string& text) {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->copyRecoveredVoice(reviewID, text);
        };
        c_.dictationLink().recovery().onChange = [self, reviewID] {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->recoveryChanged(reviewID);
        };
    }
    // The review offer and an older window give way.
    c_.dictationLink().hideVoicePanel();
    // The window takes ownership of the model, and `voiceReview_` only borrows it.
    voiceReview_ = &window->show(std::move(model), delivery.caretRect);
    context_.voice.reviewShown = true;
}

void PinloomInputController::DictationReview::closeWindow() {
    // The borrowed pointer is cleared before the window closes, so nothing that runs during the
    // close can reach a model that is going away. The window object itself stays for the next
    // review.
    voiceReview_ = nullptr;
    if (voiceReviewWindow_) voiceReviewWindow_->close();
}

// --- the input menu

void PinloomInputController::DictationReview::recoverVoice() {
    const auto client = context_.activeClient.lock();
    const bool secure = c_.services_->desktopInput().secureInputEnabled();
    // These early refusals leave an already open review as it is, unlike the later check, which
    // closes it.
    if (!client || secure || c_.hasComposition(*client)) return;
    const imk::Range selection = client->selectedRange();
    // A recovered dictation is inserted at a plain caret and never replaces selected text.
    if (selection.length != 0 || selection.location == imk::kNotFound) return;
    const auto draft = c_.dictationLink().recovery().draft();
    if (!draft) return;

    // Looking at the recovery may have let the field change under it.
    if (client != context_.activeClient.lock() || c_.services_->desktopInput().secureInputEnabled() ||
        client->selectedRange() != selection) {
        c_.closeVoiceReview(true);
        return;
    }
    // Passing no range to replace is what marks the delivery as a recovery.
    presentVoiceReview(*draft, client, selection, std::nullopt);
}

void PinloomInputController::DictationReview::reviewLastVoice() {
    const auto client = context_.activeClient.lock();
    const bool secure = c_.services_->desktopInput().secureInputEnabled();
    if (!c_.delivery_->lastVoice() || !client || secure) {
        c_.closeVoiceReview(true);
        return;
    }
    const imk::Range range = c_.delivery_->lastVoice()->range;
    const imk::Range selection = client->selectedRange();
    // The caret must still sit right behind the inserted text: for a range at 10 of length 5, an
    // empty selection at 15. The sign checks come before the subtraction and the addition because
    // a negative length would overflow INT64_MAX - length, and the limit test then keeps location
    // + length in range.
    const bool caretAtEnd = selection.length == 0 && range.location != imk::kNotFound && range.location >= 0 &&
                            range.length >= 0 && range.location <= INT64_MAX - range.length &&
                            selection.location == range.location + range.length;
    // The field must still hold exactly the dictated text, or the update would overwrite something
    // else. The caret test comes first, so the client is not asked for text at an invalid range.
    if (!caretAtEnd || clientText(range, *client) != unicode::toUtf16(c_.delivery_->lastVoice()->draft.text())) {
        c_.closeVoiceReview(true);
        return;
    }
    // Checked again after reading the text, so the review is not presented for a field, a secure
    // state or a caret that changed meanwhile.
    if (client != context_.activeClient.lock() || c_.services_->desktopInput().secureInputEnabled() ||
        client->selectedRange() != selection) {
        c_.closeVoiceReview(true);
        return;
    }
    // The selection is the caret behind the text, while the range is the sentence that the edited
    // text replaces.
    presentVoiceReview(c_.delivery_->lastVoice()->draft, client, selection, range);
}

void PinloomInputController::DictationReview::presentVoiceReview(const VoiceReview& review,
                                                                 const std::shared_ptr<imk::TextClient>& client,
                                                                 imk::Range selection,
                                                                 std::optional<imk::Range> replacing) {
    VoiceDelivery delivery;
    delivery.review = review;
    delivery.client = client;
    delivery.selectedRange = selection;
    delivery.showReview = true;
    delivery.replacing = replacing;
    // The two menu ways differ only here: with a range the inserted text is updated, without one
    // the dictation is recovered.
    delivery.recovering = !replacing;
    delivery.caretRect = client->lineHeightRectangle(0);
    // The new id is taken before the delivery is presented, so actions of an earlier review are
    // already void by then.
    delivery.reviewID = newReviewID();
    delivery.destination = captureVoiceDestination(*client, selection);
    c_.presentVoiceResult(std::move(delivery));
}

// --- the window's actions

void PinloomInputController::DictationReview::cancelVoiceReview(const platform::Uuid& reviewID) {
    // An empty `reviewID_` also counts as different, so a cancel after forgetDelivery does
    // nothing.
    if (reviewID_ != reviewID) return;
    // Copied before closing, because forgetDelivery resets the flag.
    const bool recovering = recoveringVoice_;
    c_.closeVoiceReview(false);
    // A recovery the user turned down is gone.
    if (recovering) c_.dictationLink().recovery().clear();
}

void PinloomInputController::DictationReview::copyRecoveredVoice(const platform::Uuid& reviewID,
                                                                 const std::string& text) {
    if (reviewID_ != reviewID || !recoveringVoice_ || !voiceReview_) return;
    // While secure input is on nothing is copied, and the window and the recovery both stay.
    if (c_.services_->desktopInput().secureInputEnabled()) return;
    const auto draft = c_.dictationLink().recovery().draft();
    // The recovery may hold another dictation by now. Requiring the id of the one on display keeps
    // a copy of the old text from clearing the newer one.
    if (!draft || draft->id != voiceReview_->review().id) return;
    // Without a clipboard nothing was copied, so the recovery keeps the dictation.
    const auto pasteboard = reviewHost().pasteboard;
    if (!pasteboard) return;
    // The text reaches the clipboard before the recovery gives up its own copy.
    pasteboard->setString(text);
    c_.closeVoiceReview(false);
    c_.dictationLink().recovery().clear();
}

void PinloomInputController::DictationReview::recoveryChanged(const platform::Uuid& reviewID) {
    // A review of the dictation just inserted does not depend on the recovery, so it stays open.
    if (reviewID_ == reviewID && recoveringVoice_) c_.closeVoiceReview(false);
}

// --- keys while the window is open

void PinloomInputController::DictationReview::pressVoiceReviewKey(const std::string& name) {
    if (voiceReview_) voiceReview_->press(name);
}

}  // namespace pinloom
