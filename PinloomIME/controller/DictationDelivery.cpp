// Dictation in the input controller: the trigger keys, the start of a dictation at the caret, the
// commit of its text with the check that it arrived, the recovery of a dictation that could not be
// inserted, leaving a field during a dictation, and the watching of corrections typed over it.
#include "PinloomIME/controller/DictationParts.h"

#include "PinloomIME/controller/KeyProcessors.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace pinloom {

using imk::Range;

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-controller");
    return log;
}

// The one check of the receipt after the synchronous one: clients that confirm an insertion late
// have done so by then.
constexpr double kVoiceReceiptRetryDelay = 0.12;
// Counted in graphemes, unlike the two limits below, which count UTF-16 units.
constexpr size_t kWatchedDictationCharacters = 512;
// Taken on each side of the inserted text to anchor the watch; fewer when the field begins or ends
// sooner.
constexpr int64_t kWatchedContextUnits = 16;
// The watched window grows with what is typed into it; beyond this size voiceEditContext stops
// reading the field.
constexpr int64_t kWatchedWindowUnits = 2048;

const std::string kPositionChangedToast = "输入位置已变化，可在输入法菜单找回听写";
const std::string kNotConfirmedToast = "未能确认上屏，可在输入法菜单找回听写";
const std::string kAlreadyBeforeCaretToast = "光标前已有这段听写";

}  // namespace

// Needs `dictation` to be set. voiceLocations and ownsActiveDictation test for it themselves and
// answer with nothing or false without it.
DictationLink& PinloomInputController::dictationLink() { return *dictation; }

std::optional<SharedStorageLocations> PinloomInputController::voiceLocations() const {
    // Locations set for a test win over the link's. They also keep the learning queue from being
    // run after a save.
    if (voiceTestLocations) return voiceTestLocations;
    return dictation ? dictation->locations() : std::nullopt;
}

bool PinloomInputController::ownsActiveDictation() const {
    // An active dictation may belong to another controller's session, so its session ID must match
    // this one's as well.
    return dictation && dictation->isActive() && dictation->activeSessionID() == context_.candidateSessionID;
}

bool PinloomInputController::ownsLockedDictation() const {
    return ownsActiveDictation() && dictation->isLockedHandsFree();
}

bool PinloomInputController::hasComposition(imk::TextClient& client) const {
    if (isComposing()) return true;
    const Range marked = client.markedRange();
    // A marked range counts only when it has a place and a length: {5, 2} is a composition, {5, 0}
    // is not.
    return marked.location != imk::kNotFound && marked.length > 0 && marked.length != imk::kNotFound;
}

// --- the controller's dictation functions

bool PinloomInputController::handleVoiceTrigger(const imk::KeyEvent& event,
                                                const std::shared_ptr<imk::TextClient>& client) {
    return delivery_->handleVoiceTrigger(event, client);
}
void PinloomInputController::cancelPendingVoiceStart() { delivery_->cancelPendingVoiceStart(); }
void PinloomInputController::startVoiceDictation(const std::shared_ptr<imk::TextClient>& client, bool handsFree,
                                                 std::shared_ptr<DictationPreparation> preparation) {
    delivery_->startVoiceDictation(client, handsFree, std::move(preparation));
}
void PinloomInputController::deliverVoice(VoiceDelivery delivery) { delivery_->deliverVoice(std::move(delivery)); }
void PinloomInputController::presentVoiceResult(VoiceDelivery delivery) {
    delivery_->presentVoiceResult(std::move(delivery));
}
void PinloomInputController::commitVoice(const VoiceReview& review, const VoiceDelivery& delivery,
                                         bool fromReviewWindow) {
    delivery_->commitVoice(review, delivery, fromReviewWindow);
}
void PinloomInputController::leaveVoiceSession(bool secureInput) { delivery_->leaveVoiceSession(secureInput); }
void PinloomInputController::startVoiceEditMonitor(const VoiceReview& review, int64_t start, int64_t count,
                                                   const std::shared_ptr<imk::TextClient>& client) {
    delivery_->startVoiceEditMonitor(review, start, count, client);
}
void PinloomInputController::voiceEditTyped(const std::string& text) { delivery_->voiceEditTyped(text); }
const std::optional<PinloomInputController::LastVoice>& PinloomInputController::lastVoice() const {
    return delivery_->lastVoice();
}
bool PinloomInputController::isWatchingVoiceEdit() const { return delivery_->isWatchingEdit(); }
bool PinloomInputController::hasPendingVoiceStart() const { return delivery_->hasPendingStart(); }
bool PinloomInputController::hasPendingVoiceReceipt() const { return delivery_->hasPendingReceipt(); }

