/*
 * Puts four on/off input preferences through the same steps against the standard defaults suite,
 * then checks the functions that decide when and how punctuation becomes half-width. One table
 * holds a key, a notice name and two function pointers per preference, so a single loop can read
 * the default, write, read back and count the notices. A second test stores values of the wrong
 * type and shows that preferences differ in how they read them. The resolver tests need no
 * fixture, since they call static functions on plain strings.
 */
#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// The preferences are separate types with static members, so function pointers let one loop drive
// them all; whenAbsent is what isEnabled must answer while nothing is stored.
struct Preference {
    std::string_view key;
    std::string_view didChange;
    bool (*isEnabled)();
    void (*setEnabled)(bool);
    bool whenAbsent;
};

const Preference kPreferences[] = {
    {AbbreviationPreference::key, AbbreviationPreference::didChange, AbbreviationPreference::isEnabled,
     AbbreviationPreference::setEnabled, true},
    {FullPinyinPreviewPreference::key, FullPinyinPreviewPreference::didChange, FullPinyinPreviewPreference::isEnabled,
     FullPinyinPreviewPreference::setEnabled, false},
    {SpatialHintPreference::key, SpatialHintPreference::didChange, SpatialHintPreference::isEnabled,
     SpatialHintPreference::setEnabled, true},
    {HalfWidthPunctuationAfterAlnumPreference::key, HalfWidthPunctuationAfterAlnumPreference::didChange,
     HalfWidthPunctuationAfterAlnumPreference::isEnabled, HalfWidthPunctuationAfterAlnumPreference::setEnabled, true},
};

}  // namespace

using InputPreferences = PrivateUserFolders;

TEST_F(InputPreferences, defaultsRoundTripAndAnnouncements) {
    for (const auto& p : kPreferences) {
        EXPECT_EQ(p.isEnabled(), p.whenAbsent) << p.key;
        // Created before the first write so that its notice is counted. Each preference gets a new
        // counter, so the counts 1 and 2 below belong to this key alone.
        NoticeCounter notices{std::string(p.didChange)};
        // Setting the value it already has still announces it.
        p.setEnabled(p.whenAbsent);
        ASSERT_TRUE(notices.waitFor(1)) << p.didChange;
        p.setEnabled(!p.whenAbsent);
        EXPECT_EQ(p.isEnabled(), !p.whenAbsent) << p.key;
        // Looks past the accessor into the store itself, so a setter that merely remembered the
        // value would fail here.
        EXPECT_EQ(platform::UserDefaults::standard().object(p.key), platform::DefaultsValue(!p.whenAbsent));
        ASSERT_TRUE(notices.waitFor(2)) << p.didChange;
    }
    // Only the standard suite holds them.
    EXPECT_FALSE(platform::UserDefaults::suite("group.mereloft.pinloom")->object(AbbreviationPreference::key));
}

TEST_F(InputPreferences, storedValuesThatAreNotBooleans) {
    auto defaults = platform::UserDefaults::standard();
    // A string is no Boolean for this preference: "NO" leaves it at its default, true.
    defaults.setString(SpatialHintPreference::key, "NO");
    EXPECT_TRUE(SpatialHintPreference::isEnabled());
    defaults.setInteger(AbbreviationPreference::key, 0);
    EXPECT_TRUE(AbbreviationPreference::isEnabled());
    // The preview reads through the coercing Boolean read.
    defaults.setString(FullPinyinPreviewPreference::key, "YES");
    EXPECT_TRUE(FullPinyinPreviewPreference::isEnabled());
    // Here 0 does mean false, unlike for the abbreviations above. False is also the default, so it
    // is the "YES" case that proves the coercion.
    defaults.setInteger(FullPinyinPreviewPreference::key, 0);
    EXPECT_FALSE(FullPinyinPreviewPreference::isEnabled());
}

TEST(HalfWidthPunctuationResolver, precedingCharacter) {
    struct Case {
        std::optional<std::string_view> text;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, false}, {"", false},   {"abc ", false}, {"价格７", false},  {"中", false},
        {"box", true},         {"第7", true}, {"Z", true},     {"e\u0301", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HalfWidthPunctuationResolver::precedesWithASCIIAlphanumeric(c.text), c.expected)
            << (c.text ? std::string(*c.text) : "nil");
}

TEST(HalfWidthPunctuationResolver, halfWidthForms) {
    // A string converts when it is exactly one known mark. "。。" is two marks and stays, and "、"
    // comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"。", "."},  {"．", "."}, {"，", ","},  {"\u201C", "\""}, {"\u2019", "'"}, {"＇", "'"},
        {"＼", "\\"}, {"｜", "|"}, {"、", "、"}, {"。。", "。。"}, {"a", "a"},      {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(HalfWidthPunctuationResolver::halfWidthEquivalent(in), out) << in;
}
