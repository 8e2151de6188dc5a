/*
 * Builds the voice learning page: a form for manual correction rules, the lists of learned rules,
 * terms and word pairs, a summary label and, when a factory is given, a history box. Button clicks
 * go to the view model, and changes to its ledger or dictionary come back through watchers that
 * redraw what is shown, so the click handlers on the rows never edit a list themselves. The page
 * loads the dictionary's known words in the background while it is visible, stores them in the tab
 * state and then has the tab refresh, since term rows depend on them. Widgets, watchers and posted
 * answers are handled on the main thread, and the known-word lookup runs through the background
 * function. Callbacks that can arrive late hold a weak pointer to a flag owned by the object and
 * check it before touching that object.
 */
#include "PinloomIME/settings/learning/QtVoiceLearningTab.h"

#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/overview/FeatureLabel.h"
#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/voice/QtTabStyle.h"
#include "PinloomVoice/views/DeleteQuestion.h"
#include "PinloomVoice/views/VoiceReviewHistory.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace pinloom::settings {

using namespace tabstyle;

namespace {

// Auto-raise makes the button draw its frame only while the mouse is over it, so a row of these
// reads as text and symbols.
QToolButton* borderless(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    return button;
}

// The rounded, lightly tinted box that holds the rule or hotword rows.
QWidget* listBox(const char* name, QWidget* parent) {
    // The object name is also the style selector. QLabel derives from QFrame, so a plain QFrame
    // rule would paint the tint and rounded corners behind the labels inside the rows as well.
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    const QColor tint = toneColour(LabelTone::secondary);
    // The alpha of 15 is on a scale of 255, about 6 percent, so the box stays a faint tint of the
    // secondary text colour.
    box->setStyleSheet(QString("QFrame#%1 { background-color: rgba(%2, %3, %4, 15); border-radius: 6px; }")
                           .arg(name)
                           .arg(tint.red())
                           .arg(tint.green())
                           .arg(tint.blue()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    return box;
}

// Empties a box for refilling; the box must already have a layout. The layout hands each item over
// to the caller, and deleting an item does not delete its widget, so both are dealt with
// separately. Widgets are hidden at once because deleteLater leaves them as children of the box
// until control returns to the event loop, where they would otherwise show beside the new rows.
void clearLayout(QWidget* box) {
    auto* layout = box->layout();
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// The four texts are passed by position: title, message, cancel button, destructive button. The
// answer callback is handed on and receives true for a confirmed deletion.
void QtConfirmationPresenter::present(const Confirmation& confirmation, std::function<void(bool)> answered) {
    askBeforeDeleting(
        parent_, {confirmation.title, confirmation.message, confirmation.cancelTitle, confirmation.destructiveTitle},
        std::move(answered));
}

QtVoiceLearningTab::QtVoiceLearningTab(MacUserDictViewModel& model, VoiceLearningTabState state,
                                       ConfirmationPresenter& presenter, DictionaryBackground background,
                                       QWidget* parent)
    : QWidget(parent), model_(model), state_(state), presenter_(presenter), background_(std::move(background)) {
    // The widgets must exist before the watchers are registered, because refresh writes to them
    // without null checks. The refresh at the end of the constructor fills in the first contents.
    build();
    stopObserving_ = {watch(model_.voiceLearningLedger, [this] { refresh(); }),
                      watch(model_.dictionary, [this] { refresh(); })};
    refresh();
}

QtVoiceLearningTab::~QtVoiceLearningTab() {
    *alive_ = false;
    // The watchers capture this, so they are stopped here; a later model change would otherwise
    // call refresh on a destroyed tab.
    for (auto& stop : stopObserving_) stop();
}

// Takes both texts out of the state before calling the model. If adding the rule changes the
// ledger, the watcher runs refresh inside that call and already finds the fields empty. The
// refresh at the end clears the fields even when the ledger did not change, for instance if the
// rule was already there.
void QtVoiceLearningTab::submitManualRule() {
    const std::string wrong = std::exchange(state_.newRuleWrong, {});
    const std::string right = std::exchange(state_.newRuleRight, {});
    model_.addManualRule(wrong, right);
    refresh();
}

// Creates the fixed widgets once, from top to bottom. Titles that depend on the data start empty,
// and refresh sets them along with the visibility of the sections.
void QtVoiceLearningTab::build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 6, 0, 0);
    page->setSpacing(10);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    page->addLayout(entry);
    wrong_ = new QLineEdit(this);
    wrong_->setPlaceholderText(qs(learningtab::wrongPlaceholder));
    auto* arrow = new QLabel(this);
    setTone(arrow, LabelTone::secondary);
    setSymbol(arrow, "arrow.right");
    right_ = new QLineEdit(this);
    right_->setPlaceholderText(qs(learningtab::rightPlaceholder));
    add_ = new QPushButton(qs(learningtab::addButton), this);
    // In a dialog, push buttons are auto-default unless told otherwise, and Return in a text field
    // could then click one of them. The other push buttons on this tab switch it off too.
    add_->setAutoDefault(false);
    entry->addWidget(wrong_, 1);
    entry->addWidget(arrow);
    entry->addWidget(right_, 1);
    entry->addWidget(add_);
    // textEdited fires for the user's typing but not for setText, so refresh can write to the
    // field without coming back here.
    connect(wrong_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.newRuleWrong = text.toStdString();
        add_->setEnabled(canAddManualRule(state_.newRuleWrong, state_.newRuleRight));
    });
    connect(right_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.newRuleRight = text.toStdString();
        add_->setEnabled(canAddManualRule(state_.newRuleWrong, state_.newRuleRight));
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        // The condition is tested again on the click, so a rule is submitted on the strength of
        // the current texts and not of the button's enabled state.
        if (canAddManualRule(state_.newRuleWrong, state_.newRuleRight)) submitManualRule();
    });

