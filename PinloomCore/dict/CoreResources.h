// The folder that holds the engine library's text resources ("english.tsv", "emoji.tsv"). The engine
// names it once at start-up; the English lexicon and the emoji search read their files from it on
// first use and again after the folder changes. Any thread may call these.
#pragma once

#include "platform/MappedFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pinloom::CoreResources {

// Names the resource folder; readers reload their files on their next look-up.
void setDirectory(std::string directory);
std::string directory();
// Bumped by every setDirectory, so a reader can tell that its loaded copy is stale.
uint64_t generation();
// The named file of the folder, memory-mapped; nullptr when no folder is set or the file is missing
// or unreadable.
std::shared_ptr<const platform::MappedFile> open(std::string_view name);

}  // namespace pinloom::CoreResources
