// The review editor's model: keys walk, choose and type over a small review; suggestions come in
// their order from fixes, rules, readings and the decoder; approvals and remember marks follow the
// learning settings; the readings file and the key names, which other processes and the user write,
// never crash it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomVoice/review/VoiceReviewModel.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using Strings = std::vector<std::string>;

// Opened once per process and shared by the tests, including a null result when the main
// dictionary is not in the build tree. Callers must handle null: the decoder tests skip
// themselves, while the key fuzzing goes on without a decoder.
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

// A review already cut into the given pieces.
VoiceReview reviewOf(const Strings& pieces, std::vector<VoiceFix> applied = {}) {
    // The displayed text is the pieces joined, so text() gives the same string back until a piece
    // is edited.
    std::string displayed;
    for (const auto& piece : pieces) displayed += piece;
    VoiceReview review(displayed, displayed, std::nullopt, std::move(applied), 1'800'000'000);
    // The original and the current text start equal and unmarked, so the piece counts as
    // unchanged. A review that comes with pieces keeps these cuts, which lets the tests address
    // pieces by index.
    for (const auto& piece : pieces) review.pieces.push_back({piece, piece, false});
    return review;
}

// One confirmation and no sync version; the flags are pinned first, then deleted.
VoiceCorrectionRule rule(std::string wrong, std::string corrected, bool pinned = false, bool deleted = false) {
    return VoiceCorrectionRule{std::move(wrong), std::move(corrected), 1, pinned, deleted, 1'700'000'000, std::nullopt};
}

// Gives an empty string when there is no reading. Tests that index into the code or build keys
// from it check its length or the resulting choices first.
std::string codeOf(const std::string& han) {
    const auto reading = ClipboardWordParser::convertHanziToPinloom(han);
    return reading ? reading->pinloom : std::string();
}

// A shared folder with suggestion rules and cached readings, and a model over it.
struct Rig {
    // The locations below are built from this folder, so it must stay declared before them.
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    VoiceSettings settings;
    Strings words;
    bool hostEditor = false;
    std::shared_ptr<const DictionaryBundle> bundle;
    // The callbacks made in make() write here through the rig's address, so a rig must outlive its
    // models and must not be moved. The tests get this by declaring the rig first.
    std::vector<VoiceReview> accepted;
    int cancelled = 0;
    std::vector<bool> manualChanges;

    Rig() { testing::processRuntimeDirectory(); }

    // The temporary stream closes at the end of the statement, so the file is complete before a
    // model reads it. Call this before make(), since a model takes its rules when it is built.
    void writeRules(const std::vector<VoiceCorrectionRule>& rules) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& r : rules) list.push_back(r);
        std::ofstream(dir.at("voice_suggestions.json")) << list.dump();
    }
    // Takes raw text and not a map, so that tests can write files that are not valid JSON.
    void writeReadings(const std::string& text) { std::ofstream(dir.at("voice_readings.json")) << text; }

    // Settings, bundle and editor kind are taken as they stand at this moment, so a test sets them
    // before the call. The last callback supplies the vocabulary from the words above, which keeps
    // it under the test's control.
    std::unique_ptr<VoiceReviewModel> make(VoiceReview review) {
        auto model = std::make_unique<VoiceReviewModel>(
            std::move(review), settings, locations, bundle, hostEditor, "校对", "完成",
            [this](const VoiceReview& r) { accepted.push_back(r); }, [this] { ++cancelled; },
            [this](const VoiceSettings&, const SharedStorageLocations&) { return words; });
        model->onManualEditingChanged = [this](bool on) { manualChanges.push_back(on); };
        return model;
    }
};

// --- keys ------------------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    Strings keys;
    std::string text;  // the review's text afterwards
    // An index into the pieces, empty while nothing is selected.
    std::optional<size_t> selection;
    bool manual;
    // The entry is text already settled while typing, and the code is the letters after it that
    // are not converted yet.
    std::string entry;
    std::string code;
    Strings choices;
    // The two counts default to 0, so a row gives them just when its keys accept or cancel.
    int accepted = 0;
    int cancelled = 0;
};

