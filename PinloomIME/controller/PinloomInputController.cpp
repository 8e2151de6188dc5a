#include "PinloomIME/controller/PinloomInputController.h"

#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomIME/controller/DictationParts.h"
#include "PinloomIME/controller/KeyProcessors.h"
#include "PinloomIME/controller/ParagraphAction.h"
#include "PinloomIME/controller/SentenceRankingRun.h"
#include "PinloomIME/imk/Server.h"
#include "platform/Unicode.h"

#include <limits>

#include <algorithm>

namespace pinloom {

using imk::Range;

PinloomInputController::PinloomInputController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client,
                                               std::shared_ptr<ControllerEnvironment> services,
                                               std::unique_ptr<MacInputSession> injectedSession)
    : InputController(server, client),
      services_(std::move(services)),
      preeditSelectionKeys_(std::make_unique<PreeditSelectionKeys>(*this)),
      foldedDigit_(std::make_unique<FoldedDigitPress>(*this)),
      shiftToggle_(std::make_unique<ShiftToggle>(*this)),
      englishMode_(std::make_unique<EnglishModeKeys>(*this)),
      punctuation_(std::make_unique<PunctuationKeys>(*this)),
      compositionKeys_(std::make_unique<CompositionKeys>(*this)),
      paragraph_(std::make_unique<ParagraphAction>(*this)),
      ranking_(std::make_unique<SentenceRankingRun>(*this)),
      self_(std::make_shared<PinloomInputController*>(this)) {
    context_.usesInjectedSession = injectedSession != nullptr;
    context_.candidates = services_->makeCandidateList();
    context_.session = context_.usesInjectedSession ? std::move(injectedSession) : services_->makeSession(nullptr);
    dictation = services_->dictation();
    delivery_ = std::make_unique<DictationDelivery>(*this);
    review_ = std::make_unique<DictationReview>(*this);
    services_->registerController(*this);
}

PinloomInputController::~PinloomInputController() {
    services_->unregisterController(*this);
    *self_ = nullptr;
    cancelBracketCaretMove();
    cancelFoldedNumberPress();
    cancelSentenceRanking();
    cancelParagraphEdit(false);
    delivery_->cancelPendingWork();
}

uint64_t PinloomInputController::recognizedEvents(const std::shared_ptr<imk::TextClient>&) const {
    return imk::eventMask(imk::EventType::keyDown) | imk::eventMask(imk::EventType::keyUp) |
           imk::eventMask(imk::EventType::flagsChanged);
}

// --- state helpers

bool PinloomInputController::isComposing() const {
    return context_.session && !context_.session->currentSnapshot().composingText.empty();
}

// The sentence history belongs to one composition in one place.
void PinloomInputController::setCompositionStart(std::optional<int64_t> start) {
    if (start != context_.compositionStart) context_.sentenceHistory = SentenceHistory{};
    context_.compositionStart = start;
}

void PinloomInputController::closeVoiceReview(bool forgetLastVoice) {
    context_.voice.reviewShown = false;
    review_->forgetDelivery();
    if (forgetLastVoice) {
        context_.voice.hasLastVoice = false;
        delivery_->forgetLastVoice();
    }
    review_->closeWindow();
    if (dictation) dictation->hideVoicePanel();
}

// The watch of the last dictation's corrections is this controller's own: ending it is dropping it.
void PinloomInputController::endVoiceEdit() {
    context_.voice.editWatched = false;
    delivery_->endEdit();
}

void PinloomInputController::resetComposition() {
    cancelSentenceRanking();
    if (context_.session) context_.session->reset();
    context_.candidates = context_.candidates->makeEmpty();
    context_.wasExpandedBeforeChoiceList = false;
    setCompositionStart(std::nullopt);
    context_.preeditSelection.reset();
}

std::shared_ptr<imk::TextClient> PinloomInputController::currentClient() const {
    if (auto active = context_.activeClient.lock()) return active;
    return server().currentClient();
}

imk::Rect PinloomInputController::caretRect(imk::TextClient* client) const {
    return client ? client->lineHeightRectangle(0) : imk::Rect{};
}

