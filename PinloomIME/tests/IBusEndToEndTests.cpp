// The desktop host end to end: a private X server, D-Bus session and IBus daemon (reading only a
// component folder of the test's own), the input method as the daemon's engine and a Qt window with a
// line edit typing through it; keys are typed with xdotool and the line's text read back.
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomIME/ibus/X11ClickCounter.h"
#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "local-ranking/model/MacRankingAsset.h"
#include "platform/tests/TestSupport.h"
#include "platform/tests/support/HttpsTestServer.h"
#include "platform/tests/support/ProcessGroup.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace imk = pinloom::imk;
using pinloom::kUpdateDownloadHost;
using pinloom::kUpdateWebHost;
using pinloom::MacUpdateRelease;
using pinloom::testing::childrenOf;
using pinloom::testing::exeOf;
using pinloom::testing::findProgram;
using pinloom::testing::readText;
using pinloom::testing::startReporting;
using pinloom::testing::waitFor;
using Process = pinloom::testing::ProcessGroup;

const fs::path kBinary(PINLOOM_BINARY_DIR);

// Runs a short command to its end (at most `seconds`); its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const fs::path& scratch, double seconds = 10) {
    return pinloom::testing::runToEnd(argv, environment, scratch / "command.out", seconds);
}

// Says on the display's root window which window is active, as a window manager would (the bare
// display server has none): the input method names a Qt field's program from it.
bool setActiveWindow(const std::string& display, uint32_t window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool done = !xcb_connection_has_error(connection);
    if (done) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        done = atom != nullptr;
        if (done) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1, &window);
            // A round trip: the property is set before this returns.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return done;
}

// What the screen shows where a shown window of a process lies: the most colours in one window (0
// with none shown), and whether that window's corners are drawn (square) rather than showing the
// screen behind them. With a path, that window's picture is written there (binary PPM) for a person.
struct ShownWindow {
    size_t colours = 0;
    bool squareCorner = false;
};
ShownWindow shownWindowOf(const std::string& display, pid_t pid, const fs::path& picture = {}) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    ShownWindow most;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return most;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (atom && tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t window = children[i];
            xcb_get_property_reply_t* owner = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                              *static_cast<const uint32_t*>(xcb_get_property_value(owner)) == uint32_t(pid);
            std::free(owner);
            if (!ours) continue;
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            xcb_get_geometry_reply_t* geometry =
                shown ? xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr) : nullptr;
            if (geometry && geometry->width > 0 && geometry->height > 0) {
                // What the screen shows there (the root's pixels), as a person would see it.
                xcb_get_image_reply_t* image =
                    xcb_get_image_reply(connection,
                                        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, geometry->x,
                                                      geometry->y, geometry->width, geometry->height, ~0u),
                                        nullptr);
                std::set<uint32_t> colours;
                bool square = false;
                if (image && image->depth >= 24 &&
                    xcb_get_image_data_length(image) >= 4 * geometry->width * geometry->height) {
                    const uint8_t* data = xcb_get_image_data(image);
                    auto at = [&](int x, int y) {
                        uint32_t pixel;
                        std::memcpy(&pixel, data + 4 * (y * geometry->width + x), 4);
                        return pixel & 0xFFFFFF;
                    };
                    for (int y = 0; y < geometry->height; ++y)
                        for (int x = 0; x < geometry->width; ++x) colours.insert(at(x, y));
                    // The bare display's screen is black; a drawn corner pixel is not.
                    square = at(0, 0) != 0 && at(geometry->width - 1, geometry->height - 1) != 0;
                }
                if (colours.size() > most.colours) {
                    most = {colours.size(), square};
                    if (!picture.empty()) {
                        const uint8_t* data = xcb_get_image_data(image);
                        std::ofstream out(picture, std::ios::binary | std::ios::trunc);
                        out << "P6\n" << geometry->width << " " << geometry->height << "\n255\n";
                        for (int i = 0; i < geometry->width * geometry->height; ++i)
                            out.put(char(data[4 * i + 2])).put(char(data[4 * i + 1])).put(char(data[4 * i]));
                    }
                }
                std::free(image);
            }
            std::free(geometry);
        }
    }
    std::free(tree);
    std::free(atom);
    xcb_disconnect(connection);
    return most;
}