TEST(VoiceReviewModelKeys, walkChooseTypeAndLeave) {
    // The corrections of the two rules for 陈光记, in the order they are written to the file.
    const Strings alternatives{"晨光集", "晨光季"};
    const std::string shown = "我们今天去陈光记";
    const std::string thirtySix(36, 'a');
    // The same key does different things while browsing and while typing. With two choices, "1"
    // and "+2" choose, but "5" is past the end and opens typing with 5 in the entry. Return
    // commits the typed text in one state and accepts the review in the other; esc goes back to
    // the word or cancels the review. After a choice the list is empty, because the word has
    // changed. The code x is still there after esc, although the choices are back to the word's
    // own.
    const std::vector<KeyCase> cases{
        {"right selects the first piece", {"right"}, shown, 0, false, "", "", {}},
        {"left from nothing selects the first", {"left"}, shown, 0, false, "", "", {}},
        {"right stops at the last piece",
         {"right", "right", "right", "right", "right", "right"},
         shown,
         3,
         false,
         "",
         "",
         alternatives},
        {"left stops at the first piece", {"right", "right", "left", "left", "left"}, shown, 0, false, "", "", {}},
        {"a number chooses that choice",
         {"left", "right", "right", "right", "1"},
         "我们今天去晨光集",
         3,
         false,
         "",
         "",
         {}},
        {"a signed number counts too",
         {"right", "right", "right", "right", "+2"},
         "我们今天去晨光季",
         3,
         false,
         "",
         "",
         {}},
        {"a number past the choices starts typing",
         {"right", "right", "right", "right", "5"},
         shown,
         3,
         true,
         "5",
         "",
         {}},
        {"letters become the code in lower case",
         {"right", "right", "right", "right", "C", "g"},
         shown,
         3,
         true,
         "",
         "cg",
         {}},
        {"backspace takes from the code first",
         {"right", "right", "right", "right", "5", "x", "⌫"},
         shown,
         3,
         true,
         "5",
         "",
         {}},
        {"then from the entry", {"right", "right", "right", "right", "5", "x", "⌫", "⌫"}, shown, 3, true, "", "", {}},
        {"and then from nothing", {"right", "right", "right", "right", "5", "⌫", "⌫"}, shown, 3, true, "", "", {}},
        {"a space without candidates is a literal space",
         {"right", "right", "right", "right", "a", " "},
         shown,
         3,
         true,
         "a ",
         "",
         {}},
        {"other text lands in the entry after the code",
         {"right", "right", "right", "right", "a", "，b"},
         shown,
         3,
         true,
         "a，b",
         "",
         {}},
        {"return takes untranslated letters as typed",
         {"right", "right", "right", "right", "c", "g", "return"},
         "我们今天去cg",
         3,
         false,
         "",
         "",
         {}},
        {"esc while typing goes back to the word",
         {"right", "right", "right", "right", "x", "esc"},
         shown,
         3,
         false,
         "",
         "x",
         alternatives},
        {"left and right are ignored while typing",
         {"right", "right", "right", "right", "x", "left", "right"},
         shown,
         3,
         true,
         "",
         "x",
         {}},
        {"keys without a selection are ignored", {"x", "5", "⌫"}, shown, std::nullopt, false, "", "", {}},
        {"several characters never start typing", {"right", "ab", "-1"}, shown, 0, false, "", "", {}},
        {"return accepts while browsing", {"right", "return"}, shown, 0, false, "", "", {}, 1},
        {"esc cancels while browsing", {"esc"}, shown, std::nullopt, false, "", "", {}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per row keeps the files and counters of one case out of the next. It has no
        // bundle, so typed letters bring no candidates here.
        Rig rig;
        rig.writeRules({rule("陈光记", "晨光集"), rule("陈光记", "晨光季")});
        auto model = rig.make(reviewOf({"我们", "今天", "去", "陈光记"}));
        for (const auto& key : c.keys) model->press(key);
        EXPECT_EQ(model->review().text(), c.text);
        EXPECT_EQ(model->selection(), c.selection);
        EXPECT_EQ(model->manual(), c.manual);
        EXPECT_EQ(model->entry(), c.entry);
        EXPECT_EQ(model->code(), c.code);
        EXPECT_EQ(model->choices(), c.choices);
        EXPECT_EQ(rig.accepted.size(), size_t(c.accepted));
        EXPECT_EQ(rig.cancelled, c.cancelled);
    }
}

TEST(VoiceReviewModelKeys, codeStopsAtThirtySixLettersAndTheNextGoesToTheEntry) {
    Rig rig;
    auto model = rig.make(reviewOf({"我们"}));
    model->press("right");
    for (int i = 0; i < 36; ++i) model->press("a");
    EXPECT_EQ(model->code(), std::string(36, 'a'));
    // The 37th letter does not fit, so the 36 letters move into the entry as they are and the b
    // follows them there. Nothing typed is lost, and the code starts over empty.
    model->press("b");
    EXPECT_EQ(model->code(), "");
    EXPECT_EQ(model->entry(), std::string(36, 'a') + "b");
}

TEST(VoiceReviewModelKeys, choosingRemembersAWordOnlyWhenLearningIsOn) {
    for (const bool learning : {true, false}) {
        SCOPED_TRACE(learning);
        Rig rig;
        // Must be set before make(), which hands the settings to the model.
        rig.settings.voiceLearningEnabled = learning;
        auto model = rig.make(reviewOf({"我们", "陈光记"}));
        model->select(1);
        model->press("c");
        model->press("g");
        model->press("j");
        // Without a decoder the letters have no candidates, so return puts them into the piece as
        // typed.
        model->press("return");
        EXPECT_EQ(model->review().pieces[1].text, "cgj");
        EXPECT_EQ(model->review().pieces[1].remember, learning);
        // Asking to remember is not enough: with learning off the mark stays false even though
        // true is passed.
        model->replace("晨光集", true);
        EXPECT_EQ(model->review().pieces[1].remember, learning);
        EXPECT_TRUE(model->choices().empty()) << "a changed word offers no alternatives";
    }
}

TEST(VoiceReviewModelKeys, confirmingTheUnchangedTextLeavesTypingWithoutAnEdit) {
    Rig rig;
    // With the host editor, typing starts from the selected word; without it, as in the key table,
    // the entry starts empty.
    rig.hostEditor = true;
    auto model = rig.make(reviewOf({"我们", "陈光记"}));
    model->select(1);
    model->beginManual();
    EXPECT_EQ(model->entry(), "陈光记") << "the host editor starts from the word";
    // While typing, return just commits the entry. The text equals the original, so the piece
    // stays unchanged and the review is not accepted.
    model->press("return");
    EXPECT_FALSE(model->manual());
    EXPECT_FALSE(model->review().pieces[1].changed());
    EXPECT_TRUE(rig.accepted.empty());
    EXPECT_EQ(rig.manualChanges, (std::vector<bool>{true, false})) << "told once per real change";

    model->beginManual();
    // Takes the whole character 记, three bytes in UTF-8, and not its last byte, so 陈光 is left for
    // 季 to complete.
    model->press("⌫");
    model->press("季");
    model->press("return");
    EXPECT_EQ(model->review().pieces[1].text, "陈光季");
    EXPECT_EQ(rig.manualChanges, (std::vector<bool>{true, false, true, false}));
}

TEST(VoiceReviewModelKeys, blankTextIsNeverAccepted) {
    Rig rig;
    // A space and a line break are not an empty string, so the check has to look at what the text
    // holds and not just at its length. Both ways of accepting, the key and confirm(), are
    // covered.
    auto model = rig.make(reviewOf({" ", "\n"}));
    model->press("return");
    model->confirm();
    EXPECT_TRUE(rig.accepted.empty());

    // With no pieces there is no first or last one to stop at, so moving must leave the selection
    // empty and not point at index 0.
    auto empty = rig.make(reviewOf({}));
    empty->press("right");
    empty->press("left");
    empty->press("x");
    empty->press("return");
    EXPECT_EQ(empty->selection(), std::nullopt);
    EXPECT_TRUE(rig.accepted.empty());
}

TEST(VoiceReviewModelKeys, theCallbacksMayEndTheModel) {
    Rig rig;
    std::unique_ptr<VoiceReviewModel> model;
    std::optional<VoiceReview> accepted;
    // Built directly and not through the rig, because these callbacks have to reset the pointer
    // that owns the model.
    model = std::make_unique<VoiceReviewModel>(
        reviewOf({"我们", "今天"}), rig.settings, rig.locations, nullptr, false, "", "",
        [&](const VoiceReview& review) {
            // The model is destroyed while its press() is still running, and the next line still
            // uses the review and the lambda's own captures. So both have to outlive the model,
            // and press() must not touch a member once the callback has returned.
            model.reset();
            accepted = review;
        },
        [&] { model.reset(); });
    model->select(1);
    model->replace("明天", false);
    model->press("return");
    ASSERT_FALSE(model);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->text(), "我们明天");

    model = std::make_unique<VoiceReviewModel>(
        reviewOf({"我们"}), rig.settings, rig.locations, nullptr, false, "", "",
        [&](const VoiceReview&) { model.reset(); }, [&] { model.reset(); });
    // The same rule for cancelling: esc ends the model from inside its own key handling.
    model->press("esc");
    EXPECT_FALSE(model);
}

