// The active window's class: the X11 reader against a private X server, and the test double the
// host tests use, held to the same contract.
#include "PinloomIME/ibus/ActiveWindowClass.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace pinloom::ibus {
namespace {

// Xvfb on a display it picks, ended with the test.
class PrivateXServer {
public:
    // Starts the server in a child process and learns its display number through a pipe.
    // `display_` stays empty when the pipe, the fork or the start fails, which the test checks
    // before it connects.
    PrivateXServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        // The child hands the pipe's write end to Xvfb as descriptor 3, the one named after
        // `-displayfd`. If the program cannot be run, `_exit` ends the child without running the
        // test program's own exit handlers.
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            // Keeps the server's own messages out of the test output.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        // Each poll waits at most 100 ms, so the 15 s limit is checked even while the server
        // writes nothing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            // The number ends with a newline, so "99\n" becomes ":99". A read of 0 bytes means
            // that the child ended; it is seen only because the parent closed its own copy of the
            // write end.
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXServer() {
        // Without a child there is nothing to stop, and `kill` with -1 would signal every process
        // the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting collects the child, which would otherwise stay as a zombie until the test
        // program ends.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A client of the private server that makes windows and says which one is active, as a window
// manager would.
class WindowMaker {
public:
    explicit WindowMaker(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const char name[] = "_NET_ACTIVE_WINDOW";
        auto* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        active_ = reply->atom;
        std::free(reply);
    }
    ~WindowMaker() { xcb_disconnect(connection_); }

    xcb_window_t make(const std::string& instance, const std::string& className) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // WM_CLASS holds two strings, each ended by a null, so "xterm" and "XTerm" take 12 bytes.
        // The nulls are added as characters because a literal "\0" would append nothing.
        std::string value = instance + '\0' + className + '\0';
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(value.size()), value.data());
        return window;
    }
    void activate(xcb_window_t window) {
        // The property sits on the root window, and XCB_NONE as its value says that no window is
        // active.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_aux_sync();
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        xcb_aux_sync();
    }

private:
    // Waits until the server has done everything asked so far.
    void xcb_aux_sync() {
        // The server handles one client's requests in order, so the reply to this harmless
        // question proves the earlier ones are done. Without the wait, the reader on its own
        // connection could still see the old state.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t active_ = 0;
};

// What every reader answers: the active window's two strings, and nothing while no window is active.
void checkContract(ActiveWindowClass& reader, const std::function<void(std::optional<WindowClass>)>& setActive) {
    // The steps run from no window to one window to another, so a reader that keeps its first
    // answer fails.
    setActive(std::nullopt);
    EXPECT_EQ(reader.activeWindowClass(), std::nullopt);
    setActive(WindowClass{"gnome-terminal-server", "Gnome-terminal"});
    EXPECT_EQ(reader.activeWindowClass(), (WindowClass{"gnome-terminal-server", "Gnome-terminal"}));
    setActive(WindowClass{"xterm", "XTerm"});
    EXPECT_EQ(reader.activeWindowClass(), (WindowClass{"xterm", "XTerm"}));
}

struct FixedWindows final : ActiveWindowClass {
    std::optional<WindowClass> window;
    std::optional<WindowClass> activeWindowClass() override { return window; }
};

TEST(ActiveWindowClass, theTestDoubleKeepsTheContract) {
    FixedWindows fake;
    checkContract(fake, [&](std::optional<WindowClass> window) { fake.window = window; });
}

TEST(ActiveWindowClass, theX11ReaderKeepsTheContractAndSurvivesAWindowThatWentAway) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs xvfb)";
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "the private X server did not start";
    WindowMaker maker(server.display());
    auto reader = makeX11ActiveWindowClass(server.display());
    checkContract(*reader, [&](std::optional<WindowClass> window) {
        // Each call with a value makes a new window; earlier ones stay, and only the root's
        // property says which counts.
        maker.activate(window ? maker.make(window->instance, window->className) : XCB_NONE);
    });

    const xcb_window_t gone = maker.make("konsole", "konsole");
    maker.activate(gone);
    EXPECT_EQ(reader->activeWindowClass(), (WindowClass{"konsole", "konsole"}));
    maker.destroy(gone);
    // The property still holds the destroyed window's ID, so the reader asks about a window the
    // server no longer knows and must answer with nothing.
    EXPECT_EQ(reader->activeWindowClass(), std::nullopt) << "the root still names a window that is gone";
    // Asking again shows that the failed lookup did not spoil the reader.
    EXPECT_EQ(reader->activeWindowClass(), std::nullopt);
}

TEST(ActiveWindowClass, withoutAnXServerThereIsNoActiveWindow) {
    // Making the reader must succeed even when it cannot connect, since the test uses the result
    // at once.
    auto reader = makeX11ActiveWindowClass(":4095");
    EXPECT_EQ(reader->activeWindowClass(), std::nullopt);
    EXPECT_EQ(reader->activeWindowClass(), std::nullopt);
}

}  // namespace
}  // namespace pinloom::ibus
