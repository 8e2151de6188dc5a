// When to ask for a dictation's refinement: a request may start at a pause while the user still
// talks, so that the answer is ready when they stop; a newer request supersedes an older one, a
// dictation sends at most two, and at the end the answer is awaited only within a short budget after
// the stop. The dictation session owns one per dictation in smart mode. Every member is called on
// the main loop's thread; requests run on threads of their own and report back through the loop.
#pragma once

#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTiming.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace pinloom {

class DictationRefinement {
public:
    // Sends one refinement of `text` with `key` and returns the model's text; runs on a request's own
    // thread and may block. It should return or throw soon after `stop` is requested; whatever it
    // throws only means "no refinement".
    using Operation = std::function<std::string(const std::string& text, const std::string& key, std::stop_token stop)>;
    // Gives the text to send (the formatted transcript), or none for nothing to send.
    using Formatted = std::function<std::optional<std::string>()>;
    // Receives what `result` found: the validated refined text, or none.
    using Completion = std::function<void(std::optional<std::string>)>;

    // The refinement every dictation uses: GeminiDictationEditor::refine.
    static Operation geminiOperation();

    // `loop` must outlive this object. `key` is the API key, passed to `operation` as it is.
    DictationRefinement(platform::MainLoop& loop, Operation operation, std::string key);
    // Drops any request without further effect; a pending `result` is never completed.
    ~DictationRefinement();
    DictationRefinement(const DictationRefinement&) = delete;
    DictationRefinement& operator=(const DictationRefinement&) = delete;

    // One transcript update while the dictation runs: counts pauses and plans a request after 0, 0.45
    // or 0.65 s of quiet (every update replaces the plan). `formatted` is asked only when a planned
    // start fires.
    void preview(const VoiceTranscriptUpdate& update, Formatted formatted);
    // The user stopped: no more planned starts; sends `formatted()` unless `source` (the latest raw
    // transcript) has no budget or a request for the same text is pending.
    void finish(const std::string& source, const std::function<std::string()>& formatted);
    // Waits for the refinement of the final `text` until the deadline: the earlier of now and
    // `stoppedAt` (seconds on the loop's clock) + 0.6 s, plus the budget. `done` runs once on the loop
    // with the refined text or none; calling `cancel` while it waits completes it with none. Ends with
    // `cancel`.
    void result(const std::string& text, double stoppedAt, Completion done);
    // Ends all work: the planned start, the request in flight and a waiting `result`.
    void cancel();

    // How long the end of a dictation may wait for the refinement of `text`: none when the text is too
    // short or too long to be worth it, 0.8 s for a short one-breath text, else 1.5 s.
    static std::optional<double> waitBudget(std::string_view text, int pauses);

    // Requests, reply times, the wait and whether it timed out; `applied` is the session's to set.
    const VoiceTiming::Refinement& metrics() const;
    int pauses() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pinloom
