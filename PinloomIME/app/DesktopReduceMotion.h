// Whether the desktop asks for reduced motion: GNOME's interface setting "enable-animations" turned
// off. A desktop without that schema (or without the key) animates.
#pragma once

namespace pinloom {

bool desktopReducesMotion();

}  // namespace pinloom