// --- the delivery's own state

PinloomInputController::DictationDelivery::~DictationDelivery() { cancelPendingWork(); }

// Stops the two timers only. The voice preparation is left as it is, unlike in
// cancelPendingVoiceStart.
void PinloomInputController::DictationDelivery::cancelPendingWork() {
    voiceHoldWorkItem_.cancel();
    pendingVoiceReceipt_.cancel();
}

// `editWatched` in the context mirrors whether voiceEdit_ holds a watch, so the two change
// together here and wherever a watch starts or stops.
void PinloomInputController::DictationDelivery::endEdit() {
    voiceEdit_.reset();
    context_.voice.editWatched = false;
}

void PinloomInputController::DictationDelivery::cancelReceipt() { pendingVoiceReceipt_.cancel(); }

// --- trigger keys

bool PinloomInputController::DictationDelivery::handleVoiceTrigger(const imk::KeyEvent& event,
                                                                   const std::shared_ptr<imk::TextClient>& client) {
    DictationLink& link = c_.dictationLink();
    const VoiceSettings settings = link.settings();
    // The decision is made in one place from the trigger state, the event and the settings; the
    // rest of this method carries it out, and the order of the steps matters.
    const auto decision = decideVoiceTrigger(context_.voice.trigger, event, settings.isEnabled, settings.macTriggerMode,
                                             c_.ownsLockedDictation());
    if (decision.dropPendingShift) c_.shiftToggle_->dropPendingTap();
    std::shared_ptr<DictationPreparation> taken;
    // Moved out before the cancel below, which cancels whatever voicePreparation_ still holds and
    // would take away the preparation a hands-free start is about to use.
    if (decision.takePreparation) taken = std::exchange(voicePreparation_, nullptr);
    if (decision.cancelPendingStart) cancelPendingVoiceStart();
    // Under secure input no preparation is made, yet the other parts of the decision still run;
    // startVoiceDictation checks secure input again for itself.
    if (decision.prepare && !c_.services_->desktopInput().secureInputEnabled())
        voicePreparation_ = link.prepare(settings, decision.immediatePreparation);
    if (decision.armHoldTimer) {
        // The hold is measured on the main loop's clock: event times are not timer deadlines.
        voiceHoldWorkItem_ = c_.services_->mainLoop().postAfter(
            kVoiceHoldDelay, [self = std::weak_ptr<PinloomInputController*>(c_.self_),
                              weakClient = std::weak_ptr<imk::TextClient>(client)] {
                // Both the weak handle and the controller pointer inside it are tested, since the
                // controller may be gone when the hold elapses.
                const auto owner = self.lock();
                if (owner && *owner) (*owner)->delivery_->holdElapsed(weakClient);
            });
    }
    if (decision.finishLocked) link.finish(false);
    // The decision was told only about a locked dictation of this controller, so ownership is
    // checked here before finishing, or a key in one field could end the dictation of another.
    if (decision.finishIfOwnActive && c_.ownsActiveDictation()) link.finish(false);
    if (decision.startHandsFree) {
        const auto target = client ? client : c_.currentClient();
        // With no field to dictate into, the key is reported as not consumed.
        if (!target) return false;
        startVoiceDictation(target, true, std::move(taken));
    }
    return decision.consumed;
}

