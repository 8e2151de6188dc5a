/*
 * Runs refinement requests on detached threads and brings their answers back to the loop that owns
 * the state. preview plans early starts, finish sends the text at the stop, and result waits on
 * the stream of the request that matches the final text. A worker writes to its RefinementStream,
 * whose change callback posts checkWaiter through the LoopBridge; the deadline closes the same
 * stream, so answer and timeout end in one place. State is touched on the loop's thread, while the
 * stream and the bridge are shared with workers and each has a mutex.
 */
#include "PinloomVoice/refinement/DictationRefinement.h"

#include "PinloomVoice/paragraph/ParagraphText.h"
#include "PinloomVoice/refinement/GeminiDictationEditor.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace pinloom {
namespace {

int64_t milliseconds(double seconds) { return seconds <= 0 ? 0 : static_cast<int64_t>(seconds * 1000); }

// Lets request threads post to the main loop only while the refinement that started them exists.
struct LoopBridge {
    // Held through the whole post, so once detach returns no worker is still using the loop, and
    // later posts are dropped.
    std::mutex mutex;
    platform::MainLoop* loop = nullptr;
    void post(platform::MainLoop::Work work) {
        std::lock_guard lock(mutex);
        if (loop) loop->post(std::move(work));
    }
    void detach() {
        std::lock_guard lock(mutex);
        loop = nullptr;
    }
};

// Texts that differ only in these commas or one closing stop count as the same request: "好，走吧。"
// and "好走吧" both give "好走吧".
std::string canonical(std::string_view text) {
    std::string out(text);
    constexpr std::string_view stop = "。";
    if (out.size() >= stop.size() && std::string_view(out).substr(out.size() - stop.size()) == stop) {
        out.resize(out.size() - stop.size());
    }
    constexpr std::string_view comma = "，";
    for (size_t at = out.find(comma); at != std::string::npos; at = out.find(comma, at)) out.erase(at, comma.size());
    return out;
}

}  // namespace

// The answer of one request: the validated refined text, or none.
struct RefinementResponse {
    // None still counts as an answer, for a failed or rejected refinement, unlike a stream that
    // closes with no element, which may be a timeout.
    std::optional<std::string> edited;
};

// The one channel from a request to the waiter: holds at most the newest undelivered answer; once
// finished it takes no more, but still hands over what it holds.
struct RefinementStream {
    std::mutex mutex;
    std::optional<RefinementResponse> element;
    bool finished = false;
    std::function<void()> changed;  // tells the owner, through the loop, that the stream moved

    void yield(RefinementResponse response) {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            element = std::move(response);
            notify = changed;
        }
        if (notify) notify();
    }
    void finish() {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            notify = changed;
        }
        if (notify) notify();
    }
};

struct DictationRefinement::State : std::enable_shared_from_this<DictationRefinement::State> {
    struct Request {
        std::string source;
        std::shared_ptr<RefinementStream> stream;
        std::stop_source task;
    };
    struct Waiter {
        std::shared_ptr<RefinementStream> stream;
        double start = 0;
        double deadline = 0;
        platform::MainLoop::Handle deadlineTask;
        Completion done;
    };

    State(platform::MainLoop& loop, Operation operation, std::string key)
        : loop(loop), operation(std::move(operation)), key(std::move(key)), bridge(std::make_shared<LoopBridge>()) {
        bridge->loop = &loop;
    }

    platform::MainLoop& loop;
    Operation operation;
    std::string key;
    std::shared_ptr<LoopBridge> bridge;
    platform::MainLoop::Handle scheduled;
    std::optional<Request> request;
    VoiceTiming::Refinement metrics;
    int pauses = 0;
    std::string settled;
    bool finishing = false;
    std::optional<Waiter> waiter;

    // Hands `value` to `done` on the loop, after the current call has returned.
    void complete(Completion done, std::optional<std::string> value) {
        if (!done) return;
        // done is dropped if the State is gone when the loop gets to it, which is why destruction
        // leaves a result uncompleted.
        std::weak_ptr<State> weak = weak_from_this();
        loop.post([weak, done = std::move(done), value = std::move(value)] {
            if (weak.lock()) done(value);
        });
    }

    bool matches(const std::string& text) const {
        return request && (request->source == text || canonical(request->source) == canonical(text));
    }

    void cancelScheduled() {
        scheduled.cancel();
        scheduled = {};
    }

