/*
 * Draws a voice review from its model and turns clicks back into model calls. The constructor
 * registers refresh() as a model observer, so a change made by a click comes back as a rebuild:
 * the layout is emptied, then the top bar and either the manual or the browsing form are built.
 * The text field and the scroll area with the word chips outlive these rebuilds; refresh() hides
 * whichever was not placed. rebuildChips() compares texts and selection with those last drawn and
 * redoes what differs. Replaced widgets are deleted later, because a rebuild can run inside the
 * click of one of them.
 */
#include "PinloomVoice/views/VoiceReviewEditor.h"

#include "PinloomVoice/views/WordRows.h"
#include "platform/Unicode.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pinloom {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Text sizes of the editor, in points.
constexpr int bodySize = 13;
constexpr int subheadlineSize = 11;
constexpr int captionSize = 10;
constexpr int smallestCaptionSize = 9;

// The size is in pixels, so it does not follow the desktop's font DPI as a point size would. The
// family comes from the application's default font.
QFont sized(int pixels, bool bold = false) {
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Style sheets read the alpha from the two hex digits after the hash: black at alpha 0.35 becomes
// #59000000.
QString colourName(const QColor& colour) { return colour.name(QColor::HexArgb); }

// Replaces the alpha rather than scaling it, so an already faded colour also ends up with exactly
// the alpha asked for.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// A check mark in a filled circle or square when on, an empty outline when off.
QIcon checkIcon(bool on, bool square, const QColor& accent, const QColor& outline) {
    // Drawing coordinates run from 0 to 14 while the pixmap holds 28 by 28 pixels; the device
    // pixel ratio of 2 maps one to the other. The ratio has to be set before the painter opens, as
    // the frame and the tick are given in the 14-unit space.
    constexpr int side = 14;
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(1, 1, side - 2, side - 2);
    QPainterPath shape;
    if (square) {
        shape.addRoundedRect(frame, 3, 3);
    } else {
        shape.addEllipse(frame);
    }
    if (on) {
        painter.fillPath(shape, accent);
        QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF tick[] = {{3.8, 7.2}, {6.0, 9.4}, {10.2, 4.8}};
        painter.drawPolyline(tick, 3);
    } else {
        painter.setPen(QPen(outline, 1.2));
        painter.drawPath(shape);
    }
    return QIcon(pixmap);
}

// The title: one line, cut at its head so the end of a long text stays readable.
class HeadElidedLabel final : public QWidget {
public:
    HeadElidedLabel(const QString& text, const QFont& font, QWidget* parent) : QWidget(parent), text_(text) {
        setFont(font);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text_), metrics.height());
    }
    // A minimum width of zero lets the layout squeeze the title instead of the buttons beside it;
    // paintEvent() then drops characters from the front until the rest fits.
    QSize minimumSizeHint() const override { return QSize(0, QFontMetrics(font()).height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(text_, Qt::ElideLeft, width()));
    }

private:
    QString text_;
};

// A row that scrolls sideways without showing scroll bars.
QScrollArea* sidewaysRow(QWidget* content, QWidget* parent) {
    // Call this once the content has its buttons: the fixed height is taken from the content's
    // size hint at that moment. The scroll area owns the content from setWidget() on.
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setWidget(content);
    area->setFixedHeight(content->sizeHint().height());
    area->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    // Has to follow setWidget(), which switches the background fill of its widget on.
    content->setAutoFillBackground(false);
    return area;
}

// Takes a widget out of the editor for good: it is deleted once control returns to the event loop
// (it may be the button whose click is running now).
void retire(QWidget* widget) {
    // Hidden at once, so the old widget is not seen beside its replacement until the deferred
    // delete runs.
    widget->hide();
    widget->deleteLater();
}

}  // namespace

// --- chips ---------------------------------------------------------------------------------------------

VoiceReviewEditor::Chip::Chip(const QString& text, QString number, const QFont& font, const QFont& numberFont,
                              int padding, int radius, QColor foreground, QColor background, QWidget* parent)
    : QAbstractButton(parent),
      number_(std::move(number)),
      numberFont_(numberFont),
      padding_(padding),
      radius_(radius),
      foreground_(foreground),
      background_(background) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Recolours in place, which lets rebuildChips() move the selection without new widgets. The size
// does not depend on the colours, so a repaint is enough.
void VoiceReviewEditor::Chip::setColours(QColor foreground, QColor background) {
    foreground_ = foreground;
    background_ = background;
    update();
}