void PinloomInputController::DictationDelivery::holdElapsed(const std::weak_ptr<imk::TextClient>& client) {
    voiceHoldWorkItem_ = {};
    // The key may have been released, or joined by another, while the timer ran; neither case is a
    // hold.
    if (!context_.voice.trigger.down || context_.voice.trigger.chorded) return;
    auto target = client.lock();
    // The field that had the key may be gone by now; the controller's current one then takes the
    // dictation.
    if (!target) target = c_.currentClient();
    if (!target) return;
    // Set only once a field is found, so a hold that had nowhere to go is not marked as started.
    context_.voice.trigger.didStartHold = true;
    startVoiceDictation(target, false, std::exchange(voicePreparation_, nullptr));
}

// Undoes a start that is still waiting: the timer is cancelled and the preparation is emptied from
// the member before it is cancelled. With nothing pending it changes nothing.
void PinloomInputController::DictationDelivery::cancelPendingVoiceStart() {
    voiceHoldWorkItem_.cancel();
    voiceHoldWorkItem_ = {};
    if (const auto preparation = std::exchange(voicePreparation_, nullptr)) preparation->cancel();
}

// --- the start of a dictation

void PinloomInputController::DictationDelivery::startVoiceDictation(const std::shared_ptr<imk::TextClient>& client,
                                                                    bool handsFree,
                                                                    std::shared_ptr<DictationPreparation> preparation) {
    // The preparation was handed over with the call, so a refused start has to cancel it here; the
    // caller no longer holds it.
    if (!client || c_.services_->desktopInput().secureInputEnabled()) {
        if (preparation) preparation->cancel();
        return;
    }
    // Everything that could still change the field is settled before the selection is read below.
    // Text committed after that reading would move the caret, and the dictation would later be
    // judged to have lost its place.
    c_.closeVoiceReview(true);
    c_.cancelParagraphEdit(true);
    c_.cancelFoldedNumberPress();
    context_.preeditSelection.reset();
    c_.cancelBracketCaretMove();
    // An unfinished English word and a composition are written out in different ways, but both
    // must leave the field before the caret is captured.
    if (context_.isEnglishMode) {
        c_.finishEnglishWord(client.get());
    } else if (c_.isComposing()) {
        c_.commitRawInput(*client, false);
    }
    // This selection and destination are the reference that deliverVoice and commitVoice compare
    // the field with when the text comes.
    const Range selected = client->selectedRange();
    const VoiceDestination destination = captureVoiceDestination(*client, selected);
    std::shared_ptr<VoiceEditMonitor> previousMonitor;
    // Held past the reset below because the new dictation takes the monitor's recent text as
    // context.
    if (voiceEdit_) previousMonitor = voiceEdit_->monitor;
    voiceEdit_.reset();
    context_.voice.editWatched = false;
    // A check still waiting for the former dictation would compare its expected caret with a field
    // that the new one is changing.
    pendingVoiceReceipt_.cancel();
    pendingVoiceReceipt_ = {};
    beginVoiceSession(client, destination, std::move(previousMonitor), selected, handsFree, std::move(preparation));
}

