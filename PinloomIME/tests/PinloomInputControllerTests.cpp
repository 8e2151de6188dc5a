/*
 * Checks the input controller at two levels. The first tests build a session in this process, hand
 * it through `Host` to the one controller a server creates, press scripted keys and compare the
 * text, ranges and calls the simulated field records. The later tests run the built simulator
 * program as a child, fed from a key file or typed into through tmux, and read what it prints: a
 * drawing after a key, and the finished document at the end. Tests skip themselves when the
 * dictionaries are not built, and each works in temporary folders of its own.
 */
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/sim/Simulator.h"
#include "engine-program/server/EngineServer.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace pinloom;

namespace {

const std::filesystem::path resources = std::filesystem::path(PINLOOM_BINARY_DIR) / "resources";

// Looks for one dictionary file and takes it as the sign that the whole set was built.
bool haveDictionaries() { return std::filesystem::exists(resources / DictionaryBundle::mainDATFilename); }

// The dictionaries come from the build, while the user dictionary, both delta logs and the usage
// store sit at paths from `locations`. A fresh temporary folder per caller therefore keeps what
// one session writes out of the next one's results.
std::unique_ptr<MacInputSession> inProcessSession(const SharedStorageLocations& locations) {
    CoreResources::setDirectory(resources.string());
    auto bundle = DictionaryBundle::open(resources.string(), locations.userDictURL(), locations.userBigramURL(), false);
    return std::make_unique<InProcessInputSession>(std::make_unique<InputSession>(
        bundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
        std::make_shared<DeltaLog>(locations.deltaLogURL()), std::make_shared<DeltaLog>(locations.bigramDeltaLogURL()),
        UserDictOverlay(EngineServer::overlayCapacity), false,
        std::make_shared<DateTimeFormatUsageStore>(locations.dateTimeFormatUsageURL())));
}

// A server whose one controller holds `session`, and the simulator's field connected to it.
struct Host {
    // Members are built in this order and destroyed in reverse: the server needs the lock folder
    // and the factory's `session` and `services`, and the simulator holds on to the server.
    // Reordering them would use members before they exist.
    pinloom::testing::TempDir dir;
    std::unique_ptr<MacInputSession> session;
    std::shared_ptr<SimulatedControllerEnvironment> services = std::make_shared<SimulatedControllerEnvironment>();
    imk::Server server;
    sim::Simulator simulator;

    explicit Host(std::unique_ptr<MacInputSession> s)
        : session(std::move(s)),
          server(
              "PinloomIME_1_Connection", "mereloft.pinloom",
              [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                  // The session is moved out, so it serves one controller; a second one from this
                  // factory would get null, the same as a host built without a session.
                  return std::make_unique<PinloomInputController>(owner, client, services, std::move(session));
              },
              dir.at("locks")),
          simulator(server, *services) {}

    void type(std::string_view script) {
        std::vector<std::string> problems;
        // The script is parsed once, before the first press, so a bad token does not stop the good
        // ones from being typed; it fails the expectation after the loop.
        for (const auto& token : sim::parseKeyLine(script, problems)) simulator.press(token, 10.0);
        EXPECT_TRUE(problems.empty());
    }
    PinloomInputController& controller() { return *simulator.controller(); }
};

}  // namespace

TEST(PinloomInputController, lettersComposeInMarkedTextAndSpaceCommitsTheFirstCandidate) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    pinloom::testing::TempDir shared;
    // `shared` is declared before the host so that the folder outlives the session with files in
    // it.
    Host host(inProcessSession(SharedStorageLocations(shared.str())));
    auto& field = host.simulator.field();
    field.setText("今天");
    host.type("wouivsgorf");

    const std::string composing = host.controller().session()->currentSnapshot().composingText;
    ASSERT_FALSE(composing.empty());
    // Ranges count UTF-16 units, not bytes. A composition of wo'ui'vs'go'rf has 10 letters and 4
    // separators, so n is 14: the mark is (2, 14) after the two units of 今天 and the caret stands
    // at 16.
    const auto n = static_cast<int64_t>(unicode::utf16Length(composing));
    EXPECT_EQ(unicode::fromUtf16(field.markedText().string()), composing);
    EXPECT_EQ(field.markedRange(), (imk::Range{2, n}));
    EXPECT_EQ(field.selectedRange(), (imk::Range{2 + n, 0})) << "the caret stands after the composition";
    EXPECT_EQ(host.controller().compositionStart(), 2);
    // Has to be an ASSERT: `front()` on an empty list of runs is undefined.
    ASSERT_EQ(field.markedText().runs().size(), 1u);
    const auto attributes = field.markedText().runs().front().attributes;
    EXPECT_EQ(attributes.underlineStyle, imk::UnderlineStyle::single);
    EXPECT_EQ(attributes.background, imk::BackgroundColor::clear);
    // The text before the caret went to the session once, before the first letter.
    EXPECT_EQ(field.calls().front(), "stringFromRange (0, 2)");

    // Forgets the calls made while composing, so that `front()` below is the first call the space
    // caused.
    field.clearCalls();
    host.type(" ");
    EXPECT_EQ(field.text(), "今天我是中国人");
    EXPECT_EQ(field.markedRange(), imk::Range::notFound());
    // Two units of 今天 and five of the committed text put the caret at 7.
    EXPECT_EQ(field.selectedRange(), (imk::Range{7, 0}));
    EXPECT_EQ(host.controller().compositionStart(), std::nullopt);
    EXPECT_EQ(host.controller().lastInsertedText(), "我是中国人");
    EXPECT_EQ(field.calls().front(), R"(insertText "我是中国人" replacing (NotFound, 0))");
}

