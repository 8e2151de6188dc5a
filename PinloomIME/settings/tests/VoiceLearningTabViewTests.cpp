// The voice learning tab offscreen over the window's view model, with the runtime's side faked and
// a real learning store in a temporary folder: when a rule typed by hand may be added, what each rule and hotword row says,
// which boxes show, edits publishing the ledger the store returns, the two confirmations, the word
// pairs, and the page's loader of the dictionary's words. Random input in the rule fields never
// breaks the tab or the store. The page is written as build/settings-screenshots/voice-learning.png.
#include "PinloomIME/settings/learning/QtVoiceLearningTab.h"

#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/voice/QtVoiceTab.h"

#include "PinloomIME/settings/tests/FakeTabServices.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>

namespace pinloom::settings {
namespace {

using testsupport::application;
using Source = VoiceLearnedTerm::Source;

// Answers each question as the test says, and remembers what was asked.
struct ScriptedPresenter final : ConfirmationPresenter {
    // Filled in the order the questions are put, so a test can tell by index which click led to
    // which question.
    std::vector<Confirmation> asked;
    // A refusal unless the test sets it; it has to be set before the click that asks.
    bool answer = false;
    // The answer is given before this call returns, so by the time a test's click() comes back the
    // question has been both asked and settled. The confirmation is recorded first, so the
    // callback already finds it in the list.
    void present(const Confirmation& confirmation, std::function<void(bool)> answered) override {
        asked.push_back(confirmation);
        answered(answer);
    }
};

// Fills the fields after the pinned flag with false, zero and nullopt, so the rules in these tests
// differ in their words, count and pinning alone.
VoiceCorrectionRule rule(std::string wrong, std::string right, int64_t confirmations, bool pinned) {
    return VoiceCorrectionRule{std::move(wrong), std::move(right), confirmations, pinned, false, 0, std::nullopt};
}

// Leaves out the reading unless one is passed; the term cases below use both kinds, and the row
// without a reading offers no promotion.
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

// Reads the text of a row's part by its object name, trying a label before a tool button. A
// missing row and a missing part give two different marker strings, so a failed comparison tells
// which of them was absent and nothing dereferences null.
std::string childText(QWidget* row, const char* name) {
    if (!row) return "<no row>";
    if (auto* label = row->findChild<QLabel*>(name)) return label->text().toStdString();
    if (auto* button = row->findChild<QToolButton*>(name)) return button->text().toStdString();
    return "<none>";
}

// The views carry no meta-object of their own, so they are found by their C++ type.
template <class View>
View* findView(QWidget* parent) {
    // findChildren() searches the whole subtree but leaves out the parent itself, so passing the
    // view as its own parent finds nothing. The first match wins.
    for (auto* widget : parent->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<View*>(widget)) return view;
    return nullptr;
}

// Builds an index of plain words and word pairs. With {"晨光"} and 3 pairs it makes one word under
// "ci0" and the pairs 前0后0, 前1后1 and 前2后2.
std::shared_ptr<SettingsDictionary> dictionaryOf(std::vector<std::string> words, int pairs) {
    std::map<std::string, SyncableUserWord> entries;
    for (size_t i = 0; i < words.size(); ++i) {
        SyncableUserWord w("ci" + std::to_string(i), words[i], 10, 0, 1'700'000'000);
        entries.emplace(w.key, w);
    }
    for (int i = 0; i < pairs; ++i) {
        // The third argument falls from 20 as i grows, so 前0 gets the highest value and the pairs
        // have a definite order. An i above 20 would turn negative and wrap to a huge unsigned
        // number; the tests here ask for four pairs at most.
        SyncableUserWord w(std::string(SyncableUserWord::bigramPinyinPrefix) + "前" + std::to_string(i),
                           "后" + std::to_string(i), uint64_t(20 - i), 2, 1'700'000'000);
        entries.emplace(w.key, w);
    }
    return std::make_shared<SettingsDictionary>(std::move(entries));
}

struct LearningTabFixture : ::testing::Test {
    // Member initialisers run before this body, so the model and the state already exist when
    // application() is called. A widget needs the QApplication first, which is why a tab is made
    // inside a test through makeTab() and cannot be a member here.
    LearningTabFixture() {
        application();
        testing::processRuntimeDirectory();
    }
    // Declared before the services that work in it: members are destroyed in reverse order, so the
    // fixture lets go of the services before the folder goes away.
    testing::TempDir dir;
    std::shared_ptr<testsupport::FakeTabServices> services = std::make_shared<testsupport::FakeTabServices>(dir.str());
    std::shared_ptr<MacUserDictViewModel> model = MacUserDictViewModel::make(services);
    // The root view's fields.
    struct RootFields {
        std::string wrong, right;
        bool clearLearning = false, clearPairs = false;
        // Absent and empty mean different things: nullopt says the words are not loaded and no
        // term can be offered for filing, while an empty set says they are loaded and none is
        // known.
        std::optional<std::set<std::string>> knownWords;
    } fields;
    // Built from the fields above, so it has to stay declared after them.
    VoiceLearningTabState state{fields.wrong, fields.right, fields.clearLearning, fields.clearPairs, fields.knownWords};
    ScriptedPresenter presenter;
    // Page requests run at once on the test's thread.
    DictionaryBackground inline_ = [](std::function<void()> job) { job(); };
    // Tabs made one after another share the fixture's model, state and presenter.
    std::unique_ptr<QtVoiceLearningTab> makeTab() {
        return std::make_unique<QtVoiceLearningTab>(*model, state, presenter, inline_);
    }
    // Edits a copy of the published ledger and publishes it.
    void editLedger(const std::function<void(VoiceLearningLedger&)>& change) {
        VoiceLearningLedger ledger = model->voiceLearningLedger();
        change(ledger);
        // Changes what the model publishes and leaves the store's file as it was. A later step
        // that publishes the store's ledger replaces these edits, which the history step of the
        // page test relies on.
        model->voiceLearningLedger.set(std::move(ledger));
    }
    // Drains the fake services' loop and not Qt's event queue; tests that depend on both also call
    // QApplication::processEvents().
    void runLoop() { services->loop->runUntilIdle(); }
};

TEST(VoiceLearningTabTexts, manualRuleNeedsTwoDifferentWords) {
    struct Case {
        std::string wrong;
        std::string right;
        bool enabled;
    };
    // The length limits count characters and not bytes: "蓝" takes three bytes and is still refused
    // as one character, while "C#" passes with two. At the upper end 24 letters pass and 25 do
    // not. Outer spaces and newlines are trimmed before the two words are compared, and an inner
    // space is refused.
    const Case cases[] = {
        {"蓝书码", "岚枢码", true},
        {"  蓝书码\n", " 岚枢码 ", true},
        {"see plus", "C++", false},  // a space inside
        {"C加加", "C++", true},
        {"C-sharp", "C#", true},
        {"", "岚枢码", false},
        {"   ", "岚枢码", false},
        {"岚枢码", " 岚枢码 ", false},  // equal once trimmed
        {"蓝", "岚枢码", false},  // one character
        {std::string(25, 'a'), "岚枢码", false},
        {std::string(24, 'a'), "岚枢码", true},
        {"岚枢码！", "岚枢码", false},  // punctuation
        {"12345", "岚枢码", false},  // digits only
        {"+#-", "岚枢码", false},  // symbols only
    };
    for (const auto& c : cases) {
        // Puts the pair into any failure message, since the checks in this loop all share one
        // source line.
        SCOPED_TRACE(c.wrong + " → " + c.right);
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
    // One confirmation leaves an unpinned rule waiting and a second turns it into a suggestion,
    // but it still has to be switched on. Pinning outweighs the count, as the last row is enabled
    // with a single confirmation. The toggle's title names what a click will do and not the
    // present state.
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
        // Two confirmations, for example, read "×2".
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
    // A pinned term is a hotword even with zero observations, and one observation from a
    // correction is enough, while nine from dictation alone leave a term under observation.
    // Promotion shows in the second row alone, where the words are loaded, the term is not among
    // them and it has a reading.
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
    // Lets show() run the real show and layout handling without putting a window on the screen.
    tab->setAttribute(Qt::WA_DontShowOnScreen);
    tab->show();
    // Asks whether the widget would show if the tab did, so the result reflects the hiding done
    // inside the tab.
    auto visible = [&](QWidget* w) { return w->isVisibleTo(tab.get()); };
    // Empty ledger, no counts: the hint, and nothing to clear.
    EXPECT_TRUE(visible(tab->hint()));
    EXPECT_FALSE(visible(tab->rulesSection()));
    EXPECT_FALSE(visible(tab->termsSection()));
    EXPECT_FALSE(visible(tab->pairsSection()));
    EXPECT_FALSE(tab->clearButton()->isEnabled());

    // A processed utterance is enough to make clearing possible, even with no rule or term to
    // list.
    editLedger([](VoiceLearningLedger& l) { l.totalUtterancesProcessed = 1; });
    EXPECT_TRUE(tab->clearButton()->isEnabled());

    // Corrections are keyed by the wrong text, so the key has to match the rule's first word for
    // ruleRow() and similar lookups to agree.
    editLedger([](VoiceLearningLedger& l) { l.corrections["陈光"] = rule("陈光", "晨光", 1, false); });
    EXPECT_TRUE(visible(tab->rulesSection()));
    EXPECT_FALSE(visible(tab->termsSection()));
    EXPECT_FALSE(visible(tab->hint()));

    // The map now holds two terms, yet the title counts one and the deleted term has no row:
    // deletion is a flag on an entry that stays in the ledger.
    editLedger([](VoiceLearningLedger& l) {
        l.terms["晨光"] = term("晨光", Source::voiceCorrection, 1, false);
        l.terms["删了"] = term("删了", Source::voiceCorrection, 3, false);
        l.terms["删了"].isDeleted = true;
    });
    EXPECT_TRUE(visible(tab->termsSection()));
    EXPECT_EQ(tab->termsTitle()->text().toStdString(), "个人语音热词（1 条）");
    EXPECT_EQ(tab->termRow("删了"), nullptr);

    // With zero as the second count the pairs box stays hidden, whatever the first count is; the
    // overview made from three pairs further down opens it.
    DictionaryOverview countsOnly(services->locations);
    countsOnly.counts = DictionaryCounts{5, 0};
    model->dictionary.set(countsOnly);
    EXPECT_FALSE(visible(tab->pairsSection()));
    model->dictionary.set(DictionaryOverview(dictionaryOf({"晨光"}, 3)));
    EXPECT_TRUE(visible(tab->pairsSection()));
    EXPECT_EQ(tab->pairsTitle()->text().toStdString(), "常用搭配（3 条）");
    ASSERT_NE(tab->pairList(), nullptr);
    // The list is given a size and laid out before it works out which rows are in view, and its
    // keys are read after the loop has drained. Reading them earlier could find a list that is
    // still empty.
    tab->resize(640, 900);
    QApplication::processEvents();
    tab->pairList()->updateVisibility();
    runLoop();
    ASSERT_EQ(tab->pairList()->listedKeys().size(), 3u);

    // A pair's delete button goes to the model, which deletes it through the runtime.
    auto* row = tab->pairList()->rowWidget(tab->pairList()->listedKeys().front());
    ASSERT_NE(row, nullptr);
    // Takes the last button found in the row as the delete button, so adding another button after
    // it would make this click do something else.
    auto buttons = row->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.empty());
    buttons.back()->click();
    runLoop();
    // 前0后0 is the first listed pair because dictionaryOf() gave it the highest value, 20. The
    // recorded call names the pair without the bigram prefix of its stored reading.
    EXPECT_EQ(services->calls, std::vector<std::string>{"deleteBigram 前0后0"});
}

TEST_F(LearningTabFixture, addingARulePublishesTheStoredLedger) {
    auto tab = makeTab();
    EXPECT_FALSE(tab->addButton()->isEnabled());
    // QLineEdit sends textEdited for typing and not for setText(), so the test emits it by hand.
    // The emission hands the text to the tab's handler without changing the field itself.
    tab->wrongField()->textEdited(" 蓝书码 ");
    EXPECT_FALSE(tab->addButton()->isEnabled());
    tab->rightField()->textEdited("岚枢码");
    ASSERT_TRUE(tab->addButton()->isEnabled());
    tab->addButton()->click();

    // After a successful add both the state and the fields are empty, and the button goes off
    // again because an empty pair is refused.
    EXPECT_EQ(state.newRuleWrong, "");
    EXPECT_EQ(state.newRuleRight, "");
    EXPECT_TRUE(tab->wrongField()->text().isEmpty());
    EXPECT_TRUE(tab->rightField()->text().isEmpty());
    EXPECT_FALSE(tab->addButton()->isEnabled());
    EXPECT_EQ(services->calls, std::vector<std::string>{"scheduleSync"});
    // The ledger shown is the one the store reads back, so a rule that was displayed but not saved
    // would fail here.
    EXPECT_EQ(model->voiceLearningLedger(), services->store.loadLedger());
    // Found under the trimmed word, although it was typed with a space on both sides.
    QWidget* row = tab->ruleRow("蓝书码");
    EXPECT_EQ(childText(row, "correctedText"), "岚枢码");
    // A rule typed by hand is enabled at once with a count of one; a learned rule with the same
    // count would still be waiting.
    EXPECT_EQ(childText(row, "status"), "已启用");
    EXPECT_EQ(childText(row, "count"), "×1");
    // Adding the rule also made its right-hand word a term, with correction as its source.
    EXPECT_EQ(childText(tab->termRow("岚枢码"), "source"), "改错学习");

    // Pausing the rule goes through the store as well.
    row->findChild<QToolButton*>("toggle")->click();
    // The row is looked up afresh from here on, since a changed ledger may rebuild the rows and
    // leave the earlier pointer dangling.
    QApplication::processEvents();
    EXPECT_FALSE(model->voiceLearningLedger().corrections.at("蓝书码").isPinned);
    EXPECT_EQ(childText(tab->ruleRow("蓝书码"), "toggle"), "启用");
    EXPECT_EQ(tab->ruleRow("蓝书码")->findChild<QToolButton*>("toggle")->toolTip().toStdString(), "启用自动替换");

    // Deleting the term removes its row at once; the store keeps it as deleted.
    tab->termRow("岚枢码")->findChild<QToolButton*>("delete")->click();
    QApplication::processEvents();
    EXPECT_EQ(tab->termRow("岚枢码"), nullptr);
    EXPECT_TRUE(services->store.loadLedger().terms.at("岚枢码").isDeleted);
    // One call came from adding the rule; pausing it and deleting the term account for the other
    // two.
    EXPECT_EQ(services->calls.size(), 3u);
}

TEST_F(LearningTabFixture, confirmationsClearOnlyWhenConfirmed) {
    // Goes to the store directly and publishes what it returns, so the model and the file agree
    // while no service call is recorded. The check for empty calls after the refusals depends on
    // that.
    model->voiceLearningLedger.set(services->store.addManualRule("蓝书码", "岚枢码"));
    model->dictionary.set(DictionaryOverview(dictionaryOf({}, 2)));
    auto tab = makeTab();

    presenter.answer = false;
    tab->clearButton()->click();
    tab->clearPairsButton()->click();
    runLoop();
    // The flags fall back after a refusal too, so the same button can ask again, as the second
    // round does.
    EXPECT_FALSE(state.showClearLearningConfirm);
    EXPECT_FALSE(state.showClearBigramsConfirm);
    EXPECT_TRUE(services->calls.empty());
    EXPECT_FALSE(model->voiceLearningLedger().visibleCorrections().empty());
    // An ASSERT, because the lines below index the list and would read past its end if a question
    // were missing.
    ASSERT_EQ(presenter.asked.size(), 2u);
    EXPECT_EQ(presenter.asked[0].title, "确认清空语音学习记录？");
    EXPECT_EQ(presenter.asked[0].cancelTitle, "取消");
    EXPECT_EQ(presenter.asked[1].title, "确认清空个人上下文搭配？");
    EXPECT_EQ(presenter.asked[1].destructiveTitle, "清空");

    presenter.answer = true;
    // The pairs are cleared by way of the services' loop, so the call is checked after draining
    // it. Clearing the learning records is checked straight after the click, without a loop run.
    tab->clearPairsButton()->click();
    runLoop();
    EXPECT_EQ(services->calls, std::vector<std::string>{"clearAllBigrams"});
    tab->clearButton()->click();
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(services->calls, (std::vector<std::string>{"clearAllBigrams", "scheduleSync"}));
    EXPECT_TRUE(model->voiceLearningLedger().visibleCorrections().empty());
    EXPECT_TRUE(services->store.loadLedger().visibleTerms().empty());
}

TEST_F(LearningTabFixture, pageLoadsTheDictionaryWordsOnlyWhileShown) {
    // Both terms have a reading and neither is pinned, so whether promotion is offered depends on
    // the dictionary's words alone.
    editLedger([](VoiceLearningLedger& l) {
        l.terms["晨光"] = term("晨光", Source::voiceUtterance, 2, false, "ig");
        l.terms["岚枢"] = term("岚枢", Source::voiceUtterance, 2, false, "lj");
    });
    // Holds the page's background work until the test runs it, in whatever order the test picks.
    // The page's callbacks capture this and the next two variables by reference, so they are
    // declared ahead of the page and outlive it.
    std::deque<std::function<void()>> jobs;
    int historyCalls = 0;
    std::function<void()> historyChanged;
    QtVoiceLearningPage page(
        *model, state, presenter,
        [&](QWidget* parent, std::function<void()> changed) {
            ++historyCalls;
            // Kept so the test can later act as the history view reporting a change; the history
            // itself is a plain label owned by its parent.
            historyChanged = std::move(changed);
            return new QLabel("history", parent);
        },
        [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    page.setAttribute(Qt::WA_DontShowOnScreen);
    auto* tab = page.management();
    // The history is built once, together with the page and before the page is shown.
    EXPECT_EQ(historyCalls, 1);
    // The overview's label and count: hotwords only heard in dictation, neither pinned nor confirmed
    // by a correction, do not count yet.
    EXPECT_EQ(page.summary()->label(),
              (FeatureLabel{FeatureKind::learning, std::nullopt, std::string("试试连续输入常用词组")}));
    EXPECT_EQ(page.summary()->label().description(), "校对最近听写，管理语音热词、纠偏规则与常用搭配。");

    // No index yet: the words stay absent, so nothing offers to be filed.
    page.show();
    EXPECT_FALSE(state.knownWords.has_value());
    EXPECT_EQ(tab->termRow("岚枢")->findChild<QToolButton*>("promote"), nullptr);

    // Two indexes in quick succession: only the answer for the last one is kept.
    model->dictionary.set(DictionaryOverview(dictionaryOf({"岚枢"}, 0)));
    model->dictionary.set(DictionaryOverview(dictionaryOf({"晨光"}, 0)));
    // Each of the two indexes queued its own job, and neither job has run yet.
    ASSERT_EQ(jobs.size(), 2u);
    // Running the newer job first makes the outdated answer for 岚枢 arrive last. Were it accepted,
    // it would overwrite 晨光 and both promotion checks below would turn round.
    jobs[1]();
    jobs[0]();
    // Emptied so that the count after the page is shown again covers new requests alone.
    jobs.clear();
    runLoop();
    EXPECT_EQ(state.knownWords, (std::set<std::string>{"晨光"}));
    EXPECT_EQ(tab->termRow("晨光")->findChild<QToolButton*>("promote"), nullptr);
    auto* promote = tab->termRow("岚枢")->findChild<QToolButton*>("promote");
    ASSERT_NE(promote, nullptr);
    promote->click();
    runLoop();
    // Looks at the first call alone, so further calls after the upsert would not fail the test.
    EXPECT_EQ(services->calls.front(), "upsert 岚枢");

    // A review confirmed in the history applies the queue before the ledger is read again.
    services->calls.clear();
    historyChanged();
    runLoop();
    EXPECT_EQ(services->calls, std::vector<std::string>{"processQueue"});
    // The terms put in through editLedger() were never written to the store, so equality shows
    // that the ledger really was read again.
    EXPECT_EQ(model->voiceLearningLedger(), services->store.loadLedger());

    // Leaving the page forgets the words; coming back loads them again.
    page.hide();
    EXPECT_FALSE(state.knownWords.has_value());
    page.show();
    // Showing the page queues a load by itself, without a new index being published.
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]();
    runLoop();
    EXPECT_TRUE(state.knownWords.has_value());
}

TEST_F(LearningTabFixture, randomRuleTextsNeverBreakTheTabOrTheStore) {
    auto tab = makeTab();
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(45);
    // Mixes accepted characters with spaces, punctuation, a zero-width space, an emoji, a letter
    // with a separate combining accent, and bytes that do not form valid UTF-8.
    const std::string alphabet[] = {"a",
                                    "Z",
                                    "1",
                                    "+",
                                    "#",
                                    "-",
                                    " ",
                                    "\n",
                                    "岚",
                                    "枢",
                                    "码",
                                    "！",
                                    "\xF0\x9F\x98\x80",
                                    "\xE2\x80\x8B",
                                    "\xFF",
                                    "\xC3",
                                    "e\xCC\x81",
                                    "\t"};
    for (int round = 0; round < 200; ++round) {
        std::string texts[2];
        for (auto& text : texts) {
            // Lengths run from 0 to 29 pieces, so empty texts and texts over the limit of 24
            // characters both turn up.
            const int length = int(random() % 30);
            for (int i = 0; i < length; ++i) text += alphabet[random() % std::size(alphabet)];
        }
        // fromUtf8() puts replacement characters in place of invalid bytes, so the state may
        // differ from the generated text. The checks below therefore read the state and not texts.
        tab->wrongField()->textEdited(QString::fromUtf8(texts[0].data(), qsizetype(texts[0].size())));
        tab->rightField()->textEdited(QString::fromUtf8(texts[1].data(), qsizetype(texts[1].size())));
        const bool allowed = canAddManualRule(state.newRuleWrong, state.newRuleRight);
        EXPECT_EQ(tab->addButton()->isEnabled(), allowed);
        // Worked out before submitting, because that clears the state. It is trimmed and composed
        // to match the store's key; a letter and its separate accent become one character, for
        // example.
        const std::string wrong = unicode::nfc(unicode::trimmed(state.newRuleWrong));
        // Submitting even what the button refuses changes nothing the store would not allow.
        tab->submitManualRule();
        // The fields are emptied even when the rule was refused.
        EXPECT_TRUE(state.newRuleWrong.empty());
        if (allowed) {
            EXPECT_TRUE(model->voiceLearningLedger().corrections.contains(wrong));
        }
    }
    // Catches what the rounds do not check one by one: a refused pair that reached the ledger
    // would fail here. Inside the loop the name rule means the entry and hides the helper function
    // above.
    for (const auto& [wrong, rule] : model->voiceLearningLedger().corrections)
        EXPECT_TRUE(canAddManualRule(wrong, rule.correctedText)) << wrong;
    QApplication::processEvents();
}

TEST_F(LearningTabFixture, rootKeepsTheTabsStateAcrossTabSwitches) {
    testing::TempDir home;
    // Called before the root view is built with its default tab contents, so they do not start out
    // on the real user's folders.
    testing::useUserFoldersIn(home);
    // The root view brings its own copies of the tab fields, so this test reads root's members and
    // not the fixture's state.
    UserDictManagerRootView root(model, SettingsHost{}, defaultTabContents());
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.show();
    runLoop();

    model->dictionary.set(DictionaryOverview(dictionaryOf({"晨光"}, 0)));
    model->selectedTab.set(MacSettingsTab::learning);
    // The words are read on the page's own worker thread.
    for (int i = 0; i < 400 && !root.knownWords; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QApplication::processEvents();
        runLoop();
    }
    EXPECT_EQ(root.knownWords, std::set<std::string>{"晨光"});
    // Valid until the tab is switched; the view is searched for again after coming back.
    auto* learning = findView<QtVoiceLearningTab>(root.page());
    ASSERT_NE(learning, nullptr);
    learning->wrongField()->textEdited("蓝书码");
    EXPECT_EQ(root.newRuleWrong, "蓝书码");

    model->selectedTab.set(MacSettingsTab::voice);
    runLoop();
    EXPECT_FALSE(root.knownWords.has_value());  // forgotten as the tab was left
    auto* voice = findView<QtVoiceTab>(root.page());
    ASSERT_NE(voice, nullptr);
    voice->advancedDisclosure()->click();
    EXPECT_TRUE(root.showsAdvancedVoice);
    // Permission revoked in the system's settings shows when the user comes back to the window.
    services->microphone = MicAuthStatus::denied;
    // Changing the fake permission tells nobody, so the model learns of it through this signal,
    // emitted here as if the window had come to the front.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(model->micAuthStatus(), MicAuthStatus::denied);
    EXPECT_TRUE(voice->permissionRow()->isVisibleTo(voice));

    model->selectedTab.set(MacSettingsTab::learning);
    runLoop();
    learning = findView<QtVoiceLearningTab>(root.page());
    ASSERT_NE(learning, nullptr);
    // The half-typed rule comes back from the root's field, in contrast to the dictionary words,
    // which were dropped on leaving.
    EXPECT_EQ(learning->wrongField()->text().toStdString(), "蓝书码");
    root.hide();
}

TEST_F(LearningTabFixture, screenshot) {
    services->store.addManualRule("蓝书码", "岚枢码");
    // Starts from the stored ledger, so the manual rule is kept, and then adds entries that live
    // in the model alone. Together the rules cover all three states: enabled, suggested and
    // waiting.
    editLedger([&](VoiceLearningLedger& l) {
        l = services->store.loadLedger();
        l.corrections["陈光记"] = rule("陈光记", "晨光集", 2, false);
        l.corrections["派龙"] = rule("派龙", "Pinloom", 1, false);
        l.terms["晨光集"] = term("晨光集", Source::voiceCorrection, 2, false, "igjj");
        l.terms["Gemini"] = term("Gemini", Source::voiceUtterance, 3, false);
        l.totalUtterancesProcessed = 12;
    });
    model->dictionary.set(DictionaryOverview(dictionaryOf({"晨光集"}, 4)));
    QtVoiceLearningPage page(
        *model, state, presenter,
        [](QWidget* parent, std::function<void()>) { return new QLabel("（最近听写的校对记录）", parent); }, inline_);
    // Drains both queues, lets the pair list choose its visible rows, and drains them again so
    // that whatever the list asked for is drawn as well. The list is tested for null because it
    // need not exist at that point.
    EXPECT_TRUE(testsupport::writeScreenshot(page, "voice-learning.png", 720, [&] {
        runLoop();
        QApplication::processEvents();
        if (auto* pairs = page.management()->pairList()) pairs->updateVisibility();
        runLoop();
        QApplication::processEvents();
    }));
    ASSERT_TRUE(state.knownWords.has_value());
    // The dictionary holds 晨光集 alone, so the term made from the manual rule is offered for filing.
    EXPECT_NE(page.management()->termRow("岚枢码")->findChild<QToolButton*>("promote"), nullptr);
}

}  // namespace
}  // namespace pinloom::settings