void PinloomInputController::DictationDelivery::beginVoiceSession(const std::shared_ptr<imk::TextClient>& client,
                                                                  const VoiceDestination& destination,
                                                                  std::shared_ptr<VoiceEditMonitor> previousMonitor,
                                                                  Range selectedRange, bool handsFree,
                                                                  std::shared_ptr<DictationPreparation> preparation) {
    c_.services_->candidatePanel().hide();
    const platform::Uuid sessionID = context_.candidateSessionID;
    // The callbacks below can run long after this call. They hold the environment weakly and look
    // the controller up by session ID each time, so they do nothing once either is gone.
    const std::weak_ptr<ControllerEnvironment> services = c_.services_;
    const std::weak_ptr<imk::TextClient> weakClient = client;

    DictationTarget target;
    target.sessionID = sessionID;
    target.cursorRect = [services, sessionID, weakClient]() -> imk::Rect {
        const auto owner = services.lock();
        PinloomInputController* controller = owner ? owner->controllerForCandidateSession(sessionID) : nullptr;
        if (!controller) return {};
        // The controller's active field is preferred; the field the dictation began in is the
        // fallback, and an empty rectangle the answer when both are gone.
        auto field = controller->context_.activeClient.lock();
        if (!field) field = weakClient.lock();
        return field ? field->lineHeightRectangle(0) : imk::Rect{};
    };
    // A destination without a prefix gives the dictation an empty context.
    target.context = destination.prefix ? unicode::fromUtf16(*destination.prefix) : "";
    target.recentContext = previousMonitor ? previousMonitor->recentText() : "";
    // Selection and destination are captured by value as they were at the start, so the delivery
    // is measured against that moment and not against the arrival of the text.
    target.onCommitText = [services, sessionID, weakClient, selectedRange, destination](const VoiceReview& review,
                                                                                        bool showReview) {
        const auto owner = services.lock();
        PinloomInputController* controller = owner ? owner->controllerForCandidateSession(sessionID) : nullptr;
        if (!controller) return;
        VoiceDelivery delivery;
        delivery.review = review;
        delivery.client = weakClient;
        delivery.selectedRange = selectedRange;
        delivery.showReview = showReview;
        delivery.destination = destination;
        controller->deliverVoice(std::move(delivery));
    };
    target.onEnd = [] {};
    c_.dictationLink().begin(std::move(target), handsFree, std::move(preparation));
}

// --- delivery and commit

void PinloomInputController::DictationDelivery::deliverVoice(VoiceDelivery delivery) {
    const auto client = delivery.client.lock();
    const bool secure = c_.services_->desktopInput().secureInputEnabled();
    // The place is unchanged only if the same field is still active with the same selection and
    // secure input is off. A composition is not looked at here; commitVoice does that just before
    // inserting.
    bool unchanged = client && client == context_.activeClient.lock() && !secure &&
                     client->selectedRange() == delivery.selectedRange;
    // Equal offsets do not prove an equal place: a caret at 10 can now stand behind other text.
    // The destination captured earlier is therefore compared too.
    if (unchanged && delivery.destination)
        unchanged = captureVoiceDestination(*client, delivery.selectedRange) == *delivery.destination;
    if (unchanged) {
        delivery.caretRect = client->lineHeightRectangle(0);
        // The fresh ID takes the controller over: a commit still carrying an older ID is turned
        // away at the top of commitVoice.
        delivery.reviewID = c_.review_->newReviewID();
        if (delivery.showReview) {
            // A review window can stay open while the field changes, so commitVoice needs a
            // destination to compare with. Without a window the commit follows within this call,
            // and the comparison just made is enough.
            if (!delivery.destination) delivery.destination = captureVoiceDestination(*client, delivery.selectedRange);
        } else {
            delivery.destination.reset();
        }
        presentVoiceResult(std::move(delivery));
        return;
    }
    // Only a new dictation is kept. One being recovered is held by the recovery until it is
    // inserted, a replacement is not kept on failure, and under secure input nothing is retained.
    if (!delivery.replacing && !delivery.recovering && !secure) keepFailedVoice(delivery.review);
    c_.closeVoiceReview(true);
}

void PinloomInputController::DictationDelivery::keepFailedVoice(const VoiceReview& review) {
    c_.dictationLink().recovery().retain(review, c_.voiceLocations());
    // No caret rectangle is given because deliverVoice reads one only for an unchanged field.
    c_.services_->toastHUD().show(kPositionChangedToast, std::nullopt, 2.8);
}

void PinloomInputController::DictationDelivery::presentVoiceResult(VoiceDelivery delivery) {
    // The settings travel with the delivery, so the receipt check, even the delayed one, uses
    // those in force when the result was presented.
    delivery.settings = c_.dictationLink().settings();
    // Keeps the text as presented. After edits in the window, commitVoice uses it to verify the
    // range to be replaced and to notice that nothing was changed.
    delivery.shownReview = delivery.review;
    c_.review_->setRecovering(delivery.recovering);
    if (!delivery.showReview) {
        const VoiceReview review = delivery.review;
        commitVoice(review, delivery, false);
        return;
    }
    c_.openVoiceReviewWindow(delivery);
}

