// The personal dictionary tab drawn with Qt Widgets over the settings window's view model: the sync
// summary box (counts, the last status line, the sync button and the way to the sync switch), the
// quick-add box (auto-collect switch, clipboard preview, add-word row, batch import and restore),
// and the list of the words on this computer. The tab holds no state of its own: every field lives
// in the view model, and the tab redraws whenever one of them changes. Main thread only.
#pragma once

#include "PinloomIME/settings/dictionary/QtDictionaryRows.h"
#include "PinloomIME/settings/model/MacUserDictViewModel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace pinloom::settings {

// The first box of the tab: how much the dictionary holds and what the last action said.
class QtDictionarySyncBox final : public QGroupBox {
public:
    explicit QtDictionarySyncBox(MacUserDictViewModel& model, QWidget* parent = nullptr);
    ~QtDictionarySyncBox() override;

    QLabel* symbol() const { return symbol_; }
    QLabel* countsLine() const { return counts_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* setUpSyncButton() const { return setUp_; }
    QPushButton* syncButton() const { return sync_; }

private:
    void refresh();

    MacUserDictViewModel& model_;
    std::vector<std::function<void()>> stopObserving_;
    QLabel* symbol_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* setUp_ = nullptr;
    QPushButton* sync_ = nullptr;
};

class QtDictionaryTab final : public QWidget {
public:
    // `model` and `showBatchImport` (the root view's expansion of the batch group) outlive the tab;
    // `background` runs the word list's page requests (a worker of the list's own when empty).
    QtDictionaryTab(MacUserDictViewModel& model, bool& showBatchImport, DictionaryBackground background = {},
                    QWidget* parent = nullptr);
    ~QtDictionaryTab() override;

    QtDictionarySyncBox* syncBox() const { return syncBox_; }
    QCheckBox* autoCollectSwitch() const { return autoCollect_; }
    QWidget* clipboardPreviewRow() const { return previewRow_; }
    QLabel* clipboardPreviewLabel() const { return preview_; }
    QPushButton* quickAddButton() const { return quickAdd_; }
    QLineEdit* wordField() const { return word_; }
    QLineEdit* readingField() const { return reading_; }
    QPushButton* fillFromClipboardButton() const { return fill_; }
    QPushButton* addButton() const { return add_; }
    QToolButton* batchDisclosure() const { return batchToggle_; }
    QWidget* batchGroup() const { return batch_; }
    QPlainTextEdit* batchEditor() const { return batchEditor_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* pasteButton() const { return paste_; }
    QPushButton* importButton() const { return import_; }
    QGroupBox* wordListBox() const { return listBox_; }
    QtDictionaryRows* wordList() const { return rows_; }

private:
    QGroupBox* makeQuickAddBox();
    void wordTextChanged();
    void refresh();
    void setBatchExpanded(bool expanded);
    void pasteIntoBatch();

    MacUserDictViewModel& model_;
    bool& showBatchImport_;
    std::vector<std::function<void()>> stopObserving_;
    bool refreshing_ = false;

    QtDictionarySyncBox* syncBox_ = nullptr;
    QCheckBox* autoCollect_ = nullptr;
    QWidget* previewRow_ = nullptr;
    QLabel* preview_ = nullptr;
    QPushButton* quickAdd_ = nullptr;
    QLineEdit* word_ = nullptr;
    QLineEdit* reading_ = nullptr;
    QPushButton* fill_ = nullptr;
    QPushButton* add_ = nullptr;
    QToolButton* batchToggle_ = nullptr;
    QWidget* batch_ = nullptr;
    QPlainTextEdit* batchEditor_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* import_ = nullptr;
    QGroupBox* listBox_ = nullptr;
    QtDictionaryRows* rows_ = nullptr;
};

class UserDictManagerRootView;

// The dictionary tab's page for the settings window's root, over its view model and local state.
QWidget* makeDictionaryTab(UserDictManagerRootView& root);

}  // namespace pinloom::settings
