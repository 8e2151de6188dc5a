// The review editor offscreen: the drawn rows follow the model's state in browsing, manual and
// compact form, clicks reach the model, the chips sit where the word flow puts them, and each state
// is written as a PNG into build/voice-screenshots/ for a person to look at.
#include "PinloomVoice/views/VoiceReviewEditor.h"
#include "PinloomVoice/views/WordRows.h"

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "platform/tests/TestSupport.h"

#include "PinloomVoice/views/tests/ViewTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#if defined(PINLOOM_SANITIZED)
// Fontconfig keeps its font caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace pinloom {
namespace {

using Strings = std::vector<std::string>;

// The folder is created on every call, which succeeds when it already exists, so a test can run
// alone or in any order and still have a place for its image.
std::string screenshotPath(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "voice-screenshots";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// Opens the built dictionary once per process: the static is filled by the first caller and shared
// by later ones. The result is null when the build tree has no main dictionary file, so a test
// that uses it has to cope with a null bundle, as the manual typing test does by checking for
// candidates only when one was opened.
std::shared_ptr<const DictionaryBundle> realisticBundle() {
    static const std::shared_ptr<const DictionaryBundle> shared = [] {
        const std::string folder = std::string(PINLOOM_BINARY_DIR) + "/resources";
        std::shared_ptr<const DictionaryBundle> opened;
        if (std::filesystem::exists(folder + "/" + DictionaryBundle::mainDATFilename))
            opened = DictionaryBundle::open(folder, std::nullopt, std::nullopt, false);
        return opened;
    }();
    return shared;
}

VoiceReview reviewOf(const Strings& pieces, std::vector<VoiceFix> applied = {}) {
    std::string displayed;
    for (const auto& piece : pieces) displayed += piece;
    VoiceReview review(displayed, displayed, std::nullopt, std::move(applied), 1'800'000'000);
    for (const auto& piece : pieces) review.pieces.push_back({piece, piece, false});
    return review;
}

// Tests address words here by position: 陈光记 is piece 4, the word the suggestion rules correct, and
// the closing 。 is piece 19, a single character with nothing after it. Inserting a word before
// either shifts those numbers.
const Strings kSentence{"今天", "下午", "我们", "在",   "陈光记", "的", "会议室", "讨论", "新版", "输入法",
                        "的",   "语音", "改错", "功能", "，",     "请", "大家",   "准时", "参加", "。"};

// A shared folder with suggestion rules, and an editor over a model of it.
struct Rig {
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    // The settings, the host flag and the bundle are handed to the model inside make(), so a test
    // sets them before that call.
    VoiceSettings settings;
    bool hostEditor = false;
    std::shared_ptr<const DictionaryBundle> bundle;
    // The editor's callbacks write to this list and to the counter through a captured this, so the
    // rig has to outlive each editor it makes. Tests declare the rig first, which destroys it
    // last.
    std::vector<VoiceReview> accepted;
    int cancelled = 0;

    Rig() {
        viewtest::application();
        testing::processRuntimeDirectory();
    }
    // One rule is written per correction, each for 陈光记, in the order given. The stream is a
    // temporary that closes at the end of its statement, so the file is complete when this returns
    // and a model made afterwards can read it.
    void writeRules(const Strings& corrections) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& corrected : corrections)
            list.push_back(VoiceCorrectionRule{"陈光记", corrected, 1, false, false, 1'700'000'000, std::nullopt});
        std::ofstream(dir.at("voice_suggestions.json")) << list.dump();
    }
    // Ownership runs from the model into the editor and from there to the caller. Showing and
    // settling come last, so that layout has run and a test can read positions and sizes at once.
    std::unique_ptr<VoiceReviewEditor> make(VoiceReview review, QSize size = {440, 300}) {
        auto model = std::make_unique<VoiceReviewModel>(
            std::move(review), settings, locations, bundle, hostEditor, "校对上一句", "完成",
            [this](const VoiceReview& r) { accepted.push_back(r); }, [this] { ++cancelled; });
        auto editor = std::make_unique<VoiceReviewEditor>(std::move(model));
        editor->resize(size);
        editor->show();
        settle();
        return editor;
    }
    // Processing events alone may leave widgets passed to deleteLater() alive, because Qt holds
    // such deletions back until control returns to a suitable loop level. They are therefore sent
    // explicitly, and the second pass handles whatever the deletions posted. Pointers to chips or
    // buttons taken before this call may be dangling after it.
    static void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
};

Strings textsOf(const std::vector<VoiceReviewEditor::Chip*>& chips) {
    Strings texts;
    for (const auto* chip : chips) texts.push_back(chip->text().toStdString());
    return texts;
}

Strings textsOf(const std::vector<QAbstractButton*>& buttons) {
    Strings texts;
    for (const auto* button : buttons) texts.push_back(button->text().toStdString());
    return texts;
}

// A fatal assertion returns only from this helper, so after a null button the failure is recorded
// and the calling test carries on. A disabled button ignores click(), which means that a test must
// look at the effect and not just at the call.
void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    button->click();
    Rig::settle();
}

TEST(VoiceReviewEditorView, browsingShowsTheWordFlowAndTheHint) {
    Rig rig;
    auto editor = rig.make(reviewOf(kSentence));
    ASSERT_FALSE(editor->isCompact());
    EXPECT_EQ(editor->backButton()->text().toStdString(), "取消");
    EXPECT_EQ(editor->titleText().toStdString(), "校对上一句");
    EXPECT_EQ(editor->confirmButton()->text().toStdString(), "完成");
    EXPECT_TRUE(editor->confirmButton()->isEnabled());
    EXPECT_EQ(editor->copyButton(), nullptr) << "no copy without a copy handler";
    EXPECT_EQ(editor->latinToggle(), nullptr);
    EXPECT_EQ(editor->lines(), (Strings{"点选错词，可连续修改多处"}));
    EXPECT_EQ(textsOf(editor->chips()), kSentence);

    // The chips sit where the flow puts them for the width of the scroll view.
    const int width = editor->wordScroll()->viewport()->width();
    std::vector<WordRows::Size> sizes;
    // A chip wider than the viewport is measured at the viewport's width, since that is all the
    // flow would offer it.
    for (const auto* chip : editor->chips())
        sizes.push_back({double(std::min(chip->sizeHint().width(), width)), double(chip->sizeHint().height())});
    const auto flow = WordRows::layout(double(width), sizes);
    for (size_t i = 0; i < editor->chips().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(editor->chips()[i]->pos(), QPoint(int(flow.points[i].x), int(flow.points[i].y)));
    }
    EXPECT_GT(flow.points.back().y, 0) << "the sentence takes more than one row";
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-browsing.png")), "PNG"));

    // Going back only reports the cancel: the editor itself stays up, so the same one can still be
    // confirmed below.
    click(editor->backButton());
    EXPECT_EQ(rig.cancelled, 1);
    click(editor->confirmButton());
    ASSERT_EQ(rig.accepted.size(), 1u);
    EXPECT_EQ(rig.accepted[0].text(), rig.accepted[0].displayed);
}

TEST(VoiceReviewEditorView, aSelectedWordOffersNumberedChoicesAndItsActions) {
    Rig rig;
    Strings corrections;
    // Eleven rules, two more than there are digit keys from 1 to 9, so the tenth and eleventh
    // choices must appear without a number.
    for (int i = 0; i < 11; ++i) corrections.push_back("晨光集" + std::to_string(i));
    corrections[0] = "晨光集";
    rig.writeRules(corrections);
    auto editor = rig.make(reviewOf(kSentence));
    click(editor->chips()[4]);
    EXPECT_EQ(editor->model().selection(), 4u);
    EXPECT_EQ(editor->chips()[4]->foreground(), editor->palette().color(QPalette::Highlight));
    EXPECT_NE(editor->chips()[3]->foreground(), editor->palette().color(QPalette::Highlight));
    ASSERT_EQ(editor->choiceButtons().size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(editor->choiceButtons()[i]->number().toStdString(), i < 9 ? std::to_string(i + 1) : "") << i;
    EXPECT_EQ(textsOf(editor->actionButtons()), (Strings{"手动改", "拆字", "合并后词", "删除"}));
    EXPECT_TRUE(editor->lines().empty()) << "no hint with a selection";
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-selected.png")), "PNG"));

    // The last word has no next word to join, and one character cannot be split.
    click(editor->chips().back());
    EXPECT_EQ(textsOf(editor->actionButtons()), (Strings{"手动改", "删除"}));
}

TEST(VoiceReviewEditorView, aChangedWordCanBeRestoredRememberedAndApproved) {
    Rig rig;
    rig.writeRules({"晨光集"});
    auto editor = rig.make(reviewOf(kSentence));
    click(editor->chips()[4]);
    // Picking a choice changes the word and uses up the choices, and the actions become those of a
    // changed word: index 1 restores, 2 remembers and 3 approves the replacement rule. The clicks
    // below rely on that order.
    click(editor->choiceButtons()[0]);
    EXPECT_EQ(editor->chips()[4]->text().toStdString(), "晨光集");
    EXPECT_TRUE(editor->choiceButtons().empty());
    EXPECT_EQ(textsOf(editor->actionButtons()),
              (Strings{"手动改", "还原", "记为热词", "以后自动替换「陈光记」为「晨光集」"}));
    EXPECT_TRUE(editor->actionButtons()[2]->isChecked());
    EXPECT_FALSE(editor->actionButtons()[3]->isChecked());

    click(editor->actionButtons()[3]);
    EXPECT_TRUE(editor->model().review().approvals.contains({"陈光记", "晨光集"}));
    EXPECT_TRUE(editor->actionButtons()[3]->isChecked());
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-changed.png")), "PNG"));

    // Unmarking the word withdraws it, and with it the approval that needs it.
    click(editor->actionButtons()[2]);
    EXPECT_FALSE(editor->model().review().pieces[4].remember);
    EXPECT_EQ(textsOf(editor->actionButtons()), (Strings{"手动改", "还原", "记为热词"}));

    click(editor->actionButtons()[1]);
    EXPECT_EQ(editor->chips()[4]->text().toStdString(), "陈光记");
}

TEST(VoiceReviewEditorView, learningHintsCountRememberedWordsAndUndoneFixes) {
    Rig rig;
    // The review arrives with one automatic fix already applied, 陈光记 to 晨光集, which is why putting
    // 陈光记 back at piece 2 counts as undoing a fix and not as a new correction.
    auto review = reviewOf({"我们", "用", "晨光集", "和", "辰星", "打字"}, {{"陈光记", "晨光集"}});
    auto editor = rig.make(review);
    auto& model = editor->model();
    model.select(2);
    model.replace("陈光记", false);  // undoes the automatic fix
    model.select(4);
    model.replace("晨星", true);
    model.select(5);
    model.replace("写字", true);
    Rig::settle();
    // Three words were changed but only two count: piece 2 was replaced with false as its second
    // argument, pieces 4 and 5 with true.
    EXPECT_EQ(editor->lines(), (Strings{"确认后将暂停本次改错的自动替换规则", "将记住 2 个热词"}));
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-hints.png")), "PNG"));
    // This one click clears both remembered words, so the count line disappears. The line about
    // paused rules stays, because it depends on the undone fix.
    click(editor->actionButtons().back());
    EXPECT_TRUE(model.review().remembered().empty());
    EXPECT_EQ(editor->lines(), (Strings{"确认后将暂停本次改错的自动替换规则"}));

    // An undone automatic fix is never offered to remember.
    model.select(2);
    Rig::settle();
    EXPECT_EQ(textsOf(editor->actionButtons()), (Strings{"手动改", "还原"}));
}

TEST(VoiceReviewEditorView, anEmptyReviewShowsTheHintAndCannotBeConfirmed) {
    Rig rig;
    auto editor = rig.make(reviewOf({}));
    EXPECT_TRUE(editor->chips().empty());
    EXPECT_EQ(editor->lines(), (Strings{"点选错词，可连续修改多处"}));
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-empty.png")), "PNG"));
}

TEST(VoiceReviewEditorView, manualTypingShowsTheArrowLineUntilCompact) {
    Rig rig;
    rig.bundle = realisticBundle();
    auto editor = rig.make(reviewOf(kSentence));
    std::string copied;
    // The handler is set on a model already in use; by the time of the click on copyButton() below
    // the button exists, whereas without a handler it is null.
    editor->model().onCopy = [&](const std::string& text) { copied = text; };
    auto& model = editor->model();
    model.select(4);
    model.beginManual();
    Rig::settle();
    EXPECT_EQ(editor->backButton()->text().toStdString(), "返回");
    EXPECT_EQ(editor->titleText().toStdString(), "手动修正");
    EXPECT_EQ(editor->confirmButton()->text().toStdString(), "替换");
    EXPECT_FALSE(editor->confirmButton()->isEnabled()) << "nothing typed yet";
    ASSERT_NE(editor->latinToggle(), nullptr);
    EXPECT_EQ(editor->latinToggle()->text().toStdString(), "双拼");
    EXPECT_FALSE(editor->wordScroll()->isVisible()) << "the word flow gives way";

    // The keys are derived from the converter and not spelled out, so the arrow line can be
    // compared with the same string. press() gets them one character at a time, like keystrokes.
    const std::string code = ClipboardWordParser::convertHanziToPinloom("晨光")->pinloom;
    for (const char key : code) model.press(std::string(1, key));
    Rig::settle();
    EXPECT_TRUE(editor->confirmButton()->isEnabled());
    EXPECT_EQ(editor->lines(), (Strings{"陈光记 → " + code, "键入双拼 · 空格选首词 · 数字选词 · 回车替换"}));
    if (rig.bundle) {
        ASSERT_FALSE(editor->choiceButtons().empty());
        EXPECT_EQ(editor->choiceButtons()[0]->number().toStdString(), "1");
    }
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-manual.png")), "PNG"));

    click(editor->latinToggle());
    EXPECT_TRUE(model.latin());
    EXPECT_EQ(editor->latinToggle()->text().toStdString(), "英文");

    // Only the height changes, from 300 to 200, and that is enough to switch to the compact form.
    // The typing survives both this and the toggle before it, as the title shows.
    editor->resize(440, 200);
    Rig::settle();
    EXPECT_TRUE(editor->isCompact());
    EXPECT_EQ(editor->titleText().toStdString(), code) << "the compact title shows the typing";
    EXPECT_EQ(editor->lines(), (Strings{"键入双拼 · 空格选首词 · 数字选词 · 回车替换"})) << "no arrow line";
    EXPECT_EQ(editor->confirmButton()->text().toStdString(), "替换");
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-manual-compact.png")), "PNG"));

    click(editor->copyButton());
    EXPECT_EQ(copied, model.review().text());
    // While typing, back leaves only the manual mode, so the cancel counter has to stay at zero.
    click(editor->backButton());
    EXPECT_FALSE(model.manual());
    EXPECT_EQ(rig.cancelled, 0);
}

TEST(VoiceReviewEditorView, theHostEditorTypesIntoItsFieldWithoutNumbers) {
    for (const bool learning : {true, false}) {
        SCOPED_TRACE(learning);
        Rig rig;
        rig.hostEditor = true;
        rig.settings.voiceLearningEnabled = learning;
        rig.writeRules({"晨光集", "辰光集"});
        auto editor = rig.make(reviewOf(kSentence));
        auto& model = editor->model();
        model.select(4);
        Rig::settle();
        ASSERT_EQ(editor->choiceButtons().size(), learning ? 2u : 0u);
        for (const auto* choice : editor->choiceButtons()) EXPECT_EQ(choice->number().toStdString(), "");

        model.beginManual();
        Rig::settle();
        QLineEdit* field = editor->manualField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText().toStdString(), "正确写法");
        EXPECT_EQ(field->text().toStdString(), "陈光记");
        EXPECT_EQ(editor->latinToggle(), nullptr) << "the host editor has no Latin toggle";
        EXPECT_EQ(editor->lines(), (Strings{learning ? "替换后默认记住符合条件的词。仅改本次可取消勾选「记为热词」。"
                                                     : "语音学习已关闭，修改仅对本次生效。"}));

        // Typing edits the entry; the field keeps its place while the model changes under it.
        field->setCursorPosition(int(field->text().size()));
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(field, &backspace);
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromStdString("季"));
        QApplication::sendEvent(field, &typed);
        Rig::settle();
        EXPECT_EQ(model.entry(), "陈光季");
        // The same pointer means the field was not rebuilt by the model's change; a new one would
        // lose the cursor and the focus in the middle of typing.
        EXPECT_EQ(editor->manualField(), field);
        if (learning) {
            EXPECT_TRUE(editor->grab().save(QString::fromStdString(screenshotPath("review-host-editor.png")), "PNG"));
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        Rig::settle();
        EXPECT_FALSE(model.manual());
        EXPECT_EQ(model.review().pieces[4].text, "陈光季");
        EXPECT_EQ(model.review().pieces[4].remember, learning);
        EXPECT_EQ(editor->manualField(), nullptr);
    }
}

TEST(VoiceReviewEditorView, aHostThatShowsTheTypingKeepsTheBrowsingRows) {
    Rig rig;
    rig.writeRules({"晨光集"});
    auto editor = rig.make(reviewOf(kSentence));
    std::vector<bool> told;
    // Setting this handler is what marks the host as showing the typing itself. The single press
    // below starts manual editing without beginManual(), and the title and confirm button change
    // while the word flow stays in place.
    editor->model().onManualEditingChanged = [&](bool on) { told.push_back(on); };
    editor->model().select(4);
    editor->model().press("x");
    Rig::settle();
    EXPECT_EQ(told, (std::vector<bool>{true}));
    EXPECT_EQ(editor->titleText().toStdString(), "手动修正");
    EXPECT_EQ(editor->confirmButton()->text().toStdString(), "替换");
    EXPECT_EQ(textsOf(editor->chips()), kSentence);
    EXPECT_TRUE(editor->wordScroll()->isVisible());
    EXPECT_EQ(editor->manualField(), nullptr);
}

TEST(VoiceReviewEditorView, theSelectedChipIsScrolledIntoView) {
    Rig rig;
    Strings many;
    for (int i = 0; i < 40; ++i) many.insert(many.end(), kSentence.begin(), kSentence.end());
    auto editor = rig.make(reviewOf(many), {440, 300});
    auto* bar = editor->wordScroll()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_GT(bar->maximum(), 0) << "the flow is taller than its view";
    editor->model().select(int64_t(many.size() - 1));
    Rig::settle();
    const auto* chip = editor->chips().back();
    // The position is taken relative to the viewport, so it already accounts for scrolling. The
    // top and the bottom edge must both lie inside, hence the whole chip is visible.
    const QPoint inView = chip->mapTo(editor->wordScroll()->viewport(), QPoint(0, 0));
    EXPECT_GE(inView.y(), 0);
    EXPECT_LE(inView.y() + chip->height(), editor->wordScroll()->viewport()->height());
    EXPECT_GT(bar->value(), 0);
}

}  // namespace
}  // namespace pinloom
