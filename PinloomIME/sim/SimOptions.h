// The terminal simulator's command line: `--patient` (time limits for a much slower build of the
// engine) and `--connection NAME` (the connection name it owns; by default one of its own process, so
// it runs beside the desktop engine and beside other copies of itself) and `--screenshot DIR` (the
// candidate panel drawn after every key, as PNG files in DIR); `--settings` shows the settings window
// instead (with `--screenshot DIR`, one PNG of each tab, then it exits).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pinloom::sim {

struct SimOptions {
    bool patient = false;
    std::string connectionName;
    std::optional<std::string> screenshotFolder;
    bool settings = false;
    bool operator==(const SimOptions&) const = default;
};

// The options of `arguments` (after the program name); nullopt, with `error` set, for anything else
// or a name that cannot be a connection's.
std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& arguments, long processID,
                                          std::string& error);

}  // namespace pinloom::sim