QSize VoiceReviewEditor::Chip::sizeHint() const {
    // Fractional advances rounded up, so the drawn text never needs eliding at its natural size.
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text());
    double height = metrics.height();
    if (!number_.isEmpty()) {
        const QFontMetricsF small(numberFont_);
        width += small.horizontalAdvance(number_) + 3;
        height = std::max(height, small.height());
    }
    // With padding 9, a text 30.4 wide and a number 5.2 wide give 30.4 + 5.2 + 3 = 38.6, rounded
    // up to 39, plus 1, plus 18, so 58. paintEvent() then has 40 inside the padding, takes 6 for
    // the number and 3 for the gap and leaves 31 for the text. The extra 1 covers the number being
    // rounded up on its own there.
    return QSize(int(std::ceil(width)) + 1 + 2 * padding_, int(std::ceil(height)) + 2 * padding_);
}

void VoiceReviewEditor::Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    // While pressed, the background gets twice its alpha, capped at opaque: an idle word goes from
    // 0.07 to 0.14, a selected one from 0.16 to 0.32.
    painter.fillPath(shape, isDown() ? withAlpha(background_, std::min(1.0, background_.alphaF() * 2.0)) : background_);
    QRect inner = rect().adjusted(padding_, padding_, -padding_, -padding_);
    if (!number_.isEmpty()) {
        painter.setFont(numberFont_);
        painter.setPen(withAlpha(foreground_, 0.6));
        const int advance = int(std::ceil(QFontMetricsF(numberFont_).horizontalAdvance(number_)));
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, number_);
        // The gap of 3 is the one sizeHint() counted. Change both together, or the text is elided
        // at its natural size.
        inner.setLeft(inner.left() + advance + 3);
    }
    painter.setFont(font());
    painter.setPen(foreground_);
    painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, inner.width()));
}

// --- the editor ------------------------------------------------------------------------------------------

VoiceReviewEditor::VoiceReviewEditor(std::unique_ptr<VoiceReviewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    body_ = new QVBoxLayout(this);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText("正确写法");
    field_->setStyleSheet("QLineEdit { border: 1px solid #b0b0b0; border-radius: 6px; padding: 3px 6px; }");
    field_->hide();
    // textEdited fires for the user's typing but not for setText(), so buildManual() can copy the
    // entry into the field without sending it back to the model.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setEntry(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_->confirm(); });

    wordScroll_ = new QScrollArea(this);
    wordScroll_->setFrameShape(QFrame::NoFrame);
    wordScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    wordScroll_->setWidgetResizable(true);
    wordScroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    // The chips live in this widget under their own layout, outside body_, so clearing body_ does
    // not touch them.
    flow_ = new QWidget;
    flow_->setAutoFillBackground(false);
    rows_ = new WordRows(flow_);
    wordScroll_->setWidget(flow_);
    wordScroll_->viewport()->setAutoFillBackground(false);
    wordScroll_->hide();

    observer_ = model_->addObserver([this] { refresh(); });
    // compact_ must be set before the first refresh(), as it drives the spacing, the fonts and
    // which lines are built. The field and the scroll area must exist by then too.
    compact_ = height() < compactBelowHeight;
    refresh();
}

// The observer captures this, so it is withdrawn before the members, the model among them, are
// destroyed.
VoiceReviewEditor::~VoiceReviewEditor() { model_->removeObserver(observer_); }

// The cast relies on buildTopBar() being the one place that points title_ at a widget. The result
// is the full title, even when the drawn one is cut.
QString VoiceReviewEditor::titleText() const {
    return title_ ? static_cast<const HeadElidedLabel*>(title_)->text() : QString();
}

// isVisibleTo() asks whether the field would show if the editor did, so the answer is right even
// before the editor itself is on screen.
QLineEdit* VoiceReviewEditor::manualField() const { return field_->isVisibleTo(this) ? field_ : nullptr; }

void VoiceReviewEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the limit is crossed, so dragging the window edge does not recreate the
    // buttons at each step. From 300 to 240 nothing happens, from 240 to 224 the view is rebuilt,
    // and 225 itself still counts as the full form.
    const bool compact = event->size().height() < compactBelowHeight;
    if (compact != compact_) {
        compact_ = compact;
        refresh();
    }
}

void VoiceReviewEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-unit inset keeps the outline, 1 wide and centred on the path, wholly inside the
    // widget instead of cut at its edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.15), 1));
    painter.drawPath(shape);
}

