// The input method program as the installer and the desktop start it: its modes, the ready byte, the
// connection name a second copy cannot take, the wait of a relaunch and the registration mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PinloomIME/app/ProcessEntry.h"
#include "platform/Clock.h"

using namespace pinloom;
namespace fs = std::filesystem;

namespace {

const fs::path kProgram = fs::path(PINLOOM_BINARY_DIR) / "PinloomIME.app/Contents/MacOS/PinloomIME";
// Generous for the sanitizer build; a healthy start takes a fraction of a second.
constexpr double kPatience = 30;

double now() { return platform::Clock::shared()->monotonicSeconds(); }

// Bytes read from `fd` within the time limit; stops at end of input or after `limit` bytes.
std::string readSome(int fd, size_t limit, double seconds, bool* ended = nullptr) {
    std::string out;
    const double deadline = now() + seconds;
    while (out.size() < limit) {
        const double remaining = deadline - now();
        if (remaining <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, int(remaining * 1000) + 1) <= 0) continue;
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got == 0) {
            if (ended) *ended = true;
            break;
        }
        if (got == 1) out += c;
    }
    return out;
}

// A copy of the program on pipes, with its own per-user folders.
class Launched {
public:
    Launched(const fs::path& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment, const fs::path& errors) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ < 0) {
            // Nothing to end or wait for later: a kill or wait on -1 would reach every process.
            ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(errno);
            for (const int fd : {in[0], in[1], out[0], out[1]})
                if (fd >= 0) ::close(fd);
            status_ = 127;
            return;
        }
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Launched() {
        closeInput();
        if (output_ >= 0) ::close(output_);
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    int output() const { return output_; }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // The exit status once the program has ended within the time limit.
    std::optional<int> exitStatus(double seconds) {
        const double deadline = now() + seconds;
        while (!status_ && now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);  // waits for the child, not for time to pass in a test clock
        }
        return status_;
    }
    bool isRunning() {
        int status = 0;
        return !status_ && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InputMethodProgram : public ::testing::Test {
protected:
    InputMethodProgram() {
        root = fs::path(PINLOOM_BINARY_DIR) / ("ime-program-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char* folder : {"run", "data", "config"}) {
            fs::create_directories(root / folder);
            ::chmod((root / folder).c_str(), 0700);
        }
        environment = {{"XDG_RUNTIME_DIR", (root / "run").string()},
                       {"XDG_DATA_HOME", (root / "data").string()},
                       {"XDG_CONFIG_HOME", (root / "config").string()}};
    }
    ~InputMethodProgram() override { fs::remove_all(root); }

    std::unique_ptr<Launched> launch(const std::vector<std::string>& arguments, const std::string& name,
                                     const fs::path& program = kProgram) {
        return std::make_unique<Launched>(program, arguments, environment, root / (name + ".err"));
    }
    std::string errors(const std::string& name) const { return fileText(root / (name + ".err")); }

    fs::path root;
    std::map<std::string, std::string> environment;
};

const std::string kLockLine = "Could not acquire the input service connection PinloomIME_1_Connection";

}  // namespace

TEST(LaunchMode, onlyOneKnownArgumentPicksAMode) {
    const std::pair<std::vector<std::string>, LaunchMode> cases[] = {
        {{}, LaunchMode::normal},
        {{"--register-system-input-source"}, LaunchMode::registerSystemInputSource},
        {{"--confirm-install"}, LaunchMode::confirmInstall},
        {{"--relaunch-after-update"}, LaunchMode::relaunchAfterUpdate},
        {{"--self-check"}, LaunchMode::selfCheck},
        {{"--confirm-install", "--relaunch-after-update"}, LaunchMode::normal},
        {{"--register-system-input-source", "x"}, LaunchMode::normal},
        {{"--confirm"}, LaunchMode::normal},
    };
    for (const auto& [arguments, mode] : cases) EXPECT_EQ(launchModeFor(arguments), mode) << arguments.size();
}

