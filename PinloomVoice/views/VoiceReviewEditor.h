// The review editor drawn with Qt Widgets over its model: a top bar (back or cancel, the title, the
// Latin toggle, copy and confirm), the dictated text as a flow of word chips, the choices and actions
// of the selected word, the line of a manual replacement and the learning hints. Every click goes to
// the model; keys do not pass through the view (the input controller hands them to the model). The
// voice front end and the history page show it. Below 225 points of height it draws its compact form.
// Main thread only.
#pragma once

#include "PinloomVoice/review/VoiceReviewModel.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace pinloom {

class WordRows;

class VoiceReviewEditor final : public QWidget {
public:
    static constexpr int compactBelowHeight = 225;

    // A button drawn as a rounded label: a word chip, or a choice with its number in front.
    class Chip final : public QAbstractButton {
    public:
        Chip(const QString& text, QString number, const QFont& font, const QFont& numberFont, int padding, int radius,
             QColor foreground, QColor background, QWidget* parent = nullptr);
        // The number drawn before the text ("" when none).
        const QString& number() const { return number_; }
        QColor foreground() const { return foreground_; }
        void setColours(QColor foreground, QColor background);
        QSize sizeHint() const override;
        QSize minimumSizeHint() const override { return QSize(2 * padding_, sizeHint().height()); }

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QString number_;
        QFont numberFont_;
        int padding_;
        int radius_;
        QColor foreground_;
        QColor background_;
    };

    // Takes the model for the editor's lifetime.
    explicit VoiceReviewEditor(std::unique_ptr<VoiceReviewModel> model, QWidget* parent = nullptr);
    ~VoiceReviewEditor() override;

    VoiceReviewModel& model() { return *model_; }
    bool isCompact() const { return compact_; }

    // What is drawn now; the pointers last until the model changes or the editor is resized.
    QAbstractButton* backButton() const { return back_; }
    QString titleText() const;
    // The top bar's Latin toggle, null when not shown.
    QAbstractButton* latinToggle() const { return latin_; }
    QAbstractButton* copyButton() const { return copy_; }
    QAbstractButton* confirmButton() const { return confirm_; }
    // The host editor's replacement field, null when not shown.
    QLineEdit* manualField() const;
    const std::vector<Chip*>& chips() const { return chips_; }
    const std::vector<Chip*>& choiceButtons() const { return choices_; }
    const std::vector<QAbstractButton*>& actionButtons() const { return actions_; }
    // The texts of the hint, caption, arrow and count lines, top to bottom.
    const std::vector<std::string>& lines() const { return lines_; }
    QScrollArea* wordScroll() const { return wordScroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void clearBody();
    void buildTopBar();
    void buildManual();
    void buildBrowsing();
    QWidget* choicesRow();
    QWidget* actionsRow(size_t index);
    void rebuildChips();
    QLabel* addLine(const std::string& text, const QFont& font, QColor color);
    QAbstractButton* textButton(const QString& text, QColor color);

    std::unique_ptr<VoiceReviewModel> model_;
    size_t observer_ = 0;
    bool compact_ = false;

    QVBoxLayout* body_ = nullptr;
    QLineEdit* field_ = nullptr;  // kept across changes so typing keeps its cursor
    QScrollArea* wordScroll_ = nullptr;  // kept across changes so the flow keeps its scroll position
    QWidget* flow_ = nullptr;
    WordRows* rows_ = nullptr;

    QAbstractButton* back_ = nullptr;
    QWidget* title_ = nullptr;
    QAbstractButton* latin_ = nullptr;
    QAbstractButton* copy_ = nullptr;
    QAbstractButton* confirm_ = nullptr;
    std::vector<Chip*> chips_;
    std::vector<Chip*> choices_;
    std::vector<QAbstractButton*> actions_;
    std::vector<std::string> lines_;

    // What the chips were drawn from, to rebuild them only when it changes.
    std::vector<std::string> chipTexts_;
    std::optional<size_t> chipSelection_;
};

}  // namespace pinloom
