// The search field and the list of one kind of personal dictionary entry, drawn with Qt Widgets over
// the `DictionaryRows` model: rows with their use counts and delete buttons, the loading and empty
// states, and the rows on screen reported to the model so the list pages on. Main thread only.
#pragma once

#include "PinloomIME/settings/dictionary/DictionaryBrowser.h"

#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

namespace pinloom::settings {

class QtDictionaryRows : public QWidget {
public:
    static constexpr int listHeight = 250;

    QtDictionaryRows(platform::MainLoop& loop, const DictionaryOverview& overview, SettingsDictionary::Kind kind,
                     DictionaryRows::DeleteAction deleteAction, DictionaryBackground background = {},
                     QWidget* parent = nullptr);
    ~QtDictionaryRows() override;

    DictionaryRows& model() { return model_; }
    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    // The host hands in a newer overview (a new index restarts the list).
    void setOverview(const DictionaryOverview& overview) { model_.setOverview(overview); }

    // The keys of the rows listed, in order, and the state line below them ("" when none).
    std::vector<std::string> listedKeys() const;
    std::string statusText() const;
    // The row widget of a key (its labels and its delete button), or null.
    QWidget* rowWidget(const std::string& key) const;
    // Tells the model which rows and indicators are on screen now.
    void updateVisibility();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void appendRows();
    void setStatus();
    QWidget* makeRow(const SyncableUserWord& record, const DictionaryRowTexts& texts);

    DictionaryRows model_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QListWidgetItem* statusItem_ = nullptr;
    bool statusIsIndicator_ = false;
    bool indicatorOnScreen_ = false;
    std::string shownIdentity_;
    size_t shownPages_ = 0;
    struct Listed {
        QListWidgetItem* item;
        int64_t pageOffset;
        std::string key;
    };
    std::vector<Listed> listed_;
    std::set<std::string> onScreen_;
    bool updating_ = false;
};

}  // namespace pinloom::settings