void PinloomInputController::showModeToast(imk::TextClient* client) {
    services_->toastHUD().show(context_.isEnglishMode ? "英" : "中", caretRect(client), 0.75);
}

// --- activation

void PinloomInputController::activateServer(const std::shared_ptr<imk::TextClient>& sender) {
    cancelSentenceRanking();
    cancelParagraphEdit(true);
    cancelBracketCaretMove();
    cancelFoldedNumberPress();
    closeVoiceReview(true);
    context_.consumedFoldedKeys.clear();

    context_.voice.editWatched = false;
    delivery_->endEdit();
    const bool secure = services_->desktopInput().secureInputEnabled();
    const auto previous = context_.activeClient.lock();
    const bool sameClient = previous && previous == sender;
    DictationLink& link = dictationLink();
    if (secure) {
        link.recovery().clear();
        link.releaseStandby(std::nullopt);
    } else if (!sameClient || link.standbyOwner() != context_.candidateSessionID) {
        link.releaseStandby(std::nullopt);
    }

    context_.activeClient = sender && sender->isTextInputClient() ? sender : nullptr;
    setCompositionStart(std::nullopt);
    context_.preeditSelection.reset();
    if (context_.session) context_.session->setPrecedingContext(std::nullopt);

    if (!context_.usesInjectedSession && sender && sender->isTextInputClient()) {
        const std::string bundleID = sender->bundleIdentifier();
        if (!bundleID.empty()) {
            const auto remembered = services_->rememberedEnglishMode(bundleID);
            if (remembered && *remembered != context_.isEnglishMode) {
                context_.isEnglishMode = *remembered;
                showModeToast(sender.get());
            }
        }
    }
    const auto presenting = services_->candidatePanel().presentingSessionID();
    if (presenting && *presenting != context_.candidateSessionID) services_->candidatePanel().hide();
}

void PinloomInputController::deactivateServer(const std::shared_ptr<imk::TextClient>& sender) {
    cancelSentenceRanking();
    endVoiceEdit();
    delivery_->cancelReceipt();
    leaveVoiceSession(services_->desktopInput().secureInputEnabled());
    cancelParagraphEdit(true);
    cancelBracketCaretMove();
    cancelFoldedNumberPress();
    closeVoiceReview(true);
    context_.consumedFoldedKeys.clear();

    const auto active = context_.activeClient.lock();
    if (context_.isEnglishMode) {
        if (sender && active == sender) {
            finishEnglishWord(sender.get());
        } else {
            englishMode_->forgetWord();
            if (context_.session) context_.session->endEnglishSentence(false);
        }
    }
    if (context_.session) {
        context_.session->endEnglishSentence();
        context_.session->setPrecedingContext(std::nullopt);
    }
    // Nothing composed is committed: the marked text goes with the session's reset.
    if (active && isComposing()) active->setMarkedText(imk::AttributedString(), {0, 0}, Range::notFound());
    resetComposition();
    context_.lastInsertedText.reset();
    shiftToggle_->reset();
    cancelPendingVoiceStart();
    context_.voice.trigger.down = context_.voice.trigger.chorded = context_.voice.trigger.didStartHold = false;
    context_.activeClient.reset();
    swapSessionIfIdle();
    if (auto& panel = services_->candidatePanel(); panel.presentingSessionID() == context_.candidateSessionID)
        panel.hide();
}

void PinloomInputController::swapSessionIfIdle() {
    if (context_.usesInjectedSession) return;
    if (context_.isEnglishMode && context_.activeClient.lock()) return;
    if (isComposing()) return;
    if (foldedDigit_->pending) return;
    context_.session = services_->makeSession(std::move(context_.session));
}

MacInputSession* PinloomInputController::ensureSession() {
    if (context_.session || context_.usesInjectedSession) {
        swapSessionIfIdle();
    } else {
        context_.session = services_->makeSession(nullptr);
    }
    return context_.session.get();
}

void PinloomInputController::reloadUserDictionary(const std::string& url) {
    if (context_.session) context_.session->reloadUserDictionary(url);
    refreshFromSession();
}

// --- showing the composition