// The whole desktop of one test, torn down in reverse order.
class IBusDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // The folder's name is part of the sockets' paths below it, which a socket address limits to 107
        // bytes: the test's name is cut short.
        root_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                ("pinloom-ibus-" + std::to_string(::getpid()) + "-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 40));
        fs::remove_all(root_);
        for (const char* folder : {"home", "run", "components", "logs", "tmp"}) fs::create_directories(root_ / folder);
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(root_ / "tmp", fs::perms(01777), fs::perm_options::replace);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        if (desktopUser_) {
            for (const fs::path& folder : {root_, root_ / "home", root_ / "run"})
                ASSERT_EQ(::chown(folder.c_str(), *desktopUser_, *desktopUser_), 0) << folder;
        }

        const auto xvfb = findProgram("Xvfb");
        if (!xvfb) GTEST_SKIP() << "no display server: Xvfb is not installed (scripts/setup installs xvfb)";
        for (const char* tool : {"dbus-daemon", "ibus-daemon", "ibus", "xdotool"})
            ASSERT_TRUE(findProgram(tool)) << tool << " is not installed (scripts/setup installs it)";
        bool qtContext = false;
        for (const auto& entry : fs::directory_iterator("/usr/lib"))
            qtContext =
                qtContext ||
                fs::exists(entry.path() / "qt6/plugins/platforminputcontexts/libibusplatforminputcontextplugin.so");
        ASSERT_TRUE(qtContext) << "Qt's IBus input context is missing (package libqt6gui6)";

        env_ = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                "HOME=" + (root_ / "home").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(),
                "XDG_CACHE_HOME=" + (root_ / "home/.cache").string(),
                "XDG_DATA_HOME=" + (root_ / "home/.local/share").string(),
                // The programs' temporary folders (an update's download and its unpacked release) go
                // with the test's.
                "TMPDIR=" + (root_ / "tmp").string(), "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8"};
        // Qt's widgets answer on the desktop's accessibility bus (it starts on demand on the session bus).
        if (accessible_) env_.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(keep)) env_.push_back(std::string(keep) + "=" + value);

        // The display server tells its number on descriptor 3 once it accepts clients.
        auto display = startReporting(
            // A key held by the test is not repeated. The server does not reset when its last client
            // leaves: the test's short clients (xdotool, its reads of the screen) come and go before a program
            // of the test has connected, and a program connecting during such a reset is refused
            // ("could not connect to display") and ends.
            {*xvfb, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-ardelay", "30000",
             "-noreset"},
            env_, (root_ / "logs/xvfb.log").string(), 15);
        ASSERT_TRUE(display.process) << "no pipe for the display server";
        xserver_ = std::move(display.process);
        if (!display.line || display.line->empty())
            GTEST_SKIP() << "no display server could be started (Xvfb gave no display)";
        env_.push_back("DISPLAY=:" + *display.line);

        auto bus =
            startReporting(asDesktopUser({*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=3"}),
                           env_, (root_ / "logs/dbus.log").string(), 10);
        sessionBus_ = std::move(bus.process);
        ASSERT_TRUE(bus.line && !bus.line->empty()) << "the private D-Bus session did not start";
        env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus.line);

        // The daemon reads only this folder, which holds only Pinloom's component.
        fs::path components;
        ASSERT_NO_FATAL_FAILURE(prepareComponents(components));
#if defined(PINLOOM_SANITIZED)
        // The instrumented engine answers far slower than the input method's own limits allow.
        patient_ = true;
#endif
        if (patient_) {
            std::string component = readText(components / "pinloom.xml");
            const auto exec = component.find(" --ibus</exec>");
            ASSERT_NE(exec, std::string::npos);
            component.insert(exec + std::string(" --ibus").size(), " --patient");
            std::ofstream out(components / "pinloom.xml");
            out << component;
        }
        const std::string ibusAddress = "unix:path=" + (root_ / "run/ibus").string();
        env_.push_back("IBUS_COMPONENT_PATH=" + components.string());
        env_.push_back("IBUS_ADDRESS=" + ibusAddress);
        daemon_ = std::make_unique<Process>(
            asDesktopUser({*findProgram("ibus-daemon"), "--single", "--panel=disable", "--emoji-extension=disable",
                           "--cache=none", "--address=" + ibusAddress}),
            env_, -1, (root_ / "logs/ibus-daemon.log").string());
        ASSERT_TRUE(
            waitFor(15, [&] { return ibusCommand({"list-engine"}).second.find("pinloom") != std::string::npos; }))
            << "the IBus daemon did not list Pinloom's engine in time\n"
            << readText(root_ / "logs/ibus-daemon.log");
    }

    // Fills the folder the daemon reads its components from and names it: by default the build's
    // own component, naming the program of the build tree.
    virtual void prepareComponents(fs::path& folder) {
        std::ofstream(root_ / "components/pinloom.xml") << readText(kBinary / "ibus/pinloom.xml");
        folder = root_ / "components";
    }

    void TearDown() override {
        if (root_.empty()) return;  // skipped before anything was made
        field_.reset();
        daemon_.reset();
        sessionBus_.reset();
        xserver_.reset();
        // The engine's processes leave with the daemon's group; anything of this test still running
        // under its home is ended here too.
        for (pid_t pid : strays()) ::kill(pid, SIGKILL);
        std::error_code ignored;
        fs::remove_all(root_ / "tmp", ignored);  // large, and no log
        if (!HasFailure()) fs::remove_all(root_, ignored);
        else std::fprintf(stderr, "logs kept in %s\n", (root_ / "logs").c_str());
    }

    std::pair<int, std::string> ibusCommand(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{*findProgram("ibus")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(asDesktopUser(argv), env_, root_ / "logs");
    }
    // The command run as the desktop's user, when the desktop is not root's.
    std::vector<std::string> asDesktopUser(std::vector<std::string> argv) const {
        if (!desktopUser_) return argv;
        const std::string id = std::to_string(*desktopUser_);
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
        return argv;
    }
    std::pair<int, std::string> xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{*findProgram("xdotool")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, env_, root_ / "logs");
    }

    // The first window xdotool finds with `search` (its search arguments), waited for at most `seconds`;
    // empty when none appeared.
    std::string waitForWindow(const std::vector<std::string>& search, double seconds) {
        std::vector<std::string> arguments{"search"};
        arguments.insert(arguments.end(), search.begin(), search.end());
        std::string window;
        waitFor(seconds, [&] {
            auto [status, out] = xdotool(arguments);
            window = status == 0 ? out.substr(0, out.find('\n')) : "";
            return !window.empty();
        });
        return window;
    }
    // Makes `window` the active one and gives it the keyboard, as a window manager would on a click.
    void activate(const std::string& window) {
        ASSERT_TRUE(setActiveWindow(display(), static_cast<uint32_t>(std::stoul(window))));
        ASSERT_EQ(xdotool({"windowfocus", window}).first, 0);
    }

    // A panel on the test's bus that writes the menus it is shown to `shown` ("key<TAB>label" lines) and
    // clicks the entry whose key is written to "<shown>.activate".
    void startMenuPanel(const fs::path& shown, std::unique_ptr<Process>& panel) {
        panel = std::make_unique<Process>(
            std::vector<std::string>{(kBinary / "bin/pinloom-ibus-panel").string(), shown.string()}, env_, -1,
            (root_ / "logs/panel.log").string());
        ASSERT_TRUE(waitFor(15, [&] { return fs::exists(shown); })) << readText(root_ / "logs/panel.log");
    }

    // Opens the window, focuses it and selects the engine; the engine program runs once it returns.
    void openField() {
        std::vector<std::string> env = env_;
        std::vector<std::string> argv{(kBinary / "bin/pinloom-ibus-field").string(), textFile().string()};
        std::string title = "Pinloom IBus field";
        if (gtkProgram_.empty()) {
            env.push_back("QT_IM_MODULE=ibus");
            env.push_back("QT_QPA_PLATFORM=xcb");
        } else {
            env.push_back("GTK_IM_MODULE=ibus");
            env.push_back("GDK_BACKEND=x11");
            env.push_back("NO_AT_BRIDGE=1");
            argv = {"/usr/bin/python3", (fs::path(PINLOOM_SOURCE_DIR) / "PinloomIME/tests/fake/gtk-field.py").string(),
                    gtkProgram_, textFile().string()};
            title = "Pinloom GTK field";
        }
        field_ = std::make_unique<Process>(asDesktopUser(argv), env, -1, (root_ / "logs/field.log").string());
        const std::string window = waitForWindow({"--name", title}, 15);
        ASSERT_FALSE(window.empty()) << "the window did not appear\n" << readText(root_ / "logs/field.log");
        // The window passes for another program's, as a window manager would show it to the input method.
        if (!windowClass_.empty()) {
            ASSERT_EQ(xdotool({"set_window", "--classname", windowClass_, "--class", windowClass_, window}).first, 0);
        }
        ASSERT_NO_FATAL_FAILURE(activate(window));
        ASSERT_EQ(ibusCommand({"engine", "pinloom"}).first, 0);
        ASSERT_TRUE(waitFor(15,
                            [&] {
                                if (ibusCommand({"engine"}).second.find("pinloom") == std::string::npos) return false;
                                inputMethod_ = findInputMethod();
                                return inputMethod_ > 0 && engineProgram() > 0;
                            }))
            << "the engine did not start in time\n"
            << readText(root_ / "logs/ibus-daemon.log");
    }

    // As the settings program adds a word typed into its dictionary page: its own dictionary sync on the
    // user's shared folder, in a process of its own with the user's folders, stores it and syncs at
    // once, which rebuilds the personal dictionary and tells the input method.
    void addWordInTheSettingsProgram(const std::string& word) {
        auto [status, output] =
            run({(kBinary / "bin/pinloom-settings-program-step").string(), "add-word-and-sync", "default", word}, env_,
                root_ / "logs", 60);
        ASSERT_EQ(status, 0) << "the settings program could not store the word\n" << output;
    }
    // In a field just opened, with "你好" typed first: `word` added in the settings program, then its keys.
    void typeTheKeysOfAWordAddedInTheSettingsProgram(const std::string& word) {
        ASSERT_NO_FATAL_FAILURE(openField());
        ASSERT_NO_FATAL_FAILURE(typeAWord());
        const auto reading = pinloom::ClipboardWordParser::convertHanziToPinloom(word);
        ASSERT_TRUE(reading);
        ASSERT_NO_FATAL_FAILURE(addWordInTheSettingsProgram(word));
        type(reading->pinloom);
    }
    void type(const std::string& keys) { ASSERT_EQ(xdotool({"type", "--delay", "60", keys}).first, 0); }
    // Types keys the input method passes on to the field one at a time, each once the one before it
    // has reached the field; the line then reads `expected`. Qt's IBus module gives the field a key
    // whose answer has already come back at once, ahead of an earlier key whose answer still waits in
    // its queue: in a quick run, a field whose program is slow to get to its events (a loaded
    // machine) can get passed-on keys out of order whatever the input method answers.
    void typePassedOn(const std::string& keys, const std::string& expected) {
        std::string line = readText(textFile());
        for (const char c : keys) {
            line += c;
            type(std::string(1, c));
            ASSERT_EQ(waitForText(line), line) << "after typing '" << c << "' of " << keys;
        }
        EXPECT_EQ(line, expected);
    }
    // "你好" chosen with its digit into an empty field.
    void typeAWord() {
        type("nihk");
        type("1");
        ASSERT_EQ(waitForText("你好"), "你好");
    }
    void key(const std::string& name) { ASSERT_EQ(xdotool({"key", name}).first, 0); }
    // A sentence committed with Space, then a word chosen with its digit.
    void typeASentenceAndAWord() {
        type("wouivsgorf");
        key("space");
        EXPECT_EQ(waitForText("我是中国人"), "我是中国人");
        type("nihk");
        type("1");
        EXPECT_EQ(waitForText("我是中国人你好"), "我是中国人你好");
    }

    fs::path textFile() const { return root_ / "field.txt"; }
    // The caret's place in the line, in characters.
    std::string caret() const { return readText(textFile().string() + ".caret"); }
    std::string display() const {
        for (const auto& entry : env_)
            if (entry.starts_with("DISPLAY=")) return entry.substr(8);
        return {};
    }
    // Waits for the line to read `expected`; returns what it reads at the end.
    std::string waitForText(const std::string& expected, double seconds = 15) {
        waitFor(seconds, [&] { return readText(textFile()) == expected; });
        return readText(textFile());
    }

    // The input method the daemon started, and the engine program under it.
    pid_t findInputMethod() const {
        if (!daemon_) return -1;
        for (pid_t child : childrenOf(daemon_->pid()))
            if (exeOf(child).ends_with("/PinloomIME")) return child;
        return -1;
    }
    pid_t engineProgram() const {
        if (inputMethod_ <= 0) return -1;
        for (pid_t child : childrenOf(inputMethod_))
            if (exeOf(child).ends_with("/PinloomEngine")) return child;
        return -1;
    }
    std::vector<pid_t> strays() const {
        std::vector<pid_t> found;
        const std::string home = "HOME=" + (root_ / "home").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "environ");
            const std::string environment{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (environment.find(home + '\0') != std::string::npos || environment.ends_with(home))
                found.push_back(std::stoi(name));
        }
        return found;
    }

    fs::path root_;
    std::vector<std::string> env_;
    std::string windowClass_;  // the field window's WM_CLASS when set; Qt's own otherwise
    std::string gtkProgram_;  // when set, the field is a GTK entry of a program by this name
    bool accessible_ = false;  // the programs' Qt widgets are on the accessibility bus
    bool patient_ = false;  // the input method gives the engine the long time limits of a slow build
    std::optional<uid_t> desktopUser_;  // the account (user and group) the desktop runs as; root's when unset
    std::unique_ptr<Process> xserver_, sessionBus_, daemon_, field_;
    pid_t inputMethod_ = -1;
};

