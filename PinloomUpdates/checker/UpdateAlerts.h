// The alerts the update checker shows and the one interface that shows them. An alert is a value:
// style, title, text and buttons; the presenter shows it and later reports the chosen button on the
// main loop. Presenting never waits for the answer, so the key path keeps running while an alert is
// open; the checker treats the time until the answer as part of the step that showed it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pinloom {

struct UpdateAlert {
    enum class Style { informational, warning };
    Style style = Style::informational;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    bool operator==(const UpdateAlert&) const = default;
};

class UpdateAlertPresenter {
public:
    virtual ~UpdateAlertPresenter() = default;
    // Brings the program to the front and shows `alert`; `answered` gets the index of the chosen
    // button. Closing the window without a button counts as `closeAnswer`. Called on the main loop;
    // `answered` runs there too, exactly once.
    virtual void present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) = 0;
};

}  // namespace pinloom
