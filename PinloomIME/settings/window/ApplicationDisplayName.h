// The name the settings window shows for another application, from its identifier (the reverse-DNS
// name the desktop knows it by, such as "org.gnome.TextEditor"): the name in the application's
// desktop entry when one is installed, else the identifier's last part. Any thread.
#pragma once

#include <string>
#include <vector>

namespace pinloom::settings {

// The folders searched for "<identifier>.desktop", first match wins: $XDG_DATA_HOME/applications
// (~/.local/share by default), then each of $XDG_DATA_DIRS/applications (/usr/local/share and
// /usr/share by default).
std::vector<std::string> applicationEntryFolders();

// The entry's localised "Name" when an entry for `bundleIdentifier` is found in `folders` and the
// name is not empty; else the last non-empty part of the identifier between dots; else (empty, or
// dots only) the identifier itself. An identifier that cannot be a file name of its own (a "/" in
// it, or a leading ".") is never looked up.
std::string applicationDisplayName(const std::string& bundleIdentifier,
                                   const std::vector<std::string>& folders = applicationEntryFolders());

}  // namespace pinloom::settings
