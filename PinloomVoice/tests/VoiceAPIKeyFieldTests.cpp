/*
 * Drives the state behind an input field for an API key, in which a stored key is shown only as a
 * row of asterisks. Typed text goes through updateInputText, which separates it from the mask;
 * keyToTest and keyToSave then yield either the trimmed new key or the stored one fetched through
 * a loader. A new key can be saved only after a successful test of that same key, while a stored
 * one stays savable until a test fails or the mask is edited. Sync, save and clear calls bring the
 * field back in line with what is stored.
 */
#include <gtest/gtest.h>

#include "PinloomVoice/secrets/VoiceAPIKeyFieldState.h"

using namespace pinloom;

namespace {
// Parentheses matter: braces would make a string of two characters, the one with code 39 and an
// asterisk.
const std::string kMask39(39, '*');
// Plays the part of reading the stored key, with nullopt for none. The key is captured by value,
// so the callable outlives the argument.
auto loader(std::optional<std::string> key) {
    return [key] { return key; };
}
}  // namespace

TEST(VoiceAPIKeyField, storedKeyShowsAsMask) {
    VoiceAPIKeyFieldState field(39);
    EXPECT_EQ(field.inputText, kMask39);
    EXPECT_TRUE(field.canTest());
    EXPECT_TRUE(field.canSave());
    EXPECT_EQ(field.pendingNewKey(), "");
    // The flag is false for the stored key and true for a newly typed one. The stored key is
    // trimmed too, and a blank one counts as none.
    EXPECT_EQ(field.keyToTest(loader(" stored-key\n")), (VoiceAPIKeyFieldState::KeyToTest{"stored-key", false}));
    EXPECT_EQ(field.keyToSave(loader("stored-key")), "stored-key");
    EXPECT_FALSE(field.keyToTest(loader(" \n")));

    VoiceAPIKeyFieldState empty(0);
    EXPECT_FALSE(empty.canTest());
    EXPECT_FALSE(empty.canSave());
    EXPECT_EQ(VoiceAPIKeyFieldState(-3), VoiceAPIKeyFieldState());
    // Only the presence is known here, so a mask of six stands for a key of unknown length.
    EXPECT_EQ(VoiceAPIKeyFieldState::withStoredKey(true).inputText, "******");
    EXPECT_EQ(VoiceAPIKeyFieldState::maskedSentinelForLength(0), "");
}

TEST(VoiceAPIKeyField, editsOverTheMask) {
    struct Case {
        int storedLength;
        std::string typed;
        std::string expected;
    };
    const std::string mask6 = "******";
    // In the fourth case three asterisks on each side add up to the stored length of 6, so they
    // are the mask and abc is the edit. The text **x* has only three, so they are not taken for
    // the mask.
    const Case cases[] = {
        {39, kMask39 + "a", "a"},  // typed after the mask
        {39, "a" + kMask39, "a"},  // typed before it
        {39, std::string(38, '*'), ""},  // one asterisk deleted
        {6, "***abc***", "abc"},  // typed inside it
        {6, "", ""},
        {6, "**x*", "**x*"},  // neither: taken as it is
        {6, "新" + mask6, "新"},
    };
    for (const auto& c : cases) {
        VoiceAPIKeyFieldState field(c.storedLength);
        field.updateInputText(c.typed);
        EXPECT_EQ(field.inputText, c.expected) << c.typed;
        EXPECT_FALSE(field.isShowingMaskedStoredKey) << c.typed;
    }

    // After deleting an asterisk the buttons follow the stored key: test yes, save no.
    VoiceAPIKeyFieldState field(39);
    field.updateInputText(std::string(38, '*'));
    EXPECT_TRUE(field.canTest());
    EXPECT_FALSE(field.canSave());

    // The unchanged mask is no edit.
    VoiceAPIKeyFieldState unchanged(6);
    unchanged.updateInputText(mask6);
    EXPECT_EQ(unchanged, VoiceAPIKeyFieldState(6));

    VoiceAPIKeyFieldState pasted(39);
    pasted.applyPastedKey("  AIza-new \n");
    EXPECT_EQ(pasted.inputText, "AIza-new");
    pasted.applyPastedKey("   ");
    EXPECT_EQ(pasted.inputText, "AIza-new");
}