// --- edits -------------------------------------------------------------------------------------------

TEST(VoiceReviewModelEdits, splitAndJoinKeepTheSelection) {
    Rig rig;
    auto model = rig.make(reviewOf({"我们", "今天", "去"}));
    model->split();
    EXPECT_EQ(model->review().pieces.size(), 3u) << "nothing without a selection";
    model->select(1);
    // 今天 becomes 今 and 天, three pieces become four, and the selection stays on the first half.
    model->split();
    ASSERT_EQ(model->review().pieces.size(), 4u);
    EXPECT_EQ(model->review().pieces[1].text, "今");
    EXPECT_EQ(model->selection(), 1u);
    // The first join restores 今天 and the second adds 去, taking four pieces to three and then to
    // two. The selected index stays valid because the piece that disappears is the one after it.
    model->joinNext();
    model->joinNext();
    ASSERT_EQ(model->review().pieces.size(), 2u);
    EXPECT_EQ(model->review().pieces[1].text, "今天去");
    EXPECT_EQ(model->selection(), 1u);
}

TEST(VoiceReviewModelEdits, manualTypingChainsDecoderCandidates) {
    Rig rig;
    rig.bundle = realisticBundle();
    if (!rig.bundle) GTEST_SKIP() << "no compiled dictionaries in the build tree";
    const std::string code = codeOf("今天");
    // The four key presses below rely on a four-letter code for the two characters.
    ASSERT_EQ(code.size(), 4u);
    auto model = rig.make(reviewOf({"我们", "明天", "去"}));
    ASSERT_TRUE(model->hasDecoder());
    model->select(1);
    // The first letter opens typing and the others extend the code. The typed text will replace
    // the selected 明天.
    for (const char letter : code) model->press(std::string(1, letter));
    EXPECT_EQ(model->code(), code);
    ASSERT_FALSE(model->choices().empty());
    EXPECT_LE(model->choices().size(), VoiceReviewModel::maxChoices);
    EXPECT_NE(std::find(model->choices().begin(), model->choices().end(), "今天"), model->choices().end());
    // The test requires 今天 to be among the candidates but not to lead them, so the rest works with
    // whichever comes first and does not depend on the dictionary's ranking.
    const std::string first = model->choices().front();
    model->press(" ");
    EXPECT_EQ(model->entry(), first) << "space takes the first candidate";
    EXPECT_EQ(model->code(), "");
    EXPECT_TRUE(model->choices().empty());
    // A second word chained behind the first, picked by its number.
    for (const char letter : codeOf("上午")) model->press(std::string(1, letter));
    const auto position = std::find(model->choices().begin(), model->choices().end(), "上午");
    ASSERT_NE(position, model->choices().end());
    // An index below 9 keeps the number to a single digit key; adding 1 turns the index into the
    // number to press.
    ASSERT_LT(position - model->choices().begin(), 9);
    model->press(std::to_string(position - model->choices().begin() + 1));
    EXPECT_EQ(model->entry(), first + "上午");
    model->press("return");
    // The entry replaces the selected piece as one text, with both chained words in it.
    EXPECT_EQ(model->review().text(), "我们" + first + "上午去");
    EXPECT_FALSE(model->manual());
}

