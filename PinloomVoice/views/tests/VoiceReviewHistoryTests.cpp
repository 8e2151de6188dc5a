// The dictation history page offscreen over a real review store in a temporary folder: the keep
// switch and its confirmation, delete one and delete all, reopening a past dictation and saving it
// again, the figures group; and a screenshot in build/voice-screenshots/history.png.
#include "PinloomVoice/views/VoiceReviewHistory.h"

#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "PinloomVoice/views/VoiceReviewEditor.h"
#include "platform/Clock.h"
#include "platform/tests/TestSupport.h"

#include "PinloomVoice/views/tests/ViewTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <cmath>
#include <filesystem>
#include <limits>

namespace pinloom {
namespace {

// The rig's clock starts at this moment, records are created a little after it, and the page is
// told that it is kNow + 10, so the ordinary records lie in its recent past.
constexpr double kNow = 1'800'000'000;

void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

VoiceReview dictation(const std::string& text, double created) {
    VoiceReview review(text, text, std::nullopt, {}, created);
    return review;
}

// A real store in a temporary folder, a clock the tests control and a page whose questions are
// recorded and not shown. The members are ordered so that the folder comes before the locations
// and the store that use it. The page's callbacks write into the rig, which the destructor takes
// into account by dropping the page first.
struct HistoryRig {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kNow, 5000);
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    VoiceReviewStore store{locations};
    VoiceSettings settings = VoiceSettings::defaultSettings();
    // Questions pile up here for the whole test, so the size counts all that were asked, while
    // answers holds just the replies still owed.
    std::vector<VoiceReviewHistory::Alert> alerts;
    std::vector<std::function<void(bool)>> answers;
    int changed = 0;
    std::unique_ptr<VoiceReviewHistory> page;

    HistoryRig() {
        viewtest::application();
        // The clock is shared by the whole process, so the destructor has to put the system clock
        // back for the tests that run later.
        platform::Clock::setShared(clock);
    }
    ~HistoryRig() {
        // The page goes first and its pending deletions are run while the store, the settings and
        // the manual clock are still there for them.
        page.reset();
        settle();
        platform::Clock::setShared(std::make_shared<platform::SystemClock>());
    }
    // Keeping on, two dictations kept (newest first) with their counters.
    void keepTwo() {
        // Keeping is switched on before the saves, and the clock then moves on so that the records
        // are later than the switch. The second is created one second after the first, which puts
        // it at the front of the newest-first list.
        store.setEnabled(true);
        clock->advance(1);
        store.save(dictation("今天下午开会", kNow + 1), true, false, false, true);
        store.save(dictation("请大家准时参加", kNow + 2), true, false, false, true);
    }
    VoiceReviewHistory& make() {
        // The question handler only stores the question and its reply function. That leaves it
        // open, so that a test can look at the page in between and then decide with answer().
        page = std::make_unique<VoiceReviewHistory>(
            locations, settings, [this] { ++changed; }, nullptr,
            [this](const VoiceReviewHistory::Alert& alert, std::function<void(bool)> answered) {
                alerts.push_back(alert);
                answers.push_back(std::move(answered));
            },
            [] { return kNow + 10; });
        page->resize(520, 640);
        page->show();
        settle();
        return *page;
    }
    void answer(bool destructive) {
        ASSERT_FALSE(answers.empty());
        // The reply is taken off the list before it is called, because calling it may raise
        // another question and push a new reply; popping afterwards would then drop the new one.
        auto answered = std::move(answers.back());
        answers.pop_back();
        answered(destructive);
        settle();
    }
    size_t queuedEvents() const {
        const std::filesystem::path queue = std::filesystem::path(dir.str()) / VoiceLearningQueue::directoryName;
        // Iterating over a folder that does not exist would throw, and no folder means that
        // nothing was queued. Subfolders and names that begin with a dot are left out of the
        // count.
        if (!std::filesystem::exists(queue)) return 0;
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(queue))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') ++count;
        return count;
    }
};

std::vector<std::string> textsOf(const std::vector<VoiceReview>& records) {
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(record.text());
    return texts;
}