TEST(InputMethodBundleInfo, aMissingOrMistypedConnectionNameIsTheDefault) {
    const fs::path bundle = fs::temp_directory_path() / ("pinloom-info-" + std::to_string(getpid()));
    fs::create_directories(bundle / "Contents");
    EXPECT_EQ(readInputMethodBundleInfo(bundle.string()).connectionName, "PinloomIME_1_Connection");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>InputMethodConnectionName</key><integer>3"
           "</integer><key>CFBundleVersion</key><string>12</string></dict></plist>";
    const auto info = readInputMethodBundleInfo(bundle.string());
    EXPECT_EQ(info.connectionName, "PinloomIME_1_Connection");
    EXPECT_EQ(info.bundleIdentifier, "mereloft.pinloom");
    EXPECT_EQ(info.release.build, 12);
    fs::remove_all(bundle);
}

TEST_F(InputMethodProgram, confirmInstallWritesOneReadyByteAndASecondCopyCannotTakeTheName) {
    auto first = launch({"--confirm-install"}, "first");
    bool ended = false;
    EXPECT_EQ(readSome(first->output(), 1, kPatience), std::string(1, '\x01'));
    // After the byte, standard output is the null device: the pipe reaches its end, nothing more.
    EXPECT_EQ(readSome(first->output(), 1, kPatience, &ended), "");
    EXPECT_TRUE(ended);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first->pid()) + "/fd/1"), "/dev/null");

    auto second = launch({}, "second");
    EXPECT_EQ(second->exitStatus(kPatience), 1);
    EXPECT_NE(errors("second").find(kLockLine), std::string::npos) << errors("second");

    ::kill(first->pid(), SIGTERM);
    EXPECT_EQ(first->exitStatus(kPatience), 0);
    EXPECT_EQ(errors("first").find(kLockLine), std::string::npos);
}

// The IBus daemon starts its engine from the same files while the copy the installer confirmed
// still holds the name: the engine has that copy end and takes the name. A name held by another
// program stays with it.
TEST_F(InputMethodProgram, theDesktopEngineTakesTheNameOnlyFromAnotherCopyOfItsProgram) {
    const fs::path sim = fs::path(PINLOOM_BINARY_DIR) / "bin/pinloom-sim";
    ASSERT_TRUE(fs::exists(sim)) << sim;
    auto other = launch({"--connection", "PinloomIME_1_Connection"}, "sim", sim);
    // The simulator holds the name once its lock file is there and locked.
    const fs::path lock = root / "run/pinloom-connections/PinloomIME_1_Connection.lock";
    const auto held = [&] {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return locked;
    };
    for (const double deadline = now() + kPatience; now() < deadline && other->isRunning() && !held();)
        ::usleep(20 * 1000);
    ASSERT_TRUE(held()) << errors("sim");
    auto refused = launch({"--ibus"}, "refused");
    EXPECT_EQ(refused->exitStatus(kPatience), 1);
    EXPECT_NE(errors("refused").find(kLockLine), std::string::npos) << errors("refused");
    EXPECT_TRUE(other->isRunning());
    ::kill(other->pid(), SIGTERM);
    other->closeInput();
    EXPECT_TRUE(other->exitStatus(kPatience));

    auto confirmed = launch({"--confirm-install"}, "confirmed");
    ASSERT_EQ(readSome(confirmed->output(), 1, kPatience), std::string(1, '\x01'));
    // No IBus daemon here: the engine gets past the name and then ends for want of a bus.
    auto engine = launch({"--ibus"}, "engine");
    EXPECT_EQ(confirmed->exitStatus(kPatience), 0);
    EXPECT_EQ(engine->exitStatus(kPatience), 1);
    EXPECT_EQ(errors("engine").find(kLockLine), std::string::npos) << errors("engine");
    EXPECT_NE(errors("engine").find("No IBus daemon"), std::string::npos) << errors("engine");
}

TEST_F(InputMethodProgram, twoArgumentsStartNormallyWithoutTheReadyByte) {
    auto copy = launch({"--confirm-install", "--relaunch-after-update"}, "copy");
    bool ended = false;
    // Started normally: it runs, and writes nothing before it is stopped.
    EXPECT_EQ(readSome(copy->output(), 1, 1.0, &ended), "");
    EXPECT_TRUE(copy->isRunning());
    ::kill(copy->pid(), SIGTERM);
    EXPECT_EQ(copy->exitStatus(kPatience), 0);
}