// --- suggestions --------------------------------------------------------------------------------------

TEST(VoiceReviewModelSuggestions, fixesThenRulesThenSoundsAndReadingsWithoutRepeats) {
    Rig rig;
    const std::string code = codeOf("晨光集");
    // The edits below write to index 0 and index 5, so a shorter code would be out of range.
    ASSERT_EQ(code.size(), 6u);
    std::string oneOff = code, twoOff = code;
    // Switching between a and b makes sure the letter really changes. oneOff differs from the code
    // in its last letter, twoOff in its first and last.
    oneOff[5] = oneOff[5] == 'a' ? 'b' : 'a';
    twoOff[0] = twoOff[0] == 'a' ? 'b' : 'a';
    twoOff[5] = oneOff[5];
    // Of these, Chenguangji fits by its sound, 乘光记 has the very same code and 晨光机 is one letter
    // off. Left out are 尘光记 with two letters off, 晨光集团 with a longer code, zhenguangji and chen by
    // their sound, and the word itself. 辰光集 fits too but is already in the list through its rule.
    // The exact 乘光记 comes before the near 晨光机 although it stands later in the vocabulary.
    rig.words = {"晨光机", "Chenguangji", "zhenguangji", "晨光集", "辰光集", "尘光记", "晨光集团", "乘光记", "chen"};
    rig.writeReadings(nlohmann::json{
        {"晨光机", oneOff}, {"辰光集", code}, {"尘光记", twoOff}, {"乘光记", code}, {"晨光集团", code + "tr"}}
                          .dump());
    // One rule adds a word, 辰光集. The others must add nothing: an empty correction, the word
    // itself, a repeat of the fix's 陈光记, and a rule for another word.
    rig.writeRules({rule("晨光集", "辰光集"), rule("晨光集", ""), rule("晨光集", "晨光集"), rule("晨光集", "陈光记"),
                    rule("别的", "无关")});
    // The fix turned 陈光记 into 晨光集, so the text from before it leads the suggestions and offers a
    // way back.
    auto model = rig.make(reviewOf({"晨光集", "好"}, {{"陈光记", "晨光集"}}));
    model->select(0);
    EXPECT_EQ(model->choices(), (Strings{"陈光记", "辰光集", "Chenguangji", "乘光记", "晨光机"}));

    // A changed word offers nothing, even with rules for its original.
    model->replace("别的", false);
    EXPECT_TRUE(model->choices().empty());
}