TEST_F(IBusDesktop, typedDoublePinyinReachesAQtLineEdit) {
    ASSERT_NO_FATAL_FAILURE(openField());
    typeASentenceAndAWord();
}

// The field's caret stays where the application put it after a commit; the input method moves it back
// between the pair with a Left key it forwards to the field.
TEST_F(IBusDesktop, theCaretLandsBetweenABracketPair) {
    ASSERT_NO_FATAL_FAILURE(openField());
    type("(");
    EXPECT_EQ(waitForText("（）"), "（）");
    EXPECT_TRUE(waitFor(10, [&] { return caret() == "1"; })) << "the caret is at " << caret();
    type(",");
    EXPECT_EQ(waitForText("（，）"), "（，）");
}

// "he" offers a group of emoji under its fourth key; held, the key opens the group (the composition
// stays), where a short press would write the emoji and let the Space after it through.
TEST_F(IBusDesktop, holdingTheDigitOfAFoldedCandidateExpandsIt) {
    ASSERT_NO_FATAL_FAILURE(openField());
    type("he");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(xdotool({"keydown", "4"}).first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(xdotool({"keyup", "4"}).first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string whileOpen = readText(textFile());
    key("space");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(whileOpen, "") << "nothing is written while the group is open";
    EXPECT_EQ(readText(textFile()), "🚣") << "Space commits the open group's first emoji";
}

TEST_F(IBusDesktop, leftClicksOnTheDisplayAreCounted) {
    pinloom::ibus::X11ClickCounter clicks(display());
    ASSERT_TRUE(clicks.isListening());
    EXPECT_EQ(clicks.count(), 0u);
    ASSERT_EQ(xdotool({"click", "1"}).first, 0);
    ASSERT_EQ(xdotool({"click", "3"}).first, 0);
    ASSERT_EQ(xdotool({"click", "--repeat", "2", "1"}).first, 0);
    EXPECT_TRUE(waitFor(10, [&] { return clicks.count() == 3; })) << clicks.count() << " clicks";
    EXPECT_FALSE(pinloom::ibus::X11ClickCounter(":999").isListening()) << "no such display";
}

// The desktop with the input method's long time limits for the engine: on a loaded machine an engine
// that is slow to answer a key is not taken for a hung one and ended before the test ends it itself.
class PatientIBusDesktop : public IBusDesktop {
protected:
    void SetUp() override {
        patient_ = true;
        IBusDesktop::SetUp();
    }
};

// The engine program dies in the middle of a sentence; the input method carries on without it and
// the field gets the same text.
TEST_F(PatientIBusDesktop, typingSurvivesTheEngineProgramBeingKilled) {
    ASSERT_NO_FATAL_FAILURE(openField());
    type("wouiv");
    // The input method starts its engine program when the field's first session opens, which can
    // still be under way in a slow (instrumented) build.
    pid_t engine = engineProgram();
    for (int tries = 0; engine <= 0 && tries < 300; ++tries) {
        ::usleep(100000);
        engine = engineProgram();
    }
    ASSERT_GT(engine, 0) << "no engine program within 30 s";
    ASSERT_EQ(::kill(engine, SIGKILL), 0);
    type("sgorf");
    key("space");
    EXPECT_EQ(waitForText("我是中国人"), "我是中国人");
    type("nihk");
    type("1");
    EXPECT_EQ(waitForText("我是中国人你好"), "我是中国人你好");
}

// A Qt field names no program of its own on the bus; the active window's class says it is a terminal,
// which starts in English: the letters reach it as typed.
TEST_F(IBusDesktop, aTerminalByItsWindowClassStartsInEnglish) {
    windowClass_ = "xterm";
    ASSERT_NO_FATAL_FAILURE(openField());
    typePassedOn("nihk", "nihk");
}

// A GTK field names its program on the bus: a terminal's name starts it in English, even where its
// window's class says nothing; another program's field types Chinese.
TEST_F(IBusDesktop, aGtkTerminalByItsClientNameStartsInEnglish) {
    ASSERT_TRUE(fs::exists("/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so") ||
                fs::exists("/usr/lib/aarch64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so"))
        << "GTK's IBus module is missing (scripts/setup installs ibus-gtk3)";
    struct Case {
        const char* program;
        bool english;
        std::string typed;
    };
    for (const auto& c : {Case{"notes", false, "你好"}, Case{"kitty", true, "nihk"}}) {
        SCOPED_TRACE(c.program);
        gtkProgram_ = c.program;
        windowClass_ = "notes";
        ASSERT_NO_FATAL_FAILURE(openField());
        type("nihk");
        if (!c.english) type("1");
        EXPECT_EQ(waitForText(c.typed), c.typed) << readText(root_ / "logs/field.log");
        field_.reset();
        fs::remove(textFile());
    }
}

// Shift held across a function key the input method has no use for is no lone Shift: the mode
// stays Chinese. A lone tap afterwards still switches to English.
TEST_F(IBusDesktop, shiftWithAFunctionKeyDoesNotSwitchTheMode) {
    ASSERT_NO_FATAL_FAILURE(openField());
    key("shift+F5");
    key("shift+F12");
    type("nihk");
    type("1");
    EXPECT_EQ(waitForText("你好"), "你好");
    key("shift");
    typePassedOn("ab", "你好ab");
}

// A panel on the bus is shown the input menu; a word copied while the field keeps the focus names
// itself in the menu's clipboard entry without the focus moving.
TEST_F(IBusDesktop, theMenusClipboardEntryFollowsTheClipboard) {
    const fs::path shown = root_ / "properties.txt";
    std::unique_ptr<Process> panel;
    ASSERT_NO_FATAL_FAILURE(startMenuPanel(shown, panel));
    ASSERT_NO_FATAL_FAILURE(openField());
    ASSERT_TRUE(waitFor(15, [&] { return readText(shown).find("从剪贴板快速添加用户词") != std::string::npos; }))
        << "the menu shown on focus\n"
        << readText(shown);
    ASSERT_NO_FATAL_FAILURE(typeAWord());
    key("ctrl+a");
    key("ctrl+c");
    EXPECT_TRUE(waitFor(15, [&] { return readText(shown).find("从剪贴板添加「你好」(") != std::string::npos; }))
        << readText(shown);
    EXPECT_TRUE(panel->running());
}

// The same desktop with an input method whose local ranking model thinks 600 ms per question and
// always prefers another sentence than the engine's first.
class SlowRankingIBusDesktop : public IBusDesktop {
protected:
    void prepareComponents(fs::path& folder) override {
        std::string component = readText(kBinary / "ibus/pinloom.xml");
        const std::string program = (kBinary / "PinloomIME.app/Contents/MacOS/PinloomIME").string();
        const auto at = component.find(program);
        ASSERT_NE(at, std::string::npos) << component;
        component.replace(at, program.size(),
                          (kBinary / "test-bundles/PinloomSlowRanking.app/Contents/MacOS/PinloomIME").string());
        std::ofstream(root_ / "components/pinloom.xml") << component;
        folder = root_ / "components";
    }
};

// A left click anywhere may have moved the caret, so an answer that comes after one is not applied: the
// engine's first sentence stays. Without a click the model's choice is moved to the front.
TEST_F(SlowRankingIBusDesktop, aLeftClickDuringARankingRunDropsItsResult) {
    ASSERT_NO_FATAL_FAILURE(openField());
    // Text before the composition gives the model its context.
    type("wo");
    key("space");
    ASSERT_EQ(waitForText("我"), "我");
    // While the model thinks about a question, its first candidate is in this file.
    const fs::path thinking =
        pinloom::MacRankingAsset::defaultAsset((root_ / "home/.local/share/PinloomIME").string()).file + ".thinking";
    std::string before = "我";
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "clicked while the model thinks" : "no click");
        type("nihk");
        ASSERT_TRUE(waitFor(20, [&] { return readText(thinking) == "你好"; })) << "the model was not asked about nihk";
        if (click) {
            ASSERT_EQ(xdotool({"mousemove", "1270", "790", "click", "1"}).first, 0);
        }
        ASSERT_TRUE(waitFor(20, [&] { return !fs::exists(thinking); }));
        // The answer reaches the bar on the main loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        key("space");
        ASSERT_TRUE(waitFor(15, [&] { return readText(textFile()).size() > before.size(); })) << readText(textFile());
        const std::string typed = readText(textFile()).substr(before.size());
        if (click) {
            EXPECT_EQ(typed, "你好");
        } else {
            EXPECT_NE(typed, "你好") << "the model's choice was not applied";
        }
        before = readText(textFile());
    }
}