    auto* note = label(learningtab::syncNote, TextStyle::caption, LabelTone::secondary, this);
    note->setWordWrap(true);
    page->addWidget(note);

    rulesSection_ = new QWidget(this);
    auto* rules = new QVBoxLayout(rulesSection_);
    rules->setContentsMargins(0, 0, 0, 0);
    rules->setSpacing(6);
    rules->addWidget(label(learningtab::rulesTitle, TextStyle::captionSemibold, LabelTone::secondary, rulesSection_));
    rulesBox_ = listBox("rulesBox", rulesSection_);
    rules->addWidget(rulesBox_);
    page->addWidget(rulesSection_);

    termsSection_ = new QWidget(this);
    auto* terms = new QVBoxLayout(termsSection_);
    terms->setContentsMargins(0, 0, 0, 0);
    terms->setSpacing(6);
    termsTitle_ = label("", TextStyle::captionSemibold, LabelTone::secondary, termsSection_);
    terms->addWidget(termsTitle_);
    termsBox_ = listBox("termsBox", termsSection_);
    terms->addWidget(termsBox_);
    page->addWidget(termsSection_);

    hint_ = label(learningtab::emptyHint, TextStyle::caption, LabelTone::secondary, this);
    hint_->setWordWrap(true);
    page->addWidget(hint_);

    pairsSection_ = new QWidget(this);
    // This layout is kept as a member because the word-pair list is not made here: refresh appends
    // it below the header the first time there are pairs to show.
    pairsLayout_ = new QVBoxLayout(pairsSection_);
    pairsLayout_->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    pairsLayout_->addLayout(header);
    pairsTitle_ = label("", TextStyle::captionSemibold, LabelTone::secondary, pairsSection_);
    header->addWidget(pairsTitle_);
    header->addStretch(1);
    clearPairs_ = new QPushButton(qs(learningtab::clearPairsButton), pairsSection_);
    clearPairs_->setFlat(true);
    clearPairs_->setAutoDefault(false);
    applyStyle(clearPairs_, TextStyle::caption);
    setTone(clearPairs_, LabelTone::orange);
    header->addWidget(clearPairs_);
    connect(clearPairs_, &QPushButton::clicked, this, [this] { confirmClearPairs(); });
    page->addWidget(pairsSection_);

    auto* actions = new QHBoxLayout;
    page->addLayout(actions);
    refresh_ = new QPushButton(qs(learningtab::refreshButton), this);
    refresh_->setAutoDefault(false);
    clear_ = new QPushButton(qs(learningtab::clearButton), this);
    clear_->setAutoDefault(false);
    setTone(clear_, LabelTone::orange);
    actions->addWidget(refresh_);
    actions->addStretch(1);
    actions->addWidget(clear_);
    // The queue is applied off the main loop; the ledger is read again when that is done.
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshVoiceLearning(); });
    connect(clear_, &QPushButton::clicked, this, [this] { confirmClearLearning(); });
    page->addStretch(1);
}

