// The features overview tab offscreen over the real view model and the in-memory services: the
// learning summary's counting rule, the rows that lead to other tabs, the app-language switch and the
// remembered applications (none, one, many; forgetting one; clearing), the iCloud row's button and
// switch for each state, and the ranking row's place. The tab is written as
// build/settings-screenshots/overview.png for a person to look at.
#include "PinloomIME/settings/overview/FeatureLabel.h"
#include "PinloomIME/settings/overview/QtFeaturesOverviewTab.h"

#include "PinloomIME/settings/tests/FakeSettingsServices.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/settings/tests/SettingsTestRigs.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace pinloom::settings {
namespace {

using testing::FakeSettingsServices;
using testsupport::application;

// Two tests check plain text functions; the others build the tab over a view model and fake
// services, change the state, and compare what the widgets show. The state changes either through
// a view model property or by a click that goes through the view model to the services. The
// fixture's fields are handed over when the tab is made, so a test fills them before calling
// makeTab. Visibility is asked relative to the tab, which answers for a widget inside it without
// the tab being on a screen.
std::string text(const QLabel* label) { return label->text().toStdString(); }

AppLanguagePreferenceEntry app(std::string bundleID, bool english, double lastUsedAt) {
    return {std::move(bundleID), english, lastUsedAt};
}

// Source, observations, pinning and deletion are what the summary's cases vary; the text doubles
// as the key in the ledger's map.
VoiceLearnedTerm term(std::string text, VoiceLearnedTerm::Source source, int64_t observations, bool pinned,
                      bool deleted = false) {
    VoiceLearnedTerm t;
    t.text = std::move(text);
    t.source = source;
    t.observations = observations;
    t.isPinned = pinned;
    t.isDeleted = deleted;
    return t;
}

// Confirmations stay at 1 for every rule, so the cases differ only in pinning and deletion. The
// corrected text is derived, for example 钉住 gives 钉住改, and so always differs from the wrong one.
VoiceCorrectionRule rule(std::string wrong, bool pinned, bool deleted = false) {
    VoiceCorrectionRule r;
    // Copied, not moved, because the next line reads it again.
    r.wrongText = wrong;
    r.correctedText = wrong + "改";
    r.confirmations = 1;
    r.isPinned = pinned;
    r.isDeleted = deleted;
    return r;
}

struct OverviewFixture : testsupport::ViewModelRig {
    // Goes both ways: a test sets it to start with the group open, and a click on the group's
    // title is expected to write it back.
    bool showsAppLanguageMemory = false;  // the root view's field
    FeaturesOverviewParts parts;

