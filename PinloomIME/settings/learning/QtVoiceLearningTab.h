// The voice learning tab drawn with Qt Widgets: the manual rule entry, the boxes of correction rules
// and learned hotwords with their buttons, the personal word pairs, the refresh and clear buttons and
// the two confirmations; and the page around it with the summary, the dictation history and the
// loader of the dictionary's words that tells which hotwords may still be filed. The lists are drawn
// again from the published ledger on every change. Main thread only.
#pragma once

#include "PinloomIME/settings/dictionary/QtDictionaryRows.h"
#include "PinloomIME/settings/learning/VoiceLearningTabState.h"
#include "PinloomIME/settings/learning/VoiceLearningTabTexts.h"
#include "PinloomIME/settings/overview/QtFeaturesOverviewTab.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace pinloom::settings {

class MacUserDictViewModel;

// Alerts as message boxes over the window.
class QtConfirmationPresenter final : public ConfirmationPresenter {
public:
    explicit QtConfirmationPresenter(QWidget* parent) : parent_(parent) {}
    void present(const Confirmation& confirmation, std::function<void(bool)> answered) override;

private:
    QWidget* parent_;
};

class QtVoiceLearningTab : public QWidget {
public:
    // `model`, what `state` refers to and `presenter` outlive the tab. `background` runs the word-pair list's page
    // requests (a worker thread of the list's own by default).
    QtVoiceLearningTab(MacUserDictViewModel& model, VoiceLearningTabState state, ConfirmationPresenter& presenter,
                       DictionaryBackground background = {}, QWidget* parent = nullptr);
    ~QtVoiceLearningTab() override;

    // Draws the lists again from the model and the state.
    void refresh();
    // Adds the typed rule: empties both fields and hands the texts as typed to the model, whose
    // store trims and checks them again.
    void submitManualRule();

    QLineEdit* wrongField() const { return wrong_; }
    QLineEdit* rightField() const { return right_; }
    QPushButton* addButton() const { return add_; }
    QWidget* rulesSection() const { return rulesSection_; }
    QWidget* termsSection() const { return termsSection_; }
    QLabel* termsTitle() const { return termsTitle_; }
    QLabel* hint() const { return hint_; }
    QWidget* pairsSection() const { return pairsSection_; }
    QLabel* pairsTitle() const { return pairsTitle_; }
    QtDictionaryRows* pairList() const { return pairs_; }
    QPushButton* clearPairsButton() const { return clearPairs_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* clearButton() const { return clear_; }
    // The row widget of a rule (by wrong text) or a term (by text), or null.
    QWidget* ruleRow(const std::string& wrongText) const;
    QWidget* termRow(const std::string& text) const;

private:
    void build();
    void rebuildLists();
    QWidget* makeRuleRow(const VoiceCorrectionRule& rule, QWidget* parent);
    QWidget* makeTermRow(const VoiceLearnedTerm& term, QWidget* parent);
    void confirmClearLearning();
    void confirmClearPairs();

    MacUserDictViewModel& model_;
    VoiceLearningTabState state_;
    ConfirmationPresenter& presenter_;
    std::vector<std::function<void()>> stopObserving_;
    DictionaryBackground background_;
    bool refreshing_ = false;
    std::optional<VoiceLearningLedger> shownLedger_;
    std::optional<std::set<std::string>> shownKnownWords_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QLineEdit* wrong_ = nullptr;
    QLineEdit* right_ = nullptr;
    QPushButton* add_ = nullptr;
    QWidget* rulesSection_ = nullptr;
    QWidget* rulesBox_ = nullptr;
    QWidget* termsSection_ = nullptr;
    QLabel* termsTitle_ = nullptr;
    QWidget* termsBox_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* pairsSection_ = nullptr;
    QLabel* pairsTitle_ = nullptr;
    QVBoxLayout* pairsLayout_ = nullptr;
    QtDictionaryRows* pairs_ = nullptr;
    QPushButton* clearPairs_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* clear_ = nullptr;
    std::map<std::string, QWidget*> ruleRows_;
    std::map<std::string, QWidget*> termRows_;
};

// The page of the learning tab: the summary, the dictation history (when the host gives one) and the
// management box; while it is on screen it keeps `knownWords` loaded from the current browsing index.
class QtVoiceLearningPage : public QWidget {
public:
    // Makes the history view; `changed` is what it calls after a review was confirmed.
    using HistoryFactory = std::function<QWidget*(QWidget* parent, std::function<void()> changed)>;

    QtVoiceLearningPage(MacUserDictViewModel& model, VoiceLearningTabState state, ConfirmationPresenter& presenter,
                        HistoryFactory history = {}, DictionaryBackground background = {}, QWidget* parent = nullptr);
    ~QtVoiceLearningPage() override;

    QtVoiceLearningTab* management() const { return tab_; }
    QtFeatureLabel* summary() const { return summary_; }
    QGroupBox* historyBox() const { return historyBox_; }
    // What the history's change callback runs: the queue first, then the ledger is read again.
    void historyChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void modelChanged();
    void loadKnownWords();
    void forgetKnownWords();
    void updateSummary();

    MacUserDictViewModel& model_;
    VoiceLearningTabState state_;
    DictionaryBackground background_;
    std::unique_ptr<DictionaryPageWorker> worker_;
    std::vector<std::function<void()>> stopObserving_;
    bool shown_ = false;
    std::optional<std::string> loadedIndex_;  // id of the index the last load ran for ("" for none)
    uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QtFeatureLabel* summary_ = nullptr;
    QGroupBox* historyBox_ = nullptr;
    QtVoiceLearningTab* tab_ = nullptr;
};

class UserDictManagerRootView;

// The learning tab's page for the settings window's root: over the root's view model and its local
// state, with the confirmations as message boxes and, when given, the dictation history above.
QWidget* makeVoiceLearningPage(UserDictManagerRootView& root, QtVoiceLearningPage::HistoryFactory history = {});

}  // namespace pinloom::settings