// takeAt(0) returns null once the layout is empty and so ends the loop. It hands the item over,
// hence the delete; a stretch comes out as an item without a widget. chips_ is left alone, as
// those widgets sit in flow_ and rebuildChips() decides about them.
void VoiceReviewEditor::clearBody() {
    while (QLayoutItem* item = body_->takeAt(0)) {
        // The field and the word flow stay alive; they are hidden only when not placed again.
        if (QWidget* widget = item->widget(); widget && widget != field_ && widget != wordScroll_) retire(widget);
        delete item;
    }
    // The retired widgets still exist until the event loop runs, but the accessors must no longer
    // hand them out, so the pointers and lists are dropped in the same step.
    back_ = latin_ = copy_ = confirm_ = nullptr;
    title_ = nullptr;
    choices_.clear();
    actions_.clear();
    lines_.clear();
}

void VoiceReviewEditor::refresh() {
    clearBody();
    body_->setSpacing(compact_ ? 2 : 6);
    const int vertical = compact_ ? 4 : 10;
    body_->setContentsMargins(10, vertical, 10, vertical);
    buildTopBar();
    // With an onManualEditingChanged hook set, manual editing shows the browsing form under the
    // manual top bar, and the field stays hidden.
    if (model_->manual() && !model_->onManualEditingChanged) {
        buildManual();
    } else {
        buildBrowsing();
    }
    // Hiding comes after building and touches only what was not placed. Hiding the field up front
    // would cost it the keyboard focus at each rebuild while the user types.
    for (QWidget* kept : {static_cast<QWidget*>(field_), static_cast<QWidget*>(wordScroll_)})
        if (body_->indexOf(kept) < 0) kept->hide();
    update();
}

// The button has no parent yet; the layout it is added to gives it one. Its font size depends on
// compact_, so callers that want a fixed size set the font again.
QAbstractButton* VoiceReviewEditor::textButton(const QString& text, QColor colour) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(sized(compact_ ? captionSize + 1 : bodySize));
    button->setStyleSheet(QString("QPushButton { border: none; padding: 2px 4px; color: %1; }"
                                  "QPushButton:disabled { color: %2; }")
                              .arg(colourName(colour), colourName(withAlpha(colour, 0.35))));
    return button;
}

// Also records the text in lines_. Composed lines with several widgets are pushed there by their
// builders, so the list keeps the order on screen.
QLabel* VoiceReviewEditor::addLine(const std::string& text, const QFont& font, QColor colour) {
    auto* label = new QLabel(qs(text));
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet(QString("QLabel { color: %1; }").arg(colourName(colour)));
    body_->addWidget(label);
    lines_.push_back(text);
    return label;
}

void VoiceReviewEditor::buildTopBar() {
    const VoiceReviewModel& model = *model_;
    const QColor accent = palette().color(QPalette::Highlight);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    back_ = textButton(model.manual() ? "返回" : "取消", accent);
    connect(back_, &QAbstractButton::clicked, this, [this] { model_->dismiss(); });
    row->addWidget(back_);

    QString title;
    if (model.manual()) {
        // The compact form leaves out the line with the original and its replacement, so the title
        // carries the text being typed. With the host editor the field already shows that text and
        // the title stays fixed.
        title = compact_ && !model.hostEditor() ? qs(model.entry() + model.code()) : QString("手动修正");
    } else {
        title = qs(model.title());
    }
    auto* label = new HeadElidedLabel(title, sized(subheadlineSize + 1, true), bar);
    title_ = label;
    row->addWidget(label, 1);

    // The host editor takes text through its own field, so the switch between 双拼 and 英文 is left
    // out for it.
    if (model.manual() && !model.hostEditor()) {
        latin_ = textButton(model.latin() ? "英文" : "双拼", accent);
        latin_->setFont(sized(captionSize + 1));
        connect(latin_, &QAbstractButton::clicked, this, [this] { model_->setLatin(!model_->latin()); });
        row->addWidget(latin_);
    }
    if (model.onCopy) {
        copy_ = textButton("复制", accent);
        connect(copy_, &QAbstractButton::clicked, this, [this] {
            // Reads the hook at the click and calls a local copy, so the running function stays
            // alive even if the call replaces or clears onCopy.
            if (const auto copy = model_->onCopy) copy(model_->review().text());
        });
        row->addWidget(copy_);
    }

    auto* confirm = new QPushButton(model.manual() ? QString("替换") : qs(model.confirmLabel()));
    confirm->setCursor(Qt::PointingHandCursor);
    confirm->setFont(sized(compact_ ? captionSize + 1 : bodySize, true));
    confirm->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                   " padding: %2px 10px; }"
                                   "QPushButton:disabled { background: #c9c9c9; color: #f6f6f6; }")
                               .arg(colourName(accent))
                               .arg(compact_ ? 2 : 4));
    // In manual mode a non-empty entry or code is enough to confirm. Otherwise the review text
    // needs more than white space, so a review whose words were all deleted cannot be confirmed.
    const bool enabled = model.manual() ? !(model.entry().empty() && model.code().empty())
                                        : !unicode::trimmed(model.review().text()).empty();
    confirm->setEnabled(enabled);
    connect(confirm, &QAbstractButton::clicked, this, [this] { model_->confirm(); });
    confirm_ = confirm;
    row->addWidget(confirm);

    body_->addWidget(bar);
}