    // Each call builds a new tab from the current fields; the view model stays the same until a
    // test resets it.
    std::unique_ptr<QtFeaturesOverviewTab> makeTab() {
        return shownOffscreen(std::make_unique<QtFeaturesOverviewTab>(viewModel(), showsAppLanguageMemory, parts), 720,
                              900);
    }
    // Fills both ends, the service's store and the property the tab listens to. With only the
    // property set, a later forget or clear would have nothing to remove from the store, and
    // checking that the store is empty would prove nothing.
    void showApps(std::vector<AppLanguagePreferenceEntry> entries) {
        // The copy has to come first, since the next line moves the entries away.
        services->apps = entries;
        viewModel().appLanguageEntries.set(std::move(entries));
    }
};

// Reads name, identifier and language badge in that order, found by object name; the row must
// contain all three labels.
std::vector<std::string> rowTexts(QWidget* row) {
    std::vector<std::string> texts;
    for (const char* name : {"appName", "appBundleID", "appLanguageBadge"})
        texts.push_back(row->findChild<QLabel*>(name)->text().toStdString());
    return texts;
}

// Only the second number of the dictionary counts reaches the text, as the pairs. A part that
// counts zero is left out, and when all are zero the hint stands in for the summary.
TEST(FeatureTexts, learningSummaryCountsPairsQualifyingHotwordsAndPinnedRules) {
    using Source = VoiceLearnedTerm::Source;
    struct Case {
        const char* name;
        std::optional<DictionaryCounts> counts;
        std::vector<VoiceLearnedTerm> terms;
        std::vector<VoiceCorrectionRule> rules;
        const char* summary;
    };
    // In the third case the pinned term counts despite 0 observations and the correction counts
    // with 2, while the correction with 0 does not: 2 hotwords. Of the two rules only the pinned
    // one counts. The second case shows that 5 observations of an unpinned utterance are not
    // enough, and that deletion outweighs pinning.
    const Case cases[] = {
        {"nothing, counts absent", std::nullopt, {}, {}, "试试连续输入常用词组"},
        {"nothing that counts",
         DictionaryCounts{40, 0},
         {term("口语", Source::voiceUtterance, 5, false), term("删掉", Source::voiceCorrection, 3, true, true)},
         {rule("未钉", false), rule("已删", true, true)},
         "试试连续输入常用词组"},
        {"pinned without observations and a confirmed correction",
         DictionaryCounts{10, 7},
         {term("钉住", Source::voiceUtterance, 0, true), term("改正", Source::voiceCorrection, 2, false),
          term("未确认", Source::voiceCorrection, 0, false)},
         {rule("钉住", true), rule("未钉", false)},
         "7 条搭配 · 2 个热词 · 1 条纠偏"},
        {"pairs only", DictionaryCounts{10, 3}, {}, {}, "3 条搭配"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ledger is made from maps keyed by text. emplace keeps the first of two equal keys,
        // so the texts within one case must differ; a term and a rule may share one, as 钉住 does.
        std::map<std::string, VoiceLearnedTerm> terms;
        for (const auto& t : c.terms) terms.emplace(t.text, t);
        std::map<std::string, VoiceCorrectionRule> rules;
        for (const auto& r : c.rules) rules.emplace(r.wrongText, r);
        EXPECT_EQ(learningSummaryText(c.counts, VoiceLearningLedger::make(terms, rules)), c.summary);
    }
}

// Dots at the end are passed over, so com.example. gives example. An identifier with no part
// between dots comes back whole, which covers both the empty one and the one made of dots alone.
TEST(FeatureTexts, derivedApplicationNamesTakeTheLastPartOfTheIdentifier) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.example.Editor", "Editor"},
        {"Editor", "Editor"},
        {"com.example.", "example"},
        {"...", "..."},
        {"", ""},
        {"org.gnome.Terminal..", "Terminal"},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(derivedApplicationName(identifier), name) << identifier;
}

TEST_F(OverviewFixture, rememberedAppsGroupForNoneOneAndMany) {
    struct Case {
        const char* name;
        std::vector<AppLanguagePreferenceEntry> entries;
        const char* title;
        std::optional<std::string> count;
        std::vector<std::vector<std::string>> rows;
    };
    // The group's title depends on whether there are entries, and the count is absent, not zero,
    // when there are none. Rows keep the order of the entries given; the badge is 英 for English
    // mode and 中 otherwise.
    const Case cases[] = {
        {"none", {}, "如何记住应用的语言", std::nullopt, {}},
        {"one",
         {app("org.gnome.Terminal", true, 20)},
         "已记忆的应用",
         "已记住 1 个应用",
         {{"Terminal", "org.gnome.Terminal", "英"}}},
        {"many",
         {app("org.kde.kate", true, 30), app("com.example.Chat", false, 20), app("Writer", false, 10)},
         "已记忆的应用",
         "已记住 3 个应用",
         {{"kate", "org.kde.kate", "英"}, {"Chat", "com.example.Chat", "中"}, {"Writer", "Writer", "中"}}},
    };
    // Opened from the start, because inside a collapsed group the hint and the button would count
    // as invisible whatever the entries are.
    showsAppLanguageMemory = true;
    // One tab serves all the cases, so each step also checks that the rows of the step before are
    // replaced and not added to.
    auto tab = makeTab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showApps(c.entries);
        EXPECT_EQ(tab->rememberedAppsDisclosure()->text().toStdString(), c.title);
        EXPECT_EQ(tab->rememberedAppsCount()->isVisibleTo(tab.get()), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(text(tab->rememberedAppsCount()), *c.count);
        }
        EXPECT_EQ(tab->rememberedAppsHint()->isVisibleTo(tab.get()), c.entries.empty());
        EXPECT_EQ(tab->clearAppsButton()->isVisibleTo(tab.get()), !c.entries.empty());
        std::vector<std::vector<std::string>> rows;
        for (QWidget* row : tab->appRows()) rows.push_back(rowTexts(row));
        EXPECT_EQ(rows, c.rows);
    }
    // The label keeps its text while hidden, so it can be read here although the last case has
    // entries.
    EXPECT_EQ(text(tab->rememberedAppsHint()),
              "在任意应用中按 Shift 切换中/英文后会自动记住（最多记住 256 个应用）；终端与代码编辑器首次默认英文。");
}