void PinloomInputController::applySnapshot(const CandidateBarSnapshot& snapshot, imk::TextClient& client,
                                           bool resetList, bool keepExpanded, bool keepSelection) {
    if (!keepSelection) cancelSentenceRanking();
    if (!snapshot.choiceListTitle()) context_.wasExpandedBeforeChoiceList = false;
    if (!keepSelection || snapshot.composingText.empty()) context_.preeditSelection.reset();
    if (resetList || snapshot.composingText.empty()) {
        context_.candidates = context_.candidates->makeEmpty();
        setCompositionStart(std::nullopt);
    }
    renderMarkedText(snapshot.composingText, client);
    syncCandidateList(snapshot, client, keepExpanded);
}

void PinloomInputController::syncCandidateList(const CandidateBarSnapshot& snapshot, imk::TextClient& client,
                                               bool keepExpanded) {
    const double maximumWidth = candidatePanelMaximumWidth(client.lineHeightRectangle(0));
    // Only a short list is worth expanding to reach the delete action, and only then is the session asked.
    bool allowsUserWordManagement = false;
    if (context_.session && snapshot.allCandidates.size() <= size_t(MacCandidateList::barSize)) {
        for (const auto& item : snapshot.allCandidates) {
            if (context_.session->canDeleteUserCandidate(item)) {
                allowsUserWordManagement = true;
                break;
            }
        }
    }
    lengthPages_.clear();
    context_.candidates->sync(snapshot, keepExpanded, maximumWidth, allowsUserWordManagement);
    showCandidatePanel(client);
}

double PinloomInputController::candidatePanelMaximumWidth(const imk::Rect& caretRect) const {
    const imk::Rect frame = services_->screenFrame(caretRect.x, caretRect.y);
    return std::min(frame.width - 16, 600.0);
}

void PinloomInputController::refreshFromSession() {
    const auto client = context_.activeClient.lock();
    if (!context_.session || !client) return;
    if (services_->candidatePanel().presentingSessionID() != context_.candidateSessionID) return;
    const CandidateFilter remembered = context_.candidates->filter();
    const CandidateBarSnapshot snapshot = context_.session->currentSnapshot();
    if (!snapshot.choiceListTitle()) context_.wasExpandedBeforeChoiceList = false;
    if (snapshot.composingText.empty()) {
        context_.preeditSelection.reset();
        context_.candidates = context_.candidates->makeEmpty();
        setCompositionStart(std::nullopt);
    }
    renderMarkedText(snapshot.composingText, *client);
    syncCandidateList(snapshot, *client, false);
    const auto& options = context_.candidates->options();
    if (std::holds_alternative<CandidateFilter::Length>(remembered.value) && context_.candidates->expanded() &&
        options.size() >= 2 && std::find(options.begin(), options.end(), remembered) != options.end() &&
        !context_.preeditSelection) {
        cancelSentenceRanking();
        context_.candidates->selectFilter(remembered);
        loadLengthPage(*client);
        showCandidatePanel(*client);
    }
}

void PinloomInputController::loadLengthPage(imk::TextClient& client) {
    const auto* length = std::get_if<CandidateFilter::Length>(&context_.candidates->filter().value);
    if (!context_.candidates->expanded() || !length || !context_.session) return;
    const int count = length->count;
    if (const auto cached = lengthPages_.find(count); cached != lengthPages_.end()) {
        context_.candidates->reload(cached->second);
        updateSentenceRanking(context_.session->currentSnapshot(), client, false, cached->second);
        return;
    }
    auto lookup = context_.session->lengthLookup(count);
    if (!lookup) return;
    runLengthLookup(count, *lookup, client);
}

int PinloomInputController::compositionUnits(const CandidateBarSnapshot& snapshot) const {
    return int(snapshot.selectedSegments.size()) + int(unicode::scalarCount(snapshot.rawInputText));
}

