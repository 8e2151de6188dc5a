// Opens the pages the update checker links to (the release's product page) in the user's browser,
// through xdg-open. The address comes from the downloaded feed, so only https addresses on the
// maker's two hosts are opened, and the address is passed as one argument, never through a shell.
#pragma once

#include <string>

namespace pinloom {

// True for "https://<host>" with nothing or a path, query or fragment after it, where the host is
// one of the maker's two update hosts (no user, no port), and no space or control character anywhere.
bool isOpenableUpdateURL(const std::string& url);

// Starts xdg-open for an openable address and returns at once; a refused address or a failed start
// is logged and nothing else happens. Any thread.
void openUpdateURL(const std::string& url);

}  // namespace pinloom
