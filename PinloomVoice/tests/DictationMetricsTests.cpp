// The quality figures of the history page: the two formatters, the percentile, and the whole group
// computed from a reviews.json fixture over the 7- and 30-day windows.
#include "PinloomVoice/review/VoiceQualityMetrics.h"

#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace pinloom {
namespace {

using Q = VoiceQualityMetrics;
// Passed to the store as the current time, so the windows do not depend on a clock.
constexpr double kNow = 1'800'000'000;
constexpr double kDay = 86'400;

TEST(DictationMetrics, ratioAndPerThousand) {
    struct Case {
        // A zero denominator has no ratio and gives the dash, whatever the numerator is.
        int64_t numerator, denominator;
        const char* ratio;
    };
    for (const auto& c : {Case{1, 3, "33.3%  (1/3)"}, Case{0, 5, "0.0%  (0/5)"}, Case{2, 2, "100.0%  (2/2)"},
                          Case{0, 0, "—"}, Case{4, 0, "—"}, Case{2, 3, "66.7%  (2/3)"}})
        EXPECT_EQ(Q::ratio(c.numerator, c.denominator), c.ratio) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(Q::perThousand(3, 0), "—");
    // 3 × 1000 / 2000 = 1.5, always with one decimal.
    EXPECT_EQ(Q::perThousand(3, 2000), "1.5");
    EXPECT_EQ(Q::perThousand(1, 3), "333.3");
    EXPECT_EQ(Q::perThousand(0, 10), "0.0");
}

TEST(DictationMetrics, p95PicksTheNinetyFifthPercentileSample) {
    const auto upTo = [](int n) {
        std::vector<int64_t> samples;
        for (int i = n; i >= 1; --i) samples.push_back(i * 10);  // unsorted on purpose
        return samples;
    };
    struct Case {
        int count;
        std::optional<int64_t> p95;
    };
    // The sample at rank 0.95 × n, rounded up, without interpolation: 20 samples give rank 19 and
    // so 190, while 21 give 19.95, hence rank 20 and 200.
    for (const auto& c : {Case{0, std::nullopt}, Case{1, 10}, Case{10, 100}, Case{20, 190}, Case{21, 200},
                          Case{100, 950}, Case{101, 960}})
        EXPECT_EQ(VoiceReviewStore::Performance::p95(upTo(c.count)), c.p95) << c.count << " samples";

    EXPECT_EQ(Q::latency("启动到首字", {}), (Q::Row{"启动到首字", "—"}));
    EXPECT_EQ(Q::latency("启动到首字", {420}), (Q::Row{"启动到首字", "420 ms  (1 次)"}));
    EXPECT_EQ(Q::latency("x", upTo(20)).value, "190 ms  (20 次)");
}

// A reviews.json with the given per-dictation records, written as the store writes it.
void writeFixture(const VoiceReviewStore& store, const std::vector<VoiceReviewStore::Metrics>& records,
                  std::vector<VoiceReview> history = {}) {
    // Encoding the store's own record type keeps the fixture in step with the format that the
    // store reads.
    VoiceReviewStore::Local local;
    local.enabled = true;
    local.history = std::move(history);
    // The ids are random, so no expected figure may depend on the order of the records.
    for (const auto& record : records) local.metrics[platform::Uuid::random()] = record;
    nlohmann::ordered_json j = local;
    std::filesystem::create_directories(store.folderURL());
    std::ofstream(store.fileURL()) << j.dump();
}

// age is in seconds before kNow; fields not set here keep their defaults, so such a record has no
// timing.
VoiceReviewStore::Metrics dictation(double age, int64_t characters, int64_t edits) {
    VoiceReviewStore::Metrics m;
    m.date = kNow - age;
    m.characters = characters;
    m.edits = edits;
    return m;
}

TEST(DictationMetrics, emptyWindowShowsDashesAndZeroCounts) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    VoiceReviewStore store{SharedStorageLocations(dir.str())};
    // No file exists yet, which has to give the same result as an empty window.
    const auto f = Q::figures(store.metrics(7, kNow), store.performance(7, kNow));
    for (const auto* rows : {&f.corrections, &f.latencies, &f.refinement, &f.outcomes})
        for (const auto& row : *rows) EXPECT_EQ(row.value, "—") << row.label;
    // The rows stay in place without samples; only their values become dashes.
    EXPECT_EQ(f.latencies.size(), 7u);
    EXPECT_EQ(f.correctionNote,
              "本机累计 0 字。复错率按识别结果中已知错词与正确写法的出现情况估算。样本为空时显示 —。");
    // rfind with position 0 tests only whether the note starts with this text.
    EXPECT_EQ(f.refinementNote.rfind("已收到 0/0 次全文整理响应。", 0), 0u) << f.refinementNote;
}

