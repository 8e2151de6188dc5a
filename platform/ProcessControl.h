// How the input method process deals with the programs that start it: waiting for an updater to
// close its input, telling an installer it is up, leaving the broken-pipe signal unheard and
// ending on SIGTERM or SIGINT.
#pragma once

#include <optional>
#include <stop_token>

namespace pinloom::platform {

// Reads `fd` to its end and drops what it read, for at most `timeoutSeconds`; false when the time ran
// out or reading failed.
bool discardUntilEndOfInput(int fd, double timeoutSeconds);

// Writes the single byte 0x01 to standard output (a failure is ignored) and then points standard
// output at /dev/null, so nothing printed later can block on the reader's pipe.
void reportReadyAndSilenceOutput();

// Ignores the broken-pipe signal in the whole process: a reader of our output or a writer of our
// input that goes away must not end it. Linux has no per-descriptor switch for it.
void ignoreBrokenPipeSignal();

// SIGTERM and SIGINT, taken by one waiting thread. Making it blocks both signals in the calling
// thread, so every thread made from there on has them blocked too; make it before any other thread.
// The signals stay blocked after it goes.
class StopSignalWaiter {
public:
    StopSignalWaiter();
    StopSignalWaiter(const StopSignalWaiter&) = delete;
    StopSignalWaiter& operator=(const StopSignalWaiter&) = delete;

    // Waits until SIGTERM or SIGINT arrives (true), `stop` is requested or `timeoutSeconds` passes
    // (false). A stop request is noticed within 0.2 s. One thread at a time.
    bool wait(std::stop_token stop, std::optional<double> timeoutSeconds = std::nullopt) const;
};

// Ends the process from any thread as SIGTERM's default action does, so the parent reads the same
// status as if the signal had not been taken.
[[noreturn]] void endAsTerminated();

}  // namespace pinloom::platform
