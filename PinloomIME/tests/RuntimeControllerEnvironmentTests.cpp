// The controllers' environment in the running input method: what they take from the runtime, the
// desktop and the typing settings, and the features that answer as not available.
#include <gtest/gtest.h>

#include <algorithm>

#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/KeyEvent.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/runtime/RuntimeMenuServices.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "platform/UserDefaults.h"

using namespace pinloom;

namespace {

// The runtime's checker as the menu sees it: what it has found, and the checks asked of it.
class MenuUpdateChecker final : public UpdateChecker {
public:
    // Both are empty, so a runtime that starts its checker or names the engine release leaves no
    // trace here, and `checks` counts only calls of checkForUpdates().
    void start() override {}
    void setEngineRelease(std::optional<MacEngineVersion>) override {}
    // The text comes from the null checker below, so the format is not spelled out here: {"2.3.0",
    // 45} has to read as "v2.3.0 (45)" in the menu contract.
    std::string currentVersionText() const override { return running.currentVersionText(); }
    std::optional<std::string> availableVersion() const override { return found; }
    void checkForUpdates() override { ++checks; }

    NullUpdateChecker running{{"2.3.0", 45}};
    std::optional<std::string> found;
    int checks = 0;
};

class RuntimeControllerEnvironmentTest : public pinloom::testing::PrivateUserFolders {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        RuntimeEnvironment env = pinloom::testing::quietRuntimeEnvironment(
            *loop, SharedStorageLocations((dir.path / "shared").string()), {"2.3.0", 45});
        // The runtime owns the checker it gets from this factory. The fixture keeps a plain
        // pointer so that a test can plant a found version and read the count, which is valid only
        // while the runtime lives.
        env.makeUpdateChecker = [this](PinloomIMKitRuntime&) {
            auto checker = std::make_unique<MenuUpdateChecker>();
            updates = checker.get();
            return checker;
        };
        runtime = runtimes.make(std::move(env));
        desktop.pasteboard = pasteboard;
        desktop.workspace = workspace;
        desktop.input = input;
        services = std::make_unique<RuntimeControllerEnvironment>(runtime, desktop);
    }
    // Teardown goes from user to used: the environment first, then the fixture's hold on the
    // runtime it was built over, then a wait for the made runtimes while the loop and the desktop
    // doubles still exist.
    void TearDown() override {
        services.reset();
        runtime.reset();
        runtimes.waitUntilGone();
    }

    // Declared first and so destroyed last: the runtime environment is built with a reference to
    // this loop.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    pinloom::testing::MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
    std::shared_ptr<platform::SimulatedPasteboard> pasteboard = std::make_shared<platform::SimulatedPasteboard>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = std::make_shared<platform::SimulatedWorkspace>();
    std::shared_ptr<SimulatedDesktopInput> input = std::make_shared<SimulatedDesktopInput>();
    DesktopServices desktop;
    std::unique_ptr<RuntimeControllerEnvironment> services;
    MenuUpdateChecker* updates = nullptr;  // the runtime's, once it made it
};

}  // namespace

TEST_F(RuntimeControllerEnvironmentTest, typingSettingsAreReadFromTheUsersSettingsEveryTime) {
    // Nothing is stored yet, so this is the default: on. The same `services` object then has to
    // answer false after the change, which a value cached at construction would not.
    EXPECT_TRUE(services->halfWidthPunctuationAfterAlnum());
    HalfWidthPunctuationAfterAlnumPreference::setEnabled(false);
    EXPECT_FALSE(services->halfWidthPunctuationAfterAlnum());

    struct Case {
        std::optional<platform::DefaultsValue> stored;
        CandidateFilterKeys keys;
    };
    // Only the exact text "arrows" selects the arrow keys. Another case, a trailing space, a value
    // of another type or no value at all falls back to minusEquals, so a damaged setting still
    // gives working keys.
    const Case cases[] = {
        {std::nullopt, CandidateFilterKeys::minusEquals},
        {std::string("arrows"), CandidateFilterKeys::arrows},
        {std::string("minusEquals"), CandidateFilterKeys::minusEquals},
        {std::string("Arrows"), CandidateFilterKeys::minusEquals},
        {std::string("arrows "), CandidateFilterKeys::minusEquals},
        {true, CandidateFilterKeys::minusEquals},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        // The absent case removes the key instead of skipping the write; otherwise a value left by
        // an earlier step would be read in its place.
        if (c.stored) defaults.set(MacCandidateFilterKeysSetting::key, *c.stored);
        else defaults.remove(MacCandidateFilterKeysSetting::key);
        EXPECT_EQ(services->candidateFilterKeys(), c.keys) << (c.stored ? "stored" : "absent");
    }
}

