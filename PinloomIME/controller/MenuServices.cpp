/*
 * Logs each website request, even when no page is set.
 */
#include "PinloomIME/controller/MenuServices.h"

namespace pinloom {

void LoggedMenuServices::openWebsite() {
    log_.push_back("openWebsite");
    if (websiteURL) workspace_.openURL(*websiteURL);
}

}  // namespace pinloom