TEST(VoiceReviewModelSuggestions, textWithoutAReadingMatchesWordsContainingIt) {
    Rig rig;
    // ChatGPT and gpt-4 contain the text when case is ignored. GPT is the word itself, and GP is
    // contained in it but does not contain it.
    rig.words = {"ChatGPT", "gpt-4", "GPT", "GP", "Claude"};
    auto model = rig.make(reviewOf({"GPT", "好"}));
    model->select(0);
    EXPECT_EQ(model->choices(), (Strings{"ChatGPT", "gpt-4"}));
}

TEST(VoiceReviewModelSuggestions, atMostTwentyFour) {
    Rig rig;
    std::vector<VoiceCorrectionRule> rules;
    // The rules are offered in file order starting at 0, so a list cut at 24 ends with 词23.
    for (int i = 0; i < 40; ++i) rules.push_back(rule("陈光记", "词" + std::to_string(i)));
    rig.writeRules(rules);
    auto model = rig.make(reviewOf({"陈光记"}));
    model->select(0);
    ASSERT_EQ(model->choices().size(), 24u);
    EXPECT_EQ(model->choices().back(), "词23");
}

TEST(VoiceReviewModelSuggestions, decoderCandidatesOfTheSameLengthCloseTheList) {
    Rig rig;
    rig.bundle = realisticBundle();
    if (!rig.bundle) GTEST_SKIP() << "no compiled dictionaries in the build tree";
    // 金天 sounds like 今天, so the decoder can offer the likelier word from the reading alone, with
    // no rule, fix or vocabulary to help.
    auto model = rig.make(reviewOf({"金天"}));
    model->select(0);
    const auto& choices = model->choices();
    EXPECT_NE(std::find(choices.begin(), choices.end(), "今天"), choices.end());
    for (const auto& choice : choices) {
        // Counts characters as the user sees them, not bytes: each two-character word here takes
        // six bytes.
        EXPECT_EQ(unicode::graphemeCount(choice), 2u) << choice;
        EXPECT_NE(choice, "金天");
    }
}