TEST(PinloomInputController, keysOutsideTheCompositionReachTheField) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    struct Case {
        const char* what;
        bool withSession;
        std::string script;
        std::string document;  // with the marked text
        std::string marked;
    };
    const std::vector<Case> cases{
        {"space, digits, punctuation and chords with nothing composed", true, " 1<Ctrl-a>,", " 1,", ""},
        {"a chord while composing leaves the composition as it is", true, "wo<Cmd-c>", "wo", "wo"},
        {"no session: letters are typed as they are", false, "wo ", "wo ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pinloom::testing::TempDir shared;
        // A new folder and host for each case, so no composition or stored choice carries over.
        // The null session makes the controller run with no engine behind it.
        Host host(c.withSession ? inProcessSession(SharedStorageLocations(shared.str())) : nullptr);
        host.type(c.script);
        auto& field = host.simulator.field();
        // The field's text includes the marked part, which is why the chord case expects "wo" both
        // here and as the mark.
        EXPECT_EQ(field.text(), c.document);
        EXPECT_EQ(unicode::fromUtf16(field.markedText().string()), c.marked);
    }
}

TEST(PinloomSim, typesADoubledPinyinSentenceThroughTheEngineProgram) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    pinloom::testing::TempDir dir;
    pinloom::testing::useUserFoldersIn(dir);
    const std::string sim = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-sim";
    { std::ofstream(dir.at("keys")) << "wouivsgorf \n"; }
    // The two paths travel as `$0` and `$1` rather than inside the command text, so the shell does
    // not split or expand them. `exec` puts the simulator in the shell's place, and the exit
    // status waited for below is its own.
    pinloom::testing::Child child({"/bin/sh", "-c", "exec \"$0\" --patient < \"$1\"", sim, dir.at("keys")}, true);
    ASSERT_TRUE(child.started());
    std::vector<std::string> lines;
    while (auto line = child.readLine(pinloom::testing::kPatience)) lines.push_back(*line);
    EXPECT_EQ(child.wait(pinloom::testing::kPatience), 0);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines.front().starts_with("engine: PinloomEngine ")) << lines.front();
    // Searched for rather than indexed, since there are drawings for the other keys too. ⟦ ⟧
    // enclose the marked text and | is the caret; the last line has neither.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "document: ⟦wo'ui'vs'go'rf⟧|"), lines.end());
    EXPECT_EQ(lines.back(), "我是中国人");
}

namespace {

// Runs `argv` and returns its standard output, within the test's patience.
std::string outputOf(const std::vector<std::string>& argv) {
    pinloom::testing::Child child(argv, true);
    // Every line gets a newline back, so a caller can match a whole line by putting one on each
    // side of it.
    std::string out;
    while (auto line = child.readLine(pinloom::testing::kPatience)) out += *line + "\n";
    // The exit status is dropped: a tmux command that fails just yields whatever it printed, and a
    // polling caller tries again.
    child.wait(pinloom::testing::kPatience);
    return out;
}

}  // namespace

TEST(PinloomSim, typesFromATerminal) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    pinloom::testing::TempDir dir;
    pinloom::testing::useUserFoldersIn(dir);
    ::setenv("TMUX_TMPDIR", dir.str().c_str(), 1);  // a tmux server of this test alone
    const std::string sim = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-sim";
    // `-L` names a socket of its own and `-f /dev/null` keeps the user's tmux configuration from
    // changing the result.
    const std::vector<std::string> tmux{"/usr/bin/tmux", "-L", "sim", "-f", "/dev/null"};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = tmux;
        argv.insert(argv.end(), args.begin(), args.end());
        return outputOf(argv);
    };
    // The server and the simulator in it go with the test, however it ends.
    struct KillServer {
        std::function<void()> kill;
        ~KillServer() { kill(); }
    } killServer{[&] { run({"kill-server"}); }};
    // The lone ";" is tmux's command separator: the option is set in the same call that starts the
    // simulator. `remain-on-exit` keeps the pane once the simulator ends, without which its last
    // output could not be captured. A detached session has no terminal to take a size from, so one
    // is given.
    run({"new-session", "-d", "-s", "sim", "-x", "100", "-y", "30", sim + " --patient", ";", "set-option", "-w", "-t",
         "sim", "remain-on-exit", "on"});
    // Waits until the pane shows `text`; the screen as last seen otherwise.
    auto waitFor = [&](const std::string& text) {
        std::string screen;
        const auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Prints the visible pane only; text that has scrolled off is not found.
            screen = run({"capture-pane", "-p", "-t", "sim"});
            if (screen.find(text) != std::string::npos) return std::string();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return screen;
    };
    EXPECT_EQ(waitFor("engine: PinloomEngine"), "");
    // `-l` sends the letters literally; without it tmux first tries the argument as a key name, as
    // is wanted for Space and C-d below.
    run({"send-keys", "-t", "sim", "-l", "wouivsgorf"});
    EXPECT_EQ(waitFor("document: ⟦wo'ui'vs'go'rf⟧|"), "");
    run({"send-keys", "-t", "sim", "Space"});
    EXPECT_EQ(waitFor("document: 我是中国人|"), "");
    run({"send-keys", "-t", "sim", "C-d"});
    // The newlines on both sides tell the finished document, alone on its line, from the drawing
    // that reads "document: 我是中国人|".
    EXPECT_EQ(waitFor("\n我是中国人\n"), "");
}

