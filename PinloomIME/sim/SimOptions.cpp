/*
 * Reads the arguments once from left to right into a SimOptions whose connection name starts out
 * built from the process ID, so process 42 gets "PinloomSim_42_Connection". The first argument it
 * cannot use ends the parse with an error.
 */
#include "PinloomIME/sim/SimOptions.h"

#include "PinloomIME/imk/Server.h"

namespace pinloom::sim {

std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& arguments, long processID,
                                          std::string& error) {
    SimOptions options;
    options.connectionName = "PinloomSim_" + std::to_string(processID) + "_Connection";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--patient") {
            options.patient = true;
        } else if (arguments[i] == "--settings") {
            options.settings = true;
        } else if (arguments[i] == "--connection" && i + 1 < arguments.size()) {
            // Stepping `i` keeps the value from being read as an option. A `--connection` in last
            // place has no value and is reported as unknown.
            options.connectionName = arguments[++i];
            if (!imk::isValidConnectionName(options.connectionName)) {
                error = "not a connection name: \"" + options.connectionName + "\"";
                return std::nullopt;
            }
        } else if (arguments[i] == "--screenshot" && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
            options.screenshotFolder = arguments[++i];
        } else {
            error = "unknown argument: " + arguments[i];
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace pinloom::sim
