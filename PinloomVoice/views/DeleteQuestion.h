// The question asked before something is deleted: a warning with its title and message, a cancel
// button (the default, also on Escape) and a destructive one. It opens without blocking and deletes
// itself when answered. Main thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace pinloom {

struct DeleteQuestion {
    std::string title;
    std::string message;
    std::string cancelTitle;
    std::string destructiveTitle;
};

// `answered(true)` when the destructive button was chosen, `answered(false)` for anything else.
void askBeforeDeleting(QWidget* parent, const DeleteQuestion& question, std::function<void(bool)> answered);

}  // namespace pinloom