TEST_F(RuntimeControllerEnvironmentTest, thePanelAndToastsAreTheRuntimesOwn) {
    // Addresses are compared, not contents: a second panel or HUD that merely behaved alike would
    // fail here.
    EXPECT_EQ(&services->candidatePanel(), &runtime->candidatePanel());
    EXPECT_EQ(&services->toastHUD(), &runtime->toastHUD());
    // One toast has a place on screen and one has none. Both must arrive in order with the
    // rectangle, the missing rectangle and the duration unchanged.
    services->toastHUD().show("英", imk::Rect{10, 20, 1, 16}, 0.75);
    services->toastHUD().show("中", std::nullopt, 0.75);
    const auto* toasts = dynamic_cast<const RecordingToastHUD*>(&runtime->toastHUD());
    ASSERT_NE(toasts, nullptr);
    EXPECT_EQ(toasts->shown(),
              (std::vector<ToastRecord>{{"英", imk::Rect{10, 20, 1, 16}, 0.75}, {"中", std::nullopt, 0.75}}));
}

TEST_F(RuntimeControllerEnvironmentTest, theDesktopInputIsTheDesktops) {
    EXPECT_EQ(&services->desktopInput(), input.get());
}

TEST_F(RuntimeControllerEnvironmentTest, withoutADesktopNothingIsPostedOrOpenedAndSecureInputIsOff) {
    // Every desktop service is left empty, yet desktopInput() must still return an object that can
    // be called. Its answers are the harmless ones: false for posting and key state, zero clicks.
    RuntimeControllerEnvironment bare(runtime, DesktopServices{});
    EXPECT_FALSE(bare.desktopInput().postKey("org.example.editor", imk::KeyCode::leftArrow));
    EXPECT_FALSE(bare.desktopInput().secureInputEnabled());
    EXPECT_FALSE(bare.desktopInput().isKeyDown(imk::KeyCode::digit2));
    EXPECT_EQ(bare.desktopInput().leftMouseClickCount(), 0u);
    EXPECT_FALSE(bare.personalDictionary().clipboardDraft());
    // The fixture's own input belongs to another environment, so a key recorded there would mean
    // that the bare one had reached past its own services.
    EXPECT_TRUE(input->posted.empty());
}

// The menu's services, as one contract: the running version, the update the checker found and the
// checks asked of it, the settings window, and the maker's page (none without one).
struct MenuRig {
    // The rig holds references, so the menus and the workspace must outlive the contract call. The
    // functions below hide how each side plants an update and counts its calls.
    MenuServices& menu;
    MenuServices& withoutPage;
    std::function<void(std::optional<std::string>)> checkerFinds;
    std::function<int()> checksAsked;
    std::function<int()> settingsShown;
    platform::SimulatedWorkspace& workspace;
};

// The steps depend on a fresh rig: no update found, counters at zero and no page opened. Two calls
// to checkForUpdates() must count as two, so repeated requests are not merged.
void checkMenuContract(const MenuRig& rig) {
    EXPECT_EQ(rig.menu.currentVersionText(), "v2.3.0 (45)");
    EXPECT_FALSE(rig.menu.availableUpdateVersion());
    rig.checkerFinds("2.4.0 (50)");
    EXPECT_EQ(rig.menu.availableUpdateVersion(), "2.4.0 (50)");
    rig.menu.checkForUpdates();
    rig.menu.checkForUpdates();
    EXPECT_EQ(rig.checksAsked(), 2);
    rig.menu.openSettings();
    EXPECT_EQ(rig.settingsShown(), 1);
    // Both menus share one workspace, so the menu without a page goes first. After the other one
    // had opened its page, the list could no longer show that this call added nothing.
    rig.withoutPage.openWebsite();
    EXPECT_TRUE(rig.workspace.openedURLs().empty()) << "a build without a page opens nothing";
    rig.menu.openWebsite();
    EXPECT_EQ(rig.workspace.openedURLs(), std::vector<std::string>{"https://pinloom.invalid/"});
}

int linesOf(const std::vector<std::string>& log, const std::string& line) {
    return int(std::count(log.begin(), log.end(), line));
}

// Both simulators write to one log. The counts still belong to `menu`, because the contract calls
// nothing but openWebsite() on the other.
TEST(MenuServicesContract, theSimulators) {
    std::vector<std::string> log;
    platform::SimulatedWorkspace workspace;
    LoggedMenuServices menu(log, workspace), withoutPage(log, workspace);
    menu.versionText = "v2.3.0 (45)";
    withoutPage.websiteURL.reset();
    checkMenuContract({menu, withoutPage, [&](std::optional<std::string> found) { menu.updateVersion = found; },
                       [&] { return linesOf(log, "checkForUpdates"); }, [&] { return linesOf(log, "openSettings"); },
                       workspace});
}

TEST_F(RuntimeControllerEnvironmentTest, theMenuContractOnTheRuntimesSettingsWindowAndChecker) {
    // The environment's own menu is checked for its type only. The contract runs on two menus
    // built below, where the test can choose the page address or leave it out.
    ASSERT_NE(dynamic_cast<RuntimeMenuServices*>(&services->menuServices()), nullptr);
    auto* window = dynamic_cast<NullSettingsWindow*>(&runtime->managerWindowController());
    ASSERT_NE(window, nullptr);
    runtime->updateChecker();  // made on first use
    ASSERT_NE(updates, nullptr);
    RuntimeMenuServices menu(*runtime, workspace, "https://pinloom.invalid/");
    RuntimeMenuServices withoutPage(*runtime, workspace, std::nullopt);
    checkMenuContract({menu, withoutPage, [&](std::optional<std::string> found) { updates->found = found; },
                       [&] { return updates->checks; }, [&] { return window->shows; }, *workspace});
    // With a page but no workspace there is nothing to open it with; the call just has to return.
    RuntimeMenuServices withoutWorkspace(*runtime, nullptr, "https://pinloom.invalid/");
    withoutWorkspace.openWebsite();
}

