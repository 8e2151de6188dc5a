// What one stage of a field's key routing makes of a key. The controller offers a key to its
// stages in order; the first that does not pass it on decides whether the application gets it.
#pragma once

#include "PinloomIME/imk/KeyEvent.h"
#include "PinloomIME/imk/TextClient.h"

#include <memory>

namespace pinloom {

enum class KeyAnswer {
    handled,  // the input method took the key
    refused,  // the application gets the key, and no later stage sees it
    passOn,  // the next stage decides
};

// A key as the routing hands it to each stage.
struct KeyPress {
    const imk::KeyEvent& event;
    const std::shared_ptr<imk::TextClient>& client;  // null when the sender is no text client
};

inline KeyAnswer answerOf(bool handled) { return handled ? KeyAnswer::handled : KeyAnswer::refused; }

}  // namespace pinloom
