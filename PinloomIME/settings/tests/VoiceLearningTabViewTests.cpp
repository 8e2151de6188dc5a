// The voice learning tab offscreen over a stand-in for the window's model and a real learning store
// in a temporary folder: when a rule typed by hand may be added, what each rule and hotword row says,
// which boxes show, edits publishing the ledger the store returns, the two confirmations, the word
// pairs, and the page's loader of the dictionary's words. Random input in the rule fields never
// breaks the tab or the store. The page is written as build/settings-screenshots/voice-learning.png.
#include "PinloomIME/settings/learning/QtVoiceLearningTab.h"

#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace pinloom::settings {
namespace {

using testsupport::application;
using Source = VoiceLearnedTerm::Source;

struct FakeLearningSource final : VoiceLearningTabSource {
    explicit FakeLearningSource(const std::string& folder)
        : store(SharedStorageLocations(folder)), overview(SharedStorageLocations(folder)) {}

    std::unique_ptr<platform::MainLoop> mainLoop = platform::MainLoop::deterministic();
    VoiceLearningStore store;
    VoiceLearningLedger ledger;
    DictionaryOverview overview;
    std::vector<std::string> calls;

    void publish() {
        if (changed) changed();
    }
    platform::MainLoop& loop() override { return *mainLoop; }
    const VoiceLearningLedger& voiceLearningLedger() const override { return ledger; }
    void setVoiceLearningLedger(VoiceLearningLedger value) override {
        calls.push_back("publish");
        ledger = std::move(value);
        publish();
    }
    void scheduleSyncIfEnabled() override { calls.push_back("sync"); }
    VoiceLearningStore& voiceLearningStore() override { return store; }
    const DictionaryOverview& dictionary() const override { return overview; }
    std::string learningSummaryText(int64_t pairs, int64_t terms, int64_t rules) const override {
        return std::to_string(pairs) + "/" + std::to_string(terms) + "/" + std::to_string(rules);
    }
    void processQueueAndReload() override {
        calls.push_back("queue");
        calls.push_back("reload");
        ledger = store.loadLedger();
        publish();
    }
    void promoteLearnedTerm(const VoiceLearnedTerm& term) override { calls.push_back("promote " + term.text); }
    void deleteBigram(const SyncableUserWord& pair) override { calls.push_back("delete pair " + pair.text); }
    void clearBigrams() override { calls.push_back("clear pairs"); }
};

// Answers each question as the test says, and remembers what was asked.
struct ScriptedPresenter final : ConfirmationPresenter {
    std::vector<Confirmation> asked;
    bool answer = false;
    void present(const Confirmation& confirmation, std::function<void(bool)> answered) override {
        asked.push_back(confirmation);
        answered(answer);
    }
};

VoiceCorrectionRule rule(std::string wrong, std::string right, int64_t confirmations, bool pinned) {
    return VoiceCorrectionRule{std::move(wrong), std::move(right), confirmations, pinned, false, 0, std::nullopt};
}

VoiceLearnedTerm term(std::string text, Source source, int64_t observations, bool pinned,
                      std::optional<std::string> reading = std::nullopt) {
    VoiceLearnedTerm t;
    t.text = std::move(text);
    t.pinloomPinyin = std::move(reading);
    t.source = source;
    t.observations = observations;
    t.isPinned = pinned;
    return t;
}

std::string childText(QWidget* row, const char* name) {
    if (!row) return "<no row>";
    if (auto* label = row->findChild<QLabel*>(name)) return label->text().toStdString();
    if (auto* button = row->findChild<QToolButton*>(name)) return button->text().toStdString();
    return "<none>";
}

std::shared_ptr<SettingsDictionary> dictionaryOf(std::vector<std::string> words, int pairs) {
    std::map<std::string, SyncableUserWord> entries;
    for (size_t i = 0; i < words.size(); ++i) {
        SyncableUserWord w("ci" + std::to_string(i), words[i], 10, 0, 1'700'000'000);
        entries.emplace(w.key, w);
    }
    for (int i = 0; i < pairs; ++i) {
        SyncableUserWord w(std::string(SyncableUserWord::bigramPinyinPrefix) + "前" + std::to_string(i),
                           "后" + std::to_string(i), uint64_t(20 - i), 2, 1'700'000'000);
        entries.emplace(w.key, w);
    }
    return std::make_shared<SettingsDictionary>(std::move(entries));
}

struct LearningTabFixture : ::testing::Test {
    LearningTabFixture() {
        application();
        testing::processRuntimeDirectory();
    }
    testing::TempDir dir;
    FakeLearningSource source{dir.str()};
    VoiceLearningTabState state;
    ScriptedPresenter presenter;
    // Page requests run at once on the test's thread.
    DictionaryBackground inline_ = [](std::function<void()> job) { job(); };
    std::unique_ptr<QtVoiceLearningTab> makeTab() {
        return std::make_unique<QtVoiceLearningTab>(source, state, presenter, inline_);
    }
};

TEST(VoiceLearningTabTexts, manualRuleNeedsTwoDifferentWords) {
    struct Case {
        const char* wrong;
        const char* right;
        bool enabled;
    };
    const Case cases[] = {
        {"蓝书码", "岚枢码", true},
        {"  蓝书码\n", " 岚枢码 ", true},
        {"see plus", "C++", false},  // a space inside
        {"C加加", "C++", true},
        {"C-sharp", "C#", true},
        {"", "岚枢码", false},
        {"   ", "岚枢码", false},
        {"岚枢码", " 岚枢码 ", false},  // equal once trimmed
        {"蓝", "岚枢码", false},         // one character
        {std::string(25, 'a').c_str(), "岚枢码", false},
        {std::string(24, 'a').c_str(), "岚枢码", true},
        {"岚枢码！", "岚枢码", false},  // punctuation
        {"12345", "岚枢码", false},     // digits only
        {"+#-", "岚枢码", false},       // symbols only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wrong) + " → " + c.right);
        EXPECT_EQ(canAddManualRule(c.wrong, c.right), c.enabled);
    }
}

TEST(VoiceLearningTabTexts, ruleAndTermRowsSayWhereTheyStand) {
    struct RuleCase {
        VoiceCorrectionRule rule;
        const char* status;
        LabelTone tone;
        const char* toggle;
        const char* help;
    };
    const RuleCase rules[] = {
        {rule("陈光", "晨光", 1, false), "待确认", LabelTone::orange, "启用", "启用自动替换"},
        {rule("陈光", "晨光", 2, false), "建议启用", LabelTone::orange, "启用", "启用自动替换"},
        {rule("陈光", "晨光", 1, true), "已启用", LabelTone::green, "暂停", "暂停自动替换"},
    };
    for (const auto& c : rules) {
        const auto texts = ruleRowTexts(c.rule);
        EXPECT_EQ(texts.status, c.status);
        EXPECT_EQ(texts.statusTone, c.tone);
        EXPECT_EQ(texts.toggleTitle, c.toggle);
        EXPECT_EQ(texts.toggleHelp, c.help);
        EXPECT_EQ(texts.count, "×" + std::to_string(c.rule.confirmations));
    }

    const std::set<std::string> known{"晨光"};
    struct TermCase {
        VoiceLearnedTerm term;
        std::optional<std::set<std::string>> known;
        const char* status;
        const char* source;
        bool promote;
    };
    const TermCase terms[] = {
        {term("晨光", Source::voiceUtterance, 0, true, "ig"), std::nullopt, "已进热词", "语音提取", false},
        {term("岚枢", Source::voiceUtterance, 9, false, "lj"), std::set<std::string>{}, "观察中", "语音提取", true},
        {term("岚枢", Source::voiceCorrection, 1, false), std::set<std::string>{}, "已进热词", "改错学习", false},
        {term("晨光", Source::voiceCorrection, 0, false, "ig"), known, "观察中", "改错学习", false},
    };
    for (const auto& c : terms) {
        SCOPED_TRACE(c.term.text + " " + c.status);
        const auto texts = termRowTexts(c.term, c.known);
        EXPECT_EQ(texts.status, c.status);
        EXPECT_EQ(texts.source, c.source);
        EXPECT_EQ(texts.showsPromote, c.promote);
        EXPECT_EQ(texts.pinSymbol, c.term.isPinned ? "pin.fill" : "pin");
    }
}

TEST_F(LearningTabFixture, boxesFollowTheLedgerAndTheCounts) {
    auto tab = makeTab();
    auto visible = [&](QWidget* w) { return w->isVisibleTo(tab.get()); };
    // Empty ledger, no counts: the hint, and nothing to clear.
    EXPECT_TRUE(visible(tab->hint()));
    EXPECT_FALSE(visible(tab->rulesSection()));
    EXPECT_FALSE(visible(tab->termsSection()));
    EXPECT_FALSE(visible(tab->pairsSection()));
    EXPECT_FALSE(tab->clearButton()->isEnabled());

    source.ledger.totalUtterancesProcessed = 1;
    source.publish();
    EXPECT_TRUE(tab->clearButton()->isEnabled());

    source.ledger.corrections["陈光"] = rule("陈光", "晨光", 1, false);
    source.publish();
    EXPECT_TRUE(visible(tab->rulesSection()));
    EXPECT_FALSE(visible(tab->termsSection()));
    EXPECT_FALSE(visible(tab->hint()));

    source.ledger.terms["晨光"] = term("晨光", Source::voiceCorrection, 1, false);
    source.ledger.terms["删了"] = term("删了", Source::voiceCorrection, 3, false);
    source.ledger.terms["删了"].isDeleted = true;
    source.publish();
    EXPECT_TRUE(visible(tab->termsSection()));
    EXPECT_EQ(tab->termsTitle()->text().toStdString(), "个人语音热词（1 条）");
    EXPECT_EQ(tab->termRow("删了"), nullptr);

    source.overview.counts = DictionaryCounts{5, 0};
    source.publish();
    EXPECT_FALSE(visible(tab->pairsSection()));
    source.overview = DictionaryOverview(dictionaryOf({"晨光"}, 3));
    source.publish();
    EXPECT_TRUE(visible(tab->pairsSection()));
    EXPECT_EQ(tab->pairsTitle()->text().toStdString(), "常用搭配（3 条）");
    ASSERT_NE(tab->pairList(), nullptr);
    source.loop().runUntilIdle();
    EXPECT_EQ(tab->pairList()->listedKeys().size(), 3u);
}

TEST_F(LearningTabFixture, addingARulePublishesTheStoredLedger) {
    auto tab = makeTab();
    EXPECT_FALSE(tab->addButton()->isEnabled());
    tab->wrongField()->textEdited(" 蓝书码 ");
    EXPECT_FALSE(tab->addButton()->isEnabled());
    tab->rightField()->textEdited("岚枢码");
    ASSERT_TRUE(tab->addButton()->isEnabled());
    tab->addButton()->click();

    EXPECT_EQ(state.newRuleWrong, "");
    EXPECT_TRUE(tab->wrongField()->text().isEmpty());
    EXPECT_TRUE(tab->rightField()->text().isEmpty());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"publish", "sync"}));
    EXPECT_EQ(source.ledger, source.store.loadLedger());
    QWidget* row = tab->ruleRow("蓝书码");
    EXPECT_EQ(childText(row, "correctedText"), "岚枢码");
    EXPECT_EQ(childText(row, "status"), "已启用");
    EXPECT_EQ(childText(row, "count"), "×1");
    EXPECT_EQ(childText(tab->termRow("岚枢码"), "source"), "改错学习");