// The same desktop with Qt's widgets on the accessibility bus, which reads and focuses the fields of
// the input method's own windows.
class AccessibleIBusDesktop : public IBusDesktop {
protected:
    void SetUp() override {
        accessible_ = true;
        IBusDesktop::SetUp();
        // The accessibility bus starts on its first use: before the input method's widgets look for it.
        if (!HasFatalFailure() && !IsSkipped()) ownField("text", "");
    }
    // Runs the accessibility helper on the input method's field named `name`; its exit status and output.
    std::pair<int, std::string> ownField(const std::string& command, const std::string& name,
                                         const std::string& action = {}) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      (fs::path(PINLOOM_SOURCE_DIR) / "PinloomIME/tests/fake/atspi-field.py").string(),
                                      command, std::to_string(inputMethod_), name};
        if (!action.empty()) argv.push_back(action);
        return run(argv, env_, root_ / "logs");
    }
};

// The settings window opened from the menu is the input method's own: its word field takes Chinese
// typed with Pinloom (keys go to an input method inside the program, not round the bus).
TEST_F(AccessibleIBusDesktop, theSettingsWindowsWordFieldTakesChinese) {
    const fs::path shown = root_ / "properties.txt";
    std::unique_ptr<Process> panel;
    ASSERT_NO_FATAL_FAILURE(startMenuPanel(shown, panel));
    ASSERT_NO_FATAL_FAILURE(openField());
    std::string settingsKey;
    ASSERT_TRUE(waitFor(15, [&] {
        std::istringstream lines(readText(shown));
        for (std::string line; std::getline(lines, line);)
            if (line.ends_with("\t珀键设置与个人词库…")) settingsKey = line.substr(0, line.find('\t'));
        return !settingsKey.empty();
    })) << readText(shown);
    std::ofstream(shown.string() + ".activate") << settingsKey;

    const std::string window = waitForWindow({"--onlyvisible", "--pid", std::to_string(inputMethod_), ""}, 20);
    ASSERT_FALSE(window.empty()) << "no settings window was shown";
    const std::string word = "中文词、表情或常用短语";
    ASSERT_EQ(xdotool({"windowfocus", window}).first, 0);
    // The window opens on its first page: a click on the sidebar's entry shows the dictionary's, a
    // click in the field gives it the keyboard focus.
    const auto click = [&](const std::string& name) {
        std::pair<int, std::string> where;
        ASSERT_TRUE(waitFor(30, [&] { return (where = ownField("where", name)).first == 0; }))
            << name << " is not on the accessibility bus\n"
            << where.second;
        std::istringstream point(where.second);
        std::string x, y;
        point >> x >> y;
        ASSERT_EQ(xdotool({"mousemove", x, y, "click", "1"}).first, 0);
    };
    ASSERT_NO_FATAL_FAILURE(click("个人词库"));
    ASSERT_TRUE(waitFor(10, [&] { return ownField("shown", word).first == 0; })) << "no page shows the word field\n"
                                                                                 << ownField("shown", word).second;
    ASSERT_NO_FATAL_FAILURE(click(word));
    type("nihk");
    type("1");
    EXPECT_TRUE(waitFor(15, [&] { return ownField("text", word).second == "你好"; })) << ownField("text", word).second;
    EXPECT_EQ(readText(textFile()), "") << "nothing reached the other program's field";
}

// A screen reader's user chooses a candidate with the candidate's press action.
TEST_F(AccessibleIBusDesktop, aCandidateIsChosenWithItsAccessibilityAction) {
    ASSERT_NO_FATAL_FAILURE(openField());
    type("nihk");
    std::pair<int, std::string> pressed;
    ASSERT_TRUE(waitFor(20, [&] { return (pressed = ownField("press", "你好")).first == 0; }))
        << "no candidate 你好 with an action on the accessibility bus\n"
        << pressed.second;
    EXPECT_EQ(waitForText("你好"), "你好");
}

// All of a composition selected: the panel shows what is selected and the whole reading, dimmed; a
// screen reader finds the reading line by its name and reads the reading from its description.
TEST_F(AccessibleIBusDesktop, anAllSelectedCompositionShowsItsReadingLine) {
    ASSERT_NO_FATAL_FAILURE(openField());
    type("wouivsgorf");
    key("super+a");
    std::string labels;
    EXPECT_TRUE(waitFor(20, [&] {
        labels = ownField("labels", "").second;
        return labels.find("已全选 · ⌫删 · Esc取消\t") != std::string::npos &&
               labels.find("全拼\two'shi'zhong'guo'ren\n") != std::string::npos;
    })) << labels;
    const fs::path screenshots = kBinary / "panel-screenshots";
    fs::create_directories(screenshots);
    EXPECT_GT(shownWindowOf(display(), inputMethod_, screenshots / "ibus-all-selected-wouivsgorf.ppm").colours, 2u)
        << "the panel was not drawn";
    EXPECT_EQ(readText(textFile()), "");
}