TEST(DictationMetrics, figuresFollowTheWindowAndReset) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    VoiceReviewStore store{SharedStorageLocations(dir.str())};

    auto recent = dictation(1 * kDay, 1000, 3);
    // One repeat in three opportunities gives 33.3%, and one rejection among four applied
    // replacements gives 25.0%.
    recent.repeated = 1;
    recent.opportunities = 3;
    recent.applied = 4;
    recent.rejected = 1;
    recent.inserted = true;
    recent.changed = true;
    VoiceTiming timing;
    timing.firstAudioMS = 310;
    timing.readyMS = 900;
    timing.firstTextMS = 1200;
    timing.finishMS = 640;
    timing.insertionMS = 35;
    // Two requests with one answer, 150 ms of waiting, no timeout, and the result applied.
    timing.refinement = VoiceTiming::Refinement{2, {700}, 150, false, true};
    recent.timing = timing;

    auto warm = dictation(2 * kDay, 500, 0);
    warm.inserted = true;
    warm.duplicated = true;
    VoiceTiming warmTiming;
    warmTiming.warm = true;
    warmTiming.firstAudioMS = 40;  // warm starts are not shown among the first-start rows
    // Because this dictation is also empty, its 90 ms belong to the row for empty results and not
    // to the row for usable ones.
    warmTiming.finishMS = 90;
    warmTiming.empty = true;
    warmTiming.failed = true;
    warm.timing = warmTiming;

    // Outside the 7-day window but inside the 30-day one.
    auto older = dictation(20 * kDay, 1000, 1);
    older.inserted = true;

    VoiceReview kept("一句", "一句", std::nullopt, {}, kNow - kDay);
    writeFixture(store, {recent, warm, older}, {kept});

    const auto week = Q::figures(store.metrics(7, kNow), store.performance(7, kNow));
    // 3 edits in 1000 + 500 characters make 2.0 per thousand.
    EXPECT_EQ(week.corrections,
              (std::vector<Q::Row>{
                  {"每千字校对次数", "2.0"}, {"已纠正词复错率", "33.3%  (1/3)"}, {"自动替换撤销率", "25.0%  (1/4)"}}));
    EXPECT_EQ(week.correctionNote.rfind("本机累计 1500 字。", 0), 0u);
    EXPECT_EQ(week.latencies[0], (Q::Row{"首次启动到首帧音频", "310 ms  (1 次)"}));
    EXPECT_EQ(week.latencies[1], (Q::Row{"首次启动到就绪", "900 ms  (1 次)"}));
    EXPECT_EQ(week.latencies[3], (Q::Row{"结束到结果可用", "640 ms  (1 次)"}));
    EXPECT_EQ(week.latencies[5], (Q::Row{"Gemini 全文整理响应", "700 ms  (1 次)"}));
    EXPECT_EQ(week.latencies[6], (Q::Row{"转写完成后额外等待", "150 ms  (1 次)"}));
    // These rates count dictations with a refinement, here one, whereas the note below counts
    // requests, of which one in two was answered.
    EXPECT_EQ(week.refinement,
              (std::vector<Q::Row>{{"全文整理采纳率", "100.0%  (1/1)"}, {"全文整理超时率", "0.0%  (0/1)"}}));
    EXPECT_EQ(week.refinementNote.rfind("已收到 1/2 次全文整理响应。", 0), 0u);
    // The failure rate is taken over the two dictations with a timing, the other two rates over
    // the two inserted ones.
    EXPECT_EQ(week.outcomes, (std::vector<Q::Row>{{"空结果收尾", "90 ms  (1 次)"},
                                                  {"中断率", "50.0%  (1/2)"},
                                                  {"上屏后修正率", "50.0%  (1/2)"},
                                                  {"疑似重复上屏率", "50.0%  (1/2)"}}));

    const auto month = Q::figures(store.metrics(30, kNow), store.performance(30, kNow));
    // The older record adds one edit and 1000 characters: 4 × 1000 / 2500 = 1.6. It also raises
    // the inserted dictations to three, hence 1/3 below.
    EXPECT_EQ(month.corrections[0].value, "1.6");
    EXPECT_EQ(month.outcomes[2].value, "33.3%  (1/3)");
    EXPECT_EQ(month.latencies[0].value, week.latencies[0].value) << "the older record has no timing";

    // Must remove the records themselves, since the same 30-day window is asked again and has to
    // come out empty.
    store.clearMetrics();
    const auto reset = Q::figures(store.metrics(30, kNow), store.performance(30, kNow));
    for (const auto* rows : {&reset.corrections, &reset.latencies, &reset.refinement, &reset.outcomes})
        for (const auto& row : *rows) EXPECT_EQ(row.value, "—") << row.label;
    EXPECT_EQ(store.history().size(), 1u) << "resetting the figures keeps the recent dictations";
}

}  // namespace
}  // namespace pinloom
