/*
 * Checks the store that remembers for each application whether it was last used in English mode:
 * what it answers, what it writes to the user defaults and when. Times are passed in as plain
 * numbers, so no test waits for a clock. A second store over the same defaults plays a restart,
 * and reading or replacing the stored bytes directly shows what was really written. One test runs
 * the store behind real controllers, and the last one feeds damaged data to its decoder.
 */
#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomIME/tests/ControllerRig.h"
#include "PinloomIME/tests/TextMutation.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pinloom;

namespace {

using Entries = std::vector<AppLanguagePreferenceEntry>;

struct LanguageMemory : ::testing::Test {
    pinloom::testing::TempDir dir;
    // The comma expression moves the user folders into `dir` before the standard defaults are
    // opened. `dir` is declared first because members are initialized in that order.
    platform::UserDefaults defaults = (pinloom::testing::useUserFoldersIn(dir), platform::UserDefaults::standard());

    std::optional<std::vector<uint8_t>> stored() const { return defaults.data(AppLanguageMemoryStore::entriesKey); }
    // `value()` throws when nothing is stored or the data does not decode, which fails the test.
    Entries storedEntries() const { return AppLanguageMemoryStore::decode(stored().value()).value(); }
    // Forgets the stored data, so the next write shows.
    void clearStored() { defaults.remove(AppLanguageMemoryStore::entriesKey); }
    // Takes raw text instead of entries so that tests can store data the encoder would not write.
    void store(const std::string& text) {
        defaults.setData(AppLanguageMemoryStore::entriesKey, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

}  // namespace

TEST_F(LanguageMemory, identifiersAreTrimmedAndTheOwnOneIgnored) {
    AppLanguageMemoryStore memory(defaults);
    memory.recordMode(true, "  org.example.editor\n", 10);
    EXPECT_EQ(memory.entriesByRecency(), (Entries{{"org.example.editor", true, 10}}));
    // The lookup trims as well: the name was recorded with spaces in front and a newline behind,
    // and is asked for with one space behind.
    EXPECT_EQ(memory.preferredMode(std::string("org.example.editor "), 11), true);
    // Blank text, the input method's own identifier with and without spaces, bytes that are not
    // UTF-8 and no identifier at all must each be ignored by recording, lookup and forgetting.
    for (const std::optional<std::string>& ignored :
         {std::optional<std::string>("   "), std::optional<std::string>("mereloft.inputmethod.pinloom"),
          std::optional<std::string>(" mereloft.inputmethod.pinloom "), std::optional<std::string>("org.\xFF"),
          std::optional<std::string>()}) {
        memory.recordMode(true, ignored, 20);
        EXPECT_EQ(memory.preferredMode(ignored, 21), std::nullopt);
        if (ignored) memory.forget(*ignored);
    }
    EXPECT_EQ(memory.entriesByRecency().size(), 1u);
    memory.recordMode(false, "org.example.other", 30);
    EXPECT_EQ(storedEntries().size(), 2u) << "writes go on after an identifier that could not be written";
}

TEST_F(LanguageMemory, theBuiltInEnglishApplicationsUntilTheUserSwitches) {
    AppLanguageMemoryStore memory(defaults);
    for (const char* id :
         {"com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "com.mitchellh.ghostty",
          "com.apple.dt.Xcode", "com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92", "gnome-terminal-server",
          "org.gnome.Terminal", "kgx", "org.gnome.Console", "konsole", "xterm", "kitty", "Alacritty", "ghostty",
          "warp-terminal", "code", "cursor"})
        EXPECT_EQ(memory.preferredMode(std::string(id), 1), true) << id;
    // "XTerm" is refused although "xterm" is built in, because case counts.
    for (const char* id : {"mousepad", "gnome-text-editor", "XTerm", "firefox"})
        EXPECT_EQ(memory.preferredMode(std::string(id), 1), std::nullopt) << id;
    EXPECT_EQ(memory.preferredMode(std::string("com.apple.terminal"), 1), std::nullopt) << "exact identifiers only";
    EXPECT_FALSE(stored()) << "answering from the built-in set stores nothing";
    // A recorded choice wins over the built-in answer, here Chinese for a terminal.
    memory.recordMode(false, "com.apple.Terminal", 2);
    EXPECT_EQ(memory.preferredMode(std::string("com.apple.Terminal"), 3), false);
    EXPECT_EQ(AppLanguageMemoryStore(defaults).preferredMode(std::string("com.apple.Terminal"), 4), false)
        << "and so after a restart";
}

TEST_F(LanguageMemory, theMemoryOffAnswersNothingButStillForgets) {
    AppLanguageMemoryStore memory(defaults);
    memory.recordMode(true, "org.a", 1);
    memory.recordMode(true, "org.b", 2);
    memory.setEnabled(false);
    EXPECT_FALSE(memory.isEnabled());
    EXPECT_EQ(memory.preferredMode(std::string("org.a"), 3), std::nullopt);
    // Turning the memory off silences the built-in set too, not only the recorded entries.
    EXPECT_EQ(memory.preferredMode(std::string("com.apple.Terminal"), 3), std::nullopt);
    memory.recordMode(false, "org.c", 4);
    EXPECT_EQ(memory.entriesByRecency().size(), 2u) << "switches are not recorded";
    memory.forget("org.a");
    EXPECT_EQ(storedEntries(), (Entries{{"org.b", true, 2}}));
    memory.removeAll();
    // The emptied list is written as a list with no entries; had the key been removed,
    // `storedEntries` would throw.
    EXPECT_EQ(storedEntries(), Entries{});
    memory.setEnabled(true);
    // Turning the memory on again must not bring back entries that were removed while it was off.
    EXPECT_EQ(memory.preferredMode(std::string("org.b"), 5), std::nullopt) << "removed for good";
}

TEST_F(LanguageMemory, the257thApplicationEvictsTheOldest) {
    AppLanguageMemoryStore memory(defaults);
    // Two share the oldest time: the one whose identifier sorts first goes.
    memory.recordMode(true, "org.app.b", 1);
    memory.recordMode(true, "org.app.a", 1);
    // With the two above this makes exactly 256 entries, at times 1, 1 and 100 to 353, so nothing
    // has been evicted yet.
    for (int i = 0; i < 254; ++i) memory.recordMode(false, "org.fill." + std::to_string(i), 100 + i);
    ASSERT_EQ(memory.entriesByRecency().size(), 256u);
    memory.recordMode(false, "org.new", 1000);
    const auto entries = memory.entriesByRecency();
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries.front().bundleID, "org.new");
    // "org.app.b" was recorded first and still stays, so the order of recording does not settle a
    // tie.
    EXPECT_EQ(entries.back().bundleID, "org.app.b");
    EXPECT_EQ(memory.preferredMode(std::string("org.app.a"), 1001), std::nullopt);
    const auto written = storedEntries();
    ASSERT_EQ(written.size(), 256u);
    EXPECT_EQ(written.front().bundleID, "org.new") << "written most recent first";
    EXPECT_EQ(written.back().bundleID, "org.app.b");
}

TEST_F(LanguageMemory, activationsWriteAtMostOnceADay) {
    AppLanguageMemoryStore memory(defaults);
    memory.recordMode(true, "org.a", 1000);
    ASSERT_TRUE(stored());
    // With the data gone, whatever is found later must come from a new write.
    clearStored();
    EXPECT_EQ(memory.preferredMode(std::string("org.a"), 1001), true);
    EXPECT_EQ(memory.preferredMode(std::string("org.a"), 1000 + 86399), true);
    EXPECT_FALSE(stored()) << "within a day of the last written use nothing is written";
    EXPECT_EQ(memory.entriesByRecency().front().lastUsedAt, 1000 + 86399) << "memory runs ahead";
    // The day counts from the last written time, 1000, and not from the use at 87399 held in
    // memory. Counted from there only one second would have passed and nothing would be written.
    EXPECT_EQ(memory.preferredMode(std::string("org.a"), 1000 + 86400), true);
    EXPECT_EQ(storedEntries(), (Entries{{"org.a", true, 1000 + 86400}}));
    clearStored();
    // A clock that was set back still gets the remembered mode.
    EXPECT_EQ(memory.preferredMode(std::string("org.a"), 5), true);
    EXPECT_EQ(memory.entriesByRecency().front().lastUsedAt, 1000 + 86400) << "an earlier time leaves the last use";

    // A loaded entry counts as written at its own time.
    store(R"([{"bundleID": "org.b", "isEnglish": false, "lastUsedAt": 50}])");
    AppLanguageMemoryStore reloaded(defaults);
    EXPECT_EQ(reloaded.preferredMode(std::string("org.b"), 60), false);
    // The use at 60 is 10 s after the entry's own time, so the stored 50 stays. An entry taken as
    // never written would now show 60.
    EXPECT_EQ(storedEntries(), (Entries{{"org.b", false, 50}}));
}

TEST_F(LanguageMemory, unreadableDataStartsEmptyAndIsKeptUntilTheNextWrite) {
    // Valid JSON without `isEnglish`. The other texts are an object instead of a list, a list of
    // numbers, no JSON at all and an identifier of the wrong type; each must be refused as a
    // whole.
    const std::string lacking = R"([{"bundleID": "org.a", "lastUsedAt": 5}])";
    for (const std::string& text : {lacking, std::string("{}"), std::string("[1]"), std::string("not json"),
                                    std::string(R"([{"bundleID": 7, "isEnglish": true, "lastUsedAt": 5}])")}) {
        SCOPED_TRACE(text);
        store(text);
        AppLanguageMemoryStore memory(defaults);
        EXPECT_TRUE(memory.entriesByRecency().empty());
        memory.removeAll();
        EXPECT_EQ(stored(), std::vector<uint8_t>(text.begin(), text.end()))
            << "removing from an empty store writes nothing";
        // The first real record replaces the unreadable bytes with a readable list.
        memory.recordMode(true, "org.a", 9);
        EXPECT_EQ(storedEntries(), (Entries{{"org.a", true, 9}}));
    }
    store(R"([{"lastUsedAt": 5, "isEnglish": true, "bundleID": "org.a", "extra": 1},
              {"bundleID": "org.a", "isEnglish": false, "lastUsedAt": 6}])");
    EXPECT_EQ(AppLanguageMemoryStore(defaults).entriesByRecency(), (Entries{{"org.a", false, 6}}))
        << "any order, unknown keys ignored, a later duplicate wins";
}

TEST_F(LanguageMemory, switchingBetweenApplicationsRestoresEachOnesMode) {
    pinloom::testing::Rig r("org.example.a");
    // Set before the first key, so that the Shift tap below is recorded in this store.
    r.services->languageMemory = std::make_shared<AppLanguageMemoryStore>(defaults);
    r.type("<Shift-down><Shift-up>");
    ASSERT_TRUE(r.controller().isEnglishMode());

    // Keeps the fields alive to the end of the test, as controllers are looked up through them.
    std::vector<std::shared_ptr<imk::SimulatedTextClient>> fields;
    auto open = [&](const std::string& bundle) {
        fields.push_back(std::make_shared<imk::SimulatedTextClient>(bundle));
        r.server.activate(fields.back());
        return fields.back();
    };
    auto controllerOf = [&](const std::shared_ptr<imk::SimulatedTextClient>& field) {
        return dynamic_cast<PinloomInputController*>(r.server.controllerFor(*field));
    };
    // New fields of each application start in its last mode.
    EXPECT_FALSE(controllerOf(open("org.example.b"))->isEnglishMode());
    EXPECT_TRUE(controllerOf(open("org.example.a"))->isEnglishMode());
    // Nothing was recorded for this application, so English comes from the built-in set.
    EXPECT_TRUE(controllerOf(open("com.apple.Terminal"))->isEnglishMode());
    const auto b = open("org.example.b");
    controllerOf(b)->toggleChineseEnglish(b);
    EXPECT_TRUE(controllerOf(open("org.example.b"))->isEnglishMode());
    // The first field is still in English mode, so this Shift tap turns it to Chinese, and the
    // next new field of the same application must follow.
    r.server.activate(r.field);
    r.type("<Shift-down><Shift-up>");
    EXPECT_FALSE(controllerOf(open("org.example.a"))->isEnglishMode());
    // Only the two applications whose mode was switched have entries; opening a field in Terminal
    // added none.
    EXPECT_EQ(r.services->languageMemory->entriesByRecency().size(), 2u);
}

TEST(LanguageMemoryFuzz, mutatedStoredDataReadsAsCompleteEntriesOrNone) {
    const std::string seed = R"([{"bundleID":"com.apple.Terminal","isEnglish":false,"lastUsedAt":1700000000.5},)"
                             R"({"bundleID":"org.example.editor","isEnglish":true,"lastUsedAt":12}])";
    // Characters that break JSON where it is fragile: its punctuation and escape sign, a null, a
    // byte that UTF-8 never uses, the first byte of a three-byte character, and parts of numbers.
    const char specials[] = {'"', '[', ']', '{', '}', ',', ':', '\\', '\0', '\xFF', '\xE6', 'e', '-', '1'};
    // The fixed seed gives the same random sequence on each run, so a failure can be repeated.
    std::mt19937 random(2027);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = pinloom::testing::mutatedText(seed, specials, random);
        const auto entries = AppLanguageMemoryStore::decode(std::vector<uint8_t>(text.begin(), text.end()));
        // Refusing damaged text is a correct result; the checks below are for text that still
        // reads.
        if (!entries) continue;
        // A mutation can add an exponent too large for a double, and a time that is not finite
        // must not get through.
        for (const auto& entry : *entries) EXPECT_TRUE(std::isfinite(entry.lastUsedAt));
        // What was read writes back and reads again the same.
        EXPECT_EQ(AppLanguageMemoryStore::decode(AppLanguageMemoryStore::encode(*entries)).value().size(),
                  entries->size());
    }
    // A parser that calls itself for each bracket could run out of stack on 100000 of them, so the
    // decoder has to refuse such depth.
    const std::string deep(100000, '[');
    EXPECT_FALSE(AppLanguageMemoryStore::decode(std::vector<uint8_t>(deep.begin(), deep.end())));
}