void PinloomInputController::showCandidatePanel(imk::TextClient& client) {
    if (!context_.session) return;
    CandidatePresentation presentation;
    presentation.sessionID = context_.candidateSessionID;
    const CandidateBarSnapshot& current = context_.session->currentSnapshot();
    presentation.caretRect = client.lineHeightRectangle(0);
    if (current.composingText.empty()) {
        if (auto& panel = services_->candidatePanel(); panel.presentingSessionID() == context_.candidateSessionID)
            panel.hide();
        return;
    }
    const int units = compositionUnits(current);
    presentation.screenFrame = services_->screenFrame(presentation.caretRect.x, presentation.caretRect.y);
    const auto selection =
        context_.preeditSelection && context_.preeditSelection->anchor != context_.preeditSelection->head
            ? context_.preeditSelection
            : std::nullopt;
    if (!selection) {
        // One copy of the session's snapshot per key.
        presentation.displaySnapshot = current;
        presentation.list = context_.candidates->list();
        presentation.visibleItems = context_.candidates->visibleItems();
        presentation.onAction =
            [id = context_.candidateSessionID, client = context_.activeClient.lock(),
             services = std::weak_ptr<ControllerEnvironment>(services_)](const MacCandidateAction& action) {
                if (const auto owner = services.lock()) routeCandidateAction(action, id, client, *owner);
            };
        const auto& page = context_.candidates->lengthPage();
        for (const auto& item : presentation.visibleItems) {
            if ((page && page->deletableIDs.contains(item.id)) || context_.session->canDeleteUserCandidate(item))
                presentation.deletableIDs.insert(item.id);
        }
        presentation.mode = CandidatePresentationMode::candidates;
    } else {
        const int lower = std::min(selection->anchor, selection->head);
        const int upper = std::max(selection->anchor, selection->head);
        const bool all = lower == 0 && upper == units;
        // The preview may replace the session's own snapshot: `current` is not read after it.
        if (all) presentation.sessionSnapshot = current;
        presentation.displaySnapshot =
            all ? CandidateBarSnapshot::empty() : context_.session->previewCompositionDeletion(lower, upper);
        // A plain collapsed list of what remains, without pills or actions.
        MacCandidateList shown;
        shown.snapshot = limitingDisplayedSentences(presentation.displaySnapshot);
        shown.maximumWidth = std::min(presentation.screenFrame.width - 16, 600.0);
        shown.reload();
        const auto [from, to] = shown.visibleRange();
        presentation.visibleItems.assign(shown.items.begin() + std::ptrdiff_t(from),
                                         shown.items.begin() + std::ptrdiff_t(to));
        presentation.list = std::move(shown);
        presentation.mode = all ? CandidatePresentationMode::allSelected : CandidatePresentationMode::partSelected;
    }
    services_->candidatePanel().present(std::move(presentation));
}

void PinloomInputController::renderMarkedText(const std::string& text, imk::TextClient& client,
                                              Range replacementRange) {
    const std::u16string units = unicode::toUtf16(text);
    const auto n = static_cast<int64_t>(units.size());
    std::optional<Range> remembered;
    if (n > 0 && !context_.compositionStart) remembered = client.selectedRange();

    // Read before the client is told anything (which may reach back into the session): no copy of
    // the whole snapshot on the way to the preedit.
    const CandidateBarSnapshot* snapshot = context_.session ? &context_.session->currentSnapshot() : nullptr;
    if (n > 0 && snapshot && snapshot->composingText == text) {
        imk::AttributedString marked(units);
        marked.update({0, n}, [](imk::TextAttributes& a) {
            a.underlineStyle = imk::UnderlineStyle::single;
            a.background = imk::BackgroundColor::clear;
        });
        const Range selection = preeditSelectionRange(*snapshot).value_or(Range{n, 0});
        if (selection.length > 0) {
            marked.update({0, n}, [](imk::TextAttributes& a) { a.markedClauseSegment = 0; });
            marked.update(selection, [](imk::TextAttributes& a) {
                a.background = imk::BackgroundColor::selectedTextBackground;
                a.foreground = imk::ForegroundColor::selectedText;
                a.underlineStyle = imk::UnderlineStyle::thick;
                a.underlineColor = imk::UnderlineColor::controlAccent;
                a.markedClauseSegment = 1;
            });
            marked.update({selection.end(), n - selection.end()},
                          [](imk::TextAttributes& a) { a.markedClauseSegment = 2; });
        }
        client.setMarkedText(marked, selection, replacementRange);
    } else {
        client.setMarkedText(imk::AttributedString(units), {n, 0}, replacementRange);
    }

    if (remembered) {
        const Range markedRange = client.markedRange();
        const int64_t start =
            markedRange.length == n && markedRange.found() ? markedRange.location : remembered->location;
        if (start != imk::kNotFound) setCompositionStart(start);
    }
}

