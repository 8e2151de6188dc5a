/*
 * Keeps toasts as data instead of drawing them: one class logs the text and stores a record, the
 * other appends a formatted line that says "no rectangle" when no place is given.
 */
#include "PinloomIME/controller/ToastHUD.h"

#include "platform/Log.h"

#include <sstream>

namespace pinloom {

void RecordingToastHUD::show(const std::string& text, std::optional<imk::Rect> near, double duration) {
    platform::Logger("toast").info(text);
    shown_.push_back(ToastRecord{text, near, duration});
}

void LoggedToastHUD::show(const std::string& text, std::optional<imk::Rect> near, double duration) {
    std::ostringstream out;
    out << "toast \"" << text << "\" at ";
    if (near) out << "(" << near->x << ", " << near->y << ", " << near->width << ", " << near->height << ")";
    else out << "no rectangle";
    out << " for " << duration << " s";
    log_.push_back(out.str());
}

}  // namespace pinloom
