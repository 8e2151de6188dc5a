#include "PinloomIME/panels/qt/QtOwnFieldInput.h"

#include "PinloomIME/ibus/IBusEngineHost.h"
#include "PinloomIME/ibus/IBusTextClient.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextCharFormat>

#include <X11/keysym.h>

namespace pinloom::panels::qt {

namespace {

// The bus's flag of a key release (kReleaseMask; IBus's header cannot sit beside Qt's).
constexpr uint32_t kReleaseMask = 1u << 30;

// The program's own name as a field's application: the language memory leaves it out.
constexpr const char* kOwnApplication = "mereloft.inputmethod.pinloom";

// Characters (code points) in the first `units` UTF-16 units of `text`.
uint32_t charactersBefore(const QString& text, qsizetype units) {
    return static_cast<uint32_t>(text.left(units).toUcs4().size());
}

// UTF-16 units in the first `characters` code points of `text`.
int unitsBefore(const QString& text, int64_t characters) {
    int units = 0;
    for (int64_t i = 0; i < characters && units < text.size(); ++i)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return units;
}

// The Qt key of a key the input method hands back to the field (the caret step between brackets and
// the like); none for a key it never sends.
std::optional<Qt::Key> qtKeyFor(uint32_t keyval) {
    switch (keyval) {
        case XK_Left: return Qt::Key_Left;
        case XK_Right: return Qt::Key_Right;
        case XK_Up: return Qt::Key_Up;
        case XK_Down: return Qt::Key_Down;
        case XK_Home: return Qt::Key_Home;
        case XK_End: return Qt::Key_End;
        case XK_BackSpace: return Qt::Key_Backspace;
        case XK_Delete: return Qt::Key_Delete;
        case XK_Return: return Qt::Key_Return;
        case XK_Tab: return Qt::Key_Tab;
        case XK_Escape: return Qt::Key_Escape;
        default: return std::nullopt;
    }
}

}  // namespace

// What the engine host sends to "the application": here the focused line edit, through the input
// method events Qt's widgets take from any input method.
class QtOwnFieldInput::FieldCalls final : public ibus::IBusClientCalls {
public:
    explicit FieldCalls(QtOwnFieldInput& owner) : owner_(owner) {}

    void updatePreedit(const std::string& text, const std::vector<ibus::PreeditAttribute>& attributes, uint32_t cursor,
                       bool visible) override {
        QLineEdit* field = owner_.field();
        if (!field) return;
        const QString preedit = visible ? QString::fromStdString(text) : QString();
        QList<QInputMethodEvent::Attribute> qtAttributes;
        qtAttributes.append({QInputMethodEvent::Cursor, unitsBefore(preedit, cursor), visible ? 1 : 0, QVariant()});
        for (const auto& attribute : attributes) {
            if (!visible) break;
            const int start = unitsBefore(preedit, attribute.start);
            const int length = unitsBefore(preedit, attribute.end) - start;
            if (length <= 0) continue;
            QTextCharFormat format;
            if (attribute.kind == ibus::PreeditAttribute::Kind::underline) {
                format.setFontUnderline(true);
            } else {
                const QColor colour(QRgb(attribute.value));
                if (attribute.kind == ibus::PreeditAttribute::Kind::foreground) format.setForeground(colour);
                else format.setBackground(colour);
            }
            qtAttributes.append({QInputMethodEvent::TextFormat, start, length, format});
        }
        QInputMethodEvent event(preedit, qtAttributes);
        QCoreApplication::sendEvent(field, &event);
    }

    void commit(const std::string& text) override {
        QLineEdit* field = owner_.field();
        if (!field) return;
        QInputMethodEvent event;
        event.setCommitString(QString::fromStdString(text));
        QCoreApplication::sendEvent(field, &event);
    }

