// Runs a build-time helper program (a dump tool of a Debian package) and hands its standard output
// to the caller line by line, so large dumps are never kept in memory or on disk. The program is
// started from an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::dictdata {

// Calls `onLine` for every line of the program's output (without the line feed; a last line
// without one is passed too). `onLine` returns false to stop reading early; the program is then
// ended. Throws DictDataError (toolFailed) when the program cannot start, exits with an error
// after a complete read, or produces no output for `idleLimit`.
void forEachOutputLine(const std::vector<std::string>& argv, const std::function<bool(std::string_view line)>& onLine,
                       std::chrono::milliseconds idleLimit = std::chrono::seconds(120));

// Every line of a text file, the same way. Throws DictDataError (sourceMissing) when it cannot be read.
void forEachFileLine(const std::string& path, const std::function<bool(std::string_view line)>& onLine);

}  // namespace pinloom::dictdata