    void start(const std::string& text) {
        if (!waitBudget(text, pauses)) return;
        if (matches(text)) return;
        // With both requests used, a changed text is not sent and the older request stays, so
        // matches later fails for the new text.
        if (metrics.requests >= 2) return;
        if (request) {
            // Finishing the old stream makes it refuse a late answer; the stop request alone could
            // not, since the worker may already be past its last check.
            request->stream->finish();
            request->task.request_stop();
        }
        ++metrics.requests;
        Request next{text, std::make_shared<RefinementStream>(), std::stop_source()};
        std::weak_ptr<State> weak = weak_from_this();
        std::shared_ptr<LoopBridge> loopBridge = bridge;
        // Set before the thread exists, because this write takes no lock.
        next.stream->changed = [weak, loopBridge] {
            loopBridge->post([weak] {
                if (auto self = weak.lock()) self->checkWaiter();
            });
        };
        std::thread([operation = operation, key = key, text, stream = next.stream, stop = next.task.get_token(),
                     loopBridge, weak, clock = loop.clock()] {
            const double started = clock->monotonicSeconds();
            if (stop.stop_requested()) {
                stream->yield({});
                stream->finish();
                return;
            }
            std::string answer;
            try {
                answer = operation(text, key, stop);
            } catch (...) {
                // A failed refinement only means the dictation keeps its own text.
                stream->yield({});
                stream->finish();
                return;
            }
            if (stop.stop_requested()) {
                stream->yield({});
                stream->finish();
                return;
            }
            const int64_t ms = milliseconds(clock->monotonicSeconds() - started);
            loopBridge->post([weak, ms] {
                if (auto self = weak.lock()) self->metrics.responseMS.push_back(ms);
            });
            if (stop.stop_requested()) {
                stream->yield({});
            } else {
                stream->yield({GeminiDictationEditor::validated(answer, text)});
            }
            stream->finish();
        }).detach();
        request = std::move(next);
    }

    void cancel() {
        finishing = true;
        cancelScheduled();
        if (request) {
            request->stream->finish();
            request->task.request_stop();
        }
        request.reset();
        if (waiter) {
            // The dictation ended while the answer was awaited: whatever comes is of no use now.
            Waiter w = std::move(*waiter);
            // Emptied before completing, so a check still queued from the stream's finish finds no
            // waiter and done is not run twice.
            waiter.reset();
            w.deadlineTask.cancel();
            metrics.waitMS = milliseconds(loop.now() - w.start);
            complete(std::move(w.done), std::nullopt);
        }
    }

    void checkWaiter() {
        if (!waiter) return;
        std::optional<RefinementResponse> element;
        {
            std::lock_guard lock(waiter->stream->mutex);
            if (!waiter->stream->element && !waiter->stream->finished) return;
            element = waiter->stream->element;
        }
        Waiter w = std::move(*waiter);
        waiter.reset();
        std::optional<std::string> result;
        if (element) {
            metrics.timedOut = false;
            result = element->edited;
        } else {
            // A stream closed without an answer counts as a timeout only from the deadline on.
            metrics.timedOut = loop.now() >= w.deadline;
        }
        w.deadlineTask.cancel();
        metrics.waitMS = milliseconds(loop.now() - w.start);
        // waiter is already empty here, so cancel clears the request without completing done with
        // none or overwriting waitMS.
        cancel();
        complete(std::move(w.done), std::move(result));
    }
};

DictationRefinement::Operation DictationRefinement::geminiOperation() {
    return [](const std::string& text, const std::string& key, std::stop_token stop) {
        return GeminiDictationEditor::refine(text, key, stop);
    };
}

DictationRefinement::DictationRefinement(platform::MainLoop& loop, Operation operation, std::string key)
    : state_(std::make_shared<State>(loop, std::move(operation), std::move(key))) {}

DictationRefinement::~DictationRefinement() {
    // Detached first, so workers that outlive this object can no longer reach the loop, which may
    // be destroyed next.
    state_->bridge->detach();
    state_->cancelScheduled();
    if (state_->request) state_->request->task.request_stop();
    if (state_->waiter) state_->waiter->deadlineTask.cancel();
}

