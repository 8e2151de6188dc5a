// Unpacks a downloaded release archive (zip) into its folder. Entries that would land outside the
// folder are refused: absolute names, ".." components, writing through a link, links that point
// outside, hard links, devices and pipes. Set-ID bits and owners are never restored.
#pragma once

#include <string>

namespace pinloom {

// Throws MacUpdateError codeSignVerificationFailed with the reason when the archive cannot be read
// or holds a refused entry; what was written before the refusal stays for the caller's clean-up.
void extractUpdateArchive(const std::string& archive, const std::string& folder);

}  // namespace pinloom