// A personal word is deleted through its candidate's delete action: its keys then give the engine's own
// sentence.
TEST_F(AccessibleIBusDesktop, aPersonalWordIsDeletedWithItsAccessibilityAction) {
    const std::string word = "珀键织机";
    ASSERT_NO_FATAL_FAILURE(typeTheKeysOfAWordAddedInTheSettingsProgram(word));
    std::pair<int, std::string> deleted;
    ASSERT_TRUE(waitFor(20, [&] { return (deleted = ownField("act", word, "删除自造词")).first == 0; }))
        << "no candidate " << word << " with a delete action\n"
        << ownField("actions", "").second;
    std::string listed;
    EXPECT_TRUE(
        waitFor(10, [&] { return (listed = ownField("actions", "").second).find(word + "\t") == std::string::npos; }))
        << "still offered\n"
        << listed;
    type("1");
    EXPECT_TRUE(waitFor(15, [&] { return readText(textFile()).size() > std::string("你好").size(); }));
    EXPECT_NE(readText(textFile()), "你好" + word);
}

// A folded candidate's group opens through its expand action: Space then writes the group's first.
TEST_F(AccessibleIBusDesktop, aFoldedCandidateOpensWithItsAccessibilityAction) {
    ASSERT_NO_FATAL_FAILURE(openField());
    type("he");
    std::pair<int, std::string> expanded;
    ASSERT_TRUE(waitFor(20, [&] { return (expanded = ownField("act", "🚣", "展开表情")).first == 0; }))
        << "no folded candidate with an expand action\n"
        << ownField("actions", "").second;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readText(textFile()), "") << "the composition stays while the group is open";
    key("space");
    EXPECT_EQ(waitForText("🚣"), "🚣");
}

// The settings program, in its own process on the running input method's shared folder, adds a word
// the running engine has never seen; typing its keys in the field then offers it first.
TEST_F(IBusDesktop, aWordAddedInTheSettingsProgramIsOfferedWhileTyping) {
    const std::string word = "珀键织机";
    ASSERT_NO_FATAL_FAILURE(typeTheKeysOfAWordAddedInTheSettingsProgram(word));
    type("1");
    EXPECT_EQ(waitForText("你好" + word), "你好" + word) << readText(root_ / "logs/ibus-daemon.log");
}

// A copy relaunched after an update says so in a toast drawn on the desktop, square without a compositor.
TEST_F(IBusDesktop, aRelaunchAfterAnUpdateDrawsItsToast) {
    std::vector<std::string> env = env_;
    env.push_back("QT_QPA_PLATFORM=xcb");
    Process relaunched({(kBinary / "PinloomIME.app/Contents/MacOS/PinloomIME").string(), "--relaunch-after-update"},
                       env, -1, (root_ / "logs/relaunch.log").string());
    ASSERT_GT(relaunched.pid(), 0);
    // The toast shows for three seconds: a window of the copy's with its text drawn (more than the
    // panel's colour and the screen's behind it). Nothing composites this display, so its corners are
    // square: a rounded one would show black where it is transparent.
    ShownWindow toast;
    EXPECT_TRUE(waitFor(20, [&] { return (toast = shownWindowOf(display(), relaunched.pid())).colours > 2; }))
        << "no toast of the relaunched copy was drawn\n"
        << readText(root_ / "logs/relaunch.log") << "\ndisplay server " << display()
        << (xserver_->running() ? " runs" : " has ended") << ":\n"
        << readText(root_ / "logs/xvfb.log");
    EXPECT_TRUE(toast.squareCorner);
    EXPECT_TRUE(relaunched.running());
}

