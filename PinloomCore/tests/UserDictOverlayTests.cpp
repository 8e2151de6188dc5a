/*
 * Exercises the in-memory layer of fresh user words and word pairs: commits, deletes and retracts
 * change it directly or as a replayed list of events, and lookups see the result at once. Readings
 * that begin with "@bg:" go to a hashed table of pairs with a size limit, the others to word lists
 * per reading, sorted by count. Deletions are kept as marks beside both, but a new commit lifts
 * the mark of a pair and not that of a word.
 */
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/personal/UserDictOverlay.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace pinloom;
using Kind = UserDictDeltaEvent::Kind;

TEST(UserDictOverlay, commitsMergeNormaliseAndSort) {
    UserDictOverlay overlay(512);
    overlay.recordCommit("ab", "甲", 1, 10);
    overlay.recordCommit("ab", "甲", 1, 5);
    overlay.recordCommit("ab", "乙", 3, 7);
    // Capitals are folded and blanks taken out of a reading, so this is stored under "abcd".
    overlay.recordCommit("AB CD", "词", 1, 1);
    overlay.recordCommit("abc", "单", 1, 1);  // odd plain reading: ignored
    overlay.recordCommit("@en:he", "hello", 1, 1);  // special readings may be odd
    overlay.recordCommit("ab", "", 1, 1);
    overlay.recordCommit("  ", "空", 1, 1);

    const auto& ab = overlay.wordsByPinyin.at("ab");
    ASSERT_EQ(ab.size(), 2u);
    EXPECT_EQ(ab[0], (OverlayWordEntry{"ab", "乙", 3, -1.5, 7}));
    EXPECT_EQ(ab[1], (OverlayWordEntry{"ab", "甲", 2, -1.5, 10}));  // the later use is kept
    EXPECT_TRUE(overlay.wordsByPinyin.count("abcd"));
    EXPECT_FALSE(overlay.wordsByPinyin.count("abc"));
    EXPECT_TRUE(overlay.wordsByPinyin.count("@en:he"));
    EXPECT_EQ(overlay.wordsByPinyin.size(), 3u);

    // 2 + UINT32_MAX would wrap to 1; the count stops at the maximum instead, which also moves 甲
    // ahead of 乙.
    overlay.recordCommit("ab", "甲", UINT32_MAX, 11);
    EXPECT_EQ(overlay.wordsByPinyin.at("ab")[0].count, UINT32_MAX);
    overlay.recordCommit("ab", "甲", 1, 12);
    EXPECT_EQ(overlay.wordsByPinyin.at("ab")[0].count, UINT32_MAX);
}

TEST(UserDictOverlay, wordPairsEvictSaturateAndDelete) {
    UserDictOverlay overlay(2);
    overlay.recordCommit("@bg:今天", "天气", 5, 0);
    overlay.recordCommit("@bg:我们", "一起", 1, 0);
    overlay.recordCommit("@bg:今天", "天气", 1, 0);  // existing pair: no eviction
    EXPECT_EQ(overlay.bigramsByHash.size(), 2u);
    // The limit of 2 is reached, and a new pair pushes out the one with the lowest count: "今天 天气"
    // stands at 5 + 1 = 6 and stays.
    overlay.recordCommit("@bg:你好", "世界", 1, 0);  // evicts the count-1 pair
    EXPECT_FALSE(overlay.bigramBoost("我们", "一起"));
    EXPECT_EQ(overlay.bigramsByHash.at(UserBigramHash::hash("今天", "天气")), 6u);

    EXPECT_NEAR(*overlay.bigramBoost("你好", "世界"), 1.4 + 0.95 * std::log(2.0), 1e-12);
    // The count is now 19, and 1.4 + 0.95 x ln 20 is about 4.25, which is cut to 4.2.
    overlay.recordCommit("@bg:你好", "世界", 18, 0);
    EXPECT_DOUBLE_EQ(*overlay.bigramBoost("你好", "世界"), 4.2);

    overlay.recordDelete("@bg:你好", "世界");
    EXPECT_FALSE(overlay.bigramBoost("你好", "世界"));
    EXPECT_TRUE(overlay.isBigramDeleted("你好", "世界"));
    overlay.recordCommit("@bg:你好", "世界", 1, 0);
    EXPECT_FALSE(overlay.isBigramDeleted("你好", "世界"));
    EXPECT_TRUE(overlay.bigramBoost("你好", "世界"));

    UserDictOverlay full(4);
    full.recordCommit("@bg:a", "b", UINT32_MAX, 0);
    full.recordCommit("@bg:a", "b", 1, 0);
    EXPECT_EQ(full.bigramsByHash.begin()->second, UINT32_MAX);
    // Only ASCII letters fold.
    full.recordCommit("@bg:ABC", "Ä", 1, 0);
    EXPECT_TRUE(full.bigramBoost("abc", "Ä"));
    EXPECT_FALSE(full.bigramBoost("abc", "ä"));
}