// --- learning --------------------------------------------------------------------------------------

TEST(VoiceReviewModelLearning, readingsComeFromTheCacheThenTheTokenizer) {
    Rig rig;
    rig.words = {"晨光集", "今天", "好", "中华人民共和国万岁", "GPT", "我们"};
    // zzzzzz is wrong on purpose: finding it again shows that the cached value is used and not a
    // fresh conversion.
    rig.writeReadings(R"({"晨光集":"zzzzzz","好":"hk"})");
    auto model = rig.make(reviewOf({"我们"}));
    EXPECT_EQ(model->readings().at("晨光集"), "zzzzzz");
    EXPECT_EQ(model->readings().at("好"), "hk");
    EXPECT_EQ(model->readings().at("今天"), codeOf("今天"));
    EXPECT_FALSE(model->readings().contains("中华人民共和国万岁")) << "nine characters";
    // Text in Latin letters gets no reading, so suggestions for it go by the letters instead.
    EXPECT_FALSE(model->readings().contains("GPT"));

    // A file with one value that is not a string counts as no file.
    rig.writeReadings(R"({"晨光集":"zzzzzz","好":7})");
    // A new model is needed to see the new file. The valid entry beside the bad one is dropped
    // too, so 晨光集 gets its converted reading back. 好 has none now: a single character does not get
    // one from the tokenizer, and its earlier one came from the cache.
    auto damaged = rig.make(reviewOf({"我们"}));
    EXPECT_EQ(damaged->readings().at("晨光集"), codeOf("晨光集"));
    EXPECT_FALSE(damaged->readings().contains("好"));
}

TEST(VoiceReviewModelLearning, tokenizingKnowsTheVocabularyAndTheRules) {
    Rig rig;
    rig.words = {"晨光集"};
    rig.writeRules({rule("陈光记", "晨光集")});
    // No pieces are given, so the model cuts the text itself. 晨光集 stays whole through the
    // vocabulary and 陈光记 through the wrong text of the rule; it is not in the vocabulary.
    VoiceReview review("我们用陈光记和晨光集", "我们用陈光记和晨光集", std::nullopt, {}, 1'800'000'000);
    // An approval carried over for a fix that this review does not contain; opening the review has
    // to drop it.
    review.approvals.insert({"a", "b"});
    auto model = rig.make(review);
    Strings pieces;
    for (const auto& piece : model->review().pieces) pieces.push_back(piece.original);
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), "陈光记"), pieces.end());
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), "晨光集"), pieces.end());
    EXPECT_TRUE(model->review().approvals.empty());
}