TEST(HistoryPage, keepSwitchAsksBeforeDeletingKeptDictations) {
    HistoryRig rig;
    rig.keepTwo();
    auto& page = rig.make();
    ASSERT_TRUE(page.keepSwitch()->isChecked());
    EXPECT_TRUE(page.listGroup()->isVisibleTo(&page));
    EXPECT_EQ(page.listDisclosure()->text().toStdString(), "最近听写（2）");
    EXPECT_EQ(textsOf(page.records()), (std::vector<std::string>{"请大家准时参加", "今天下午开会"}));
    const auto figures = page.metrics();
    // Six characters from 今天下午开会 and seven from 请大家准时参加.
    EXPECT_EQ(figures.characters, 13);

    page.keepSwitch()->click();
    settle();
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0], (VoiceReviewHistory::Alert{"关闭并删除本机听写文字？", "已确认的热词和纠偏规则会保留。",
                                                        "关闭并删除", "取消"}));
    EXPECT_TRUE(page.showsDisableConfirmation());
    EXPECT_TRUE(page.keepSwitch()->isChecked()) << "the switch stays on until the question is answered";
    EXPECT_TRUE(rig.store.enabled());

    rig.answer(false);
    EXPECT_FALSE(page.showsDisableConfirmation());
    EXPECT_TRUE(page.keepSwitch()->isChecked());
    EXPECT_EQ(page.records().size(), 2u);

    page.keepSwitch()->click();
    settle();
    rig.answer(true);
    EXPECT_FALSE(rig.store.enabled());
    EXPECT_TRUE(rig.store.history().empty());
    EXPECT_FALSE(page.keepSwitch()->isChecked());
    EXPECT_FALSE(page.listGroup()->isVisibleTo(&page)) << "the list is hidden while keeping is off";
    EXPECT_TRUE(page.metricsDisclosure()->isVisibleTo(&page)) << "the figures are always there";
    EXPECT_EQ(page.metrics(), figures) << "turning keeping off keeps the figures";

    // Off with nothing kept: on and off again at once, without a question.
    page.keepSwitch()->click();
    settle();
    EXPECT_TRUE(rig.store.enabled());
    page.keepSwitch()->click();
    settle();
    EXPECT_FALSE(rig.store.enabled());
    // Still the two questions from above: the last off switch found nothing to delete.
    EXPECT_EQ(rig.alerts.size(), 2u);
}

TEST(HistoryPage, deleteOneAndClearAllWithItsConfirmation) {
    HistoryRig rig;
    rig.keepTwo();
    auto& page = rig.make();
    page.listDisclosure()->click();
    settle();
    ASSERT_EQ(page.deleteButtons().size(), 2u);
    EXPECT_EQ(page.deleteButtons()[0]->accessibleName().toStdString(), "删除听写记录");
    const auto figures = page.metrics();

    // Row 1 is the older record, 今天下午开会. It goes without a question, as the first alert comes from
    // the clear button.
    page.deleteButtons()[1]->click();
    settle();
    EXPECT_EQ(textsOf(rig.store.history()), (std::vector<std::string>{"请大家准时参加"}));
    EXPECT_EQ(page.listDisclosure()->text().toStdString(), "最近听写（1）");

    ASSERT_NE(page.clearButton(), nullptr);
    page.clearButton()->click();
    settle();
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].title, "清空本机听写文字？");
    EXPECT_EQ(rig.alerts[0].destructiveTitle, "清空");
    rig.answer(false);
    EXPECT_EQ(rig.store.history().size(), 1u) << "cancelled";

    page.clearButton()->click();
    settle();
    ASSERT_EQ(rig.alerts.size(), 2u);
    rig.answer(true);
    EXPECT_TRUE(rig.store.history().empty());
    EXPECT_TRUE(page.keepSwitch()->isChecked()) << "clearing keeps keeping on";
    EXPECT_EQ(page.clearButton(), nullptr);
    // The figures were taken before any deletion and are unchanged, so they are not added up from
    // the kept records; resetMetrics() is what brings them to zero.
    EXPECT_EQ(page.metrics(), figures);

    page.resetMetrics();
    EXPECT_EQ(page.metrics().characters, 0);
}

TEST(HistoryPage, reopeningAndSavingAgainFeedsLearningAndCallsChanged) {
    HistoryRig rig;
    rig.keepTwo();
    // The saves in keepTwo() may have queued events of their own, so the test compares with this
    // starting number.
    const size_t queuedBefore = rig.queuedEvents();
    auto& page = rig.make();
    page.listDisclosure()->click();
    settle();
    ASSERT_EQ(page.recordButtons().size(), 2u);

    page.recordButtons()[1]->click();
    settle();
    ASSERT_TRUE(page.editing());
    EXPECT_EQ(page.editing()->text(), "今天下午开会");
    ASSERT_NE(page.sheet(), nullptr);
    EXPECT_EQ(page.sheet()->size(), QSize(550, 470));
    auto* editor = page.sheetEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->titleText().toStdString(), "最近听写");
    EXPECT_EQ(editor->confirmButton()->text().toStdString(), "保存校对");
    EXPECT_TRUE(editor->model().hostEditor());

    // Another process removes the record meanwhile: the save restores nothing but still teaches.
    VoiceReviewStore(rig.locations).remove(page.editing()->id);
    // The removal goes through a second store on the same folder, and has to come before this
    // click for the save to find its record gone.
    editor->confirmButton()->click();
    settle();
    EXPECT_EQ(rig.changed, 1);
    EXPECT_FALSE(page.editing());
    EXPECT_EQ(page.sheet(), nullptr);
    EXPECT_EQ(textsOf(rig.store.history()), (std::vector<std::string>{"请大家准时参加"}));
    EXPECT_EQ(rig.queuedEvents(), queuedBefore + 1) << "a revisit queues one learning event";

    // Saving an unchanged record again replaces it in place and queues again.
    page.recordButtons()[0]->click();
    settle();
    // The list is down to one record, so index 0 is now 请大家准时参加. An unchanged review still counts
    // as a save: changed rises to 2 and one more event is queued.
    page.sheetEditor()->confirmButton()->click();
    settle();
    EXPECT_EQ(rig.changed, 2);
    EXPECT_EQ(textsOf(rig.store.history()), (std::vector<std::string>{"请大家准时参加"}));
    EXPECT_EQ(rig.queuedEvents(), queuedBefore + 2);

    // Cancelling closes the sheet without a save.
    page.recordButtons()[0]->click();
    settle();
    page.sheetEditor()->model().press("esc");
    settle();
    EXPECT_EQ(page.sheet(), nullptr);
    EXPECT_EQ(rig.changed, 2);
}