TEST(UserDictOverlay, deletedWordsHideUntilCommittedAgain) {
    UserDictOverlay overlay(512);
    overlay.recordCommit("ab", "甲", 1, 1);
    overlay.recordCommit("ab", "乙", 2, 1);
    overlay.recordDelete("AB", "乙");
    EXPECT_EQ(overlay.deletedWords.at("ab").count("乙"), 1u);
    ASSERT_EQ(overlay.wordsByPinyin.at("ab").size(), 1u);
    // With its last word gone the reading itself is removed, not left with an empty list.
    overlay.recordDelete("ab", "甲");
    EXPECT_FALSE(overlay.wordsByPinyin.count("ab"));
    overlay.recordCommit("ab", "乙", 1, 2);
    EXPECT_EQ(overlay.wordsByPinyin.at("ab").size(), 1u);
    EXPECT_EQ(overlay.deletedWords.at("ab").count("乙"), 1u);  // a commit does not clear the deletion
}

TEST(UserDictOverlay, eventsReplayIncludingRetracts) {
    UserDictOverlay overlay(512);
    // A retract takes one use away if the commit it names is no later than the word's last use.
    // 250 is after 200 and changes nothing; the 300 is the time of the event itself.
    overlay.apply({
        UserDictDeltaEvent(Kind::commit, "ab", "甲", 1, 100), UserDictDeltaEvent(Kind::commit, "ab", "甲", 1, 200),
        UserDictDeltaEvent(Kind::commit, "ab", "乙", 2, 150),
        UserDictDeltaEvent(Kind::retract, "ab", "甲", 0, 300, std::nullopt, 250.0),  // after its last use: no change
        UserDictDeltaEvent(Kind::retract, "ab", "甲", 0, 300),  // no commit time: ignored
    });
    EXPECT_EQ(overlay.wordsByPinyin.at("ab")[0].count, 2u);
    EXPECT_EQ(overlay.wordsByPinyin.at("ab")[0].word, "甲");  // equal counts keep their order

    overlay.apply({UserDictDeltaEvent(Kind::retract, "ab", "甲", 0, 300, std::nullopt, 200.0)});
    const auto& ab = overlay.wordsByPinyin.at("ab");
    ASSERT_EQ(ab.size(), 2u);
    EXPECT_EQ(ab[0].word, "乙");
    EXPECT_EQ(ab[1], (OverlayWordEntry{"ab", "甲", 1, -1.5, 200}));
    // The second retract brings the count to 0, which removes the word; 100 is before the last use
    // at 200 and so still counts.
    overlay.apply({UserDictDeltaEvent(Kind::retract, "ab", "甲", 0, 300, std::nullopt, 100.0)});
    EXPECT_EQ(overlay.wordsByPinyin.at("ab").size(), 1u);

    overlay.apply({
        UserDictDeltaEvent(Kind::commit, "@bg:今天", "天气", 2, 1),
        UserDictDeltaEvent(Kind::retract, "@bg:今天", "天气", 0, 2, std::nullopt, 1.0),
    });
    EXPECT_EQ(overlay.bigramsByHash.at(UserBigramHash::hash("今天", "天气")), 1u);
    overlay.apply({
        UserDictDeltaEvent(Kind::retract, "@bg:今天", "天气", 0, 2, std::nullopt, 1.0),
        UserDictDeltaEvent(Kind::delete_, "ab", "乙", 0, 3),
    });
    EXPECT_TRUE(overlay.bigramsByHash.empty());
    EXPECT_TRUE(overlay.wordsByPinyin.empty());
    // Clearing also drops the mark left by deleting 乙 but keeps the size limit.
    overlay.clear();
    EXPECT_TRUE(overlay.deletedWords.empty());
    EXPECT_EQ(overlay.maxEntries, 512);
}
