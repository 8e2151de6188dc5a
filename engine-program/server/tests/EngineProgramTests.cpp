#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "engine-program/server/EngineServer.h"
#include "platform/ChildProcess.h"
#include "platform/tests/SpecialFileSupport.h"

using namespace pinloom;
namespace fs = std::filesystem;
using Action = EngineRequest::Action;

namespace {

const fs::path builtBundle = fs::path(PINLOOM_BINARY_DIR) / "PinloomEngine.app";
const fs::path builtProgram = builtBundle / "Contents/MacOS/PinloomEngine";
const fs::path resources = fs::path(PINLOOM_BINARY_DIR) / "resources";

bool haveDictionaries() { return fs::exists(resources / DictionaryBundle::mainDATFilename); }

fs::path scratch(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("pinloom-engine-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Waits for the program to exit and gives its exit status.
int exitStatusOf(platform::ChildProcess& child) {
    for (int i = 0; i < 10000 && child.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(child.isRunning());
    const int status = child.exitStatus().value_or(-1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the program wrote anything before it exited.
bool wroteAnything(platform::ChildProcess& child) {
    uint8_t byte;
    return ::read(child.replyFd(), &byte, 1) > 0;
}

const platform::Uuid first = *platform::Uuid::parse("00000000-0000-4000-8000-000000000001");
const platform::Uuid second = *platform::Uuid::parse("00000000-0000-4000-8000-000000000002");

Action tapOf(char key) { return Action::Tap{uint8_t(key), uint8_t(key), 0, EngineRequest::ContextUpdate::unchanged()}; }

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Readable dictionaries that hold no word.
void writeEmptyDictionaries(const fs::path& folder) {
    const auto syllables = uint16_t(PinloomSchema::syllableCount());
    writeBytes(folder / DictionaryBundle::mainDATFilename, DATBuilder::build({}, syllables).data);
    writeBytes(folder / DictionaryBundle::auxIndexFilename, AuxIndexBuilder::build({}, syllables).data);
    writeBytes(folder / DictionaryBundle::bigramFilename, BigramBuilder::build({}, -20).data);
}

// Sends one request of the session `first` and waits up to `seconds` for its reply.
EngineReply exchangeOn(const EngineChannel& channel, const Action& action, double seconds) {
    const double deadline = EngineChannel::uptime() + seconds;
    channel.sendRequest({first, action}, deadline);
    return channel.receiveReply(deadline);
}

// A server serving on a thread of its own over a pair of pipes, as the program serves its standard
// input and output. `finish` ends the input and waits for serving to end.
class ServedEngine {
public:
    explicit ServedEngine(EngineServer& server) {
        EXPECT_EQ(::pipe(requests_), 0);
        EXPECT_EQ(::pipe(replies_), 0);
        serving_ = std::thread([this, &server] {
            server.serve(EngineChannel{requests_[0], replies_[1]});
            ::close(replies_[1]);
        });
    }
    ~ServedEngine() { finish(); }

    // A request that is not answered fails the test and comes back as an empty reply.
    EngineReply exchange(const Action& action) {
        try {
            return exchangeOn(EngineChannel{replies_[0], requests_[1]}, action, 30);
        } catch (const std::exception& error) {
            ADD_FAILURE() << action.caseName() << " not answered: " << error.what();
            return EngineReply{};
        }
    }

    void finish() {
        if (!serving_.joinable()) return;
        ::close(requests_[1]);
        serving_.join();
        ::close(requests_[0]);
        ::close(replies_[0]);
    }

private:
    int requests_[2] = {-1, -1};
    int replies_[2] = {-1, -1};
    std::thread serving_;
};

}  // namespace

TEST(EngineProgram, commandLineMustBeServeInputAndAnAbsoluteDirectory) {
    const std::vector<std::string> wrong[] = {
        {},
        {"--serve-input"},
        {"--serve-input", "relative/dir"},
        {"--serve-input", "/tmp", "extra"},
        {"--serve", "/tmp"},
    };
    for (const auto& arguments : wrong) {
        platform::ChildProcess child(builtProgram.string(), arguments);
        EXPECT_EQ(exitStatusOf(child), 1) << arguments.size();
        EXPECT_FALSE(wroteAnything(child));
    }
}

TEST(EngineProgram, helloIsAnsweredFromTheInformationFileAndEndOfInputExitsCleanly) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const auto info = readEngineInfo((builtBundle / "Contents/Info.plist").string());
    ASSERT_TRUE(info);
    const fs::path shared = scratch("shared");
    platform::ChildProcess child(builtProgram.string(), {"--serve-input", shared.string()});
    const EngineReply reply = exchangeOn(EngineChannel{child.replyFd(), child.requestFd()}, Action::Hello{}, 10);
    EXPECT_EQ(reply.version, info->version);
    EXPECT_EQ(reply.build, info->build);
    EXPECT_EQ(reply.protocolVersion, 2);
    EXPECT_EQ(reply.supportsSentenceLookup, true);
    EXPECT_FALSE(reply.error);
    child.closeRequest();
    EXPECT_EQ(exitStatusOf(child), 0);
    fs::remove_all(shared);
}

// SIGTERM, how the input method ends an engine that stays after end of input, first lets the change
// queue files of what was learned be written; the program then ends by the signal as before.
TEST(EngineProgram, terminationWritesWhatWasLearnedBeforeTheProgramEnds) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const fs::path shared = scratch("terminated");
    const DeltaLog words(SharedStorageLocations(shared.string()).deltaLogURL());
    platform::ChildProcess child(builtProgram.string(), {"--serve-input", shared.string()});
    const EngineChannel channel{child.replyFd(), child.requestFd()};
    auto exchange = [&](const Action& action) { return exchangeOn(channel, action, 10); };
    ASSERT_FALSE(exchange(Action::Open{false}).error);
    for (char key : std::string("nihk")) exchange(tapOf(key));
    ASSERT_TRUE(exchange(Action::CommitTop{}).text.has_value());
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    for (int i = 0; i < 10000 && child.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(child.isRunning());
    const int status = child.exitStatus().value_or(0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(words.readAll().empty());
    fs::remove_all(shared);
}

TEST(EngineProgram, damagedInformationFileOrBundleStopsTheStart) {
    // A bundle of its own: the program finds its information file beside itself.
    const fs::path root = scratch("bundle");
    const fs::path bundle = root / "PinloomEngine.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(builtProgram, bundle / "Contents/MacOS/PinloomEngine");
    fs::create_directory_symlink(resources, bundle / "Contents/Resources");
    auto infoWith = [&](const std::string& version, const std::string& build, const std::string& protocol) {
        std::ofstream(bundle / "Contents/Info.plist")
            << "<plist><dict><key>CFBundleShortVersionString</key>" << version << "<key>CFBundleVersion</key>" << build
            << "<key>PinloomEngineProtocol</key>" << protocol << "</dict></plist>";
    };
    const std::array<std::string, 3> cases[] = {
        {"<string>1.0</string>", "<string>12a</string>", "<integer>2</integer>"},
        {"<string>1.0</string>", "<integer>12</integer>", "<integer>2</integer>"},
        {"<string>1.0</string>", "<string>12</string>", "<string>2</string>"},
        {"<integer>1</integer>", "<string>12</string>", "<integer>2</integer>"},
        {"<string>1.0</string>", "<string></string>", "<integer>2</integer>"},
    };
    for (const auto& [version, build, protocol] : cases) {
        infoWith(version, build, protocol);
        EXPECT_FALSE(readEngineInfo((bundle / "Contents/Info.plist").string())) << build;
        platform::ChildProcess child((bundle / "Contents/MacOS/PinloomEngine").string(), {"--serve-input", "/tmp"});
        EXPECT_EQ(exitStatusOf(child), 1) << version << build << protocol;
        EXPECT_FALSE(wroteAnything(child));
    }
    infoWith("<string>1.0</string>", "<string>-12</string>", "<integer>2</integer>");
    EXPECT_EQ(readEngineInfo((bundle / "Contents/Info.plist").string()), (EngineInfo{"1.0", -12, 2}));

    // A program outside a bundle has no resources to serve from.
    EXPECT_EQ(bundleOfExecutable((bundle / "Contents/MacOS/PinloomEngine").string()), bundle.string());
    fs::copy_file(builtProgram, root / "PinloomEngine");
    EXPECT_FALSE(bundleOfExecutable((root / "PinloomEngine").string()));
    platform::ChildProcess loose((root / "PinloomEngine").string(), {"--serve-input", "/tmp"});
    EXPECT_EQ(exitStatusOf(loose), 1);
    fs::remove_all(root);
}

TEST(EngineServer, sessionsLiveFromOpenToCloseAndUnknownOnesAreRefused) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const fs::path shared = scratch("sessions");
    EngineServer server(EngineInfo{"1.0", 3, 2}, resources.string(), SharedStorageLocations(shared.string()));
    const std::string invalid = EngineChannelError::invalidMessage().description();

    EXPECT_EQ(server.handle({first, tapOf('u')}).error, invalid);  // never opened
    EXPECT_EQ(server.handle({first, Action::Open{false}}), EngineReply{});
    EXPECT_EQ(server.handle({first, Action::Open{true}}).error, invalid);  // the first one stays
    EXPECT_EQ(server.sessionCount(), 1u);
    const EngineReply tapped = server.handle({first, tapOf('u')});
    ASSERT_TRUE(tapped.frame);
    EXPECT_EQ(tapped.frame->snapshot.rawInputText, "u");
    EXPECT_EQ(server.handle({first, tapOf('i')}).frame->snapshot.rawInputText, "ui");

    // Sessions are apart: a second one starts empty.
    EXPECT_EQ(server.handle({second, Action::Open{false}}), EngineReply{});
    EXPECT_EQ(server.handle({second, tapOf('v')}).frame->snapshot.rawInputText, "v");

    EXPECT_EQ(server.handle({second, Action::Close{}}), EngineReply{});
    EXPECT_EQ(server.handle({second, Action::Close{}}), EngineReply{});  // unknown now: still no error
    EXPECT_EQ(server.handle({second, tapOf('v')}).error, invalid);
    EXPECT_EQ(server.handle({first, Action::Hello{}}).protocolVersion, 2);
    EXPECT_EQ(server.sessionCount(), 1u);
    fs::remove_all(shared);
}

TEST(EngineServer, openingPastTheSessionBoundIsRefusedAndOpenSessionsKeepWorking) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const fs::path shared = scratch("session-bound");
    EngineServer server(EngineInfo{"1.0", 3, 2}, resources.string(), SharedStorageLocations(shared.string()));
    auto sessionId = [](size_t n) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n + 1);
        return *platform::Uuid::parse(text);
    };
    for (size_t n = 0; n < EngineServer::maximumSessions; ++n)
        ASSERT_EQ(server.handle({sessionId(n), Action::Open{false}}), EngineReply{}) << n;
    EXPECT_EQ(server.handle({sessionId(0), tapOf('u')}).frame->snapshot.rawInputText, "u");

    const platform::Uuid extra = sessionId(EngineServer::maximumSessions);
    EXPECT_EQ(server.handle({extra, Action::Open{false}}).error, std::string(EngineServer::tooManySessions));
    EXPECT_EQ(server.sessionCount(), EngineServer::maximumSessions);
    EXPECT_EQ(server.handle({extra, tapOf('u')}).error, EngineChannelError::invalidMessage().description());
    EXPECT_EQ(server.handle({sessionId(0), tapOf('i')}).frame->snapshot.rawInputText, "ui");

    // A closed session makes room for the next one.
    EXPECT_EQ(server.handle({sessionId(1), Action::Close{}}), EngineReply{});
    EXPECT_EQ(server.handle({extra, Action::Open{false}}), EngineReply{});
    EXPECT_EQ(server.handle({extra, tapOf('v')}).frame->snapshot.rawInputText, "v");
    fs::remove_all(shared);
}

TEST(EngineServer, dictionariesWithoutCandidatesFailTheSelfCheckButKeepServing) {
    // Readable but empty dictionaries: the start succeeds, hello reports the failed check.
    const fs::path empty = scratch("empty-dictionaries");
    writeEmptyDictionaries(empty);
    EngineServer server(EngineInfo{"1.0", 3, 2}, empty.string(), SharedStorageLocations(empty.string()));
    EXPECT_EQ(server.handle({first, Action::Hello{}}).error, EngineServer::selfCheckFailure);
    EXPECT_EQ(server.handle({first, Action::Open{false}}), EngineReply{});
    EXPECT_TRUE(server.handle({first, tapOf('u')}).frame);
    fs::remove_all(empty);
}

TEST(EngineServer, personalDictionaryRewrittenInPlaceAfterAReloadKeepsServing) {
    // A sync client or `cp` rewrites user_dict.bin in place; sessions opened after a reload must not
    // read the file through a mapping that the truncation invalidates.
    const fs::path dir = scratch("rewritten-personal");
    writeEmptyDictionaries(dir);
    const SharedStorageLocations locations(dir.string());
    const auto path = *UserDictCompiler::parsePinloomSyllableSequence("ui");
    std::vector<DATInputWord> words{DATInputWord{path, "水", 250, DATWordEntry::flagUserWord, std::nullopt}};
    // Enough words that the trie spans several pages.
    for (int i = 0; i < 3000; ++i)
        words.push_back(DATInputWord{path, "词" + std::to_string(i), 10, DATWordEntry::flagUserWord, std::nullopt});
    const auto personal = DATBuilder::build(words, UserDictCompiler::personalSyllableCount()).data;
    writeBytes(locations.userDictURL(), personal);

    EngineServer server(EngineInfo{"1.0", 3, 2}, dir.string(), locations);
    ASSERT_EQ(server.handle({first, Action::Open{false}}), EngineReply{});
    ASSERT_TRUE(server.handle({first, Action::ReloadDictionary{}}).frame);

    auto hasPersonalWord = [&](const platform::Uuid& session) {
        server.handle({session, tapOf('u')});
        const EngineReply reply = server.handle({session, tapOf('i')});
        if (!reply.frame) return false;
        const auto& all = reply.frame->snapshot.allCandidates;
        return std::any_of(all.begin(), all.end(), [](const CandidateItem& item) { return item.text == "水"; });
    };
    for (const auto& rewrite :
         {std::vector<uint8_t>{}, std::vector<uint8_t>(personal.begin(), personal.begin() + 100)}) {
        writeBytes(locations.userDictURL(), rewrite);
        ASSERT_EQ(server.handle({second, Action::Open{false}}), EngineReply{});
        EXPECT_TRUE(hasPersonalWord(second));  // the copy taken at the reload
        EXPECT_EQ(server.handle({second, Action::Close{}}), EngineReply{});
    }
    fs::remove_all(dir);
}

TEST(EngineServer, specialFilesAtThePersonalFilesOrTheInformationFileReadAsMissing) {
    const fs::path dir = scratch("special-files");
    writeEmptyDictionaries(dir);
    const SharedStorageLocations locations(dir.string());
    EngineServer server(EngineInfo{"1.0", 3, 2}, dir.string(), locations);
    ASSERT_EQ(server.handle({first, Action::Open{false}}), EngineReply{});

    struct Row {
        fs::path path;
        std::function<bool()> behavesAsMissing;
    };
    const Row rows[] = {
        // The engine's reload and the session's reload both read the personal files.
        {locations.userDictURL(),
         [&] {
             return bool(server.handle({first, Action::ReloadDictionary{}}).frame);
         }},
        {locations.userBigramURL(),
         [&] {
             return bool(server.handle({first, Action::ReloadDictionary{}}).frame);
         }},
        {dir / "Info.plist", [&] { return !readEngineInfo((dir / "Info.plist").string()); }},
    };
    for (const auto& row : rows) pinloom::testing::expectSpecialFilesReadAsMissing(row.path, row.behavesAsMissing);
    fs::remove_all(dir);
}

// Served, a commit's change queue files (each flushed to disk) are written on the queue writer's
// thread and all are there when serving ends; called directly, a commit writes them at once.
TEST(EngineServer, aServedCommitsQueueFilesAreWrittenOffTheAnswersPathAndAllBeforeServingEnds) {
    const fs::path root = scratch("held-learning");
    sessiontest::writeBundle(root, {{"ni", "你", 200}, {"hk", "好", 200}, {"nihk", "你好", 230}});
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    const SharedStorageLocations locations(shared.string());
    const DeltaLog words(locations.deltaLogURL());

    {
        EngineServer direct(EngineInfo{"1.0", 3, 2}, root.string(), locations);
        ASSERT_EQ(direct.handle({first, Action::Open{false}}), EngineReply{});
        for (char key : std::string("nihk")) direct.handle({first, tapOf(key)});
        EXPECT_EQ(direct.handle({first, Action::CommitTop{}}).text, "你好");
        EXPECT_EQ(words.readAll().size(), 1u);
    }

    EngineServer server(EngineInfo{"1.0", 3, 2}, root.string(), locations);
    ServedEngine served(server);
    auto exchange = [&](const Action& action) { return served.exchange(action); };
    EXPECT_EQ(exchange(Action::Open{false}), EngineReply{});
    for (char key : std::string("nihk")) exchange(tapOf(key));
    EXPECT_EQ(exchange(Action::CommitTop{}).text, "你好");
    EXPECT_TRUE(exchange(tapOf('n')).frame);
    server.queueWriter()->drain();
    EXPECT_EQ(words.readAll().size(), 2u);
    exchange(Action::Reset{});
    // A commit whose files may still be waiting when the input ends is written before serve returns.
    for (char key : std::string("nihk")) exchange(tapOf(key));
    EXPECT_EQ(exchange(Action::CommitTop{}).text, "你好");

    served.finish();
    EXPECT_EQ(words.readAll().size(), 3u);
    fs::remove_all(root);
}

TEST(EngineServer, aReplyThatCannotBeWrittenIsAnsweredWithAnErrorAndServingGoesOn) {
    // Small dictionaries of its own, and a shared folder whose name is not UTF-8 and that is a file, so
    // a correction cannot be queued and the failure's text (which names the folder) cannot be sent.
    const fs::path root = scratch("unwritable");
    sessiontest::writeBundle(root, {{"ni", "你", 200}, {"hk", "好", 200}, {"nihk", "你好", 230}});
    const fs::path shared = root / "shared\xFF";
    std::ofstream(shared) << "not a folder";
    EngineServer server(EngineInfo{"1.0", 3, 2}, root.string(), SharedStorageLocations(shared.string()));

    ServedEngine served(server);
    auto exchange = [&](const Action& action) { return served.exchange(action); };
    EXPECT_EQ(exchange(Action::Open{false}), EngineReply{});
    const UserDictDeltaEvent correction(UserDictDeltaEvent::Kind::commit, "nihk", "你好", 1, 0);
    EXPECT_EQ(exchange(Action::CorrectWords{{correction}}).error, EngineChannelError::invalidMessage().description());
    // A text of 9 MB used to come back in more than one field of the reply, past the frame limit; the
    // composition now keeps only what fits, so the reply is an ordinary one.
    std::string huge;
    for (int i = 0; i < 4'500'000; ++i) huge += "中";
    EXPECT_TRUE(exchange(tapOf('n')).frame);
    const EngineReply edited = exchange(Action::EditComposing{1, 1, huge});
    EXPECT_FALSE(edited.error);
    EXPECT_FALSE(exchange(Action::Reset{}).error);
    // The session is still served.
    const EngineReply tapped = exchange(tapOf('n'));
    EXPECT_TRUE(tapped.frame && tapped.frame->snapshot.rawInputText == "n");

    served.finish();
    fs::remove_all(root);
}
