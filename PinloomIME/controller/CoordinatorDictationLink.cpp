/*
 * Translates a controller's dictation target into the coordinator's session and carries a voice
 * preparation to it behind a handle that this link alone can open. Starting a dictation goes
 * through the accessor that makes the coordinator when there is none, while the standby handover
 * looks at an existing one without making it. Settings and storage locations come from the process
 * description given at construction.
 */
#include "PinloomIME/controller/CoordinatorDictationLink.h"

#include "PinloomCore/storage/SharedStorageLocations.h"

#include <stdexcept>

namespace pinloom {

namespace {

// A preparation of the coordinator's kind.
struct CoordinatorPreparation final : DictationPreparation {
    explicit CoordinatorPreparation(MacVoicePreparation preparation) : value(std::move(preparation)) {}
    void cancel() override { value.cancel(); }
    MacVoicePreparation value;
};

}  // namespace

CoordinatorDictationLink::CoordinatorDictationLink(MakeCoordinator makeCoordinator, Process process)
    : makeCoordinator_(std::move(makeCoordinator)), process_(std::move(process)) {
    if (!makeCoordinator_) throw std::invalid_argument("the dictation link needs a coordinator");
}

CoordinatorDictationLink::CoordinatorDictationLink(std::unique_ptr<MacVoiceDictationCoordinator> coordinator,
                                                   Process process)
    : made_(std::move(coordinator)), process_(std::move(process)) {
    if (!made_) throw std::invalid_argument("the dictation link needs a coordinator");
}

MacVoiceDictationCoordinator& CoordinatorDictationLink::coordinator() {
    if (!made_) made_ = makeCoordinator_();
    return *made_;
}

std::shared_ptr<DictationPreparation> CoordinatorDictationLink::prepare(const VoiceSettings& settings, bool immediate) {
    // With nowhere to record there is no preparation; begin accepts the null and starts without
    // one.
    if (!process_.locations) return nullptr;
    return std::make_shared<CoordinatorPreparation>(
        MacVoicePreparation::start(settings, *process_.locations, immediate));
}

void CoordinatorDictationLink::begin(DictationTarget target, bool handsFree,
                                     std::shared_ptr<DictationPreparation> preparation) {
    MacVoiceDictationCoordinator::SessionTarget session;
    session.sessionID = target.sessionID;
    session.cursorRect = std::move(target.cursorRect);
    session.context = std::move(target.context);
    session.recentContext = std::move(target.recentContext);
    // The handler returns nothing, so true goes back whatever became of the text; a failed
    // insertion is dealt with by the controller.
    session.onCommitText = [commit = std::move(target.onCommitText)](const VoiceReview& review, bool showReview) {
        if (commit) commit(review, showReview);
        return true;
    };
    session.onEnd = std::move(target.onEnd);
    std::optional<MacVoicePreparation> prepared;
    // A null pointer or a preparation of another kind fails the cast and leaves `prepared` empty.
    if (const auto* own = dynamic_cast<const CoordinatorPreparation*>(preparation.get())) prepared = own->value;
    coordinator().begin(std::move(session), handsFree, std::move(prepared));
}

void CoordinatorDictationLink::handStandbyTo(const platform::Uuid& owner) {
    if (!made_) return;
    const auto current = made_->connection().standbyOwner();
    // Only a standby held by another session is released: with A holding it, a handover to B
    // releases it and a handover to A does nothing.
    if (current && *current != owner) made_->connection().releaseStandby(current);
}

VoiceSettings CoordinatorDictationLink::settings() const {
    if (process_.settings) return process_.settings();
    return VoiceSettings::load(PinloomSharedIdentifiers::appGroupID);
}

}  // namespace pinloom