TEST_F(OverviewFixture, namesComeFromTheWindowsLookupWhenGiven) {
    // Must be set before the tab is made. Without it the name would be derived from the identifier
    // and read Terminal.
    parts.applicationDisplayName = [](const std::string& id) { return id == "org.gnome.Terminal" ? "终端" : id; };
    showsAppLanguageMemory = true;
    auto tab = makeTab();
    showApps({app("org.gnome.Terminal", true, 1)});
    ASSERT_EQ(tab->appRows().size(), 1u);
    EXPECT_EQ(rowTexts(tab->appRows().front()).front(), "终端");
}

TEST_F(OverviewFixture, forgettingTheLastAppOrClearingTurnsTheGroupBackToTheHintWithoutCollapsing) {
    auto tab = makeTab();
    // The group starts collapsed because the fixture's field is false.
    EXPECT_FALSE(tab->rememberedAppsContent()->isVisibleTo(tab.get()));
    tab->rememberedAppsDisclosure()->click();
    EXPECT_TRUE(showsAppLanguageMemory);
    EXPECT_TRUE(tab->rememberedAppsContent()->isVisibleTo(tab.get()));

    showApps({app("org.gnome.Terminal", true, 20)});
    ASSERT_EQ(tab->appRows().size(), 1u);
    tab->appRows().front()->findChild<QToolButton*>("forgetAppButton")->click();
    // Runs what the click may have left in the Qt event queue before the rows are counted.
    QApplication::processEvents();
    EXPECT_TRUE(services->apps.empty());
    EXPECT_TRUE(tab->appRows().empty());
    EXPECT_EQ(tab->rememberedAppsDisclosure()->text().toStdString(), "如何记住应用的语言");
    EXPECT_TRUE(tab->rememberedAppsHint()->isVisibleTo(tab.get()));
    // An empty list changes what the group contains, not whether it is open.
    EXPECT_TRUE(tab->rememberedAppsContent()->isVisibleTo(tab.get()));

    showApps({app("a.One", false, 2), app("b.Two", true, 1)});
    EXPECT_EQ(tab->appRows().size(), 2u);
    tab->clearAppsButton()->click();
    EXPECT_TRUE(services->apps.empty());
    // Checked apart from the store: the view model holds its own list, and the rows follow that
    // one.
    EXPECT_TRUE(viewModel().appLanguageEntries().empty());
    EXPECT_TRUE(tab->appRows().empty());
    EXPECT_FALSE(tab->rememberedAppsCount()->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->rememberedAppsHint()->isVisibleTo(tab.get()));
    EXPECT_TRUE(showsAppLanguageMemory);
}

