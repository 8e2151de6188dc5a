// The names in one folder, for callers that scan a folder of their own files (queues, journals).
#pragma once

#include <string>
#include <vector>

namespace pinloom::platform {

// The names in `directory` in the order the file system gives them, without "." and "..";
// `includeHidden` also keeps names that start with a full stop. A missing folder has no names;
// any other failure to open or read it throws PlatformError("cannot list <directory>", errno).
std::vector<std::string> listDirectory(const std::string& directory, bool includeHidden = false);

}  // namespace pinloom::platform