    // Pausing the rule goes through the store as well.
    row->findChild<QToolButton*>("toggle")->click();
    QApplication::processEvents();
    EXPECT_FALSE(source.ledger.corrections.at("蓝书码").isPinned);
    EXPECT_EQ(childText(tab->ruleRow("蓝书码"), "toggle"), "启用");
    EXPECT_EQ(tab->ruleRow("蓝书码")->findChild<QToolButton*>("toggle")->toolTip().toStdString(), "启用自动替换");

    // Deleting the term removes its row at once; the store keeps it as deleted.
    tab->termRow("岚枢码")->findChild<QToolButton*>("delete")->click();
    QApplication::processEvents();
    EXPECT_EQ(tab->termRow("岚枢码"), nullptr);
    EXPECT_TRUE(source.store.loadLedger().terms.at("岚枢码").isDeleted);
    EXPECT_EQ(source.calls.size(), 6u);
}

TEST_F(LearningTabFixture, confirmationsClearOnlyWhenConfirmed) {
    source.ledger = source.store.addManualRule("蓝书码", "岚枢码");
    source.overview = DictionaryOverview(dictionaryOf({}, 2));
    auto tab = makeTab();

    presenter.answer = false;
    tab->clearButton()->click();
    tab->clearPairsButton()->click();
    EXPECT_FALSE(state.showClearLearningConfirm);
    EXPECT_FALSE(state.showClearBigramsConfirm);
    EXPECT_TRUE(source.calls.empty());
    ASSERT_EQ(presenter.asked.size(), 2u);
    EXPECT_EQ(presenter.asked[0].title, "确认清空语音学习记录？");
    EXPECT_EQ(presenter.asked[1].title, "确认清空个人上下文搭配？");
    EXPECT_EQ(presenter.asked[1].destructiveTitle, "清空");

    presenter.answer = true;
    tab->clearPairsButton()->click();
    tab->clearButton()->click();
    EXPECT_EQ(source.calls, (std::vector<std::string>{"clear pairs", "publish", "sync"}));
    EXPECT_TRUE(source.ledger.visibleCorrections().empty());
    EXPECT_TRUE(source.store.loadLedger().visibleTerms().empty());
}