// Asks before clearing what was learned. The state flag is true while the question is open and
// goes back to false on either answer.
void QtVoiceLearningTab::confirmClearLearning() {
    state_.showClearLearningConfirm = true;
    std::weak_ptr<bool> alive = alive_;
    presenter_.present({std::string(learningtab::clearLearningTitle), std::string(learningtab::clearLearningMessage),
                        std::string(learningtab::cancel), std::string(learningtab::confirmClear)},
                       [this, alive](bool confirmed) {
                           // The answer may come after the tab is gone. The flag's owner is then
                           // destroyed, the weak pointer no longer locks, and the callback leaves
                           // without using this.
                           if (!alive.lock()) return;
                           // Lowered before the model call, so watchers that run during the
                           // clearing already see the question as closed.
                           state_.showClearLearningConfirm = false;
                           if (confirmed) model_.clearLearning();
                       });
}

// The same course as confirmClearLearning, with its own state flag and texts, but it clears the
// word pairs and leaves the learned rules and terms to the other button.
void QtVoiceLearningTab::confirmClearPairs() {
    state_.showClearBigramsConfirm = true;
    std::weak_ptr<bool> alive = alive_;
    presenter_.present({std::string(learningtab::clearPairsTitle), std::string(learningtab::clearPairsMessage),
                        std::string(learningtab::cancel), std::string(learningtab::confirmClear)},
                       [this, alive](bool confirmed) {
                           if (!alive.lock()) return;
                           state_.showClearBigramsConfirm = false;
                           if (confirmed) model_.clearBigrams();
                       });
}

namespace {

// The tail every rule and term row shares: the count, and the trash button.
void addCountLabel(const std::string& text, QWidget* row, QHBoxLayout* layout) {
    auto* count = label(text, TextStyle::caption2Mono, LabelTone::secondary, row);
    count->setObjectName("count");
    layout->addWidget(count);
}

// Returns the button unconnected, since rules and terms are deleted through different model calls;
// each row maker connects its own.
QToolButton* addDeleteButton(QWidget* row, QHBoxLayout* layout) {
    auto* remove = borderless(row);
    remove->setObjectName("delete");
    setSymbol(remove, "trash");
    setTone(remove, LabelTone::orange);
    remove->setToolTip(qs(learningtab::deleteHelp));
    layout->addWidget(remove);
    return remove;
}

}  // namespace

// Builds one rule row: the wrong text struck out, an arrow, the corrected text, status and count,
// then the buttons at the right edge. The row is a snapshot and is never updated in place; a
// changed rule gets a new row from rebuildLists. The object names tell the parts of a row apart.
QWidget* QtVoiceLearningTab::makeRuleRow(const VoiceCorrectionRule& rule, QWidget* parent) {
    const RuleRowTexts texts = ruleRowTexts(rule);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* wrong = label(texts.wrongText, TextStyle::body, LabelTone::secondary, row);
    // Starts from the font the label style has already set, so the strike-out is added without
    // losing its size or weight.
    QFont struck = wrong->font();
    struck.setStrikeOut(true);
    wrong->setFont(struck);
    wrong->setObjectName("wrongText");
    layout->addWidget(wrong);
    auto* arrow = label("", TextStyle::caption2, LabelTone::secondary, row);
    setSymbol(arrow, "arrow.right");
    layout->addWidget(arrow);
    auto* corrected = label(texts.correctedText, TextStyle::bodyMedium, std::nullopt, row);
    corrected->setObjectName("correctedText");
    layout->addWidget(corrected);
    auto* status = label(texts.status, TextStyle::caption2, texts.statusTone, row);
    status->setObjectName("status");
    layout->addWidget(status);
    addCountLabel(texts.count, row, layout);
    layout->addStretch(1);
    auto* toggle = borderless(row);
    toggle->setObjectName("toggle");
    toggle->setText(qs(texts.toggleTitle));
    toggle->setToolTip(qs(texts.toggleHelp));
    layout->addWidget(toggle);
    QToolButton* remove = addDeleteButton(row, layout);
    // The key is copied into the handler because the rule is a reference into the ledger, which
    // this very click may change. The wrong text identifies the rule for both pinning and
    // deleting.
    connect(toggle, &QToolButton::clicked, this, [this, wrong = rule.wrongText] { model_.togglePinRule(wrong); });
    connect(remove, &QToolButton::clicked, this, [this, wrong = rule.wrongText] { model_.deleteRule(wrong); });
    return row;
}

