/*
 * Exercises the learning ledger as a value in memory. Feedback goes in through apply, which
 * updates corrections, terms and the feedback history together and notes in sync.pending what has
 * to be sent. Where a test needs a state that feedback cannot easily produce, it stores records
 * directly with put. The remaining tests check the sorted lists derived from the records and the
 * JSON form, including a ledger without sync data. Times are small numbers passed in, so no clock
 * is involved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PinloomVoice/learning/VoiceLearningLedger.h"

namespace pinloom {
namespace {

// Spreads the number over the last two bytes, so values up to 65535 stay distinct. Using a number
// again gives the same id, which is how a test revisits earlier feedback.
platform::Uuid idOf(int n) {
    platform::Uuid id;
    id.bytes[15] = static_cast<uint8_t>(n);
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    return id;
}

// Feedback with a known id and a later time replaces what that id taught before, so fixes is the
// full set and not an addition.
VoiceFeedback feedback(int id, double t, VoiceFixSet fixes, VoiceFixSet rejected = {}, VoiceFixSet approved = {}) {
    return {idOf(id), t, std::move(fixes), std::move(rejected), std::move(approved)};
}

// The wrong text comes first. It keys the correction, while the corrected text keys the term.
const VoiceFix kFix{"陈光记", "晨光集"};

TEST(VoiceLearningFeedbackApply, teachingWithdrawingAndPinning) {
    auto ledger = VoiceLearningLedger::make();
    ledger.apply(feedback(1, 0, {kFix}));  // timestamp 0 with no stored version
    EXPECT_TRUE(ledger.corrections.empty());

    ledger.apply(feedback(1, 10, {kFix}, {}, {kFix}));
    const auto once = ledger;
    ledger.apply(feedback(1, 10, {kFix}, {}, {kFix}));  // the same feedback again
    // Comparing whole ledgers also covers the pending entries and the history, not just the
    // counts.
    EXPECT_EQ(ledger, once);
    EXPECT_EQ(ledger.corrections.at("陈光记").confirmations, 1);
    EXPECT_FALSE(ledger.corrections.at("陈光记").isPinned);  // taught once: not pinned by approval
    EXPECT_EQ(ledger.terms.at("晨光集").observations, 1);
    EXPECT_EQ(ledger.terms.at("晨光集").source, VoiceLearnedTerm::Source::voiceCorrection);

    // A different id, so this is a second confirmation. Approval pins only once there are two.
    ledger.apply(feedback(2, 20, {kFix}, {}, {kFix}));  // taught twice and approved
    EXPECT_EQ(ledger.corrections.at("陈光记").confirmations, 2);
    EXPECT_TRUE(ledger.corrections.at("陈光记").isPinned);

    ledger.apply(feedback(3, 30, {}, {kFix}));  // the automatic replacement was undone
    EXPECT_FALSE(ledger.corrections.at("陈光记").isPinned);
    // Undoing a replacement stops it from being automatic but does not take back what was taught.
    EXPECT_EQ(ledger.corrections.at("陈光记").confirmations, 2);

    // Feedback 1 returns without its fix, so its own confirmation goes and 2 becomes 1. The repeat
    // at time 50 has nothing left to withdraw.
    ledger.apply(feedback(1, 40, {}));  // revisit withdraws the fix
    ledger.apply(feedback(1, 50, {}));
    EXPECT_EQ(ledger.corrections.at("陈光记").confirmations, 1);
    EXPECT_EQ(ledger.terms.at("晨光集").observations, 1);
    ledger.apply(feedback(2, 60, {}));
    // The first pair has equal sides and the second differs only by a space.
    ledger.apply(feedback(2, 70, {{"x1", "x1"}, {"a b", "ab"}}));  // invalid fixes teach nothing
    EXPECT_EQ(ledger.corrections.at("陈光记").confirmations, 0);
    EXPECT_EQ(ledger.terms.at("晨光集").observations, 0);
    // A rule whose count has dropped to 0 stays as a record and stays pending, so the withdrawal
    // can be sent too.
    EXPECT_EQ(ledger.corrections.size(), 1u);
    EXPECT_EQ(ledger.sync.pending.count("r:陈光记"), 1u);
}

TEST(VoiceLearningFeedbackApply, takeoverTombstonesAndHistory) {
    auto ledger = VoiceLearningLedger::make();
    // Times 10, 11 and 12 with three ids: three confirmations, each one approved.
    for (int i = 0; i < 3; ++i) ledger.apply(feedback(i + 1, 10 + i, {{"ab", "bc"}}, {}, {{"ab", "bc"}}));
    EXPECT_TRUE(ledger.corrections.at("ab").isPinned);
    // A single different correction takes over even a pinned rule. The count starts again at 1 and
    // the pin is lost, because both belonged to the old replacement.
    ledger.apply(feedback(9, 20, {{"ab", "cd"}}));
    EXPECT_EQ(ledger.corrections.at("ab").correctedText, "cd");
    EXPECT_EQ(ledger.corrections.at("ab").confirmations, 1);
    EXPECT_FALSE(ledger.corrections.at("ab").isPinned);

    auto rule = ledger.corrections.at("ab");
    rule.isDeleted = true;
    // Stores the deletion directly. The record has to stay in the map, because it is what blocks
    // the later feedback.
    ledger.put(rule);
    ledger.apply(feedback(10, 30, {{"ab", "ef"}}));
    EXPECT_EQ(ledger.corrections.at("ab").correctedText, "cd");  // the tombstone wins

    // Feedback without fixes takes a place in the history as well, so 101 of them overflow its 100
    // places.
    for (int i = 0; i < 101; ++i) ledger.apply(feedback(100 + i, 100 + i, {}));
    EXPECT_EQ(ledger.feedback->size(), 100u);
    EXPECT_FALSE(ledger.feedback->contains(idOf(1)));  // the oldest (t = 10) went first
}

TEST(VoiceLearningFeedbackApply, clearSkipsOlderFeedback) {
    auto ledger = VoiceLearningLedger::make();
    ledger.apply(feedback(1, 10, {kFix}));
    // Stands for a pending change of another kind. The clear drops the entries for rules and
    // terms, keeps this one and adds its own.
    ledger.sync.pending["m:x"] = 0;
    ledger.clearLearning(100);
    EXPECT_TRUE(ledger.terms.empty());
    EXPECT_EQ(ledger.sync.pending, (std::map<std::string, int64_t>{{"clear", 0}, {"m:x", 0}}));
    // Time 99 lies before the clear at 100 and is skipped; exactly 100 is accepted below.
    ledger.apply(feedback(2, 99, {kFix}));
    EXPECT_TRUE(ledger.corrections.empty());
    ledger.apply(feedback(3, 100, {kFix}));
    EXPECT_EQ(ledger.corrections.size(), 1u);
    // The new record carries the time of the clear as its epoch, which sets it apart from records
    // made before.
    EXPECT_EQ(ledger.corrections.at("陈光记").sync->epoch, 100);
}

TEST(VoiceLearningFeedbackApply, canonicallyEqualTextsShareOneRecord) {
    auto ledger = VoiceLearningLedger::make();
    // The two feedbacks spell the accent in opposite ways, once combined and once as a single code
    // point. Keys compared byte by byte would give two rules with one confirmation each. Wrong and
    // corrected text differ only in case, which still makes a valid fix.
    ledger.apply(feedback(1, 10, {{"cafe\u0301s", "Cafés"}}));
    ledger.apply(feedback(2, 20, {{"cafés", "Cafe\u0301s"}}));
    ASSERT_EQ(ledger.corrections.size(), 1u);
    EXPECT_EQ(ledger.corrections.begin()->second.confirmations, 2);
    EXPECT_EQ(ledger.terms.size(), 1u);
}

TEST(VoiceLearningFeedbackApply, countGrowthTravelsAsDelta) {
    auto ledger = VoiceLearningLedger::make();
    ledger.apply(feedback(1, 10, {kFix}));
    EXPECT_EQ(ledger.sync.pending.at("r:陈光记"), 0);  // new: sent whole
    // Acts as if everything had been sent, so the next growth is measured against a known state.
    ledger.sync.pending.clear();
    ledger.apply(feedback(2, 20, {kFix}));
    // The value is the growth since then, 2 - 1 = 1, whereas 0 asks for the whole record.
    EXPECT_EQ(ledger.sync.pending.at("r:陈光记"), 1);
    EXPECT_EQ(ledger.sync.pending.at("t:晨光集"), 1);
    const auto revision = ledger.corrections.at("陈光记").sync->revision;
    ledger.apply(feedback(2, 30, {}));  // a decrease is a new revision
    EXPECT_EQ(ledger.corrections.at("陈光记").sync->revision, revision + 1);
}

TEST(VoiceLearningLedgerViews, orderOfTheDerivedLists) {
    auto ledger = VoiceLearningLedger::make();
    ledger.put(VoiceCorrectionRule{"ab", "AB", 5, true, false, 50, std::nullopt});
    ledger.put(VoiceCorrectionRule{"abc", "ABC", 1, true, false, 10, std::nullopt});
    // Nine bytes and six code points, but three characters. Measured in bytes or code points it
    // would come before "abc" in the active list.
    ledger.put(
        VoiceCorrectionRule{"e\u0301e\u0301e\u0301", "x1", 1, true, false, 5, std::nullopt});  // three characters
    ledger.put(VoiceCorrectionRule{"zz", "ZZ", 0, false, false, 60, std::nullopt});
    ledger.put(VoiceCorrectionRule{"yy", "YY", 3, false, false, 60, std::nullopt});
    ledger.put(VoiceCorrectionRule{"dd", "DD", 9, true, true, 60, std::nullopt});
    std::vector<std::string> active, visible;
    for (const auto& rule : ledger.activeCorrectionRules()) active.push_back(rule.wrongText);
    for (const auto& rule : ledger.visibleCorrections()) visible.push_back(rule.wrongText);
    // Only pinned rules that are not deleted take part, longer wrong texts first, so "abc" comes
    // before its own prefix "ab".
    EXPECT_EQ(active, (std::vector<std::string>{"abc", "ééé", "ab"}));
    // Pinned rules come first even when an unpinned one has more confirmations. An unpinned rule
    // with no confirmations is hidden, and so is a deleted one.
    EXPECT_EQ(visible, (std::vector<std::string>{"ab", "abc", "ééé", "yy"}));

    ledger.put(VoiceLearnedTerm{"词一", std::nullopt, VoiceLearnedTerm::Source::voiceUtterance, 0, true, false, false,
                                1, 1, std::nullopt});
    ledger.put(VoiceLearnedTerm{"词二", std::nullopt, VoiceLearnedTerm::Source::voiceUtterance, 0, false, false, false,
                                1, 1, std::nullopt});
    ledger.put(VoiceLearnedTerm{"词三", std::nullopt, VoiceLearnedTerm::Source::voiceCorrection, 2, false, false, false,
                                1, 1, std::nullopt});
    ledger.put(VoiceLearnedTerm{"词四", std::nullopt, VoiceLearnedTerm::Source::voiceUtterance, 5, false, false, false,
                                1, 1, std::nullopt});
    ledger.put(VoiceLearnedTerm{"词五", std::nullopt, VoiceLearnedTerm::Source::voiceCorrection, 5, true, true, false,
                                1, 1, std::nullopt});
    std::vector<std::string> terms;
    for (const auto& term : ledger.visibleTerms()) terms.push_back(term.text);
    // The pinned term shows despite having no observations, while the unpinned one without any is
    // hidden. 词三 with 2 observations stands before 词四 with 5, so the count alone does not set the
    // order.
    EXPECT_EQ(terms, (std::vector<std::string>{"词一", "词三", "词四"}));
    // Pinning moves an utterance term in among the correction terms. 词四 is visible yet not offered
    // as a hotword.
    EXPECT_EQ(ledger.prioritizedHotwords().correctionTerms, (std::vector<std::string>{"词一", "词三"}));
    EXPECT_TRUE(ledger.prioritizedHotwords().utteranceTerms.empty());
}

TEST(VoiceLearningLedgerCoding, keyOrderAndPreparation) {
    auto ledger = VoiceLearningLedger::make();
    // The ordered type keeps the order of writing; plain json sorts its keys and would hide it. A
    // missing feedback history is left out.
    const auto encoded = nlohmann::ordered_json(ledger);
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"terms", "corrections", "totalUtterancesProcessed", "updatedAt", "sync"}));

    // A ledger without a sync section. Decoding has to supply the sync data, mark the record as
    // pending and ask for a full pull.
    const auto legacy =
        nlohmann::json::parse(R"({"terms":{"晨光集":{"text":"晨光集","source":"voiceCorrection","observations":2,
        "isPinned":false,"isDeleted":false,"promotedToUserDict":false,"firstSeenAt":1,"lastSeenAt":2}},
        "corrections":{},"totalUtterancesProcessed":0,"updatedAt":3})");
    const auto prepared = legacy.get<VoiceLearningLedger>();
    EXPECT_TRUE(prepared.sync.needsFullPull);
    EXPECT_TRUE(prepared.terms.at("晨光集").sync.has_value());
    EXPECT_EQ(prepared.sync.pending.count("t:晨光集"), 1u);
    EXPECT_FALSE(prepared.feedback.has_value());
    // Decoding the prepared ledger once more must change nothing, or each load would produce new
    // work to send.
    const auto again = nlohmann::json::parse(nlohmann::ordered_json(prepared).dump()).get<VoiceLearningLedger>();
    EXPECT_EQ(again, prepared);

    auto term = legacy["terms"]["晨光集"];
    EXPECT_FALSE(nlohmann::ordered_json(term.get<VoiceLearnedTerm>()).contains("pinloomPinyin"));
    // An unknown source is an error and is not replaced by a default.
    term["source"] = "voiceOther";
    EXPECT_THROW((void)term.get<VoiceLearnedTerm>(), nlohmann::json::exception);

    ASSERT_TRUE(prepared.record("t:晨光集").has_value());
    EXPECT_EQ(prepared.record("t:晨光集")->key(), "t:晨光集");
    EXPECT_FALSE(prepared.record("r:none").has_value());
    // The clear has a record of its own, even in a ledger that was never cleared.
    EXPECT_EQ(prepared.record("clear")->key(), "clear");
}

}  // namespace
}  // namespace pinloom
