// The program's own line edits typed into with the input method of the process: keys with the
// desktop's key symbols go to an in-process controller, whose preedit and commits come back to the
// line edit as input method events; a password field and keys of no desktop origin are left alone.
// The fake session comes before Qt's headers, whose keywords (slots) it uses as a name.
#include "PinloomIME/tests/FakeControllerSession.h"

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/panels/qt/QtOwnFieldInput.h"
#include "platform/tests/TestSupport.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace pinloom::panels::qt {
namespace {

QApplication& ownFieldApplication() {
    static int argc = 1;
    static char name[] = "PinloomPanelsTests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static QApplication* made = new QApplication(argc, argv);
    return *made;
}

// A window with a word field and a password field, typed through a controller over a fake session.
struct OwnFieldRig {
    OwnFieldRig() {
        word = new QLineEdit(&window);
        password = new QLineEdit(&window);
        password->setEchoMode(QLineEdit::Password);
        window.show();
    }

    QApplication& application = ownFieldApplication();
    pinloom::testing::TempDir dir;
    pinloom::testing::FakeControllerSession* session = nullptr;
    std::shared_ptr<SimulatedControllerEnvironment> services = std::make_shared<SimulatedControllerEnvironment>([this] {
        auto fake = std::make_unique<pinloom::testing::FakeControllerSession>();
        session = fake.get();
        return fake;
    });
    imk::Server server{"PinloomOwnFieldTest", "mereloft.pinloom",
                       [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                           return std::make_unique<PinloomInputController>(owner, client, services);
                       },
                       dir.at("locks")};
    QtOwnFieldInput input{server, services->mainLoop(), 900};
    QWidget window;
    QLineEdit* word = nullptr;
    QLineEdit* password = nullptr;

    static void focus(QLineEdit* field) {
        // As a click puts it there: a tab into the field would select its text for replacing.
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(field, &in);
    }
    // A press and a release as the desktop delivers them: the key symbol, X's key code and its text.
    static bool press(QLineEdit* field, Qt::Key key, uint32_t keysym, uint32_t evdevCode, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, evdevCode + 8, keysym, 0, text);
        QCoreApplication::sendEvent(field, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, evdevCode + 8, keysym, 0, text);
        QCoreApplication::sendEvent(field, &up);
        return down.isAccepted();
    }
};

TEST(OwnFieldInput, aWordFieldTakesTheCompositionAndItsCommitAndAPasswordFieldIsLeftAlone) {
    OwnFieldRig r;
    r.word->setText(QStringLiteral("词："));
    r.focus(r.word);
    ASSERT_EQ(r.input.field(), r.word);
    OwnFieldRig::press(r.word, Qt::Key_W, XK_w, 17, QStringLiteral("w"));
    OwnFieldRig::press(r.word, Qt::Key_O, XK_o, 24, QStringLiteral("o"));
    EXPECT_EQ(r.word->text(), QStringLiteral("词：")) << "the composition is a preedit, not text";
    EXPECT_FALSE(r.word->inputMethodQuery(Qt::ImSurroundingText).toString().contains(QStringLiteral("wo")));
    OwnFieldRig::press(r.word, Qt::Key_Space, XK_space, 57, QStringLiteral(" "));
    EXPECT_EQ(r.word->text(), QStringLiteral("词：我")) << "Space commits the first candidate into the field";
    EXPECT_EQ(r.word->cursorPosition(), 3);

    // A key Qt made up (no desktop key symbol) is the field's own.
    QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(r.word, &synthetic);
    EXPECT_EQ(r.word->text(), QStringLiteral("词：我a"));

    // Leaving the field mid-composition drops the composition from it; the password field types plain keys.
    OwnFieldRig::press(r.word, Qt::Key_N, XK_n, 49, QStringLiteral("n"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(r.word, &out);
    EXPECT_EQ(r.input.field(), nullptr);
    EXPECT_EQ(r.word->text(), QStringLiteral("词：我a"));
    r.focus(r.password);
    EXPECT_EQ(r.input.field(), nullptr) << "a password field gets no input method";
    OwnFieldRig::press(r.password, Qt::Key_W, XK_w, 17, QStringLiteral("w"));
    EXPECT_EQ(r.password->text(), QStringLiteral("w"));
}

}  // namespace
}  // namespace pinloom::panels::qt