// --- preedit selection arithmetic

std::optional<Range> PinloomInputController::preeditSelectionRange(const CandidateBarSnapshot& snapshot) const {
    if (!context_.preeditSelection || context_.preeditSelection->anchor == context_.preeditSelection->head)
        return std::nullopt;
    const std::u16string text = unicode::toUtf16(snapshot.composingText);
    const auto total = static_cast<int64_t>(text.size());
    if (total < 1) return std::nullopt;
    const int units = compositionUnits(snapshot);
    if (units < 1) return std::nullopt;
    const int anchor = context_.preeditSelection->anchor;
    const int head = context_.preeditSelection->head;
    const int lower = std::max(std::min({anchor, head, units}), 0);
    const int upper = std::min(std::max(anchor, head), units);
    if (lower >= upper) return std::nullopt;
    if (std::min(anchor, head) <= 0 && upper == units) return Range{0, total};

    std::vector<std::pair<int64_t, int64_t>> spans;  // [start, end) of each unit
    int64_t cursor = 0;
    for (const auto& segment : snapshot.selectedSegments) {
        const int64_t end = std::min(cursor + int64_t(unicode::utf16Length(segment)), total);
        spans.emplace_back(cursor, end);
        cursor = end;
    }
    for (const char32_t scalar : unicode::scalars(snapshot.rawInputText)) {
        const std::u16string character = unicode::toUtf16(unicode::fromScalar(scalar));
        if (cursor >= total || character.empty()) {
            spans.emplace_back(cursor, cursor);
            continue;
        }
        const auto found = text.find(character.front(), size_t(cursor));
        if (found == std::u16string::npos) {
            spans.emplace_back(cursor, cursor);
            continue;
        }
        const auto q = static_cast<int64_t>(found);
        const int64_t end = std::min(q + int64_t(character.size()), total);
        spans.emplace_back(q, end);
        cursor = end;
    }
    const int64_t location = spans[size_t(lower)].first;
    const int64_t end = spans[size_t(upper - 1)].second;
    if (location >= end) return std::nullopt;
    return Range{location, end - location};
}

int PinloomInputController::movedPreeditHead(int head, int delta, bool bySyllable,
                                             const CandidateBarSnapshot& snapshot) {
    const int segments = int(snapshot.selectedSegments.size());
    const int units = segments + int(unicode::scalarCount(snapshot.rawInputText));
    if (units <= 0) return 0;
    if (!bySyllable) return std::clamp(head + delta, 0, units);
    if (delta >= 0) {
        if (head < segments) return std::min(head + 1, units);
        const int r = head - segments;
        return std::min(segments + (r / 2) * 2 + 2, units);
    }
    if (head - segments <= 0) return std::max(head - 1, 0);
    const int r = head - segments;
    const int back = r % 2 == 1 ? r - 1 : r - 2;
    return segments + std::max(back, 0);
}

std::optional<std::u16string> PinloomInputController::clientText(Range range, imk::TextClient& client) {
    Range actual = Range::notFound();
    if (auto text = client.stringFromRange(range, &actual)) {
        if (actual == range && int64_t(text->size()) == range.length) return text;
    }
    if (auto attributed = client.attributedSubstringFromRange(range)) {
        if (attributed->length() == range.length) return attributed->string();
    }
    return std::nullopt;
}

PinloomInputController::VoiceDestination PinloomInputController::captureVoiceDestination(imk::TextClient& client,
                                                                                         Range selectedRange) {
    VoiceDestination destination;
    destination.length = client.length();
    const int64_t location = selectedRange.location;
    const int64_t length = selectedRange.length;
    if (location == imk::kNotFound || location < 0 || length < 0 ||
        location > std::numeric_limits<int64_t>::max() - length)
        return destination;
    const int64_t end = location + length;
    const int64_t documentLength = destination.length;
    const int64_t suffixLength =
        documentLength != imk::kNotFound && end < documentLength ? std::min<int64_t>(documentLength - end, 24) : 0;
    if (location > 0) {
        const int64_t n = std::min<int64_t>(location, 128);
        destination.prefix = clientText({location - n, n}, client);
    }
    if (suffixLength >= 1) destination.suffix = clientText({end, suffixLength}, client);
    if (length >= 1 && length <= 512) destination.selected = clientText(selectedRange, client);
    return destination;
}

