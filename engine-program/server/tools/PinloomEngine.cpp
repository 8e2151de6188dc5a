// PinloomEngine --serve-input <absolute shared directory>
// The engine process of the input method: serves input sessions on standard input and output.
#include <climits>
#include <cstdlib>
#include <string>

#include "engine-program/server/EngineServer.h"

int main(int argc, char** argv) {
    char self[PATH_MAX];
    const std::string executable = ::realpath("/proc/self/exe", self) ? self : "";
    return pinloom::runEngineProgram(argc, argv, executable);
}