// The host editor gets a line edit and a hint about learning. Otherwise the keys reach the model
// without passing through here, so the entry and code are drawn as plain labels with the choices
// below them.
void VoiceReviewEditor::buildManual() {
    const VoiceReviewModel& model = *model_;
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.55);
    if (model.hostEditor()) {
        // setText() moves the cursor to the end, so it is called only when the two texts differ.
        // After a typed character they already match, and a cursor in the middle of the word stays
        // there.
        if (field_->text().toStdString() != model.entry()) field_->setText(qs(model.entry()));
        body_->addWidget(field_);
        // True only when the field was hidden until now, that is, on entering manual mode. Focus
        // is requested at that moment and not on later rebuilds.
        if (field_->isHidden()) {
            field_->show();
            field_->setFocus();
        }
        addLine(model.learning() ? "替换后默认记住符合条件的词。仅改本次可取消勾选「记为热词」。"
                                 : "语音学习已关闭，修改仅对本次生效。",
                sized(captionSize), secondary);
    } else {
        if (!compact_) {
            const auto& pieces = model.review().pieces;
            // No selection, or one past the end, leaves the original empty instead of reading
            // outside the list.
            const std::string original =
                model.selection() && *model.selection() < pieces.size() ? pieces[*model.selection()].original : "";
            auto* line = new QWidget;
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* from = new QLabel(qs(original));
            from->setFont(sized(bodySize));
            from->setStyleSheet(QString("QLabel { color: %1; }").arg(colourName(secondary)));
            auto* arrow = new QLabel("→");
            arrow->setFont(sized(bodySize));
            arrow->setStyleSheet(QString("QLabel { color: %1; }").arg(colourName(secondary)));
            auto* to = new QLabel(qs(model.entry() + model.code()));
            to->setFont(sized(bodySize, true));
            row->addWidget(from);
            row->addWidget(arrow);
            row->addWidget(to, 1);
            auto* toggle = textButton(model.latin() ? "英文" : "双拼", palette().color(QPalette::Highlight));
            toggle->setFont(sized(captionSize + 1));
            connect(toggle, &QAbstractButton::clicked, this, [this] { model_->setLatin(!model_->latin()); });
            row->addWidget(toggle);
            body_->addWidget(line);
            lines_.push_back(original + " → " + model.entry() + model.code());
        }
        if (QWidget* choices = choicesRow()) body_->addWidget(choices);
        addLine("键入双拼 · 空格选首词 · 数字选词 · 回车替换", sized(captionSize), secondary);
    }
    // Takes up the height left over, so the rows stay at the top. In the browsing form the word
    // flow does this with its stretch of 1.
    body_->addStretch(1);
}