// Builds one term row. Its texts depend on the known words as well as on the term, which is why a
// change of either one makes refresh rebuild the lists. The reading label and the promote button
// are present only when the texts call for them, so code that looks them up by name must expect
// null.
QWidget* QtVoiceLearningTab::makeTermRow(const VoiceLearnedTerm& term, QWidget* parent) {
    const TermRowTexts texts = termRowTexts(term, state_.knownWords);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* text = label(texts.text, TextStyle::bodyMedium, std::nullopt, row);
    text->setObjectName("text");
    layout->addWidget(text);
    auto* source = label(texts.source, TextStyle::caption2, texts.sourceTone, row);
    source->setObjectName("source");
    layout->addWidget(source);
    if (texts.reading) {
        auto* reading = label(*texts.reading, TextStyle::caption2Mono, LabelTone::secondary, row);
        reading->setObjectName("reading");
        layout->addWidget(reading);
    }
    auto* status = label(texts.status, TextStyle::caption2, texts.statusTone, row);
    status->setObjectName("status");
    layout->addWidget(status);
    addCountLabel(texts.count, row, layout);
    layout->addStretch(1);
    if (texts.showsPromote) {
        auto* promote = borderless(row);
        promote->setObjectName("promote");
        promote->setText(qs(learningtab::promoteButton));
        layout->addWidget(promote);
        // Promotion needs the whole term, so the handler keeps a full copy; pinning and deleting
        // below need just its text.
        connect(promote, &QToolButton::clicked, this, [this, term] { model_.promoteLearnedTerm(term); });
    }
    auto* pin = borderless(row);
    pin->setObjectName("pin");
    setSymbol(pin, texts.pinSymbol);
    pin->setToolTip(qs(texts.pinHelp));
    layout->addWidget(pin);
    QToolButton* remove = addDeleteButton(row, layout);
    connect(pin, &QToolButton::clicked, this, [this, text = term.text] { model_.togglePinTerm(text); });
    connect(remove, &QToolButton::clicked, this, [this, text = term.text] { model_.deleteTerm(text); });
    return row;
}

// Replaces every rule and term row with new ones from the current ledger. The lookup maps are
// cleared with the boxes, since their pointers would otherwise lead to widgets waiting for
// deletion. If two entries shared a key, both rows would appear but the map would hold the later
// one.
void QtVoiceLearningTab::rebuildLists() {
    const auto& ledger = model_.voiceLearningLedger();
    clearLayout(rulesBox_);
    clearLayout(termsBox_);
    ruleRows_.clear();
    termRows_.clear();
    for (const auto& rule : ledger.visibleCorrections()) {
        auto* row = makeRuleRow(rule, rulesBox_);
        rulesBox_->layout()->addWidget(row);
        ruleRows_[rule.wrongText] = row;
    }
    for (const auto& term : ledger.visibleTerms()) {
        auto* row = makeTermRow(term, termsBox_);
        termsBox_->layout()->addWidget(row);
        termRows_[term.text] = row;
    }
    // Remembers what the rows were built from. The next refresh compares against these two values
    // and leaves the rows alone when both are equal.
    shownLedger_ = ledger;
    shownKnownWords_ = state_.knownWords;
}

// Brings the whole tab in line with the state and the model. It can be called at any time after
// build, and repeated calls with nothing changed keep the existing rows.
void QtVoiceLearningTab::refresh() {
    // A call made while a refresh is running returns at once; it is not queued for later.
    if (refreshing_) return;
    refreshing_ = true;
    const QString wrong = QString::fromStdString(state_.newRuleWrong);
    const QString right = QString::fromStdString(state_.newRuleRight);
    // Setting the text moves the cursor to the end, so a field is written only when it differs.
    // While the user types in the middle of a word, the state already matches and the cursor stays
    // where it is.
    if (wrong_->text() != wrong) wrong_->setText(wrong);
    if (right_->text() != right) right_->setText(right);
    add_->setEnabled(canAddManualRule(state_.newRuleWrong, state_.newRuleRight));

    const auto& ledger = model_.voiceLearningLedger();
    // Rows hold buttons that may be the sender of this very change: they are replaced only when
    // what they show changed, and deleted once the current event is over.
    if (shownLedger_ != ledger || shownKnownWords_ != state_.knownWords) rebuildLists();

    const DictionaryOverview& dictionary = model_.dictionary();
    const auto sections = voiceLearningSections(ledger, dictionary.counts);
    rulesSection_->setVisible(sections.showsRules);
    termsSection_->setVisible(sections.showsTerms);
    termsTitle_->setText(qs(sections.termsTitle));
    hint_->setVisible(sections.showsHint);
    pairsSection_->setVisible(sections.showsPairs);
    pairsTitle_->setText(qs(sections.pairsTitle));
    if (sections.showsPairs) {
        // The pair list is made on first need and then kept. While the section is hidden it is not
        // updated, and it catches up through setOverview the next time pairs are shown.
        if (!pairs_) {
            pairs_ = new QtDictionaryRows(
                model_.runtime().mainLoop(), dictionary, SettingsDictionary::Kind::bigrams,
                [this](const SyncableUserWord& pair) { model_.deleteBigram(pair); }, background_, pairsSection_);
            pairsLayout_->addWidget(pairs_);
        } else {
            pairs_->setOverview(dictionary);
        }
    }
    clear_->setEnabled(sections.clearEnabled);
    refreshing_ = false;
}

