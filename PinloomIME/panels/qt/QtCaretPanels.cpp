/*
 * Puts the toast and the dictation bar on screen from scenes that their models compute. A model's
 * onChange calls render(), which places, shows or hides the window and asks for a repaint;
 * paintEvent() then reads the scene again from the model, so the windows keep no copy of it.
 * Clicks travel the other way, from the two buttons into the voice model. The windows hold
 * references to their model, so the owning classes build the model first, then the windows, and
 * connect onChange last.
 */
#include "PinloomIME/panels/qt/QtCaretPanels.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace pinloom::panels::qt {

namespace {

// The inset of 0.25 keeps the border whole: a pen 0.5 wide reaches 0.25 to either side of the
// path, so its outer edge falls on the widget's edge instead of being cut off there.
void paintHud(QWidget& widget, double radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double corner = panelCornerRadius(radius);
    path.addRoundedRect(QRectF(widget.rect()).adjusted(0.25, 0.25, -0.25, -0.25), corner, corner);
    painter.fillPath(path, QColor(246, 246, 248, 245));
    painter.setPen(QPen(paletteColor({ColorToken::separator}), 0.5));
    painter.drawPath(path);
}

QRectF toQRectF(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

// The text is shortened with the metrics of the font it is drawn in, so what is left fits the
// frame's width. Vertical centring is added here; callers pass the horizontal part only.
void drawText(QPainter& painter, const Rect& frame, const std::string& text, const FontSpec& font, Color color,
              Qt::TextElideMode elide, Qt::Alignment alignment) {
    const QFont qfont = PanelFonts::font(font);
    painter.setFont(qfont);
    painter.setPen(paletteColor(color));
    const QString shown = QFontMetricsF(qfont).elidedText(toQString(text), elide, frame.width);
    painter.drawText(toQRectF(frame), int(alignment | Qt::AlignVCenter), shown);
}

}  // namespace

ToastWindow::ToastWindow(const PinloomToastHUD& model) : model_(model), fade_(this, "windowOpacity") {
    makeFloatingPanel(*this, true);
    // Seconds become milliseconds. Only the end of the fade is fixed here, because render() takes
    // the start from the opacity the window has at that moment.
    fade_.setDuration(int(PinloomToastHUD::fadeSeconds * 1000));
    fade_.setEndValue(0.0);
}

void ToastWindow::paintEvent(QPaintEvent*) {
    // paintHud() opens and closes a painter of its own, and it must be done before the next one
    // begins, since a widget takes one active painter at a time.
    paintHud(*this, 10);
    QPainter painter(this);
    const auto& s = model_.scene();
    // Painting is in the widget's own coordinates, so the scene's frame gives its size here and
    // not its position.
    const Rect label{PinloomToastHUD::labelInset, 0, s.frame.width - 2 * PinloomToastHUD::labelInset, s.frame.height};
    drawText(painter, label, s.text, PinloomToastHUD::labelFont(), {ColorToken::label}, Qt::ElideRight,
             Qt::AlignHCenter);
}

void ToastWindow::render() {
    const auto& s = model_.scene();
    if (!s.visible) {
        // A fade left running would go on changing the opacity of the hidden window.
        fade_.stop();
        hide();
        return;
    }
    // The window is named by its text, which is what a window list or a screen reader tells.
    if (windowTitle() != toQString(s.text)) setWindowTitle(toQString(s.text));
    setGeometry(toQtScreen(s.frame));
    if (s.fading) {
        // A render during the fade must not begin it again: at opacity 0.4 a restart would spend
        // the whole duration once more on the way from 0.4 to 0.
        if (fade_.state() != QAbstractAnimation::Running) {
            fade_.setStartValue(windowOpacity());
            fade_.start();
        }
    } else {
        // The fade stops before the opacity is set, or its next tick would overwrite the scene's
        // alpha.
        fade_.stop();
        setWindowOpacity(s.alpha);
    }
    update();
    orderFront(*this, s.level);
}

QtToastHUD::QtToastHUD(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
                       std::function<std::optional<CandidateWindowState>()> candidateWindow)
    : model_(std::make_unique<PinloomToastHUD>(loop, measurer, screens, std::move(candidateWindow))),
      window_(std::make_unique<ToastWindow>(*model_)) {
    // The callback keeps the window's heap address, which stays the same for as long as this
    // object owns the window.
    model_->onChange = [window = window_.get()] { window->render(); };
}

void QtToastHUD::show(const std::string& text, std::optional<imk::Rect> near, double duration) {
    std::optional<Rect> at;
    // Both rectangles use the same coordinates, so only the type changes. Without `near` the model
    // gets an empty optional.
    if (near) at = Rect{near->x, near->y, near->width, near->height};
    model_->show(text, at, duration);
}

VoiceBarWindow::VoiceBarWindow(PinloomVoicePanel& model) : model_(model) {
    // The bar starts out letting the mouse through, in step with the initial value of
    // ignoringMouse_, which render() compares against.
    makeFloatingPanel(*this, true);
    reviewButton_ = new QPushButton("校对", this);
    reviewButton_->setFocusPolicy(Qt::NoFocus);
    reviewButton_->setFont(PanelFonts::font(PinloomVoicePanel::reviewButtonFont()));
    QObject::connect(reviewButton_, &QPushButton::clicked, reviewButton_, [this] { model_.requestReview(); });
    reviewButton_->hide();
    // The animated value itself is not read; paintEvent() uses the animation's clock. The two ends
    // must still differ, because valueChanged, which asks for the repaints, is sent only when the
    // value changes.
    pulse_.setStartValue(0.0);
    pulse_.setEndValue(1.0);
    // One loop lasts two pulse durations in milliseconds: a duration of 0.8 would give 1600. The
    // loop count of -1 repeats it until render() stops it.
    pulse_.setDuration(int(ParagraphProgress::pulse().duration * 2000));
    pulse_.setLoopCount(-1);
    QObject::connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void VoiceBarWindow::paintEvent(QPaintEvent*) {
    paintHud(*this, 12);
    const auto& s = model_.scene();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Badge: accent text on a faint accent pill.
    QPainterPath badge;
    badge.addRoundedRect(toQRectF(s.badgeFrame), 5, 5);
    painter.fillPath(badge, paletteColor({ColorToken::controlAccent, 0.14}));
    drawText(painter, s.badgeFrame, s.badgeText, PinloomVoicePanel::badgeFont(), {ColorToken::controlAccent},
             Qt::ElideNone, Qt::AlignHCenter);
    if (!s.microphoneHidden) {
        // The microphone: a capsule on a stand; struck through while waiting.
        const QRectF m = toQRectF(s.microphoneFrame);
        painter.setPen(QPen(paletteColor(s.microphoneTint), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(paletteColor(s.microphoneTint));
        // The corner radius is half the width of 7, which makes both ends of the capsule half
        // circles.
        painter.drawRoundedRect(QRectF(m.center().x() - 3.5, m.top() + 5, 7, 11), 3.5, 3.5);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this draws the lower half of the ellipse. Its box ends at top + 19, where the stand's
        // line begins.
        painter.drawArc(QRectF(m.center().x() - 6, m.top() + 9, 12, 10), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(m.center().x(), m.top() + 19), QPointF(m.center().x(), m.top() + 22));
        if (s.microphoneSymbol == "mic.slash.fill")
            painter.drawLine(QPointF(m.left() + 5, m.top() + 4), QPointF(m.right() - 5, m.bottom() - 4));
    }
    if (!s.starHidden) {
        double opacity = 1;
        // The pulse's curve belongs to the model's star layer; the position in the current loop is
        // turned into seconds to look up the opacity. Without a pulse the star is drawn at full
        // opacity.
        const auto& animations = model_.starLayer().animations;
        if (const auto found = animations.find(std::string(ParagraphProgress::key)); found != animations.end())
            opacity = found->second.valueAt(pulse_.currentTime() / 1000.0);
        painter.setOpacity(opacity);
        const QRectF r = toQRectF(s.starFrame);
        QPainterPath star;
        const QPointF c = r.center();
        // Four curves join the middles of the frame's sides, each with the centre as its control
        // point, which pulls them inwards into a four-pointed star.
        star.moveTo(c.x(), r.top());
        star.quadTo(c, QPointF(r.right(), c.y()));
        star.quadTo(c, QPointF(c.x(), r.bottom()));
        star.quadTo(c, QPointF(r.left(), c.y()));
        star.quadTo(c, QPointF(c.x(), r.top()));
        painter.fillPath(star, paletteColor({ColorToken::controlAccent}));
        // Without this reset the texts and the meter below would pulse along with the star.
        painter.setOpacity(1);
    }
    // A long status loses its beginning so that its newest end stays readable, while the hint
    // below keeps its beginning.
    drawText(painter, s.statusFrame, s.statusText, PinloomVoicePanel::statusFont(), {ColorToken::label}, Qt::ElideLeft,
             Qt::AlignLeft);
    drawText(painter, s.hintFrame, s.hintText, PinloomVoicePanel::hintFont(), {ColorToken::secondaryLabel},
             Qt::ElideRight, Qt::AlignLeft);
    if (!s.meterHidden) {
        const auto bars = model_.waveform().barFrames({s.meterFrame.width, s.meterFrame.height});
        for (const auto& bar : bars) {
            QPainterPath path;
            // The bars are laid out from the meter's own corner, so the meter's origin is added to
            // each.
            path.addRoundedRect(QRectF(s.meterFrame.x + bar.x, s.meterFrame.y + bar.y, bar.width, bar.height), 1.5,
                                1.5);
            painter.fillPath(path, paletteColor(model_.waveform().tint));
        }
    }
}

void VoiceBarWindow::render() {
    // A screen reader hears the bar's cues as a change of its accessible name, the nearest form of
    // an announcement on the desktop's accessibility bus.
    const auto& announcements = model_.announcements();
    // This runs before the visibility check, so a hidden bar still passes on its cues. If several
    // came since the last render, only the newest is set as the name: with 3 made and 5 present,
    // the fifth.
    if (announcements.size() > announced_) {
        announced_ = announcements.size();
        setAccessibleName(toQString(announcements.back()));
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    const auto& s = model_.scene();
    if (!s.visible) {
        pulse_.stop();
        hide();
        return;
    }
    // The flags are touched only on a real change, because changing them hides the bar until
    // orderFront() below shows it again.
    if (s.ignoresMouse != ignoringMouse_) {
        ignoringMouse_ = s.ignoresMouse;
        makeFloatingPanel(*this, ignoringMouse_);
    }
    setGeometry(toQtScreen(s.frame));
    reviewButton_->setVisible(!s.reviewButtonHidden);
    const auto& r = s.reviewButtonFrame;
    reviewButton_->setGeometry(int(r.x), int(r.y), int(r.width), int(r.height));
    setWindowOpacity(s.alpha);
    // The model's layer decides whether the star pulses; stopping the animation otherwise spares
    // an idle bar the repaint on every tick.
    const bool pulsing = model_.starLayer().animations.contains(std::string(ParagraphProgress::key));
    if (pulsing && pulse_.state() != QAbstractAnimation::Running) pulse_.start();
    if (!pulsing) pulse_.stop();
    orderFront(*this, s.level);
    // A waiting cue is drawn at once, before the connection work that follows it.
    if (model_.immediateDraws() != immediateDraws_) {
        immediateDraws_ = model_.immediateDraws();
        repaint();
    } else {
        update();
    }
}

ReviewOfferWindow::ReviewOfferWindow(PinloomVoicePanel& model) : model_(model) {
    makeFloatingPanel(*this, false);
    button_ = new QPushButton("校对上一句", this);
    button_->setFocusPolicy(Qt::NoFocus);
    // The button's place is fixed here; render() changes its text but not its size.
    button_->setGeometry(4, 4, 98, 30);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { model_.clickReviewOffer(); });
}

void ReviewOfferWindow::render() {
    const auto& offer = model_.reviewWindow();
    // An empty offer means there is nothing to review, and the window goes away.
    if (!offer) {
        hide();
        return;
    }
    setGeometry(toQtScreen(offer->frame));
    button_->setText(toQString(offer->title));
    orderFront(*this, WindowLevel::status);
}

QtVoicePanel::QtVoicePanel(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
                           AccessibilitySettings accessibility)
    : model_(std::make_unique<PinloomVoicePanel>(loop, measurer, screens, std::move(accessibility))),
      bar_(std::make_unique<VoiceBarWindow>(*model_)),
      offer_(std::make_unique<ReviewOfferWindow>(*model_)) {
    // Both windows read the same model, so one change renders both, and each decides for itself
    // whether to show.
    model_->onChange = [bar = bar_.get(), offer = offer_.get()] {
        bar->render();
        offer->render();
    };
}

}  // namespace pinloom::panels::qt