// Works in three stages: verify that the field is still the expected one, insert the text, then
// check that it arrived. Before the insertion each failed check returns with the field untouched;
// after it, failures are left to the receipt check.
void PinloomInputController::DictationDelivery::commitVoice(const VoiceReview& review, const VoiceDelivery& delivery,
                                                            bool fromReviewWindow) {
    // A newer delivery owns the controller.
    if (!delivery.reviewID || c_.review_->reviewID() != delivery.reviewID) return;
    DictationLink& link = c_.dictationLink();
    const auto client = delivery.client.lock();
    const bool secure = c_.services_->desktopInput().secureInputEnabled();
    // Repeats the checks of deliverVoice, since time may have passed in the review window, and
    // adds the composition, whose marked text an insertion could disturb.
    bool unchanged = client && client == context_.activeClient.lock() && !secure &&
                     client->selectedRange() == delivery.selectedRange && !c_.hasComposition(*client);
    if (unchanged && delivery.destination)
        unchanged = captureVoiceDestination(*client, delivery.selectedRange) == *delivery.destination;
    if (!unchanged) {
        if (!delivery.replacing && !delivery.recovering && !secure) {
            link.recovery().retain(review, c_.voiceLocations());
            c_.services_->toastHUD().show(kPositionChangedToast, delivery.caretRect, 2.8);
        }
        c_.closeVoiceReview(true);
        return;
    }

    const std::u16string text = unicode::toUtf16(review.text());
    // Lengths are in UTF-16 units to match the client's ranges: a character outside the basic
    // plane counts as 2.
    const auto count = static_cast<int64_t>(text.size());
    if (delivery.recovering) {
        const auto draft = link.recovery().draft();
        // The recovery may have been cleared or given another dictation since the window opened;
        // only the one shown may be inserted.
        if (!draft || draft->id != review.id) {
            c_.closeVoiceReview(true);
            return;
        }
        const int64_t caret = delivery.selectedRange.location;
        // Guards against inserting the same text twice when it had arrived after all. With the
        // caret at 12 and 5 units of text, units 7 to 11 are compared.
        if (caret >= count && clientText({caret - count, count}, *client) == text) {
            // The window stays open and the recovery keeps the dictation.
            c_.services_->toastHUD().show(kAlreadyBeforeCaretToast, delivery.caretRect, 2.0);
            return;
        }
    }
    if (delivery.replacing) {
        const auto current = clientText(*delivery.replacing, *client);
        // The range is replaced only while it still holds the text that was shown. If it was
        // edited or cannot be read, replacing it could overwrite something else.
        if (!current || *current != unicode::toUtf16(delivery.shownReview.text())) {
            c_.closeVoiceReview(true);
            return;
        }
    }

    c_.closeVoiceReview(true);
    // The former watch is tied to offsets that the insertion is about to shift.
    voiceEdit_.reset();
    context_.voice.editWatched = false;
    // From here the recovery no longer holds the text; retryVoiceReceipt puts it back if the field
    // turns out not to have taken it.
    if (delivery.recovering) link.recovery().clear();
    const bool unchangedReplacement = delivery.replacing && review.text() == delivery.shownReview.text();
    // A replacement accepted without changes is not sent to the field again, but still goes on to
    // the receipt check, which records it.
    if (!unchangedReplacement) client->insertText(text, delivery.replacing.value_or(Range::notFound()));

    c_.setCompositionStart(std::nullopt);
    context_.preeditSelection.reset();
    pendingVoiceReceipt_.cancel();
    pendingVoiceReceipt_ = {};

    const int64_t start = delivery.replacing ? delivery.replacing->location : delivery.selectedRange.location;
    // The receipt check computes start + 2 * count, and this bound keeps that sum from
    // overflowing. The text is already inserted, so returning here only skips the confirmation.
    if (start == imk::kNotFound || start < 0 || count > (std::numeric_limits<int64_t>::max() - start) / 2) return;
    // Checked at once first; a timer is needed only for a field that does not show the text yet.
    if (confirmVoiceInsertion(delivery, review, start, count, fromReviewWindow)) return;
    // The delivery and review are copied into the timer, as the references end with this call. The
    // field inside the delivery stays weakly held.
    pendingVoiceReceipt_ = c_.services_->mainLoop().postAfter(
        kVoiceReceiptRetryDelay,
        [self = std::weak_ptr<PinloomInputController*>(c_.self_), delivery, review, start, count, fromReviewWindow] {
            const auto owner = self.lock();
            if (owner && *owner)
                (*owner)->delivery_->retryVoiceReceipt(delivery, review, start, count, fromReviewWindow);
        });
}

