// The paragraph action of a field's controller: a long press of a candidate that carries an AI
// action sends the paragraph before the composition to the editor and replaces it with the answer.
// It keeps the running job and the receipts of the commits typed into the paragraph, works on the
// controller's context and calls its shared actions; the controller's files alone include this header.
// Main thread only.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"

#include <memory>
#include <optional>
#include <string>

namespace pinloom {

class PinloomInputController::ParagraphAction {
public:
    explicit ParagraphAction(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    void start(CandidateAIAction action, const CandidateItem& candidate, imk::TextClient& client);
    void cancel(bool resetLearning);
    bool isRunning() const { return task_ != nullptr; }
    const ParagraphLearning& learning() const { return learning_; }
    void resetLearning();
    // Notes a commit of `result` at UTF-16 `location` as a receipt of the paragraph being typed; with
    // no location (the composition's start is not known) or under secure input the receipts start over.
    void recordLearning(const CommitResult& result, std::optional<int64_t> location);

private:
    struct Run;
    static void runEdit(const std::shared_ptr<Run>& run);
    static void complete(const std::shared_ptr<Run>& run);
    static void applyChange(Run& run);
    static void reportFailure(Run& run);
    static void finish(Run& run);
    void showMessage(const std::string& text, const imk::Rect& near, double seconds);

    PinloomInputController& c_;
    Context& context_;
    std::shared_ptr<Run> task_;
    ParagraphLearning learning_;
};

}  // namespace pinloom
