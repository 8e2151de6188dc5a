/*
 * Opens the build's web page through the desktop's workspace; a missing page, a missing workspace
 * or a refused open only leaves a log line.
 */
#include "PinloomIME/runtime/RuntimeMenuServices.h"

#include "platform/Log.h"

namespace pinloom {

void RuntimeMenuServices::openWebsite() {
    const platform::Logger log("controller");
    if (!websiteURL_ || !workspace_) {
        log.info("opening the web page is not available in this build");
        return;
    }
    if (!workspace_->openURL(*websiteURL_)) log.warning("could not open " + *websiteURL_);
}

}  // namespace pinloom