TEST(HistoryPage, theSheetClosedByEscOrItsCloseBoxLetsGoOfTheRecord) {
    HistoryRig rig;
    rig.keepTwo();
    auto& page = rig.make();
    page.listDisclosure()->click();
    settle();
    // Both ways run on the same page, so the second round also shows that the page can open a
    // sheet again after the first was dismissed.
    for (bool closeBox : {false, true}) {
        page.recordButtons()[0]->click();
        settle();
        ASSERT_NE(page.sheet(), nullptr);
        if (closeBox) {
            page.sheet()->close();
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(page.sheet(), &escape);
        }
        settle();
        EXPECT_FALSE(page.editing()) << (closeBox ? "close box" : "Esc");
        EXPECT_EQ(page.sheet(), nullptr);
    }
    EXPECT_EQ(rig.changed, 0);
}

TEST(HistoryPage, aTimeNoDateStandsForShowsNoDate) {
    // Two finite values far outside any calendar, an infinity and a value that is not a number
    // must all give an empty text and not a made-up date.
    for (double created : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_TRUE(VoiceReviewHistory::createdText(created).isEmpty()) << created;
    EXPECT_FALSE(VoiceReviewHistory::createdText(kNow).isEmpty());

    // A hand-edited record of such a time is listed like any other.
    HistoryRig rig;
    rig.keepTwo();
    rig.store.save(dictation("很久以后", 1e300), true, false, false, true);
    auto& page = rig.make();
    page.listDisclosure()->click();
    settle();
    EXPECT_EQ(page.recordButtons().size(), page.records().size());
}

TEST(HistoryPage, reReviewWithLearningOffTouchesNoCounters) {
    HistoryRig rig;
    rig.keepTwo();
    rig.settings.voiceLearningEnabled = false;
    const size_t queuedBefore = rig.queuedEvents();
    auto& page = rig.make();
    const auto figures = page.metrics();
    // open() takes the record by its id, so the list need not be unfolded first. The save still
    // reports a change, but neither the queue nor the figures move.
    page.open(page.records()[0].id);
    settle();
    page.sheetEditor()->model().press("return");
    settle();
    EXPECT_EQ(rig.changed, 1);
    EXPECT_EQ(rig.queuedEvents(), queuedBefore);
    EXPECT_EQ(page.metrics(), figures);
}

TEST(HistoryPage, storeChangesAndTheWindowPickerRefreshTheFigures) {
    HistoryRig rig;
    rig.store.setEnabled(true);
    auto& page = rig.make();
    EXPECT_TRUE(page.records().empty());
    // With nothing measured each row shows a dash, which keeps no data apart from a real zero.
    for (const auto& [label, value] : page.figureRows()) EXPECT_EQ(value, "—") << label;

    // A save elsewhere in the process reaches the page through the store's notification.
    rig.clock->advance(1);
    rig.store.save(dictation("新的一句", kNow + 1), true, false, false, true);
    settle();
    EXPECT_EQ(textsOf(page.records()), (std::vector<std::string>{"新的一句"}));
    EXPECT_EQ(page.metrics().characters, 4);

    ASSERT_EQ(page.windowButtons().size(), 2u);
    EXPECT_EQ(page.windowButtons()[1]->text().toStdString(), "最近 30 天");
    page.windowButtons()[1]->click();
    settle();
    EXPECT_EQ(page.days(), 30);
    EXPECT_TRUE(page.windowButtons()[1]->isChecked());
}

TEST(HistoryPage, screenshot) {
    HistoryRig rig;
    rig.keepTwo();
    VoiceTiming timing;
    timing.firstAudioMS = 320;
    timing.readyMS = 880;
    timing.firstTextMS = 1240;
    timing.finishMS = 610;
    timing.insertionMS = 42;
    rig.store.recordTiming(timing, rig.store.history()[0].id);
    auto& page = rig.make();
    page.listDisclosure()->click();
    page.metricsDisclosure()->click();
    settle();
    // The height is read after settling, when the layout has taken in both opened groups; the
    // whole page then fits into the image and not just the first 640 pixels.
    page.resize(520, page.sizeHint().height());
    settle();
    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "voice-screenshots";
    std::filesystem::create_directories(folder);
    const QImage image = page.grab().toImage();
    ASSERT_TRUE(image.save(QString::fromStdString((folder / "history.png").string())));
    EXPECT_GT(image.height(), 300);
}

}  // namespace
}  // namespace pinloom