    void deleteSurrounding(int32_t offset, uint32_t count) override {
        QLineEdit* field = owner_.field();
        if (!field || count == 0) return;
        // Characters around the caret, turned into the UTF-16 units Qt counts in.
        const QString text = field->text();
        const int caret = field->cursorPosition();
        const int64_t caretCharacters = charactersBefore(text, caret);
        const int from = unitsBefore(text, std::max<int64_t>(0, caretCharacters + offset));
        const int to = unitsBefore(text, std::max<int64_t>(0, caretCharacters + offset + count));
        QInputMethodEvent event;
        event.setCommitString(QString(), from - caret, to - from);
        QCoreApplication::sendEvent(field, &event);
    }

    void forwardKey(uint32_t keyval, uint32_t, uint32_t state) override {
        QLineEdit* field = owner_.field();
        const auto key = qtKeyFor(keyval);
        if (!field || !key) return;
        const bool release = state & kReleaseMask;
        QKeyEvent event(release ? QEvent::KeyRelease : QEvent::KeyPress, *key, Qt::NoModifier);
        forwarding_ = true;
        QCoreApplication::sendEvent(field, &event);
        forwarding_ = false;
    }

    // True while a key of the input method's own is on its way to the field.
    bool forwarding() const { return forwarding_; }

private:
    QtOwnFieldInput& owner_;
    bool forwarding_ = false;
};

QtOwnFieldInput::QtOwnFieldInput(imk::Server& server, platform::MainLoop& loop, double screenHeight)
    : calls_(std::make_unique<FieldCalls>(*this)),
      host_(std::make_unique<ibus::IBusEngineHost>(server, loop, *calls_, screenHeight)) {
    qApp->installEventFilter(this);
}

QtOwnFieldInput::~QtOwnFieldInput() {
    qApp->removeEventFilter(this);
    unfocus();
    host_.reset();
}

void QtOwnFieldInput::focus(QLineEdit* field) {
    if (field_ == field) return;
    unfocus();
    field_ = field;
    describeField();
    host_->focusIn(kOwnApplication);
}

void QtOwnFieldInput::unfocus() {
    if (!field_) return;
    host_->focusOut();
    // Nothing composed is written on a focus change; the field drops what it showed of it.
    if (QLineEdit* field = field_) {
        QInputMethodEvent clear;
        QCoreApplication::sendEvent(field, &clear);
    }
    field_ = nullptr;
}

void QtOwnFieldInput::describeField() {
    QLineEdit* field = field_;
    if (!field) return;
    const QString text = field->text();
    const int caret = field->cursorPosition();
    int anchor = caret;
    if (field->hasSelectedText()) {
        const int start = field->selectionStart();
        anchor = start == caret ? start + int(field->selectedText().size()) : start;
    }
    host_->setSurroundingText(text.toStdString(), charactersBefore(text, caret), charactersBefore(text, anchor));
    const QRect caretRect = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QPoint topLeft = field->mapToGlobal(caretRect.topLeft());
    host_->setCursorLocation(
        {double(topLeft.x()), double(topLeft.y()), double(caretRect.width()), double(caretRect.height())});
}

bool QtOwnFieldInput::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field) return false;
    switch (event->type()) {
        case QEvent::FocusIn:
            // A password field's keys reach it untouched, as a secure field's do everywhere.
            if (field->echoMode() == QLineEdit::Normal && !field->isReadOnly()) focus(field);
            return false;
        case QEvent::FocusOut:
            if (field == field_) unfocus();
            return false;
        case QEvent::Hide:
            if (field == field_) unfocus();
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (field != field_ || calls_->forwarding()) return false;
            const auto* key = static_cast<QKeyEvent*>(event);
            // Without the desktop's key symbol there is nothing to map (a synthetic key).
            if (key->nativeVirtualKey() == 0) return false;
            describeField();
            uint32_t state = key->nativeModifiers();
            if (event->type() == QEvent::KeyRelease) state |= kReleaseMask;
            // The bus counts evdev key codes; X's are eight more.
            const uint32_t keycode = key->nativeScanCode() >= 8 ? key->nativeScanCode() - 8 : 0;
            return host_->processKeyEvent(key->nativeVirtualKey(), keycode, state);
        }
        default: return false;
    }
}

}  // namespace pinloom::panels::qt