// True means that checking is over, either because the text was found or because the field is
// gone, no longer active or under secure input. False means only that the text is not visible yet,
// so a later check may still find it.
bool PinloomInputController::DictationDelivery::confirmVoiceInsertion(const VoiceDelivery& delivery,
                                                                      const VoiceReview& review, int64_t start,
                                                                      int64_t count, bool fromReviewWindow) {
    const auto client = delivery.client.lock();
    if (!client || client != context_.activeClient.lock() || c_.services_->desktopInput().secureInputEnabled())
        return true;
    const Range caret = client->selectedRange();
    const std::u16string text = unicode::toUtf16(review.text());
    // With start 10 and 4 units, a caret at 18 and the text twice in units 10 to 17 is a doubled
    // insertion; a caret at 14 and the text once in 10 to 13 is the normal one. Caret and content
    // must both agree.
    bool duplicate = false;
    bool arrived = false;
    if (!delivery.replacing && caret == Range{start + 2 * count, 0} &&
        clientText({start, 2 * count}, *client) == text + text) {
        duplicate = arrived = true;
    }
    if (!arrived && caret == Range{start + count, 0} && clientText({start, count}, *client) == text) arrived = true;
    if (!arrived) return false;

    const VoiceSettings& settings = delivery.settings;
    if (const auto locations = c_.voiceLocations()) {
        try {
            // The last flag is true only for a new dictation inserted directly, without the review
            // window, a recovery or a replacement. A failed save is logged and does not stop the
            // steps below.
            VoiceReviewStore(*locations)
                .save(review, settings.voiceLearningEnabled, delivery.replacing.has_value(), duplicate,
                      !fromReviewWindow && !delivery.recovering && !delivery.replacing);
        } catch (const std::exception& error) {
            logger().error(std::string("a dictation could not be recorded: ") + error.what());
        }
    }
    // Only a correction gives the queue a reason to run here: a replacement, or a review with
    // edits. The run is posted so that it comes after this commit, and is skipped if the link is
    // gone by then.
    if (!c_.voiceTestLocations && (delivery.replacing || review.edits() > 0)) {
        c_.services_->mainLoop().post([link = std::weak_ptr<DictationLink>(c_.dictation)] {
            if (const auto owner = link.lock()) owner->processLearningQueue();
        });
    }
    // The doubled text stays where the application put it; only the record says so.
    if (duplicate) return true;
    // Set before the review offer below, whose action asks for the last dictation. A doubled
    // insertion has already returned and leaves the former record in place.
    lastVoice_ = LastVoice{review, {start, count}};
    context_.voice.hasLastVoice = true;
    // Learning switched on is not enough for a watch; startVoiceEditMonitor still declines
    // dictations that are edited, too long or unreadable in the field.
    if (settings.voiceLearningEnabled) startVoiceEditMonitor(review, start, count, client);
    c_.dictationLink().showReviewOffer(client->lineHeightRectangle(0),
                                       [self = std::weak_ptr<PinloomInputController*>(c_.self_)] {
                                           const auto owner = self.lock();
                                           if (owner && *owner)
                                               (*owner)->performMenuAction(InputMenuAction::reviewLastVoice);
                                       });
    return true;
}