TEST_F(LearningTabFixture, pageLoadsTheDictionaryWordsOnlyWhileShown) {
    source.ledger.terms["晨光"] = term("晨光", Source::voiceUtterance, 2, false, "ig");
    source.ledger.terms["岚枢"] = term("岚枢", Source::voiceUtterance, 2, false, "lj");
    std::deque<std::function<void()>> jobs;
    int historyCalls = 0;
    std::function<void()> historyChanged;
    QtVoiceLearningPage page(
        source, state, presenter,
        [&](QWidget* parent, std::function<void()> changed) {
            ++historyCalls;
            historyChanged = std::move(changed);
            return new QLabel("history", parent);
        },
        [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    page.setAttribute(Qt::WA_DontShowOnScreen);
    auto* tab = page.management();
    EXPECT_EQ(historyCalls, 1);
    EXPECT_EQ(page.summary()->text().toStdString(), "0/2/0");

    // No index yet: the words stay absent, so nothing offers to be filed.
    page.show();
    EXPECT_FALSE(state.knownWords.has_value());
    EXPECT_EQ(tab->termRow("岚枢")->findChild<QToolButton*>("promote"), nullptr);

    // Two indexes in quick succession: only the answer for the last one is kept.
    source.overview = DictionaryOverview(dictionaryOf({"岚枢"}, 0));
    source.publish();
    source.overview = DictionaryOverview(dictionaryOf({"晨光"}, 0));
    source.publish();
    ASSERT_EQ(jobs.size(), 2u);
    jobs[1]();
    jobs[0]();
    jobs.clear();
    source.loop().runUntilIdle();
    EXPECT_EQ(state.knownWords, (std::set<std::string>{"晨光"}));
    EXPECT_EQ(tab->termRow("晨光")->findChild<QToolButton*>("promote"), nullptr);
    auto* promote = tab->termRow("岚枢")->findChild<QToolButton*>("promote");
    ASSERT_NE(promote, nullptr);
    promote->click();
    source.loop().runUntilIdle();
    EXPECT_EQ(source.calls, std::vector<std::string>{"promote 岚枢"});

    // A review confirmed in the history applies the queue before the ledger is read again.
    historyChanged();
    source.loop().runUntilIdle();
    EXPECT_EQ(source.calls, (std::vector<std::string>{"promote 岚枢", "queue", "reload"}));

    // Leaving the page forgets the words; coming back loads them again.
    page.hide();
    EXPECT_FALSE(state.knownWords.has_value());
    page.show();
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]();
    source.loop().runUntilIdle();
    EXPECT_TRUE(state.knownWords.has_value());
}

TEST_F(LearningTabFixture, randomRuleTextsNeverBreakTheTabOrTheStore) {
    auto tab = makeTab();
    std::mt19937 random(45);
    const std::string alphabet[] = {"a", "Z", "1", "+", "#", "-", " ", "\n", "岚", "枢", "码", "！", "\xF0\x9F\x98\x80",
                                    "\xE2\x80\x8B", "\xFF", "\xC3", "e\xCC\x81", "\t"};
    for (int round = 0; round < 200; ++round) {
        std::string texts[2];
        for (auto& text : texts) {
            const int length = int(random() % 30);
            for (int i = 0; i < length; ++i) text += alphabet[random() % std::size(alphabet)];
        }
        state.newRuleWrong = texts[0];
        state.newRuleRight = texts[1];
        const bool allowed = canAddManualRule(texts[0], texts[1]);
        learningedits::submitManualRule(source, state);
        EXPECT_TRUE(state.newRuleWrong.empty());
        // What the button allows, the store keeps.
        if (allowed) EXPECT_TRUE(source.ledger.corrections.contains(unicode::nfc(unicode::trimmed(texts[0]))));
    }
    QApplication::processEvents();
}

TEST_F(LearningTabFixture, screenshot) {
    source.ledger = source.store.addManualRule("蓝书码", "岚枢码");
    source.ledger.corrections["陈光记"] = rule("陈光记", "晨光集", 2, false);
    source.ledger.corrections["派龙"] = rule("派龙", "Pinloom", 1, false);
    source.ledger.terms["晨光集"] = term("晨光集", Source::voiceCorrection, 2, false, "igjj");
    source.ledger.terms["Gemini"] = term("Gemini", Source::voiceUtterance, 3, false);
    source.ledger.totalUtterancesProcessed = 12;
    source.overview = DictionaryOverview(dictionaryOf({"晨光集"}, 4));
    QtVoiceLearningPage page(
        source, state, presenter,
        [](QWidget* parent, std::function<void()>) { return new QLabel("（最近听写）", parent); }, inline_);
    EXPECT_TRUE(testsupport::writeScreenshot(page, "voice-learning.png", 720));
}

}  // namespace
}  // namespace pinloom::settings
