// A stand-in input method for the lifecycle's tests. Copied into a bundle as
// Contents/MacOS/PinloomIME, it reads what to do from Contents/Resources/fake-mode:
//   ready          write 0x01 when started with --confirm-install, then wait for SIGTERM
//   ready-late MS  the same, after MS milliseconds
//   wrong          write 0x02
//   exit           leave at once
//   close          close the output, then wait
//   silent         write nothing, wait
//   stubborn       ignore SIGTERM, then as ready
// It leaves on its own after a minute, so nothing outlives a failed test for long.
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
    const std::string suffix = "/MacOS/PinloomIME";
    std::string mode = "ready";
    long delay = 0;
    if (program.size() > suffix.size() && program.ends_with(suffix)) {
        std::ifstream file(program.substr(0, program.size() - suffix.size()) + "/Resources/fake-mode");
        file >> mode >> delay;
    }
    const bool confirm = argc == 2 && std::strcmp(argv[1], "--confirm-install") == 0;
    if (mode == "stubborn") ::signal(SIGTERM, SIG_IGN);
    if (mode == "exit") return 0;
    if (mode == "close") ::close(1);
    if (mode == "ready-late") ::usleep(static_cast<useconds_t>(delay * 1000));
    if (confirm && (mode == "ready" || mode == "ready-late" || mode == "stubborn" || mode == "wrong")) {
        const unsigned char byte = mode == "wrong" ? 0x02 : 0x01;
        if (::write(1, &byte, 1) != 1) return 2;
    }
    for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
    return 0;
}
