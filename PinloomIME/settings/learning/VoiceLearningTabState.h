// The voice learning tab's own state, which lives in the settings window's root view so it survives
// tab switches (the tab holds references to it), and the confirmations the tab asks, behind a
// presenter that tests can script. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace pinloom::settings {

struct VoiceLearningTabState {
    std::string& newRuleWrong;
    std::string& newRuleRight;
    bool& showClearLearningConfirm;
    bool& showClearBigramsConfirm;
    // Texts the personal dictionary holds; absent until loaded and again once the tab is left.
    std::optional<std::set<std::string>>& knownWords;
};

// A question with a cancel and a destructive answer.
struct Confirmation {
    std::string title;
    std::string message;
    std::string cancelTitle;
    std::string destructiveTitle;
    bool operator==(const Confirmation&) const = default;
};

class ConfirmationPresenter {
public:
    virtual ~ConfirmationPresenter() = default;
    // Shows the question and returns; `answered(true)` once the destructive answer was chosen,
    // `answered(false)` on cancel.
    virtual void present(const Confirmation& confirmation, std::function<void(bool)> answered) = 0;
};

}  // namespace pinloom::settings