// --- the candidate panel's actions

void PinloomInputController::routeCandidateAction(const MacCandidateAction& action, const platform::Uuid& sessionID,
                                                  const std::shared_ptr<imk::TextClient>& client,
                                                  ControllerEnvironment& services) {
    PinloomInputController* controller = services.controllerForCandidateSession(sessionID);
    if (!controller || !client) return;
    controller->handleCandidateAction(action, *client);
}

void PinloomInputController::handleCandidateAction(const MacCandidateAction& action, imk::TextClient& client) {
    cancelSentenceRanking();
    if (!context_.session) return;
    cancelFoldedNumberPress();
    using A = MacCandidateAction;
    if (const auto* page = std::get_if<A::Page>(&action.value)) {
        context_.candidates->movePage(page->step);
        showCandidatePanel(client);
    } else if (const auto* filter = std::get_if<A::Filter>(&action.value)) {
        context_.candidates->selectFilter(filter->filter);
        loadLengthPage(client);
        showCandidatePanel(client);
    } else if (const auto* select = std::get_if<A::Select>(&action.value)) {
        selectCandidate(select->item, client);
    } else if (const auto* expand = std::get_if<A::ExpandFoldedCandidate>(&action.value)) {
        if (expand->item.aiAction) {
            startParagraphAction(*expand->item.aiAction, expand->item, client);
        } else if (const auto result = context_.session->expandFoldedCandidate(expand->item)) {
            applyCommitResult(*result, client);
        }
    } else if (const auto* remove = std::get_if<A::DeleteUserWord>(&action.value)) {
        std::optional<CandidateBarSnapshot> snapshot;
        try {
            snapshot = context_.session->deleteUserCandidate(remove->item);
        } catch (const std::exception&) {
            services_->toastHUD().show("无法删除自造词", std::nullopt, 1.8);
            return;
        }
        if (!snapshot) return;
        applySnapshot(*snapshot, client, false, false, false);
        // The rebuilt personal dictionary follows; the panel does not wait for it.
        services_->mainLoop().post([services = std::weak_ptr<ControllerEnvironment>(services_)] {
            if (const auto owner = services.lock()) owner->personalDictionary().syncNow(false);
        });
    } else if (std::holds_alternative<A::Toggle>(action.value)) {
        if (context_.candidates->expanded()) {
            if (closeChoiceList(client)) return;
            context_.candidates->setExpanded(false);
        } else {
            context_.candidates->setExpanded(true);
        }
        showCandidatePanel(client);
    } else if (std::holds_alternative<A::UndoSelectedSegment>(action.value)) {
        const bool keepExpanded = context_.candidates->expanded() && !context_.candidates->openedForGroup();
        const CandidateBarSnapshot snapshot = context_.session->undoSelectedSegment();
        applySnapshot(snapshot, client, true, keepExpanded, false);
        updateSentenceRanking(snapshot, client);
    } else if (std::holds_alternative<A::CloseChoices>(action.value)) {
        closeChoiceList(client);
    }
}

// --- menu