// The same desktop, its input method installed the way a user gets it: the signed installer bundle
// made from this build, run as root in update mode. By default every system folder lies below a root
// of the test's own; with `privateMounts_` the install goes into the machine's own system folders,
// which this test's mount namespace covers with empty private mounts (the machine's are never
// written). The daemon reads the component folder the installer registered the copy in.
class InstalledIBusDesktop : public IBusDesktop {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installing into the system folders needs root";
        ASSERT_NO_FATAL_FAILURE(beforeTheTurn());
        if (!takeTurn()) GTEST_SKIP() << "other installed-copy tests held the machine's turn for 120 s";
        if (privateMounts_) {
            ASSERT_NO_FATAL_FAILURE(enterPrivateMounts());
            if (IsSkipped()) return;
        }
        IBusDesktop::SetUp();
    }
    void TearDown() override {
        IBusDesktop::TearDown();
        broker_.reset();
        for (auto folder = mounted_.rbegin(); folder != mounted_.rend(); ++folder)
            ::umount2(folder->c_str(), MNT_DETACH);
        mounted_.clear();
        turn_.reset();
    }

    // Work that needs no turn, done before waiting for one.
    virtual void beforeTheTurn() {}
    // Waits for the machine's installed-copy turn; false when it cannot be had.
    virtual bool takeTurn() {
        turn_.emplace();
        return true;
    }

    // This test's own mount namespace, with empty folders over the install root and tool folder, the
    // shared data folder and the component folder.
    void enterPrivateMounts() {
        for (const std::string& root :
             {configured("PINLOOM_SYSTEM_INPUT_METHODS_ROOT", imk::InputSourceRegistry::defaultInstallRoot),
              configured("PINLOOM_SYSTEM_ENGINE_ROOT", "/usr/local/lib/pinloom/engines")})
            if (!root.starts_with(std::string(kInstallFolder) + "/"))
                GTEST_SKIP() << "this build installs outside " << kInstallFolder;
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespaces here: " << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        for (const std::string folder : {"/usr/local/lib", "/usr/local/share", imk::InputSourceRegistry::defaultRoot}) {
            ASSERT_TRUE(fs::is_directory(folder)) << folder;
            ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=755"), 0)
                << folder << ": " << std::strerror(errno);
            mounted_.push_back(folder);
        }
        sysroot_ = "/";
    }

    void prepareComponents(fs::path& folder) override {
        if (!privateMounts_) {
            sysroot_ = root_ / "sysroot";
            // A machine has its system folders before anything is installed into them.
            for (const std::string& system :
                 {configured("PINLOOM_SYSTEM_INPUT_METHODS_ROOT", imk::InputSourceRegistry::defaultInstallRoot),
                  configured("PINLOOM_SYSTEM_ENGINE_ROOT", "/usr/local/lib/pinloom/engines"),
                  std::string(imk::InputSourceRegistry::defaultRoot), std::string("/tmp")})
                fs::create_directories(sysroot_ / fs::path(system).relative_path());
        } else {
            ASSERT_FALSE(fs::exists(kInstallFolder)) << "the install folder is not this test's own";
        }
        const fs::path lines = root_ / "logs/bundle.out";
        auto [made, log] = run({"/bin/sh", "-c", "exec bash \"$0\" \"$1\" \"$2\" > \"$3\"",
                                (fs::path(PINLOOM_SOURCE_DIR) / "scripts/make-installer-bundle").string(),
                                kBinary.string(), (root_ / "bundle").string(), lines.string()},
                               env_, root_ / "logs", 60);
        ASSERT_EQ(made, 0) << "the installer bundle could not be made\n" << log;
        std::istringstream bundleLines(readText(lines));
        std::string bundle, version, build;
        std::getline(bundleLines, bundle);
        std::getline(bundleLines, version);
        std::getline(bundleLines, build);
        ASSERT_FALSE(build.empty()) << readText(lines);

        // Update mode asks nothing; without a display the installer shows no alert either.
        std::vector<std::string> env;
        const auto ownedByTheDesktop = [&](const std::string& entry) {
            for (const char* name :
                 {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="})
                if (entry.starts_with(name)) return desktopUser_.has_value();
            return false;
        };
        for (const auto& entry : env_)
            if (!entry.starts_with("DISPLAY=") && !ownedByTheDesktop(entry)) env.push_back(entry);
        if (desktopUser_) {
            // Root installs the first copy from a home of its own, the desktop's user's being theirs.
            const fs::path home = root_ / "root-home";
            fs::create_directories(home / "run");
            fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
            for (const std::string& entry : {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                             "XDG_CONFIG_HOME=" + (home / ".config").string()})
                env.push_back(entry);
        }
        if (!privateMounts_) env.push_back("PINLOOM_SYSROOT=" + sysroot_.string());
        auto [installed, output] = run({bundle + "/Contents/MacOS/PinloomInstaller", "--update-system", version, build},
                                       env, root_ / "logs", 60);
        ASSERT_EQ(installed, 0) << "the installer failed\n" << output;
        ASSERT_NE(output.find("Installed " + version), std::string::npos) << output;

        // The installer starts the installed copy to see that it runs; once the installer has ended,
        // that copy hands over to the desktop's engine (no IBus runs yet here) and ends too.
        const auto installedCopies = [&] {
            std::vector<pid_t> found;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename();
                if (name.find_first_not_of("0123456789") == std::string::npos && underSysroot(std::stoi(name)))
                    found.push_back(std::stoi(name));
            }
            return found;
        };
        ASSERT_TRUE(waitFor(10, [&] { return installedCopies().empty(); }))
            << "the copy the installer confirmed still runs";
        // The tools the privileged steps run were installed with it.
        for (const char* tool : {"pinloom-codesign", "pinloom-lsregister"})
            EXPECT_EQ(::access((sysroot_ / fs::path(kInstallFolder).relative_path() / tool).c_str(), X_OK), 0) << tool;

        folder = sysroot_ / fs::path(imk::InputSourceRegistry::defaultRoot).relative_path();
        const std::string component = readText(folder / imk::InputSourceRegistry::componentFileName);
        ASSERT_NE(component.find("<exec>'" + installedPrefix()), std::string::npos)
            << "the registered component does not name the installed copy\n"
            << component;
        if (desktopUser_ && privateMounts_) {
            ASSERT_NO_FATAL_FAILURE(startBroker());
        }
    }

    // The privilege broker's stand-in for the desktop's user: /usr/bin/pkexec (a private mount) hands
    // the argument vector to a loop of root's, which runs it in a clean environment naming the caller
    // (the request's owner) as pkexec names it, and answers its output and status.
    void startBroker() {
        const fs::path queue = root_ / "broker";
        fs::create_directory(queue);
        fs::permissions(queue, fs::perms(01777));
        const fs::path standIn = root_ / "pkexec";
        std::ofstream(standIn) << "#!/bin/bash\n"
                                  "request=$(mktemp -d '"
                               << queue.string()
                               << "/request.XXXXXX')\n"
                                  "printf '%s\\0' \"$@\" > \"$request/argv\"\n"
                                  "touch \"$request/ready\"\n"
                                  "for _ in $(seq 3000); do [ -e \"$request/status\" ] && break; sleep 0.1; done\n"
                                  "[ -e \"$request/status\" ] || exit 127\n"
                                  "cat \"$request/out\"\n"
                                  "exit \"$(cat \"$request/status\")\"\n";
        fs::permissions(standIn, fs::perms(0755));
        ASSERT_EQ(::mount(standIn.c_str(), "/usr/bin/pkexec", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_.push_back("/usr/bin/pkexec");
        const std::string loop =
            "while :; do for ready in \"$0\"/request.*/ready; do [ -e \"$ready\" ] || continue; "
            "request=${ready%/ready}; "
            "rm -f \"$ready\"; mapfile -d '' -t argv < \"$request/argv\"; "
            "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \"PKEXEC_UID=$(stat -c %u \"$request\")\" \"${argv[@]}\" > "
            "\"$request/out\" 2>&1 "
            "&& echo 0 > \"$request/status.new\" || echo $? > \"$request/status.new\"; "
            "mv \"$request/status.new\" \"$request/status\"; done; sleep 0.1; done";
        broker_ = std::make_unique<Process>(std::vector<std::string>{"/bin/bash", "-c", loop, queue.string()},
                                            std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, -1,
                                            (root_ / "logs/broker.log").string());
    }
    // How many privileged steps went through the broker.
    size_t brokerRequests() const {
        size_t count = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root_ / "broker", ignored))
            count += entry.path().filename().string().starts_with("request.");
        return count;
    }

    // A system folder as this build was configured.
    std::string configured(const std::string& name, const std::string& fallback) const {
        std::istringstream cache(readText(kBinary / "CMakeCache.txt"));
        const std::string key = name + ":STRING=";
        for (std::string line; std::getline(cache, line);)
            if (line.starts_with(key) && line.size() > key.size()) return line.substr(key.size());
        return fallback;
    }

    // Where installed programs lie: the test's own system root, or the machine's install folder.
    std::string installedPrefix() const {
        return privateMounts_ ? std::string(kInstallFolder) + "/" : sysroot_.string() + "/";
    }
    bool underSysroot(pid_t pid) const { return exeOf(pid).starts_with(installedPrefix()); }

    static constexpr const char* kInstallFolder = "/usr/local/lib/pinloom";
    bool privateMounts_ = false;
    fs::path sysroot_;
    std::vector<std::string> mounted_;
    std::unique_ptr<Process> broker_;
    std::optional<pinloom::testing::InstalledCopiesTurn> turn_;
};

TEST_F(InstalledIBusDesktop, typedDoublePinyinReachesAQtLineEditThroughTheInstalledCopy) {
    ASSERT_NO_FATAL_FAILURE(openField());
    EXPECT_TRUE(underSysroot(inputMethod_)) << exeOf(inputMethod_);
    EXPECT_TRUE(underSysroot(engineProgram())) << exeOf(engineProgram());
    typeASentenceAndAWord();
}