TEST(VoiceReviewModelLearning, approvalNeedsAFreshRememberedFixWithAnOpenRule) {
    // The rows change one condition at a time from the first, approvable one, so a failure names
    // the condition that broke.
    struct Case {
        const char* name;
        bool allowsRules;
        bool learning;
        bool rememberedAtOpen;
        VoiceCorrectionRule rule;
        bool approvable;
    };
    const std::vector<Case> cases{
        {"an open rule", true, true, false, rule("陈光记", "晨光集"), true},
        {"rules not applied", false, true, false, rule("陈光记", "晨光集"), false},
        {"learning off", true, false, false, rule("陈光记", "晨光集"), false},
        {"remembered when the editor opened", true, true, true, rule("陈光记", "晨光集"), false},
        {"a pinned rule", true, true, false, rule("陈光记", "晨光集", true), false},
        {"a deleted rule", true, true, false, rule("陈光记", "晨光集", false, true), false},
        {"a rule for another fix", true, true, false, rule("陈光记", "晨光季"), false},
    };
    const VoiceFix fix{"陈光记", "晨光集"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The setting has to be on for an approval to be possible, since approving concerns a rule
        // that is applied automatically.
        rig.settings.autoApplyVoiceCorrections = c.allowsRules;
        rig.settings.voiceLearningEnabled = c.learning;
        rig.writeRules({c.rule});
        auto review = reviewOf({"我们", "陈光记"});
        // Done before the model is built, so the word already carries its mark when the editor
        // opens. The same replacement below is then nothing new, and there is nothing to approve.
        if (c.rememberedAtOpen) review.replace(1, "晨光集", true);
        auto model = rig.make(review);
        model->select(1);
        // Every row makes this same remembered edit, so the difference in the outcome comes from
        // the settings, the rule or the earlier mark.
        model->replace("晨光集", true);
        EXPECT_EQ(model->canApprove(fix), c.approvable);
        // For a fix that cannot be approved the toggle must do nothing, so the set stays empty and
        // the second toggle must not add it either.
        model->toggleApproval(fix);
        EXPECT_EQ(model->review().approvals.contains(fix), c.approvable);
        model->toggleApproval(fix);
        EXPECT_TRUE(model->review().approvals.empty()) << "toggling twice leaves nothing";
    }
}

TEST(VoiceReviewModelLearning, forgetClearsApprovalsAndRememberMarks) {
    Rig rig;
    rig.writeRules({rule("陈光记", "晨光集")});
    auto model = rig.make(reviewOf({"陈光记", "和", "辰星"}));
    model->select(0);
    model->replace("晨光集", true);
    // This second remembered edit has no rule and no approval, so the test covers marks with and
    // without one.
    model->select(2);
    model->replace("晨星", true);
    model->toggleApproval({"陈光记", "晨光集"});
    ASSERT_EQ(model->review().remembered().size(), 2u);
    ASSERT_EQ(model->review().approvals.size(), 1u);
    model->forget();
    EXPECT_TRUE(model->review().remembered().empty());
    EXPECT_TRUE(model->review().approvals.empty());
    // Forgetting takes back what would be learned, not what was typed.
    EXPECT_EQ(model->review().text(), "晨光集和晨星") << "the edits stay";
}

TEST(VoiceReviewModelLearning, learningOffReadsNoRules) {
    Rig rig;
    rig.settings.voiceLearningEnabled = false;
    // The file is there and valid, so the empty rules below come from the setting and not from
    // missing data.
    rig.writeRules({rule("陈光记", "晨光集")});
    auto model = rig.make(reviewOf({"陈光记"}));
    EXPECT_TRUE(model->rules().empty());
    model->select(0);
    EXPECT_TRUE(model->choices().empty());
}

// --- observers ---------------------------------------------------------------------------------------

TEST(VoiceReviewModelObservers, oneNotificationPerChangeAndNoneWithout) {
    Rig rig;
    rig.writeRules({rule("陈光记", "晨光集")});
    auto model = rig.make(reviewOf({"我们", "陈光记"}));
    int notified = 0;
    const size_t token = model->addObserver([&] { ++notified; });
    // There are two pieces, so index 5 is out of range: the selection stays as it was and the
    // observer is not told. The one call counted below comes from the left key, which selects the
    // first piece.
    model->select(5);
    model->press("left");
    EXPECT_EQ(notified, 1) << "an out-of-range select changes nothing";
    model->press("x");  // starts typing and types in one step
    EXPECT_EQ(notified, 2);
    model->press("esc");
    EXPECT_EQ(notified, 3);
    // Nothing is remembered or approved here, so there is nothing to clear and no notification.
    model->forget();
    EXPECT_EQ(notified, 3);
    // Selecting the next piece is a real change, but the count stays at 3 because the observer has
    // been taken out by its token.
    model->removeObserver(token);
    model->press("right");
    EXPECT_EQ(notified, 3);
}