void PinloomInputController::DictationDelivery::retryVoiceReceipt(const VoiceDelivery& delivery,
                                                                  const VoiceReview& review, int64_t start,
                                                                  int64_t count, bool fromReviewWindow) {
    pendingVoiceReceipt_ = {};
    // The second and last check; no further timer is set.
    if (confirmVoiceInsertion(delivery, review, start, count, fromReviewWindow)) return;
    // As on the other failure paths, a replacement is not kept for recovery.
    if (delivery.replacing) return;
    const auto client = delivery.client.lock();
    if (!client) return;
    // Nothing arrived and nothing moved: the application dropped the text.
    if (client->selectedRange() == delivery.selectedRange && !c_.hasComposition(*client)) {
        // Reached only with the caret where it was before the insertion. Had it moved, the text
        // might have arrived and been edited since, and offering it again could double it.
        c_.dictationLink().recovery().retain(review, c_.voiceLocations());
        c_.services_->toastHUD().show(kNotConfirmedToast, delivery.caretRect, 2.8);
    }
}

// --- leaving a field

void PinloomInputController::DictationDelivery::leaveVoiceSession(bool secureInput) {
    DictationLink& link = c_.dictationLink();
    // Released on each path out of the field, whether or not a dictation is running.
    link.releaseStandby(context_.candidateSessionID);
    const bool ownsSession = link.isActive() && link.activeSessionID() == context_.candidateSessionID;
    if (secureInput) {
        // Entering secure input drops the kept dictation as well and ends a running one without
        // standby, so neither is carried into the secure field.
        link.recovery().clear();
        if (ownsSession) link.end(false);
        return;
    }
    if (ownsSession) {
        // The running dictation is handed to the coordinator to interrupt, so the review window is
        // not looked at on this path.
        link.interrupt();
        return;
    }
    // A new dictation's review window is open and nothing was inserted yet.
    if (context_.voice.reviewShown && !c_.review_->recovering() && !lastVoice_) {
        // A recovered dictation needs no second retention, because commitVoice clears the recovery
        // only when it inserts.
        if (const auto review = c_.review_->reviewWindowReview()) link.recovery().retain(*review, c_.voiceLocations());
    }
}

// --- watching corrections

void PinloomInputController::DictationDelivery::startVoiceEditMonitor(const VoiceReview& review, int64_t start,
                                                                      int64_t count,
                                                                      const std::shared_ptr<imk::TextClient>& client) {
    // Text already edited in the review is not watched for a further correction, nor is text above
    // the grapheme limit.
    if (!client || review.edits() > 0 || unicode::graphemeCount(review.text()) > kWatchedDictationCharacters) return;
    const int64_t length = client->length();
    // Written as a subtraction so that start + count is formed only once it is known to fit inside
    // the field.
    if (length == imk::kNotFound || start < 0 || count < 0 || start > length - count) return;
    const int64_t end = start + count;
    const int64_t windowStart = std::max<int64_t>(start - kWatchedContextUnits, 0);
    const int64_t suffixLength = std::min<int64_t>(length - end, kWatchedContextUnits);
    // An empty stretch is answered here without asking the field. A missing value can then only
    // mean that the text could not be read, and the watch is not started.
    const auto prefix = windowStart == start ? std::optional<std::u16string>(u"")
                                             : clientText({windowStart, start - windowStart}, *client);
    const auto suffix =
        suffixLength == 0 ? std::optional<std::u16string>(u"") : clientText({end, suffixLength}, *client);
    if (!prefix || !suffix) return;
    platform::MainLoop& loop = c_.services_->mainLoop();
    VoiceEditAnchor anchor(review, unicode::fromUtf16(*prefix), unicode::fromUtf16(*suffix), loop.now());
    // The end of the window is stored as its distance from the end of the field, so it follows the
    // typing. For text at 100 to 120 in a field of 200, the window is 84 to 136 and the distance
    // 64; after 3 more units are typed, 203 - 64 puts the end at 139.
    voiceEdit_ =
        VoiceEdit{VoiceEditMonitor::create(loop, std::move(anchor)), windowStart, length - (end + suffixLength)};
    context_.voice.editWatched = true;
}