TEST_F(OverviewFixture, languageSwitchStoresTheSettingAndHidesTheGroupKeepingTheEntries) {
    showsAppLanguageMemory = true;
    auto tab = makeTab();
    showApps({app("org.gnome.Terminal", true, 20)});
    ASSERT_TRUE(tab->languageSwitch()->isChecked());
    EXPECT_EQ(tab->languageLabel()->label().description(), "按 Shift 切换中英文，下次回到这个应用时沿用上次的选择。");
    EXPECT_FALSE(tab->languageLabel()->statusText()->isVisibleTo(tab.get()));

    tab->languageSwitch()->click();
    // The whole log is compared, so the click must have made this one logged call and nothing
    // else.
    EXPECT_EQ(services->log, std::vector<std::string>{"appMemory off"});
    EXPECT_FALSE(tab->rememberedAppsGroup()->isVisibleTo(tab.get()));
    // Switching off only hides the group; the entry has to survive for the row to return below.
    EXPECT_EQ(services->apps.size(), 1u);

    tab->languageSwitch()->click();
    EXPECT_EQ(services->log.back(), "appMemory on");
    EXPECT_TRUE(tab->rememberedAppsGroup()->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->rememberedAppsContent()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->appRows().size(), 1u);
}

// Each combination is checked twice, first in the function that decides about the button and then
// in the widgets.
TEST_F(OverviewFixture, iCloudRowShowsItsButtonOnlyWhileSyncIsOn) {
    struct Case {
        bool enabled, syncing;
        SyncRowButton button;
        const char* status;
    };
    // While sync is off the syncing flag makes no difference, so the last two cases expect the
    // same. While it is on, a running sync keeps the button in view but disables it.
    const Case cases[] = {
        {true, false, {true, "立即同步", true}, "已开启 · 等待首次同步"},
        {true, true, {true, "同步中…", false}, "正在同步…"},
        {false, false, {false, "", false}, "已关闭 · 新词只保存在本机"},
        {false, true, {false, "", false}, "已关闭 · 新词只保存在本机"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enabled ? "on" : "off") + (c.syncing ? ", syncing" : ""));
        EXPECT_EQ(syncRowButton(c.enabled, c.syncing), c.button);
        services->iCloud = c.enabled;
        // Drops the view model of the previous case, so that the one makeTab asks for starts from
        // the iCloud value just set. The previous tab is already gone by then, as it ended with
        // its loop pass.
        model.reset();
        auto tab = makeTab();
        // Set after the tab is built, so the button and status have to follow a change and not
        // just start out right.
        viewModel().isSyncing.set(c.syncing);
        EXPECT_EQ(tab->syncButton()->isVisibleTo(tab.get()), c.button.shown);
        // Title and enabled state are compared only for a visible button.
        if (c.button.shown) {
            EXPECT_EQ(tab->syncButton()->text().toStdString(), c.button.title);
            EXPECT_EQ(tab->syncButton()->isEnabled(), c.button.enabled);
        }
        EXPECT_EQ(tab->syncSwitch()->isChecked(), c.enabled);
        EXPECT_EQ(text(tab->syncLabel()->statusText()), c.status);
        EXPECT_EQ(tab->syncLabel()->label().description(),
                  "在 iPhone、iPad 和 Mac 间同步词条、常用搭配、语音热词和纠偏规则。");
    }
}

TEST_F(OverviewFixture, syncButtonAndSwitchRunTheModel) {
    auto tab = makeTab();
    tab->syncButton()->click();
    EXPECT_EQ(tab->syncButton()->text().toStdString(), "同步中…");
    // Switched off while the sync runs: the button goes at once.
    tab->syncSwitch()->click();
    // The sync started by the button leaves no entry in this log; it is counted in cycles instead.
    EXPECT_EQ(services->log, std::vector<std::string>{"setICloud off"});
    EXPECT_FALSE(tab->syncButton()->isVisibleTo(tab.get()));
    EXPECT_EQ(text(tab->syncLabel()->statusText()), "已关闭 · 新词只保存在本机");
    settle();
    // The sync already under way still completes after the switch goes off, and no second one
    // follows.
    EXPECT_EQ(services->cycles, 1);

    tab->syncSwitch()->click();
    EXPECT_EQ(services->log.back(), "setICloud on");
    settle();
    // Switching on starts a sync by itself: the count goes from 1 to 2 without a press of the
    // button.
    EXPECT_EQ(services->cycles, 2);
    EXPECT_TRUE(tab->syncButton()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->syncButton()->text().toStdString(), "立即同步");
}