InputMenu PinloomInputController::menu() {
    InputMenu menu{"珀键", {}};
    auto& items = menu.items;
    auto add = [&](std::string title, InputMenuAction action) -> InputMenuItem& {
        InputMenuItem item;
        item.title = std::move(title);
        item.action = action;
        items.push_back(std::move(item));
        return items.back();
    };
    add(context_.isEnglishMode ? "当前：英文模式（点击切回中文双拼）" : "当前：中文双拼（单按 Shift 切英文）",
        InputMenuAction::toggleChineseEnglish);
    const VoiceSettings voiceSettings = dictationLink().settings();
    const bool anyDictation = dictationLink().isActive();
    items.push_back(voiceDictationMenuItem(ownsActiveDictation(), anyDictation, voiceSettings.isEnabled,
                                           voiceSettings.macTriggerMode));
    const bool secure = services_->desktopInput().secureInputEnabled();
    if (!anyDictation && !secure && dictationLink().recovery().draft())
        add("找回未上屏的听写…", InputMenuAction::recoverVoice);
    if (!anyDictation && context_.voice.hasLastVoice) add("校对上次听写", InputMenuAction::reviewLastVoice);
    items.push_back(InputMenuItem::separator());
    const auto draft = services_->personalDictionary().clipboardDraft();
    auto& clipboard =
        add(draft ? "从剪贴板添加「" + draft->text + "」(" + draft->displayReading + ")" : "从剪贴板快速添加用户词",
            InputMenuAction::addFromClipboard);
    clipboard.keyEquivalent = "v";
    clipboard.keyEquivalentModifiers = imk::ModifierFlags::control | imk::ModifierFlags::option;
    add("复制即自动收录中文词（2–" + std::string("10") + "字）", InputMenuAction::toggleAutoCollect).checked =
        services_->personalDictionary().clipboardAutoCollectEnabled();
    items.push_back(InputMenuItem::separator());
    add("珀键设置与个人词库…", InputMenuAction::openUserDictManager);
    add(services_->personalDictionary().iCloudWordSyncEnabled() ? "立即同步云端词库" : "刷新本机词库",
        InputMenuAction::syncNow);
    items.push_back(InputMenuItem::separator());
    const auto update = services_->menuServices().availableUpdateVersion();
    add(update ? "发现新版本 v" + *update + " — 立即更新…"
               : "检查更新…（当前 " + services_->menuServices().currentVersionText() + "）",
        InputMenuAction::checkForUpdates);
    add("访问珀键官网", InputMenuAction::openWebsite);
    return menu;
}

void PinloomInputController::performMenuAction(InputMenuAction action) {
    const auto client = currentClient();
    switch (action) {
        case InputMenuAction::none: return;
        case InputMenuAction::toggleChineseEnglish: toggleChineseEnglish(client); return;
        case InputMenuAction::toggleVoiceDictation:
            // This field's dictation stops here; otherwise this field starts a hands-free one.
            if (ownsActiveDictation()) {
                dictationLink().finish(false);
                return;
            }
            if (client) startVoiceDictation(client, true, nullptr);
            return;
        case InputMenuAction::recoverVoice: recoverVoice(); return;
        case InputMenuAction::reviewLastVoice: reviewLastVoice(); return;
        case InputMenuAction::addFromClipboard:
            services_->personalDictionary().quickAddFromClipboard(caretRect(client.get()));
            return;
        case InputMenuAction::toggleAutoCollect:
            services_->personalDictionary().setClipboardAutoCollectEnabled(
                !services_->personalDictionary().clipboardAutoCollectEnabled());
            return;
        case InputMenuAction::openUserDictManager: services_->menuServices().openSettings(); return;
        case InputMenuAction::syncNow: services_->personalDictionary().syncNow(true); return;
        case InputMenuAction::checkForUpdates: services_->menuServices().checkForUpdates(); return;
        case InputMenuAction::openWebsite: services_->menuServices().openWebsite(); return;
    }
}

void PinloomInputController::toggleChineseEnglish(const std::shared_ptr<imk::TextClient>& client) {
    cancelParagraphEdit(true);
    cancelBracketCaretMove();
    cancelFoldedNumberPress();
    if (client) {
        if (context_.isEnglishMode) {
            finishEnglishWord(client.get());
            if (context_.session) context_.session->endEnglishSentence();
        } else if (isComposing()) {
            commitRawInput(*client, false);
        }
    }
    context_.isEnglishMode = !context_.isEnglishMode;
    if (!context_.usesInjectedSession) {
        std::optional<std::string> bundleID;
        if (client && !client->bundleIdentifier().empty()) bundleID = client->bundleIdentifier();
        services_->recordEnglishMode(bundleID, context_.isEnglishMode);
    }
    if (client) showModeToast(client.get());
}

}  // namespace pinloom