TEST_F(RuntimeControllerEnvironmentTest, featuresNotBuiltAnswerAsOffAndStartNothing) {
    // The switch is turned on first, so the false that follows shows that the request was ignored
    // and not merely that off is the default.
    services->personalDictionary().setClipboardAutoCollectEnabled(true);
    EXPECT_FALSE(services->personalDictionary().clipboardAutoCollectEnabled());
    EXPECT_FALSE(services->personalDictionary().iCloudWordSyncEnabled());
    EXPECT_EQ(services->desktopInput().leftMouseClickCount(), 0u);
    EXPECT_FALSE(services->desktopInput().isKeyDown(imk::KeyCode::leftArrow));
}

TEST_F(RuntimeControllerEnvironmentTest, aPanelActionFindsTheLiveControllerOfItsCandidateSession) {
    // The deleter does nothing because the fixture's unique_ptr still owns the environment. An
    // ordinary shared_ptr would delete it a second time.
    const std::shared_ptr<ControllerEnvironment> shared(services.get(), [](ControllerEnvironment*) {});
    imk::Server server("PinloomIME_1_Connection", "mereloft.pinloom", nullptr, (dir.path / "locks").string());
    const auto field = std::make_shared<imk::SimulatedTextClient>();
    // Kept outside the block so that the same identifier can be looked up again once its
    // controller is destroyed. The lookup must then give null, not a pointer to the dead
    // controller.
    platform::Uuid id;
    {
        PinloomInputController controller(server, field, shared, std::make_unique<InProcessInputSession>(nullptr));
        id = controller.candidateSessionID();
        EXPECT_EQ(services->controllerForCandidateSession(id), &controller);
        EXPECT_EQ(services->controllerForCandidateSession(platform::Uuid::random()), nullptr);
    }
    EXPECT_EQ(services->controllerForCandidateSession(id), nullptr);
}

TEST_F(RuntimeControllerEnvironmentTest, eachApplicationsModeIsKeptInTheStandardSettingsSuite) {
    // Three answers are possible: true, false and nothing remembered. A recorded false must later
    // come back as false, so callers can tell it from an application never seen.
    EXPECT_EQ(services->rememberedEnglishMode("org.example.editor"), std::nullopt);
    services->recordEnglishMode(std::string("org.example.editor"), true);
    services->recordEnglishMode(std::string("org.example.mail"), false);
    // A later process reads what this one remembered.
    RuntimeControllerEnvironment later(runtime, desktop);
    EXPECT_EQ(later.rememberedEnglishMode("org.example.editor"), true);
    EXPECT_EQ(later.rememberedEnglishMode("org.example.mail"), false);
    EXPECT_EQ(later.rememberedEnglishMode("org.example.other"), std::nullopt);
}

TEST_F(RuntimeControllerEnvironmentTest, sessionsAndTheMainLoopAreTheRuntimes) {
    EXPECT_EQ(&services->mainLoop(), loop.get());
    // No engine and no dictionaries here: a session that exists is kept, none is made from nothing.
    auto kept = std::make_unique<InProcessInputSession>(nullptr);
    // Taken before the move, since `kept` is empty afterwards. Equal addresses show that the
    // session was handed back and not replaced by a new one.
    auto* raw = kept.get();
    EXPECT_EQ(services->makeSession(std::move(kept)).get(), raw);
    EXPECT_EQ(services->makeSession(nullptr), nullptr);
}

TEST_F(RuntimeControllerEnvironmentTest, aSyncAskedForFromTheMenuRunsOnTheMainLoopAndShowsItsOutcome) {
    // The request only queues work: no toast may exist until waitUntilSettled() has run the loop,
    // and then exactly one.
    services->personalDictionary().syncNow(true);
    const auto* toasts = dynamic_cast<const RecordingToastHUD*>(&runtime->toastHUD());
    ASSERT_NE(toasts, nullptr);
    EXPECT_TRUE(toasts->shown().empty());
    runtime->waitUntilSettled();
    // This build has no dictionary sync: the cycle fails and says so instead of reporting an update.
    ASSERT_EQ(toasts->shown().size(), 1u);
    EXPECT_EQ(toasts->shown()[0].text, "本机候选词典更新失败：dictionary sync is not set up");
}

TEST(ControllerEnvironment, anEnvironmentWithoutOneOfItsServicesOrWithoutARuntimeIsRefused) {
    EXPECT_THROW(ControllerEnvironment(ControllerEnvironment::Services{}), std::invalid_argument);
    // An empty DesktopServices is accepted when there is a runtime, as the bare environment above
    // shows, so the missing runtime is what is refused here.
    EXPECT_THROW(RuntimeControllerEnvironment(nullptr, DesktopServices{}), std::invalid_argument);
}