TEST_F(OverviewFixture, learningAndVoiceRowsLeadToTheirTabsAndShowTheirState) {
    VoiceSettings voice;
    voice.isEnabled = false;
    // Stored before the tab is made, so that the voice row starts out as switched off.
    services->storedVoice = voice;
    auto tab = makeTab();
    EXPECT_EQ(text(tab->learningRow()->featureLabel()->statusText()), "试试连续输入常用词组");
    EXPECT_EQ(text(tab->learningRow()->featureLabel()->titleText()), "语音学习与常用搭配");
    EXPECT_EQ(text(tab->voiceRow()->featureLabel()->statusText()), "已关闭");
    EXPECT_EQ(text(tab->voiceRow()->featureLabel()->titleText()), "实时语音与 AI 编辑");

    DictionaryOverview overview(services->sharedLocations());
    overview.counts = DictionaryCounts{5, 4};
    // Counts of 5 and 4 with nothing learned by voice give 4 条搭配, replacing the hint in the tab
    // already open.
    viewModel().dictionary.set(overview);
    EXPECT_EQ(text(tab->learningRow()->featureLabel()->statusText()), "4 条搭配");
    voice.isEnabled = true;
    viewModel().voiceSettings.set(voice);
    // Switched on but with no key stored, the row asks for the key instead of reporting that voice
    // is on.
    EXPECT_EQ(text(tab->voiceRow()->featureLabel()->statusText()), "待设置 · 添加 Gemini API Key");

    tab->learningRow()->click();
    EXPECT_EQ(viewModel().selectedTab(), MacSettingsTab::learning);
    tab->voiceRow()->click();
    EXPECT_EQ(viewModel().selectedTab(), MacSettingsTab::voice);
}

TEST_F(OverviewFixture, rankingRowSitsBetweenTheLearningRowAndTheLanguageSwitch) {
    auto tab = makeTab();
    // The row is optional: with no maker in the parts the tab leaves it out.
    EXPECT_EQ(tab->rankingRow(), nullptr);

    parts.rankingRow = [] {
        auto* row = new QLabel(QStringLiteral("本机候选排序"));
        row->setObjectName("rankingRow");
        return row;
    };
    // A new tab is needed because the first was built without the maker.
    tab = makeTab();
    ASSERT_NE(tab->rankingRow(), nullptr);
    auto* stack = tab->rankingRow()->parentWidget()->layout();
    const int learning = stack->indexOf(tab->learningRow());
    const int ranking = stack->indexOf(tab->rankingRow());
    // The switch sits inside a row widget of its own, and it is that parent the stack holds.
    const int language = stack->indexOf(tab->languageSwitch()->parentWidget());
    // With the learning row at 4, for instance, the ranking row must be at 6 and the language row
    // at 8.
    EXPECT_EQ(ranking, learning + 2);  // a divider between
    EXPECT_EQ(language, ranking + 2);
}

TEST_F(OverviewFixture, screenshot) {
    // Stored before the tab and its view model are made, so the picture shows the voice row with a
    // key present.
    services->storedKey = "AIzaStoredKey";
    showsAppLanguageMemory = true;
    parts.rankingRow = [] {
        auto* row = new QLabel(QStringLiteral("本机候选排序"));
        return row;
    };
    auto tab = makeTab();
    DictionaryOverview overview(services->sharedLocations());
    overview.counts = DictionaryCounts{128, 12};
    viewModel().dictionary.set(overview);
    // The second name is derived from a long identifier, which puts a wide row into the picture.
    showApps({app("org.gnome.Terminal", true, 30), app("com.example.VeryLongApplicationIdentifierForChat", false, 20)});
    EXPECT_TRUE(testsupport::writeScreenshot(*tab, "overview.png", 720));
}

}  // namespace
}  // namespace pinloom::settings
