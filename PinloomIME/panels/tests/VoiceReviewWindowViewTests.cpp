// The dictation review window offscreen: a non-activating floating tool window of 440 × 252 at the
// caret hosting the review editor, closed safely from the editor's own buttons; written as
// build/voice-screenshots/review-window.png for a person to look at.
#include "PinloomIME/panels/qt/QtVoiceReviewWindow.h"

#include "PinloomIME/panels/model/PinloomVoicePanel.h"
#include "PinloomIME/panels/qt/QtPanelSupport.h"
#include "PinloomIME/panels/qt/QtPasteboard.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"
#include "PinloomVoice/views/VoiceReviewEditor.h"
#include "platform/tests/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace pinloom::panels::qt {
namespace {

// A process can hold only one QApplication, so one made by another test is reused and a new one is
// built only if there is none.
QApplication& reviewApplication() {
    static int argc = 1;
    static char name[] = "PinloomPanelsTests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static QApplication* made = new QApplication(argc, argv);
    return *made;
}

// Deletions requested with deleteLater may stay queued when no event loop runs, so they are sent
// explicitly. The second round handles what those deletions posted.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// dir is declared before locations, which is built from its path. Tests declare the rig before the
// window, because the models' callbacks point back into it.
struct WindowRig {
    pinloom::testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    testing::FixedScreens screens = testing::FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    std::vector<VoiceReview> accepted;
    int cancelled = 0;
    std::function<void()> afterAccept;

    WindowRig() {
        reviewApplication();
        pinloom::testing::processRuntimeDirectory();
    }
    // Makes a review whose eight pieces join up to exactly its text. Accepting records the review
    // first and then runs afterAccept, so a test can act from inside the click.
    std::unique_ptr<VoiceReviewModel> model(const std::string& title, const std::string& confirm) {
        VoiceReview review("今天下午三点在会议室讨论新版输入法", "今天下午三点在会议室讨论新版输入法", std::nullopt, {},
                           1'800'000'000);
        for (const char* piece : {"今天", "下午", "三点", "在", "会议室", "讨论", "新版", "输入法"})
            review.pieces.push_back({piece, piece, false});
        return std::make_unique<VoiceReviewModel>(
            review, VoiceSettings::defaultSettings(), locations, nullptr, false, title, confirm,
            [this](const VoiceReview& r) {
                accepted.push_back(r);
                if (afterAccept) afterAccept();
            },
            [this] { ++cancelled; });
    }
};

TEST(VoiceReviewWindowView, floatsAtTheCaretWithoutFocusAndClosesFromItsOwnButtons) {
    WindowRig rig;
    QtVoiceReviewWindow window(&rig.screens);
    const imk::Rect caret{300, 500, 2, 18};
    auto& model = window.show(rig.model("听写校对 · ← → 选词", "确认上屏"), caret);
    settle();
    ASSERT_TRUE(window.isOpen());
    EXPECT_EQ(model.title(), "听写校对 · ← → 选词");
    QWidget& w = window.window();
    EXPECT_EQ(w.size(), QSize(440, 252));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.windowFlags() & Qt::Tool);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(w.testAttribute(Qt::WA_TransparentForMouseEvents)) << "the editor's buttons take clicks";
    // The expected place comes from the panel model's own calculation for this caret and size,
    // turned into Qt's coordinates.
    const Point origin = PinloomVoicePanel::origin({300, 500, 2, 18}, {440, 252}, rig.screens.current());
    EXPECT_EQ(w.geometry(), toQtScreen({origin.x, origin.y, 440, 252}));
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_EQ(window.editor()->confirmButton()->text().toStdString(), "确认上屏");

    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "voice-screenshots";
    std::filesystem::create_directories(folder);
    const QImage shot = w.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(440, 252));
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / "review-window.png").string())));

    // Confirming closes the window from inside the editor's click.
    rig.afterAccept = [&window] { window.close(); };
    window.editor()->confirmButton()->click();
    settle();
    EXPECT_EQ(rig.accepted.size(), 1u);
    EXPECT_FALSE(window.isOpen());
    EXPECT_FALSE(w.isVisible());

    // A second dictation replaces whatever was open.
    window.show(rig.model("找回听写", "插入此处"), caret);
    auto& second = window.show(rig.model("听写校对 · ← → 选词", "更新原句"), caret);
    settle();
    EXPECT_EQ(second.confirmLabel(), "更新原句");
    window.close();
    settle();
    EXPECT_FALSE(window.isOpen());
}

TEST(VoiceReviewWindowView, pasteboardWritesTheGeneralClipboard) {
    reviewApplication();
    QtPasteboard pasteboard;
    // Only growth is checked, not a step of one, since the count may start anywhere.
    const int64_t before = pasteboard.changeCount();
    pasteboard.setString("找回的听写");
    EXPECT_EQ(pasteboard.string(), "找回的听写");
    EXPECT_GT(pasteboard.changeCount(), before);

    // The text is read once per change: a change by anyone else is seen at the next read.
    QGuiApplication::clipboard()->setText(QStringLiteral("别处复制"));
    // The pasteboard has already read its own text, so returning that again would show that it
    // missed the outside change.
    EXPECT_EQ(pasteboard.string(), "别处复制");
    auto* image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    // The clipboard takes ownership of the data, so the test does not delete it. With no text on
    // offer the result is nullopt, not an empty string.
    QGuiApplication::clipboard()->setMimeData(image);
    EXPECT_EQ(pasteboard.string(), std::nullopt);
}

}  // namespace
}  // namespace pinloom::panels::qt
