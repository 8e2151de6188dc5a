// Sentence re-ranking tasks: after a short pause off the key path the controller asks the sentence
// ranker which whole-sentence reading fits the text before the caret best and moves it to the front
// of the bar, but only while nothing about the composition changed. Also the length look-ahead that
// fetches one length's candidates for the expanded list's filter and then ranks them. Every ranking
// run records exactly one outcome in the ranking diagnostics; none is ever shown to the user.
#include "PinloomIME/controller/SentenceRankingRun.h"
#include "PinloomIME/controller/ParagraphAction.h"

#include "PinloomCore/ranking/SentenceRanking.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <set>

namespace pinloom {

using imk::Range;

namespace {

// The pause after a key before the model is asked; each new snapshot cancels a waiting run.
constexpr double kRankingPause = 0.15;
// An answer that has not come within this long counts as a timeout.
constexpr double kRankingTimeout = 1.0;
// At most this many units before the composition are read for context.
constexpr int64_t kRankingContextUnits = 64;
// The local model is loaded ahead of use when the typed keys reach this count.
constexpr size_t kPreloadKeyCount = 6;

// An empty list gives no value, so going from an empty bar to a filled one also counts as a change
// of the first text.
std::optional<std::string> firstText(const std::vector<CandidateItem>& items) {
    if (items.empty()) return std::nullopt;
    return items.front().text;
}

// A ranker's positions into a list of `size` entries, each valid one once, in the given order.
std::vector<int> usableIndices(const std::vector<int>& indices, size_t size) {
    std::vector<int> kept;
    std::set<int> seen;
    for (const int index : indices) {
        // The negative test comes before the cast, which would turn -1 into a huge size. With size
        // 3, the positions 2, 5, 2, -1, 0 become 2, 0: 5 and -1 are out of range and the second 2
        // is a repeat.
        if (index < 0 || static_cast<size_t>(index) >= size || !seen.insert(index).second) continue;
        kept.push_back(index);
    }
    return kept;
}

}  // namespace

// One ranking run: the request as it stood when the run was made, and what its checks kept for the
// step that applies the answer.
struct PinloomInputController::SentenceRankingRun::Run {
    // The queued callbacks share the run, so it can outlive its controller. It holds the
    // environment and the client weakly, and each step locks them again.
    std::weak_ptr<ControllerEnvironment> services;
    platform::MainLoop* loop = nullptr;
    RankingCancellation task = RankingCancellation::make();
    // Its start stays unset until the history is asked; finish reports whether it is set as the
    // outcome's triggered flag.
    SentenceRankingAttempt attempt;
    // Makes finish count once, whichever of the many exits reaches it first.
    bool finished = false;
    platform::MainLoop::Handle wait;

    // From here to the ranker, the fields are fixed when update makes the run; those after it are
    // filled in by check.
    bool afterCommit = false;
    std::optional<LengthCandidates> page;
    bool hasFinal = false;
    // The key by which each later step finds the controller again, instead of keeping a pointer to
    // it.
    platform::Uuid sessionID;
    std::weak_ptr<imk::TextClient> client;
    std::string raw;
    uint32_t clicks = 0;
    int revision = 0;
    CandidateFilter filter = CandidateFilter::all();
    bool continuing = false;
    RankingOperation ranker;