// Finds the row built for a wrong text, or null when the ledger shows no such rule. The pointer is
// good until the next rebuild, so it should not be stored.
QWidget* QtVoiceLearningTab::ruleRow(const std::string& wrongText) const {
    auto found = ruleRows_.find(wrongText);
    return found == ruleRows_.end() ? nullptr : found->second;
}

// The counterpart of ruleRow for terms, keyed by the term's text, with the same limit on how long
// the pointer may be used.
QWidget* QtVoiceLearningTab::termRow(const std::string& text) const {
    auto found = termRows_.find(text);
    return found == termRows_.end() ? nullptr : found->second;
}

QtVoiceLearningPage::QtVoiceLearningPage(MacUserDictViewModel& model, VoiceLearningTabState state,
                                         ConfirmationPresenter& presenter, HistoryFactory history,
                                         DictionaryBackground background, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), background_(std::move(background)) {
    // Without a background function from the caller, the page starts its own worker. The function
    // captures the worker as a raw pointer, so no copy of it, such as the one the tab receives,
    // may be called after the worker is destroyed.
    if (!background_) {
        worker_ = std::make_unique<DictionaryPageWorker>();
        background_ = [worker = worker_.get()](std::function<void()> job) { worker->run(std::move(job)); };
    }
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    // The features overview's learning label, with the kind's own description: the same status
    // there and here.
    summary_ = new QtFeatureLabel({FeatureKind::learning, std::nullopt, std::string()}, this);
    summary_->setObjectName("learningSummary");
    page->addWidget(summary_);

    // An empty factory means a page without the history box. Otherwise it is called once, here,
    // and its widget reports changes through the callback passed to it.
    if (history) {
        historyBox_ = new QGroupBox(this);
        auto* historyLayout = new QVBoxLayout(historyBox_);
        historyLayout->setContentsMargins(8, 8, 8, 8);
        std::weak_ptr<bool> alive = alive_;
        historyLayout->addWidget(history(historyBox_, [this, alive] {
            if (alive.lock() && *alive.lock()) historyChanged();
        }));
        page->addWidget(historyBox_);
    }

    auto* managementBox = new QGroupBox(this);
    auto* managementLayout = new QVBoxLayout(managementBox);
    managementLayout->setContentsMargins(6, 6, 6, 6);
    tab_ = new QtVoiceLearningTab(model_, state_, presenter, background_, managementBox);
    managementLayout->addWidget(tab_);
    page->addWidget(managementBox);
    page->addStretch(1);

    // The page keeps the summary and the dictionary's words current. The window replaces the whole
    // page when another tab is chosen, so leaving the tab is seen here, while the page still lives.
    stopObserving_ = {watch(model_.voiceLearningLedger, [this] { modelChanged(); }),
                      watch(model_.dictionary, [this] { modelChanged(); }), watch(model_.selectedTab, [this] {
                          // Dropping the words also sets shown_ to false, so a hide event that
                          // follows finds nothing left to do.
                          if (model_.selectedTab() != MacSettingsTab::learning) forgetKnownWords();
                      })};
    updateSummary();
}

QtVoiceLearningPage::~QtVoiceLearningPage() {
    *alive_ = false;
    // Stopped before the tab is deleted: these handlers call into tab_, which must not happen once
    // it is gone.
    for (auto& stop : stopObserving_) stop();
    // The tab's word-pair list may still use the background worker, which goes with this object's
    // members, before the children would.
    delete tab_;
}