// The installed copy updates itself while it serves the desktop: its automatic check finds a newer
// signed release on a loopback server (pointed at by the program's update route, certificates
// checked), the person takes the offer, the release is downloaded, verified and installed by its
// installer as root, the desktop's engine comes back from the new copy, and typing still reaches the
// field.
class UpdatedIBusDesktop : public InstalledIBusDesktop {
protected:
    // The release is made before the turn is waited for: the turn is held for a minute and more, and
    // other trees' installed-copy tests may hold it as long.
    void beforeTheTurn() override {
        release_ = fs::temp_directory_path() / ("pinloom-release-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(release_);
        fs::create_directories(release_ / "logs");
        fs::permissions(release_, fs::perms::owner_all, fs::perm_options::replace);
        releaseEnv_ = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                       "LANG=C.UTF-8", "HOME=" + release_.string()};
        // A newer release of this build: its input method and its engine say a higher version and build.
        const fs::path newer = release_ / "newer";
        fs::create_directories(newer / "signed");
        for (const char* part : {"bin", "codesign"}) fs::create_directory_symlink(kBinary / part, newer / part);
        const auto copy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        fs::copy(kBinary / "PinloomIME.app", newer / "PinloomIME.app", copy);
        fs::copy(kBinary / "signed/PinloomEngine.app", newer / "signed/PinloomEngine.app", copy);
        newVersion_ = "9.8.7";
        for (const fs::path& bundle : {newer / "PinloomIME.app", newer / "signed/PinloomEngine.app"}) {
            const fs::path plist = bundle / "Contents/Info.plist";
            std::string info = readText(plist);
            const auto field = [&](const std::string& key) {
                const size_t at = info.find("<string>", info.find("<key>" + key + "</key>")) + 8;
                return std::pair(at, info.find("</string>", at) - at);
            };
            const auto [buildAt, buildLength] = field("CFBundleVersion");
            newBuild_ = std::to_string(std::stoll(info.substr(buildAt, buildLength)) + 1);
            info.replace(buildAt, buildLength, newBuild_);
            const auto [versionAt, versionLength] = field("CFBundleShortVersionString");
            info.replace(versionAt, versionLength, newVersion_);
            if (!engineMinimumSystem_.empty() && bundle.filename() == "PinloomEngine.app") {
                const auto [minimumAt, minimumLength] = field("LSMinimumSystemVersion");
                info.replace(minimumAt, minimumLength, engineMinimumSystem_);
            }
            fs::remove(plist);
            std::ofstream(plist) << info;
        }
        if (!engineOnly_) {
            // A host of another engine interface: the release replaces the whole input method.
            fs::remove(newer / "PinloomIME.app/Contents/Resources/PinloomHostRevision");
            std::ofstream(newer / "PinloomIME.app/Contents/Resources/PinloomHostRevision")
                << std::string(64, 'e') << "\n";
        }
        auto [signed_, signLog] = run({(kBinary / "bin/pinloom-codesign").string(), "sign", "--key",
                                       (kBinary / "codesign/development-key.pem").string(), "--identifier",
                                       "mereloft.pinloom.macengine", (newer / "signed/PinloomEngine.app").string()},
                                      releaseEnv_, release_ / "logs", 120);
        ASSERT_EQ(signed_, 0) << "the newer engine could not be signed\n" << signLog;
        auto [made, log] = run({"/bin/bash", (fs::path(PINLOOM_SOURCE_DIR) / "scripts/make-installer-bundle").string(),
                                newer.string(), (release_ / "release").string()},
                               releaseEnv_, release_ / "logs", 120);
        ASSERT_EQ(made, 0) << "the newer installer bundle could not be made\n" << log;
        ASSERT_NO_FATAL_FAILURE(alterRelease(release_ / "release"));
        auto [zipped, zipLog] = run(
            {"/bin/sh", "-c", "cd \"$0\" && exec zip -q -r -y -1 ../release.zip .", (release_ / "release").string()},
            releaseEnv_, release_ / "logs", 240);
        ASSERT_EQ(zipped, 0) << zipLog;
        fs::remove_all(release_ / "newer");
        fs::remove_all(release_ / "release");
        auto [hashed, digest] =
            run({"/usr/bin/sha256sum", (release_ / "release.zip").string()}, releaseEnv_, release_ / "logs", 60);
        ASSERT_EQ(hashed, 0);
        digest_ = digest.substr(0, 64);
    }
    bool takeTurn() override {
        // The same lock as pinloom::testing::InstalledCopiesTurn, waited for at most 120 s.
        turnFd_ = ::open((fs::temp_directory_path() / "pinloom-installed-copies.lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return turnFd_ >= 0 && waitFor(120, [&] { return ::flock(turnFd_, LOCK_EX | LOCK_NB) == 0; });
    }
    void prepareComponents(fs::path& folder) override {
        InstalledIBusDesktop::prepareComponents(folder);
        if (HasFatalFailure()) return;
        std::ifstream zipFile(release_ / "release.zip", std::ios::binary);
        const std::string archive{std::istreambuf_iterator<char>(zipFile), std::istreambuf_iterator<char>()};
        fs::create_directories(root_ / "tls");
        server_ = std::make_unique<pinloom::testing::HttpsTestServer>(
            (root_ / "tls").string(), std::vector<std::string>{web, std::string(kUpdateDownloadHost)});
        ASSERT_TRUE(server_->running()) << server_->error();
        archivePath_ = "/downloads/pinloom/PinloomIME-" + newVersion_ + "-macos-universal.zip";
        const std::string& archivePath = archivePath_;
        const std::string feed =
            "{\"schemaVersion\": 1, \"version\": \"" + newVersion_ + "\", \"build\": " + newBuild_ +
            ", \"minimumOSVersion\": \"2.17\", \"downloadURL\": \"https://" + web + archivePath + "\", \"sha256\": \"" +
            digest_ + "\", \"size\": " + std::to_string(archive.size()) + ", \"notarized\": true}";
        server_->answer(MacUpdateRelease::canonicalFeedURL().substr(8), {200, "", feed});
        server_->answer(web + archivePath, {200, "", archive});
        // The desktop's engine inherits the daemon's environment, and its installer the engine's.
        env_.push_back("PINLOOM_UPDATE_LOOPBACK_PORT=" + std::to_string(server_->port()));
        env_.push_back("PINLOOM_UPDATE_CA_FILE=" + server_->caFile());
        if (!privateMounts_) env_.push_back("PINLOOM_SYSROOT=" + sysroot_.string());
        env_.push_back("PINLOOM_LOG=info");
    }
    void TearDown() override {
        InstalledIBusDesktop::TearDown();
        server_.reset();
        if (turnFd_ >= 0) ::close(turnFd_);
        std::error_code ignored;
        if (!release_.empty()) fs::remove_all(release_, ignored);
    }

    // Changes the signed release before it is packed; as it was made, by default.
    virtual void alterRelease(const fs::path&) {}

    // Waits for the offer of the newer release and takes it ("立即下载并更新" is its default button).
    void takeTheOffer() {
        const std::string title = "^发现珀键新版本 v" + newVersion_ + " \\(" + newBuild_ + "\\)$";  // a pattern
        const std::string alert = waitForWindow({"--name", title}, 60);
        ASSERT_FALSE(alert.empty()) << "no update offer appeared; feed requests: "
                                    << server_->requests(MacUpdateRelease::canonicalFeedURL().substr(8));
        ASSERT_NO_FATAL_FAILURE(activate(alert));
        ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    }
    // The person goes back to the field (the offer had the focus).
    void refocusTheField() {
        const std::string window = waitForWindow({"--name", "Pinloom IBus field"}, 0);
        ASSERT_FALSE(window.empty());
        ASSERT_NO_FATAL_FAILURE(activate(window));
    }

    // The person takes the offer; the release is installed, the desktop's engine comes back from the
    // new copy and typing reaches the field through it.
    void expectUpdatedAndTypingThroughTheNewCopy() {
        ASSERT_NO_FATAL_FAILURE(openField());
        const pid_t before = inputMethod_;
        // The check runs a few seconds after the start; its offer is a window named after the release.
        ASSERT_NO_FATAL_FAILURE(takeTheOffer());
        ASSERT_TRUE(waitFor(
            180, [&] { return installedVersion().find("<string>" + newVersion_ + "</string>") != std::string::npos; }))
            << "the newer release was not installed; archive requests: " << server_->requests(web + archivePath_);
        const std::string field = readText(root_ / "field.txt");
        ASSERT_TRUE(field.empty()) << field;
        // The desktop's engine comes back from the new copy.
        ASSERT_NO_FATAL_FAILURE(refocusTheField());
        ASSERT_TRUE(waitFor(60,
                            [&] {
                                inputMethod_ = findInputMethod();
                                return inputMethod_ > 0 && inputMethod_ != before && engineProgram() > 0;
                            }))
            << "the desktop's engine did not come back from the new copy; IBus says " << ibusCommand({"engine"}).second;
        EXPECT_TRUE(underSysroot(inputMethod_)) << exeOf(inputMethod_);
        typeASentenceAndAWord();
    }

    std::string installedVersion() const {
        const fs::path plist =
            sysroot_ /
            fs::path(configured("PINLOOM_SYSTEM_INPUT_METHODS_ROOT", imk::InputSourceRegistry::defaultInstallRoot))
                .relative_path() /
            "PinloomIME.app/Contents/Info.plist";
        return readText(plist);
    }

    bool engineOnly_ = false;  // the release keeps the host's engine interface: only its engine is installed
    std::string engineMinimumSystem_;  // when set, the system the release's engine needs
    fs::path release_;
    std::vector<std::string> releaseEnv_;
    std::unique_ptr<pinloom::testing::HttpsTestServer> server_;
    int turnFd_ = -1;
    std::string newVersion_, newBuild_, archivePath_, digest_;
    const std::string web = std::string(kUpdateWebHost);
};

TEST_F(UpdatedIBusDesktop, theRunningCopyInstallsANewerSignedReleaseAndTypingGoesOnThroughIt) {
    expectUpdatedAndTypingThroughTheNewCopy();
}

// The desktop of an account without rights: the installer its running copy starts cannot write the
// system folder, so the replacement goes through the broker stand-in, which runs the system form of
// the root script as root for the caller it names.
class UserUpdatedIBusDesktop : public UpdatedIBusDesktop {
protected:
    UserUpdatedIBusDesktop() {
        privateMounts_ = true;
        desktopUser_ = 65534;
    }
};

TEST_F(UserUpdatedIBusDesktop, theRunningCopyUpdatesThroughTheBrokerAndTypingGoesOn) {
    expectUpdatedAndTypingThroughTheNewCopy();
    EXPECT_GE(brokerRequests(), 1u) << "the replacement did not go through the broker";
    struct stat info {};
    EXPECT_EQ(::stat(("/proc/" + std::to_string(inputMethod_)).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, *desktopUser_) << "the new copy runs as the desktop's user";
}

// A release that keeps the host's engine interface, installed into the machine's own system folders
// (private mounts): the installer lays down only its engine, through the privileged engine step; the
// running copy switches to it and says so in its toast, and typing goes on through the new engine.
class EngineUpdateIBusDesktop : public UpdatedIBusDesktop {
protected:
    EngineUpdateIBusDesktop() {
        privateMounts_ = true;
        engineOnly_ = true;
    }
};

TEST_F(EngineUpdateIBusDesktop, theRunningCopySwitchesToTheNewerEngineAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(openField());
    const pid_t before = inputMethod_;
    const std::string host = installedVersion();
    ASSERT_NO_FATAL_FAILURE(takeTheOffer());
    const std::string toast = "^已更新到 v" + newVersion_ + " \\(" + newBuild_ + "\\)，完成当前输入后切换$";
    ASSERT_TRUE(waitFor(180,
                        [&] {
                            return xdotool({"search", "--name", toast}).first == 0;
                        }))
        << "no toast of the switch; archive requests: " << server_->requests(web + archivePath_) << "\n"
        << readText(root_ / "logs/ibus-daemon.log");
    EXPECT_EQ(findInputMethod(), before) << "the input method goes on; only its engine is replaced";
    EXPECT_EQ(installedVersion(), host) << "the installed host is kept";
    const std::string engines = configured("PINLOOM_SYSTEM_ENGINE_ROOT", "/usr/local/lib/pinloom/engines") + "/";
    const auto newEngine = [&] {
        for (pid_t child : childrenOf(before)) {
            const std::string exe = exeOf(child);
            if (exe.starts_with(engines) &&
                exe.find("/" + newVersion_ + "-build" + newBuild_ + "/") != std::string::npos &&
                exe.ends_with("/PinloomEngine"))
                return child;
        }
        return pid_t(-1);
    };
    ASSERT_GT(newEngine(), 0) << "the running engine is not the release's";
    ASSERT_NO_FATAL_FAILURE(refocusTheField());
    inputMethod_ = before;
    typeASentenceAndAWord();
    // Nothing serves the field but the new engine.
    EXPECT_TRUE(waitFor(15, [&] { return engineProgram() == newEngine(); })) << exeOf(engineProgram());
}

// An engine-only release whose engine needs a newer system than this one: the running copy downloads
// and checks it, its installer refuses it with the engine's own text, nothing is installed and the
// copy goes on with its engine.
class NewerSystemEngineUpdateIBusDesktop : public EngineUpdateIBusDesktop {
protected:
    NewerSystemEngineUpdateIBusDesktop() {
        accessible_ = true;
        engineMinimumSystem_ = "99.0";
    }
    // Runs the accessibility helper on the element named `name` in the program `pid`.
    std::pair<int, std::string> accessible(const std::string& command, pid_t pid, const std::string& name) {
        return run(
            {"/usr/bin/python3", (fs::path(PINLOOM_SOURCE_DIR) / "PinloomIME/tests/fake/atspi-field.py").string(),
             command, std::to_string(pid), name},
            env_, root_ / "logs");
    }
};

TEST_F(NewerSystemEngineUpdateIBusDesktop, theInstallerRefusesItWithTheEnginesTextAndTheRunningCopyStays) {
    accessible("text", 0, "");  // starts the accessibility bus before the programs look for it
    ASSERT_NO_FATAL_FAILURE(openField());
    const pid_t before = inputMethod_;
    const pid_t engine = engineProgram();
    ASSERT_NO_FATAL_FAILURE(takeTheOffer());
    // The release's installer, run from the update's own folder, says why in its alert.
    pid_t installer = -1;
    ASSERT_TRUE(waitFor(180,
                        [&] {
                            for (const auto& entry : fs::directory_iterator("/proc")) {
                                const std::string name = entry.path().filename();
                                if (name.find_first_not_of("0123456789") == std::string::npos &&
                                    exeOf(std::stoi(name)).ends_with("/PinloomInstaller"))
                                    installer = std::stoi(name);
                            }
                            return installer > 0 &&
                                   xdotool({"search", "--onlyvisible", "--pid", std::to_string(installer), ""}).first ==
                                       0;
                        }))
        << "no alert of the release's installer; archive requests: " << server_->requests(web + archivePath_);
    for (const std::string text : {"珀键更新未完成", "安装包结构异常：输入引擎需要较新的 Linux"}) {
        std::pair<int, std::string> found;
        EXPECT_TRUE(waitFor(30, [&] { return (found = accessible("where", installer, text)).first == 0; }))
            << text << " is not in the installer's alert\n"
            << found.second;
    }
    const fs::path engines = configured("PINLOOM_SYSTEM_ENGINE_ROOT", "/usr/local/lib/pinloom/engines");
    if (fs::exists(engines)) {
        for (const auto& entry : fs::recursive_directory_iterator(engines))
            EXPECT_EQ(entry.path().filename().string().find(newVersion_), std::string::npos)
                << "installed: " << entry.path();
    }
    EXPECT_EQ(findInputMethod(), before) << "the running copy goes on";
    EXPECT_EQ(engineProgram(), engine) << "with its engine";
}

// A release changed after it was signed is refused by the running copy: the failure is shown, nothing
// is installed, and the copy that runs goes on serving the field.
class TamperedUpdateIBusDesktop : public UpdatedIBusDesktop {
protected:
    void alterRelease(const fs::path& release) override {
        const fs::path icon =
            release / "安装岚枢码双拼.app/Contents/Helpers/PinloomIME.app/Contents/Resources/pinloom.svg";
        ASSERT_TRUE(fs::exists(icon));
        const std::string text = readText(icon);
        fs::remove(icon);
        std::ofstream(icon) << text << "<!-- changed -->";
    }

    // Takes the offer; the refusal must be shown and nothing installed, the running copy going on.
    void expectRefused() {
        ASSERT_NO_FATAL_FAILURE(openField());
        const pid_t before = inputMethod_;
        ASSERT_NO_FATAL_FAILURE(takeTheOffer());
        ASSERT_TRUE(waitFor(120,
                            [&] {
                                return xdotool({"search", "--name", "^安装更新失败$"}).first == 0;
                            }))
            << "the refusal was not shown; archive requests: " << server_->requests(web + archivePath_);
        EXPECT_EQ(installedVersion().find("<string>" + newVersion_ + "</string>"), std::string::npos)
            << "nothing is installed";
        EXPECT_EQ(findInputMethod(), before) << "the running copy goes on";
    }
};

TEST_F(TamperedUpdateIBusDesktop, aReleaseChangedAfterSigningIsRefusedAndTheRunningCopyStays) { expectRefused(); }

// A release whose input method is signed by a key the program does not trust, inside an installer
// signed by the trusted one.
class WrongKeyUpdateIBusDesktop : public TamperedUpdateIBusDesktop {
protected:
    void alterRelease(const fs::path& release) override {
        const fs::path installer = release / "安装岚枢码双拼.app";
        const fs::path key = release_ / "other-key.pem";
        const auto tool = (kBinary / "bin/pinloom-codesign").string();
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()},
              {tool, "sign", "--key", key.string(), "--identifier", "mereloft.inputmethod.pinloom", "--notarize",
               (installer / "Contents/Helpers/PinloomIME.app").string()},
              {tool, "sign", "--key", (kBinary / "codesign/development-key.pem").string(), "--identifier",
               "mereloft.pinloom.installer", "--notarize", installer.string()}}) {
            auto [status, log] = run(step, releaseEnv_, release_ / "logs", 120);
            ASSERT_EQ(status, 0) << step.front() << "\n" << log;
        }
    }
};

TEST_F(WrongKeyUpdateIBusDesktop, aReleaseSignedByAnotherKeyIsRefusedAndTheRunningCopyStays) { expectRefused(); }

}  // namespace