    CandidateBarSnapshot snapshot;
    // Kept for comparing identity in apply and not dereferenced, so a replaced session is noticed
    // even when its snapshot looks the same.
    const MacInputSession* session = nullptr;
    // The list the answer's positions point into, unless the result brings a batch with its own
    // choices.
    std::vector<CandidateItem> alternatives;
    Range marked;
    Range selected;
    std::optional<std::u16string> before;
    // Keyed by candidate id. For a run without a page, apply compares them with the session's
    // weights again, because a change there makes the ranking outdated.
    std::map<std::string, double> weights;
};

std::optional<int> PinloomInputController::SentenceRankingRun::currentRevision() const {
    return c_.services_->sentenceRanking().rankingRevision();
}

// The task is cancelled before finish is called, so that finish records the run as cancelled and
// not with the outcome its attempt holds.
void PinloomInputController::SentenceRankingRun::cancel() {
    lengthLookup_.cancel();
    lengthLookup_ = {};
    if (const auto run = std::move(run_)) {
        run_.reset();
        run->task.cancel();
        // A run still in its pause ends here; one that is asking the model ends when the history
        // hands back its (cancelled) answer.
        if (run->wait.cancel()) finish(*run);
    }
}

void PinloomInputController::SentenceRankingRun::update(const CandidateBarSnapshot& snapshot, imk::TextClient& client,
                                                        bool afterCommit, const std::optional<LengthCandidates>& page) {
    // Returning here leaves an earlier run in place; its own checks drop it once the typed text or
    // the secure input state no longer fits.
    if (snapshot.composingText.empty() || c_.services_->desktopInput().secureInputEnabled()) return;
    const auto revision = currentRevision();
    if (!revision) {
        c_.services_->sentenceRanking().recordRankingSkip(RankingSkip::disabled);
        return;
    }
    // Earlier answers belong to the text before the commit or to the old ranking settings, so
    // either change empties the history. A commit does so even when the revision stays the same.
    if (afterCommit || *revision != revision_) {
        context_.sentenceHistory = SentenceHistory{};
        revision_ = *revision;
    }
    // The test is for equality, so typing on to a seventh key does not ask for the preload again,
    // while deleting back to six does.
    if (!context_.usesInjectedSession && unicode::scalarCount(snapshot.rawInputText) == kPreloadKeyCount)
        c_.services_->sentenceRanking().preloadSentenceRanker();

    // Also cancels a length look-up. When the look-up's own reply calls in here with its page,
    // that reply has already passed its cancellation check.
    cancel();
    const auto active = context_.activeClient.lock();
    auto run = std::make_shared<Run>();
    run->services = c_.services_;
    run->loop = &c_.services_->mainLoop();
    run->afterCommit = afterCommit;
    run->page = page;
    // Read before scheduling, since a final answer already in the history for these keys makes the
    // pause needless.
    run->hasFinal = context_.sentenceHistory.hasFinal(snapshot.rawInputText);
    run->sessionID = context_.candidateSessionID;
    // A client other than the active one is stored as none, which makes check end the run.
    run->client = active && active.get() == &client ? active : nullptr;
    run->raw = snapshot.rawInputText;
    run->clicks = c_.services_->desktopInput().leftMouseClickCount();
    run->revision = *revision;
    run->filter = context_.candidates->filter();
    // A page is ranked as a list of its own, so segments already selected do not make it a
    // continuation; a commit does.
    run->continuing = afterCommit || (!page && !snapshot.selectedSegments.empty());
    run->ranker = c_.rankSentence;
    // A ranker set on the controller takes precedence over the service. The fallback still
    // replies, with no answer, when the environment is gone, so its caller is not left waiting.
    if (!run->ranker) {
        run->ranker = [services = std::weak_ptr<ControllerEnvironment>(c_.services_)](
                          const SentenceRankingRequest& request, RankingCancellation cancellation, RankingReply reply) {
            const auto owner = services.lock();
            if (!owner) return reply(std::nullopt);
            owner->sentenceRanking().rankSentence(request, std::move(cancellation), std::move(reply));
        };
    }
    run_ = run;
    schedule(run);
}

void PinloomInputController::SentenceRankingRun::schedule(const std::shared_ptr<Run>& run) {
    // Ordinary typing waits 0.15 s, so a quick next key cancels the run before the model is asked.
    // A commit, a fetched page or a final answer in the history goes ahead with no pause.
    const double pause = run->afterCommit || run->page || run->hasFinal ? 0 : kRankingPause;
    run->wait = run->loop->postAfter(pause, [run] { check(run); });
}

// The shared test of whether a run still applies, made when the pause ends, again just before the
// ranker is asked, and once more before the answer is used.
bool PinloomInputController::SentenceRankingRun::isCurrent(const CandidateBarSnapshot& snapshot, uint32_t clicks,
                                                           int revision, const CandidateFilter& filter) const {
    // With ranking switched off the revision is empty, which differs from every number, so that
    // case ends here too.
    if (c_.services_->sentenceRanking().rankingRevision() != revision) return false;
    if (c_.services_->desktopInput().secureInputEnabled() ||
        c_.services_->desktopInput().leftMouseClickCount() != clicks || context_.isEnglishMode)
        return false;
    if (context_.candidates->filter() != filter) return false;
    // A selection moved off the first candidate means the user is already choosing, and reordering
    // would shift the list under them.
    if (context_.candidates->selectedIndex() != 0 || context_.preeditSelection || c_.pendingFoldedNumber() ||
        c_.paragraph_->isRunning() || context_.voice.paragraphEditRunning || context_.voice.reviewShown)
        return false;
    if (c_.isOwnDictationActive()) return false;
    // Without a session, only a run made for the empty snapshot can still match.
    return context_.session ? context_.session->currentSnapshot() == snapshot
                            : snapshot == CandidateBarSnapshot::empty();
}

// Runs when the pause ends. It checks that the run still applies, gathers the alternatives,
// context and weights, and hands them to the history. It is static because the controller may be
// gone by now and has to be looked up.
void PinloomInputController::SentenceRankingRun::check(const std::shared_ptr<Run>& run) {
    if (run->task.isCancelled()) return finish(*run);
    const auto services = run->services.lock();
    PinloomInputController* controller = services ? services->controllerForCandidateSession(run->sessionID) : nullptr;
    const auto client = run->client.lock();
    if (!controller || !client) return finish(*run);
    MacInputSession* session = controller->context_.session.get();
    if (services->candidatePanel().presentingSessionID() != run->sessionID ||
        controller->context_.activeClient.lock() != client || !session ||
        session->currentSnapshot().rawInputText != run->raw)
        return finish(*run);
    const CandidateBarSnapshot snapshot = session->currentSnapshot();
    // The snapshot was read from this session just above, so its comparison holds here; what this
    // call tests is the clicks, revision, filter and controller state. The typed keys were
    // compared before it.
    if (!controller->ranking_->isCurrent(snapshot, run->clicks, run->revision, run->filter)) return finish(*run);

    std::optional<SentenceLookup> lookAhead;
    if (run->page) {
        run->alternatives = run->page->items;
    } else {
        run->alternatives = session->sentenceAlternatives(run->continuing);
        lookAhead = session->sentenceLookup(run->continuing);
    }
    // A single reading leaves nothing to reorder, but with a look-ahead the history still has
    // something to work on, so the run goes on.
    if (run->alternatives.size() < 2 && !lookAhead) {
        run->attempt.outcome = RankingDiagnostics::Skipped{RankingSkip::noAlternatives};
        return finish(*run);
    }

    const Range marked = client->markedRange();
    const Range selected = client->selectedRange();
    // The marked text must be the composition this controller started, with a plain caret and no
    // selected text; otherwise the text before it is not the sentence's context.
    if (!marked.found() || marked.length < 1 || selected.length != 0 ||
        controller->context_.compositionStart != marked.location)
        return finish(*run);
    run->marked = marked;
    run->selected = selected;
    // Clips the window to the start of the field: a composition at 100 reads 64 units from 36, one
    // at 10 reads 10 units from 0. At 0 nothing is read and the context stays empty.
    const int64_t n = std::min(marked.location, kRankingContextUnits);
    if (marked.location > 0) run->before = clientText({marked.location - n, n}, *client);
    std::optional<std::string> before;
    if (run->before) before = unicode::fromUtf16(*run->before);

    run->weights = run->page ? run->page->weights : session->sentenceRankingWeights();
    std::vector<std::string> texts;
    std::vector<double> weights;
    for (const auto& item : run->alternatives) {
        texts.push_back(item.text);
        const auto weight = run->weights.find(item.id);
        // Texts and weights are parallel lists, so a candidate without a weight gets 0 rather than
        // being left out, which would shift the later ones.
        weights.push_back(weight == run->weights.end() ? 0.0 : weight->second);
    }
    const SentenceRankingRequest request = SentenceRankingRequest::make(
        before, snapshot.selectedSegments, std::move(texts), std::move(weights), run->page.has_value());
    // Four keys with no usable context are not worth asking about. Pages and continued sentences
    // are exempt.
    if (!run->page && !run->continuing && unicode::scalarCount(run->raw) == 4 && !hasRankingContext(before)) {
        run->attempt.outcome = RankingDiagnostics::Skipped{RankingSkip::noContext};
        return finish(*run);
    }
    const bool stepwise =
        lookAhead && services->sentenceRanking().rankingSupport() != SentenceRankingSupport::available;

    run->snapshot = snapshot;
    run->session = session;
    // Set just before the history is asked: it marks the run as triggered and starts the clock
    // that apply compares with the timeout.
    run->attempt.start = run->loop->now();
    std::optional<SentenceLookAhead> steps;
    if (lookAhead) steps = *lookAhead;
    controller->context_.sentenceHistory.rerank(
        request, run->raw, std::move(steps), stepwise, rankThroughController(run),
        services->sentenceRanking().rankingExecutor(), run->task, [run](std::optional<SentenceHistory::Result> result) {
            // The result may arrive on the executor, so it is posted to the main loop, where
            // controller state may be touched.
            run->loop->post([run, result = std::move(result)] { complete(run, result); });
        });
}

// Wraps the ranker for the history, which may call it away from the main thread. Each early return
// still replies with no answer, so the history gets a reply for every question.
RankingOperation PinloomInputController::SentenceRankingRun::rankThroughController(const std::shared_ptr<Run>& run) {
    return [run](const SentenceRankingRequest& request, RankingCancellation cancellation, RankingReply reply) {
        if (run->task.isCancelled()) return reply(std::nullopt);
        // The question goes out only while the composition is still the one it is about.
        run->loop->post([run, request, cancellation = std::move(cancellation), reply = std::move(reply)] {
            const auto services = run->services.lock();
            PinloomInputController* controller =
                services ? services->controllerForCandidateSession(run->sessionID) : nullptr;
            if (run->task.isCancelled() || !controller ||
                !controller->ranking_->isCurrent(run->snapshot, run->clicks, run->revision, run->filter))
                return reply(std::nullopt);
            run->ranker(request, cancellation, reply);
        });
    };
}

// Back on the main loop, the controller is looked up again, because the field may have closed
// while the model was working.
void PinloomInputController::SentenceRankingRun::complete(const std::shared_ptr<Run>& run,
                                                          const std::optional<SentenceHistory::Result>& result) {
    if (run->task.isCancelled()) return finish(*run);
    const auto services = run->services.lock();
    PinloomInputController* controller = services ? services->controllerForCandidateSession(run->sessionID) : nullptr;
    if (!controller) return finish(*run);
    controller->ranking_->apply(*run, result);
}

// Checks everything again before touching the bar, since the user may have typed, clicked or moved
// on during the ranking. An outdated result leaves the list and the stored history as they are.
void PinloomInputController::SentenceRankingRun::apply(Run& run, const std::optional<SentenceHistory::Result>& result) {
    const auto client = run.client.lock();
    const bool current =
        client && c_.services_->candidatePanel().presentingSessionID() == run.sessionID &&
        context_.activeClient.lock() == client && isCurrent(run.snapshot, run.clicks, run.revision, run.filter) &&
        client->markedRange() == run.marked && client->selectedRange().length == 0 &&
        client->selectedRange().location == run.selected.location && context_.session.get() == run.session;
    if (!current) return finish(run);
    if (run.marked.location > 0) {
        const int64_t n = std::min(run.marked.location, kRankingContextUnits);
        // The same position can hold different text by now, so the context is read again and
        // compared with what the ranker was given.
        if (clientText({run.marked.location - n, n}, *client) != run.before) return finish(run);
    }

    // A ranker's positions are used only when they point into the list they were asked about, each
    // once; an answer with none left is no answer.
    std::vector<int> indices;
    if (result) {
        // The size must come from the list that was ranked: the page, the batch's choices when the
        // history looked ahead, or the run's alternatives.
        const size_t size = run.page ? run.page->items.size()
                                     : (result->batch ? result->batch->choices.size() : run.alternatives.size());
        indices = usableIndices(result->indices, size);
    }
    if (indices.empty()) {
        // The time is measured once the result is back; nothing here cuts the ranker short. An
        // empty answer after 1.2 s is a timeout, while a usable one after 1.2 s is still applied.
        if (run.attempt.start && run.loop->now() - *run.attempt.start >= kRankingTimeout) {
            run.attempt.outcome = RankingDiagnostics::Skipped{RankingSkip::timeout};
        } else if (c_.services_->sentenceRanking().rankingSupport() == SentenceRankingSupport::available ||
                   c_.services_->sentenceRanking().localRankingModelExists()) {
            run.attempt.outcome = RankingDiagnostics::Skipped{RankingSkip::modelFailure};
        } else {
            run.attempt.outcome = RankingDiagnostics::Skipped{RankingSkip::unavailable};
        }
        return finish(run);
    }
    // Called after the check for empty positions, so a result is present. A reused answer clears
    // the start, because no model was asked and the run must not count as triggered.
    auto settle = [&](bool changed) {
        if (result->reused) {
            run.attempt.outcome = RankingDiagnostics::Cached{};
            run.attempt.start.reset();
        } else {
            run.attempt.outcome = RankingDiagnostics::Completed{changed};
        }
    };

    if (run.page) {
        const LengthCandidates reordered = run.page->promoting(indices);
        settle(firstText(reordered.items) != firstText(run.page->items));
        context_.candidates->reload(reordered);
        c_.showCandidatePanel(*client);
        return finish(run);
    }

    // Changed weights mean the session would now order the sentences differently, so the answer is
    // dropped before its history is stored.
    if (context_.session->sentenceRankingWeights() != run.weights) return finish(run);
    context_.sentenceHistory = result->history;
    const std::vector<CandidateItem>& list = result->batch ? result->batch->choices : run.alternatives;
    // Positions 2, 0, 1 make the third entry the top one and pass the first and second on, in that
    // order, as the rest.
    const CandidateItem& top = list[static_cast<size_t>(indices.front())];
    std::vector<CandidateItem> rest;
    for (size_t i = 1; i < indices.size(); ++i) rest.push_back(list[static_cast<size_t>(indices[i])]);
    const auto& slots = run.snapshot.firstScreenSlots;
    // Settled before promoting, so a promotion that returns nothing still records a completed run
    // without change when the top was already in front. A successful promotion settles again
    // below.
    if (!slots.empty() && slots.front() == top) settle(false);

    const auto promoted = context_.session->promoteSentence(top, rest, run.snapshot, run.continuing, result->batch);
    if (!promoted) return finish(run);
    settle(firstText(promoted->firstScreenSlots) != firstText(run.snapshot.firstScreenSlots));
    c_.syncCandidateList(*promoted, *client, context_.candidates->expanded());
    finish(run);
}

// Cancellation takes precedence over an outcome already set. When the environment is gone there is
// nowhere to record, and the run ends silently.
void PinloomInputController::SentenceRankingRun::finish(Run& run) {
    if (run.finished) return;
    run.finished = true;
    const auto services = run.services.lock();
    if (!services) return;
    if (run.task.isCancelled())
        services->sentenceRanking().recordRankingOutcome(RankingDiagnostics::Skipped{RankingSkip::cancelled},
                                                         run.attempt.start.has_value());
    else services->sentenceRanking().recordRankingOutcome(run.attempt.outcome, run.attempt.start.has_value());
}

// Fetches one length's candidates in the background, then shows and ranks them on return. It first
// cancels any ranking in progress, whose list is about to be replaced.
void PinloomInputController::SentenceRankingRun::runLengthLookup(int count, LengthLookup lookup,
                                                                 imk::TextClient& client) {
    cancel();
    const RankingCancellation task = RankingCancellation::make();
    lengthLookup_ = task;
    const auto active = context_.activeClient.lock();
    const std::weak_ptr<imk::TextClient> weakClient = active && active.get() == &client ? active : nullptr;
    const CandidateBarSnapshot snapshot =
        context_.session ? context_.session->currentSnapshot() : CandidateBarSnapshot::empty();
    const CandidateFilter filter = context_.candidates->filter();
    // Shared by both steps: the background one fills it and the reply reads it. It stays empty
    // when the look-up is cancelled or finds nothing.
    auto page = std::make_shared<std::optional<LengthCandidates>>();
    // The engine may take its time; the look-up runs away from the keys and its page is dropped when
    // the list changed meanwhile.
    c_.services_->paragraphEditing().runInBackground(
        [lookup = std::move(lookup), page, task] {
            if (task.isCancelled()) return;
            try {
                *page = lookup();
            } catch (const std::exception&) {
                // A failed look-up counts as no page, so the reply returns early and the list
                // stays as it was.
                page->reset();
            }
        },
        [services = std::weak_ptr<ControllerEnvironment>(c_.services_), id = context_.candidateSessionID, weakClient,
         snapshot, filter, count, page, task] {
            if (task.isCancelled() || !*page) return;
            const auto owner = services.lock();
            PinloomInputController* controller = owner ? owner->controllerForCandidateSession(id) : nullptr;
            const auto client = weakClient.lock();
            if (!controller || !client) return;
            const CandidateBarSnapshot now = controller->context_.session
                                                 ? controller->context_.session->currentSnapshot()
                                                 : CandidateBarSnapshot::empty();
            // The page replaces the whole list, so it is shown only while the expanded list, its
            // filter and the first selection are as they were.
            if (owner->candidatePanel().presentingSessionID() != id ||
                controller->context_.activeClient.lock() != client || now != snapshot ||
                controller->context_.preeditSelection || !controller->context_.candidates->expanded() ||
                controller->context_.candidates->filter() != filter ||
                controller->context_.candidates->selectedIndex() != 0)
                return;
            // Stored under its length before the list is reloaded.
            controller->lengthPages_[count] = **page;
            controller->context_.candidates->reload(**page);
            controller->showCandidatePanel(*client);
            // Passing the page makes the ranking start without a pause and reorder this page
            // instead of the session's sentences.
            controller->updateSentenceRanking(snapshot, *client, false, **page);
        });
}

// --- the controller's ranking functions

std::optional<int> PinloomInputController::currentRankingRevision() const { return ranking_->currentRevision(); }

void PinloomInputController::cancelSentenceRanking() { ranking_->cancel(); }

void PinloomInputController::updateSentenceRanking(const CandidateBarSnapshot& snapshot, imk::TextClient& client,
                                                   bool afterCommit, const std::optional<LengthCandidates>& page) {
    ranking_->update(snapshot, client, afterCommit, page);
}

void PinloomInputController::runLengthLookup(int count, LengthLookup lookup, imk::TextClient& client) {
    ranking_->runLengthLookup(count, std::move(lookup), client);
}

}  // namespace pinloom