TEST_F(InputMethodProgram, relaunchAfterUpdateWaitsForTheEndOfItsInputBeforeTakingTheName) {
    auto relaunched = launch({"--relaunch-after-update"}, "relaunched");
    // While the updater holds the input open, the relaunched copy has not taken the name: another
    // copy takes it and reports ready.
    auto other = launch({"--confirm-install"}, "other");
    ASSERT_EQ(readSome(other->output(), 1, kPatience), std::string(1, '\x01'));
    EXPECT_TRUE(relaunched->isRunning());
    // Its input ends: only now it asks for the name, which is taken.
    relaunched->closeInput();
    EXPECT_EQ(relaunched->exitStatus(kPatience), 1);
    EXPECT_NE(errors("relaunched").find(kLockLine), std::string::npos);
    ::kill(other->pid(), SIGTERM);
    EXPECT_EQ(other->exitStatus(kPatience), 0);
}

TEST_F(InputMethodProgram, theSelfCheckLoadsTheVoiceActivityNetworkOfTheBundleItRunsFrom) {
    // A copy of the bundle elsewhere: it must use its own resources, not the build's.
    const fs::path bundle = root / "elsewhere/PinloomIME.app";
    const fs::path copy = bundle / "Contents/MacOS/PinloomIME";
    const fs::path weights = bundle / "Contents/Resources/SileroVAD.bin";
    fs::create_directories(copy.parent_path());
    fs::create_directories(weights.parent_path());
    fs::copy_file(kProgram.parent_path().parent_path() / "Info.plist", bundle / "Contents/Info.plist");
    fs::create_hard_link(kProgram, copy);
    const fs::path built = kProgram.parent_path().parent_path() / "Resources/SileroVAD.bin";
    if (!fs::exists(built)) GTEST_SKIP() << "this build has no voice-activity weights (run scripts/setup)";
    fs::copy_file(built, weights);

    auto loaded = launch({"--self-check"}, "loaded", copy);
    EXPECT_EQ(readSome(loaded->output(), 4096, kPatience),
              "voice-activity network: loaded (" + weights.string() + ")\n");
    EXPECT_EQ(loaded->exitStatus(kPatience), 0);

    // Without its own weights the copy says so and fails, though the build's are still there.
    fs::remove(weights);
    auto missing = launch({"--self-check"}, "missing", copy);
    EXPECT_EQ(readSome(missing->output(), 4096, kPatience),
              "voice-activity network: not loaded (" + weights.string() + ")\n");
    EXPECT_EQ(missing->exitStatus(kPatience), 1);
}

TEST_F(InputMethodProgram, registrationOnlyByRootAndOnlyFromTheInstalledBundle) {
    const fs::path installRoot = root / "install";
    const fs::path registryRoot = root / "components";
    const fs::path installed = installRoot / "PinloomIME.app/Contents/MacOS/PinloomIME";
    fs::create_directories(installed.parent_path());
    fs::copy_file(kProgram.parent_path().parent_path() / "Info.plist",
                  installed.parent_path().parent_path() / "Info.plist");
    fs::create_hard_link(kProgram, installed);
    environment["PINLOOM_INSTALL_ROOT"] = installRoot.string();
    environment["PINLOOM_INPUT_SOURCE_ROOT"] = registryRoot.string();
    const bool root = ::geteuid() == 0;

    // The build's own copy is outside the install root: refused without touching the registry.
    auto outside = launch({"--register-system-input-source"}, "outside");
    EXPECT_EQ(outside->exitStatus(kPatience), 1);
    EXPECT_FALSE(fs::exists(registryRoot));
    EXPECT_EQ(errors("outside"), "");

    auto inside = launch({"--register-system-input-source"}, "inside", installed);
    EXPECT_EQ(inside->exitStatus(kPatience), root ? 0 : 1);
    EXPECT_EQ(fs::exists(registryRoot / "pinloom.xml"), root);
    if (!root) return;  // the rest needs root, as the install step has

    // A registry that cannot be written: its status is reported and the exit is 1.
    fs::remove_all(registryRoot);
    std::ofstream(registryRoot) << "a file where the folder belongs";
    auto failing = launch({"--register-system-input-source"}, "failing", installed);
    EXPECT_EQ(failing->exitStatus(kPatience), 1);
    EXPECT_EQ(errors("failing"), "无法注册系统输入源（" + std::to_string(ENOTDIR) + "）。\n");
}