// Returns to the state before the page was shown. Raising the generation makes an answer still on
// its way count as outdated, and clearing the loaded id lets the next show load again even for the
// same index. The tab is refreshed last, so its term rows are rebuilt without the words.
void QtVoiceLearningPage::forgetKnownWords() {
    shown_ = false;
    ++generation_;
    loadedIndex_.reset();
    state_.knownWords.reset();
    tab_->refresh();
}

// The history returns at once: the queue is applied off the main loop, then the ledger is read.
void QtVoiceLearningPage::historyChanged() { model_.refreshVoiceLearning(); }

// Runs on ledger and dictionary changes alike. A ledger change leaves the index id as it was, so
// loadKnownWords returns early and just the summary is redone.
void QtVoiceLearningPage::modelChanged() {
    if (shown_) loadKnownWords();
    updateSummary();
}

void QtVoiceLearningPage::updateSummary() {
    const auto& ledger = model_.voiceLearningLedger();
    const auto& counts = model_.dictionary().counts;
    summary_->setLabel({FeatureKind::learning, std::nullopt, learningSummaryText(counts, ledger)});
}

// Loads the known words for the current index unless that index was already requested. Until the
// answer arrives, the tab goes on showing the previous set.
void QtVoiceLearningPage::loadKnownWords() {
    const auto index = model_.dictionary().index;
    // A missing index gets the empty id, which differs from an unset loadedIndex_. The first call
    // without an index therefore still clears the words, and the next one stops at the comparison
    // below.
    const std::string id = index ? index->id().string() : "";
    if (loadedIndex_ == id) return;
    loadedIndex_ = id;
    // Numbers this request. If index A is asked for as 1 and index B as 2 before A has answered,
    // A's answer finds 1 against 2 and is dropped, while B's is kept, whichever finishes first.
    const uint64_t generation = ++generation_;
    if (!index) {
        state_.knownWords.reset();
        tab_->refresh();
        return;
    }
    // The index builds the set once and keeps it; the first call may take a while on a large
    // dictionary, so it runs off the main thread. Only the answer for the newest index is kept.
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop& loop = model_.runtime().mainLoop();
    // The job holds its own copy of the index handle, so a dictionary change meanwhile does not
    // take it away. The main loop is held by reference and has to outlive the job. On the worker,
    // this is merely passed along and not used.
    background_([this, alive, index, generation, &loop] {
        auto words = index->existingWords();
        loop.post([this, alive, generation, words = std::move(words)]() mutable {
            // Checked on the main loop, where the page is also destroyed, so the page cannot
            // disappear between this test and the lines after it.
            if (!alive.lock() || !*alive.lock() || generation != generation_) return;
            state_.knownWords = std::move(words);
            tab_->refresh();
        });
    });
}

// Loading begins when the page is first seen and not in the constructor, so a page that is never
// shown costs no lookup. A further show event without a hide in between changes nothing.
void QtVoiceLearningPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    loadedIndex_.reset();
    loadKnownWords();
}

void QtVoiceLearningPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The test skips the work when leaving the tab has already made the page forget its words.
    if (shown_) forgetKnownWords();
}

namespace {

// The page together with the message boxes it asks through.
class RootLearningPage final : public QWidget {
public:
    // The presenter is a member and the inner page a child widget, so on destruction the presenter
    // goes first. The inner page's destructor must therefore not ask any questions.
    RootLearningPage(UserDictManagerRootView& root, QtVoiceLearningPage::HistoryFactory history) : presenter_(this) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QtVoiceLearningPage(root.viewModel(),
                                                  {root.newRuleWrong, root.newRuleRight, root.showClearLearningConfirm,
                                                   root.showClearBigramsConfirm, root.knownWords},
                                                  presenter_, std::move(history)));
    }

private:
    QtConfirmationPresenter presenter_;
};

}  // namespace

// Makes the page for the root view, with the standard review history when no factory is given. The
// returned widget has no parent, so the caller must place it in a layout or delete it. The root
// view has to outlive the page, which goes on using its view model.
QWidget* makeVoiceLearningPage(UserDictManagerRootView& root, QtVoiceLearningPage::HistoryFactory history) {
    if (!history)
        history = [&root](QWidget* parent, std::function<void()> changed) -> QWidget* {
            auto& model = root.viewModel();
            return new VoiceReviewHistory(model.runtime().sharedLocations(), model.voiceSettings(), std::move(changed),
                                          parent);
        };
    return new RootLearningPage(root, std::move(history));
}

}  // namespace pinloom::settings