void PinloomInputController::DictationDelivery::voiceEditTyped(const std::string& text) {
    if (!voiceEdit_) return;
    // A copy of the shared pointer keeps the monitor alive through its own callbacks:
    // acceptVoiceEdit resets voiceEdit_.
    const auto monitor = voiceEdit_->monitor;
    const int64_t start = voiceEdit_->start;
    const int64_t trailing = voiceEdit_->trailing;
    const std::weak_ptr<ControllerEnvironment> services = c_.services_;
    const platform::Uuid sessionID = context_.candidateSessionID;
    // The monitor gets a reader for the current window and a receiver for the correction. Both
    // find the controller again by session ID, so a late call after it is gone reads and records
    // nothing.
    monitor->typed(
        text,
        [services, sessionID, start, trailing]() -> std::optional<std::pair<std::string, std::string>> {
            const auto owner = services.lock();
            PinloomInputController* controller = owner ? owner->controllerForCandidateSession(sessionID) : nullptr;
            if (!controller) return std::nullopt;
            return controller->delivery_->voiceEditContext(start, trailing);
        },
        [services, sessionID](VoiceReview corrected) {
            const auto owner = services.lock();
            PinloomInputController* controller = owner ? owner->controllerForCandidateSession(sessionID) : nullptr;
            if (controller) controller->delivery_->acceptVoiceEdit(corrected);
        });
}

std::optional<std::pair<std::string, std::string>> PinloomInputController::DictationDelivery::voiceEditContext(
    int64_t start, int64_t trailing) {
    const auto client = context_.activeClient.lock();
    if (!client) return std::nullopt;
    // Read afresh rather than from the delivery, so switching learning off takes effect during a
    // running watch.
    if (!c_.dictationLink().settings().voiceLearningEnabled) return std::nullopt;
    // The field's text is not read during secure input, while a composition leaves it unsettled,
    // or while the review window is open.
    if (c_.services_->desktopInput().secureInputEnabled() || c_.hasComposition(*client) || context_.voice.reviewShown)
        return std::nullopt;
    const Range caret = client->selectedRange();
    const int64_t length = client->length();
    // Needs a bare caret at or after the window's start. A field now shorter than the part behind
    // the window no longer matches the stored offsets.
    if (length == imk::kNotFound || length < trailing || caret.location == imk::kNotFound || caret.length != 0 ||
        caret.location < start)
        return std::nullopt;
    const int64_t windowEnd = length - trailing;
    // A caret beyond the window's end has left the dictated passage, and a window grown past the
    // limit is no longer read.
    if (windowEnd < caret.location || windowEnd - start > kWatchedWindowUnits) return std::nullopt;
    // The window is returned as two pieces split at the caret; a caret at either edge makes that
    // piece empty without a read.
    const auto before = caret.location == start ? std::optional<std::u16string>(u"")
                                                : clientText({start, caret.location - start}, *client);
    const auto after = windowEnd == caret.location ? std::optional<std::u16string>(u"")
                                                   : clientText({caret.location, windowEnd - caret.location}, *client);
    if (!before || !after) return std::nullopt;
    return std::pair{unicode::fromUtf16(*before), unicode::fromUtf16(*after)};
}

void PinloomInputController::DictationDelivery::acceptVoiceEdit(const VoiceReview& review) {
    // One correction per dictation.
    voiceEdit_.reset();
    context_.voice.editWatched = false;
    if (const auto locations = c_.voiceLocations()) {
        try {
            // Saved in the form of a replacement with learning on, neither doubled nor inserted
            // directly.
            VoiceReviewStore(*locations).save(review, true, true, false, false);
        } catch (const std::exception& error) {
            logger().error(std::string("a dictation correction could not be recorded: ") + error.what());
        }
    }
    if (!c_.voiceTestLocations) {
        // Posted with a weak link, as after a commit, so the queue runs once this callback has
        // returned and only if the link still exists.
        c_.services_->mainLoop().post([link = std::weak_ptr<DictationLink>(c_.dictation)] {
            if (const auto owner = link.lock()) owner->processLearningQueue();
        });
    }
}

}  // namespace pinloom