void DictationRefinement::preview(const VoiceTranscriptUpdate& update, Formatted formatted) {
    State& s = *state_;
    if (s.finishing) return;
    if (update.interimText.empty() && !update.committedText.empty() && update.committedText != s.settled) {
        // A pause counts when the committed text extends the last one. "A" then "A B" makes two; a
        // following "C" replaces settled but leaves the count at two.
        if (s.settled.empty() || update.committedText.rfind(s.settled, 0) == 0) ++s.pauses;
        s.settled = update.committedText;
    }
    // Every update moves the planned start, so it fires only after a quiet spell.
    s.cancelScheduled();
    if (s.metrics.requests >= 2) return;
    // The second request is kept for a pause: while interim text is still changing, only the first
    // may be planned.
    if (!update.interimText.empty() && s.metrics.requests == 1) return;
    if (!waitBudget(update.fullText, s.pauses)) return;
    // 0.65 s applies at a pause once a request has been sent; the first request goes out without
    // delay at a pause, or after 0.45 s while words are still interim.
    double delay = 0.65;
    if (!update.interimText.empty()) {
        delay = 0.45;
    } else if (s.metrics.requests == 0) {
        delay = 0;
    }
    std::weak_ptr<State> weak = state_;
    s.scheduled = s.loop.postAfter(delay, [weak, formatted = std::move(formatted)] {
        auto self = weak.lock();
        if (!self || self->finishing || !formatted) return;
        if (auto text = formatted()) self->start(*text);
    });
}

// Setting finishing makes later previews return at once. The raw source must have a budget, and
// start then tests the formatted text again, since formatting can change its length. Nothing is
// awaited here; result picks up the request by its text.
void DictationRefinement::finish(const std::string& source, const std::function<std::string()>& formatted) {
    State& s = *state_;
    s.finishing = true;
    s.cancelScheduled();
    if (!waitBudget(source, s.pauses)) return;
    if (formatted) s.start(formatted());
}

void DictationRefinement::result(const std::string& text, double stoppedAt, Completion done) {
    State& s = *state_;
    if (s.waiter) {
        // A second wait replaces the first, which gets nothing; the request itself goes on.
        State::Waiter earlier = std::move(*s.waiter);
        s.waiter.reset();
        earlier.deadlineTask.cancel();
        s.complete(std::move(earlier.done), std::nullopt);
    }
    const auto budget = waitBudget(text, s.pauses);
    if (!budget) {
        s.cancel();
        s.complete(std::move(done), std::nullopt);
        return;
    }
    const double now = s.loop.now();
    // Stopped at 10.0 s and called at 10.2 with a budget of 0.8, the deadline is 11.0. Called at
    // 12.0 it is 11.4, already past, so no new request is sent and just an answer already held can
    // count.
    const double deadline = std::min(now, stoppedAt + 0.6) + *budget;
    if (now < deadline) s.start(text);
    if (!s.matches(text)) {
        s.metrics.waitMS = milliseconds(s.loop.now() - now);
        s.cancel();
        s.complete(std::move(done), std::nullopt);
        return;
    }
    std::shared_ptr<RefinementStream> stream = s.request->stream;
    // finish keeps a held element, so an answer that came before a late call is still delivered.
    if (now >= deadline) stream->finish();
    State::Waiter w;
    w.stream = stream;
    w.start = now;
    w.deadline = deadline;
    w.done = std::move(done);
    // The deadline only closes the stream; its change callback then leads to checkWaiter, which
    // decides between answer and timeout.
    w.deadlineTask = s.loop.postAfter(deadline - now, [stream] { stream->finish(); });
    s.waiter = std::move(w);
    // The answer may be in the stream already.
    std::weak_ptr<State> weak = state_;
    s.loop.post([weak] {
        if (auto self = weak.lock()) self->checkWaiter();
    });
}

void DictationRefinement::cancel() { state_->cancel(); }

std::optional<double> DictationRefinement::waitBudget(std::string_view text, int pauses) {
    const size_t minimum = pauses >= 2 ? 12 : 24;
    const size_t units = unicode::utf16Length(text);
    // A letter or number takes at least one UTF-16 unit, so this cheap test rejects short texts
    // before they are split into characters.
    if (units < minimum || units > 4096) return std::nullopt;
    size_t count = 0;
    for (const std::string& c : ParagraphText::characters(text)) {
        if (ParagraphText::isLetterOrNumber(unicode::firstScalar(c)) && ++count >= 80) break;
    }
    if (count < minimum) return std::nullopt;
    // With 30 letters, one pause gives 0.8 s and two give 1.5 s; 15 letters give none until the
    // second pause, then 1.5 s.
    return count < 80 && pauses < 2 ? 0.8 : 1.5;
}

const VoiceTiming::Refinement& DictationRefinement::metrics() const { return state_->metrics; }

int DictationRefinement::pauses() const { return state_->pauses; }

}  // namespace pinloom