// --- outside input ---------------------------------------------------------------------------------

TEST(VoiceReviewModelFuzz, damagedReadingsFilesNeverCrash) {
    Rig rig;
    rig.words = {"晨光集", "今天", "好", "GPT"};
    // The edits start from a valid file, so many damaged versions still look almost right and
    // reach further into the parser than random bytes would.
    const std::string valid = R"({"晨光集":"vgudji","今天":"jntm","好":"hk"})";
    // A fixed seed writes the same damaged files in each run, so a failure can be repeated.
    std::mt19937 random(20251231);
    for (int round = 0; round < 300; ++round) {
        std::string text = valid;
        const int edits = 1 + int(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // The range includes the end so that an insertion can append. Erasing and overwriting
            // need an existing character, hence their checks.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
                case 0: text.insert(text.begin() + std::ptrdiff_t(at), char(random() % 256)); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = char(random() % 256);
                    break;
            }
        }
        // Six of the 300 rounds replace the text with up to 63 copies of one byte. The length can
        // be 0, which covers an empty file.
        if (round % 50 == 0) text = std::string(random() % 64, char(random() % 256));
        rig.writeReadings(text);
        auto model = rig.make(reviewOf({"晨光集", "好"}));
        // Damage can turn a key into another word, so the readings must be limited to the
        // vocabulary and not copied from the file as they are.
        for (const auto& [word, reading] : model->readings())
            EXPECT_NE(std::find(rig.words.begin(), rig.words.end(), word), rig.words.end());
        model->select(0);
        EXPECT_LE(model->choices().size(), VoiceReviewModel::maxChoices);
    }
}

TEST(VoiceReviewModelFuzz, anyKeySequenceKeepsTheStateSound) {
    Rig rig;
    // May be null when the dictionaries are not built; the checks below hold with or without a
    // decoder.
    rig.bundle = realisticBundle();
    rig.writeRules({rule("陈光记", "晨光集"), rule("陈光记", "晨光季")});
    // Besides the usual keys there are signed numbers, an empty key, a lone \xff that is not valid
    // UTF-8, characters made of several code points, and a number too large for 64 bits, which
    // must not overflow while it is read.
    const Strings keys{"esc", "return", "left",    "right",    "1",
                       "2",   "9",      "0",       "+1",       "-2",
                       "⌫",   " ",      "a",       "Z",        "q",
                       "j",   "x",      "中",      "，",       "ab",
                       "",    "\xff",   "e\u0301", "👍🏽", "99999999999999999999999"};
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        // Alternate rounds start typing from the word or from an empty entry, so both kinds of
        // editor see the random keys.
        rig.hostEditor = round % 2 == 1;
        auto model = rig.make(reviewOf({"我们", "今天", "去", "陈光记"}));
        for (int step = 0; step < 60; ++step) {
            // The rig's callbacks just record, so the model lives on after return or esc and has
            // to stay consistent through all 60 keys.
            model->press(keys[random() % keys.size()]);
            // Typing without a selected piece would leave return with no place to put the text.
            if (model->manual()) {
                EXPECT_TRUE(model->selection());
            }
            // The code goes to the decoder as plain lower-case letters, so a capital Z has to be
            // lowered, and digits, punctuation and broken bytes have to stay out of it.
            EXPECT_LE(model->code().size(), VoiceReviewModel::maxCodeLength);
            for (const char c : model->code()) EXPECT_TRUE(c >= 'a' && c <= 'z');
            EXPECT_LE(model->choices().size(), VoiceReviewModel::maxChoices);
            if (model->selection()) {
                // A selection past the end would index outside the pieces on the next edit.
                EXPECT_LT(*model->selection(), model->review().pieces.size());
            }
        }
    }
}

}  // namespace
}  // namespace pinloom