TEST(VoiceAPIKeyField, newKeySavesOnlyAfterItsTest) {
    VoiceAPIKeyFieldState field;
    field.updateInputText(" AIza-k1 ");
    EXPECT_TRUE(field.canTest());
    EXPECT_FALSE(field.canSave());
    auto test = field.keyToTest(loader(std::nullopt));
    ASSERT_TRUE(test);
    EXPECT_EQ(*test, (VoiceAPIKeyFieldState::KeyToTest{"AIza-k1", true}));
    field.markTestStarted();
    // The tested key is handed back so that it can be compared with the field's present text.
    field.markTestSucceeded(test->key, true);
    EXPECT_EQ(field.verifiedNewKey, "AIza-k1");
    EXPECT_TRUE(field.canSave());
    field.updateInputText(" AIza-k1  ");  // a space more: the same trimmed key
    EXPECT_TRUE(field.canSave());
    field.updateInputText(" AIza-k2 ");
    EXPECT_FALSE(field.verifiedNewKey);
    EXPECT_FALSE(field.keyToSave(loader(std::nullopt)));

    // A test that ends after the user changed the text verifies nothing.
    auto running = field.keyToTest(loader(std::nullopt));
    field.markTestStarted();
    field.updateInputText("AIza-k3");
    // running holds AIza-k2, but the field now says AIza-k3.
    field.markTestSucceeded(running->key, true);
    EXPECT_FALSE(field.verifiedNewKey);

    field.markTestSucceeded("AIza-k3", true);
    EXPECT_EQ(field.keyToSave(loader(std::nullopt)), "AIza-k3");
    field.markTestFailed(true);
    EXPECT_FALSE(field.canSave());
}

TEST(VoiceAPIKeyField, failedStoredKeyTestBlocksSaving) {
    VoiceAPIKeyFieldState field(20);
    field.markTestFailed(false);
    EXPECT_FALSE(field.canSave());
    EXPECT_FALSE(field.keyToSave(loader("stored")));
    EXPECT_TRUE(field.canTest());
    field.markTestSucceeded("stored", false);
    EXPECT_TRUE(field.canSave());

    field.markTestFailed(false);
    field.updateInputText(std::string(20, '*') + "x");  // an edit clears the failure
    EXPECT_FALSE(field.storedKeyTestFailed);
}

TEST(VoiceAPIKeyField, syncSaveAndClear) {
    VoiceAPIKeyFieldState typing;
    typing.updateInputText("typed");
    typing.syncStoredKeyLength(0);
    EXPECT_EQ(typing.inputText, "typed");
    typing.syncStoredKeyLength(12);
    EXPECT_EQ(typing.inputText, "typed");  // the user's text stays
    EXPECT_TRUE(typing.hasStoredKey);

    VoiceAPIKeyFieldState masked(6);
    masked.syncStoredKeyLength(10);
    EXPECT_EQ(masked.inputText, std::string(10, '*'));
    masked.markTestFailed(false);
    // Length 0 means that no key is stored any more, so the mask and the failed test go with it.
    masked.syncStoredKeyLength(0);
    EXPECT_EQ(masked, VoiceAPIKeyFieldState());

    VoiceAPIKeyFieldState empty;
    empty.syncStoredKeyPresence(true);
    EXPECT_EQ(empty.inputText, "******");
    EXPECT_EQ(empty.storedKeyLength, 6);
    empty.syncStoredKeyPresence(false);
    EXPECT_EQ(empty, VoiceAPIKeyFieldState());

    struct Case {
        int storedLength;
        std::optional<int> saved;
        int expected;
    };
    // The saved length is used if it is positive, then the earlier stored length, then six: a
    // saved 0 leaves the 12 in place.
    for (const Case& c : {Case{0, std::nullopt, 6}, Case{0, 39, 39}, Case{12, std::nullopt, 12}, Case{12, 0, 12}}) {
        VoiceAPIKeyFieldState field(c.storedLength);
        field.updateInputText("new-key");
        field.markSavedSuccessfully(c.saved);
        EXPECT_EQ(field.inputText, std::string(static_cast<std::size_t>(c.expected), '*'));
        EXPECT_TRUE(field.isShowingMaskedStoredKey);
        EXPECT_TRUE(field.canSave());
    }

    VoiceAPIKeyFieldState cleared(39);
    cleared.markCleared();
    EXPECT_EQ(cleared, VoiceAPIKeyFieldState());
    EXPECT_FALSE(cleared.canTest());
}