void VoiceReviewEditor::buildBrowsing() {
    const VoiceReviewModel& model = *model_;
    const auto& review = model.review();
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.55);
    const auto selection = model.selection();
    // An index past the end is treated like no selection: the hint is shown, and actionsRow() can
    // rely on a valid index.
    if (selection && *selection < review.pieces.size()) {
        if (QWidget* choices = choicesRow()) body_->addWidget(choices);
        body_->addWidget(actionsRow(*selection));
    } else {
        addLine("点选错词，可连续修改多处", sized(subheadlineSize + 1), secondary);
    }

    // The chips are brought up to date before the scroll area is placed. The show() after it is
    // needed because the constructor and the manual form leave the area hidden.
    rebuildChips();
    body_->addWidget(wordScroll_, 1);
    wordScroll_->show();

    if (!review.rejected().empty()) addLine("确认后将暂停本次改错的自动替换规则", sized(captionSize), secondary);
    const size_t remembered = review.remembered().size();
    // The count appears from two words on; a single one gets no line. Its button joins actions_
    // after those of the selected word.
    if (model.learning() && remembered >= 2) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        const std::string text = "将记住 " + std::to_string(remembered) + " 个热词";
        auto* label = new QLabel(qs(text));
        label->setFont(sized(captionSize + 1));
        label->setStyleSheet(QString("QLabel { color: %1; }").arg(colourName(secondary)));
        row->addWidget(label);
        auto* forget = textButton("仅改本次", palette().color(QPalette::Highlight));
        forget->setFont(sized(captionSize + 1));
        connect(forget, &QAbstractButton::clicked, this, [this] { model_->forget(); });
        row->addWidget(forget);
        row->addStretch(1);
        body_->addWidget(line);
        lines_.push_back(text);
        actions_.push_back(forget);
    }
}

// Null when the model offers no choices, so callers skip the row instead of placing an empty one.
QWidget* VoiceReviewEditor::choicesRow() {
    const VoiceReviewModel& model = *model_;
    if (model.choices().empty()) return nullptr;
    const QColor accent = palette().color(QPalette::Highlight);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const auto& choices = model.choices();
    // The first nine choices get the digits 1 to 9, index 0 becoming 1. From index 9 on a chip has
    // no number, as no single digit key could name it.
    for (size_t i = 0; i < choices.size(); ++i) {
        // Numbers name the keys that pick a choice; the host editor types into its own field instead.
        const QString number = !model.hostEditor() && i < 9 ? QString::number(i + 1) : QString();
        auto* chip = new Chip(qs(choices[i]), number, sized(bodySize), sized(smallestCaptionSize), 9, 8,
                              palette().color(QPalette::WindowText), withAlpha(accent, 0.10), content);
        // A row of choices scrolls sideways rather than squeezing its words.
        chip->setMinimumWidth(chip->sizeHint().width());
        // The handler keeps its own copy, because choosing may make the model replace the list
        // that choices refers to.
        const std::string choice = choices[i];
        connect(chip, &QAbstractButton::clicked, this, [this, choice] { model_->choose(choice); });
        row->addWidget(chip);
        choices_.push_back(chip);
    }
    row->addStretch(1);
    return sidewaysRow(content, this);
}

// Needs index < pieces.size(), which buildBrowsing() checks. An unchanged piece can be edited,
// split, joined or deleted; a changed one can be edited or restored and, where they apply, gets
// the learning options.
QWidget* VoiceReviewEditor::actionsRow(size_t index) {
    const VoiceReviewModel& model = *model_;
    const auto& review = model.review();
    const auto& piece = review.pieces[index];
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor outline = withAlpha(palette().color(QPalette::WindowText), 0.5);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The helper refers to locals of this call, but the connected handler owns its action, so it
    // can run long after the row was built. Appending here keeps actions_ in the order shown.
    const auto add = [&](QAbstractButton* button, std::function<void()> action) {
        connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        row->addWidget(button);
        actions_.push_back(button);
    };

    add(textButton("手动改", accent), [this] { model_->beginManual(); });
    if (!piece.changed()) {
        // Counts what a reader sees as characters, not bytes: 好 takes three bytes in UTF-8 but is
        // one grapheme and gets no split button, while 你好 has two and does.
        if (unicode::graphemeCount(piece.original) >= 2) add(textButton("拆字", accent), [this] { model_->split(); });
        // The last piece has nothing to join: with 4 pieces, index 3 gives 4 < 4, which is false,
        // and the element past the end is not read.
        if (index + 1 < review.pieces.size() && !review.pieces[index + 1].changed())
            add(textButton("合并后词", accent), [this] { model_->joinNext(); });
        // Deleting goes through replace() as well, with an empty text and nothing to remember.
        add(textButton("删除", QColor(0xd7, 0x30, 0x2a)), [this] { model_->replace("", false); });
    } else {
        // Copies, because the handlers below outlive this call and the piece may have changed in
        // the model by then.
        const std::string original = piece.original;
        const std::string text = piece.text;
        add(textButton("还原", accent), [this, original] { model_->replace(original, false); });
        // True when the word being corrected was itself put in by an automatic fix. If a fix
        // turned A into B and the user then made it C, the original here is B, which matches the
        // fix's replacement, and the toggle to remember C is not offered.
        const bool fromAutomaticFix = std::any_of(review.applied.begin(), review.applied.end(),
                                                  [&](const VoiceFix& fix) { return fix.replacement == original; });
        if (model.learning() && VoiceFix::isWord(original) && VoiceFix::isWord(text) && !fromAutomaticFix) {
            auto* remember = textButton("记为热词", accent);
            remember->setIcon(checkIcon(piece.remember, false, accent, outline));
            remember->setCheckable(true);
            remember->setChecked(piece.remember);
            // Taken from the model and not from the button, which has already flipped itself when
            // clicked arrives. The handler sends the same text with the opposite flag.
            const bool on = piece.remember;
            add(remember, [this, text, on] { model_->replace(text, !on); });
        }
        // The same pair decides whether the option shows, looks up its present state and is what
        // the click toggles.
        const VoiceFix fix{original, text};
        if (model.canApprove(fix)) {
            auto* approve = textButton(qs("以后自动替换「" + original + "」为「" + text + "」"), accent);
            const bool approved = review.approvals.contains(fix);
            approve->setIcon(checkIcon(approved, true, accent, outline));
            approve->setCheckable(true);
            approve->setChecked(approved);
            add(approve, [this, fix] { model_->toggleApproval(fix); });
        }
    }
    row->addStretch(1);
    return sidewaysRow(content, this);
}

