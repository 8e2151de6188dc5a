// pinloom-lsregister: the desktop's application database from the command line.
//   pinloom-lsregister -f BUNDLE   registers the bundle (or refreshes its identifier)
//   pinloom-lsregister -u BUNDLE   unregisters it
//   pinloom-lsregister -dump       lists every registered bundle, one record each:
//     80 "-", then "path: BUNDLE (0xN)" and "identifier: ID"
// The database is the user's, beside the input-source choice in the configuration folder.
// Exit status 0, or 1 with a message on standard error.
#include "PinloomIME/imk/InputSourceRegistry.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: pinloom-lsregister -f BUNDLE | -u BUNDLE | -dump\n";
    return 1;
}

int report(int status, const char* what, const std::string& bundle) {
    if (status == 0) return 0;
    std::cerr << "pinloom-lsregister: cannot " << what << " " << bundle << ": " << std::strerror(status) << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    pinloom::imk::InputSourceRegistry registry;
    const std::string option = argc > 1 ? argv[1] : "";
    if (argc == 2 && option == "-dump") {
        const std::string separator(80, '-');
        size_t number = 0;
        for (const auto& bundle : registry.registeredBundles()) {
            char id[32];
            std::snprintf(id, sizeof id, "0x%zx", ++number);
            std::cout << separator << "\n"
                      << "path:          " << bundle.path << " (" << id << ")\n"
                      << "identifier:    " << bundle.identifier << "\n";
        }
        std::cout.flush();
        return std::cout.good() ? 0 : 1;
    }
    if (argc == 3 && option == "-f") return report(registry.registerBundle(argv[2]), "register", argv[2]);
    if (argc == 3 && option == "-u") return report(registry.unregisterBundle(argv[2]), "unregister", argv[2]);
    return usage();
}