TEST(PinloomSim, theControllersKeysThroughTheEngineProgram) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    pinloom::testing::TempDir dir;
    pinloom::testing::useUserFoldersIn(dir);
    const std::string sim = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-sim";
    {
        std::ofstream(dir.at("keys")) << "<Shift-down><Shift-up>abc<Shift-down><Shift-up>\n"  // English and back
                                      << "wo<Escape>\n"  // nothing left behind
                                      << "wo (\n"  // a pair, caret between
                                      << "wo2\n"  // a digit chooses
                                      << "ni<Return>\n";  // the keys themselves
    }
    pinloom::testing::Child child({"/bin/sh", "-c", "exec \"$0\" --patient < \"$1\"", sim, dir.at("keys")}, true);
    ASSERT_TRUE(child.started());
    // Each key's drawing: key, document, candidates, mode.
    struct Drawn {
        std::string key, document, mode;
    };
    std::vector<Drawn> drawn;
    std::vector<std::string> lines;
    while (auto line = child.readLine(pinloom::testing::kPatience)) lines.push_back(*line);
    EXPECT_EQ(child.wait(pinloom::testing::kPatience), 0);
    // A drawing takes four lines, the third of them the candidates, which are skipped. Adding to
    // `i` instead of subtracting from the size avoids unsigned wraparound when there are fewer
    // than three lines.
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
        if (!lines[i].starts_with("key ") || !lines[i + 1].starts_with("document: ")) continue;
        // 4 and 10 are the lengths of "key " and "document: "; the mode keeps its label.
        drawn.push_back({lines[i].substr(4), lines[i + 1].substr(10), lines[i + 3]});
    }
    // The five script lines hold 7, 3, 4, 3 and 3 keys, and their newlines draw nothing. The
    // indices below rely on this count, so a key added to the script shifts those after it.
    ASSERT_EQ(drawn.size(), 20u);
    auto at = [&](size_t i) { return drawn[i].key + " -> " + drawn[i].document + " " + drawn[i].mode; };
    EXPECT_EQ(at(0), "<Shift-down> -> | mode: 中") << "the press alone does not switch";
    EXPECT_EQ(at(1), "<Shift-up> -> | mode: 英");
    EXPECT_EQ(at(4), "'c' -> abc| mode: 英") << "English letters reach the field as typed";
    EXPECT_EQ(at(6), "<Shift-up> -> abc| mode: 中");
    EXPECT_EQ(at(8), "'o' -> abc⟦wo⟧| mode: 中");
    EXPECT_EQ(at(9), "<Escape> -> abc| mode: 中") << "Escape leaves the document as it was";
    ASSERT_TRUE(drawn[12].document.starts_with("abc") && drawn[12].document.ends_with("|")) << at(12);
    // Takes off "abc" in front and the caret behind, four bytes in all: "abc我|" is 7 bytes and
    // leaves the 3 of 我. The word is read from the output, not fixed here, because it depends on
    // the dictionary's ranking.
    const std::string committed = drawn[12].document.substr(3, drawn[12].document.size() - 4);
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(at(13), "'(' -> abc" + committed + "（|） mode: 中");
    const std::string& chosen = drawn[16].document;
    EXPECT_TRUE(chosen.starts_with("abc" + committed + "（") && chosen.ends_with("|）") &&
                chosen.find("⟦") == std::string::npos)
        << "the digit committed its candidate: " << chosen;
    // "|）" is 4 bytes in UTF-8, one for the caret and three for the bracket. Cutting them off
    // gives the text before the caret, where Return must put the typed letters, still inside the
    // pair.
    EXPECT_EQ(at(19), "<Return> -> " + chosen.substr(0, chosen.size() - std::string("|）").size()) + "ni|） mode: 中");
    EXPECT_EQ(lines.back(), chosen.substr(0, chosen.size() - std::string("|）").size()) + "ni）");
}