// Brings the chips in line with the pieces in one of two ways: new chips when the texts changed,
// otherwise a repaint. Moving the selection from word 0 to word 2 recolours those two and leaves
// the rest, along with the scroll position.
void VoiceReviewEditor::rebuildChips() {
    const auto& pieces = model_->review().pieces;
    std::vector<std::string> texts;
    for (const auto& piece : pieces) texts.push_back(piece.text);
    const auto selection = model_->selection();
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor primary = palette().color(QPalette::WindowText);
    const auto paint = [&](Chip* chip, bool selected) {
        const QColor foreground = selected ? accent : primary;
        chip->setColours(foreground, withAlpha(foreground, selected ? 0.16 : 0.07));
    };

    if (texts != chipTexts_ || chips_.size() != texts.size()) {
        chipTexts_ = texts;
        for (Chip* chip : chips_) {
            // Taken out of the flow first, so chips waiting for their deletion take no room among
            // the new ones.
            rows_->removeWidget(chip);
            chip->hide();
            chip->deleteLater();
        }
        chips_.clear();
        for (size_t i = 0; i < pieces.size(); ++i) {
            auto* chip = new Chip(qs(pieces[i].text), QString(), sized(bodySize + 2), sized(smallestCaptionSize), 2, 5,
                                  primary, withAlpha(primary, 0.07), flow_);
            // The captured index stays right because a change in the number or texts of the pieces
            // builds new chips.
            connect(chip, &QAbstractButton::clicked, this, [this, i] { model_->select(int64_t(i)); });
            rows_->addWidget(chip);
            // Shown now rather than when the layout gets round to it, so the flow counts it at once.
            chip->show();
            chips_.push_back(chip);
        }
        rows_->invalidate();
        // New chips start out unselected, so the old selection is forgotten and the present one
        // painted. This also makes selectionMoved true below for a selection that did not change,
        // which scrolls it back into view after a rebuild.
        chipSelection_.reset();
        if (selection && *selection < chips_.size()) paint(chips_[*selection], true);
    } else if (selection != chipSelection_) {
        // Only the colours of the old and the new selection change.
        if (chipSelection_ && *chipSelection_ < chips_.size()) paint(chips_[*chipSelection_], false);
        if (selection && *selection < chips_.size()) paint(chips_[*selection], true);
    }
    // Has to be worked out before chipSelection_ is overwritten; afterwards the two are equal.
    const bool selectionMoved = selection != chipSelection_;
    chipSelection_ = selection;

    if (selectionMoved && selection && *selection < chips_.size()) {
        // Once the flow has its new geometry, bring the selected chip into view.
        const size_t index = *selection;
        QTimer::singleShot(0, wordScroll_, [this, index] {
            // The chips may have been rebuilt in smaller number between the request and this call,
            // so the index is checked again.
            if (index >= chips_.size()) return;
            // Applies a pending layout now. Otherwise the chip could still have its old position
            // and the area would scroll to the wrong place.
            rows_->activate();
            wordScroll_->ensureWidgetVisible(chips_[index], 0, 4);
        });
    }
}

}  // namespace pinloom
