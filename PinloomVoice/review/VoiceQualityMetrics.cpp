/*
 * Turns counters and timing samples from VoiceReviewStore into labelled strings ready for display.
 * figures fills the groups of rows and their notes, while ratio, latency and perThousand format
 * single values and give the dash when there is nothing to divide by or no 95th percentile.
 * Nothing in the store is changed here.
 */
#include "PinloomVoice/review/VoiceQualityMetrics.h"

#include <cstdio>

namespace pinloom {

namespace {

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

// Built once, so the returned reference stays valid between calls.
const std::array<VoiceQualityMetrics::Window, 2>& VoiceQualityMetrics::windows() {
    static const std::array<Window, 2> choices{Window{7, "最近 7 天"}, Window{30, "最近 30 天"}};
    return choices;
}

std::string VoiceQualityMetrics::ratio(int64_t numerator, int64_t denominator) {
    if (denominator == 0) return dash;
    char buffer[96];
    // 1 of 8 gives "12.5%  (1/8)". The casts to long long match %lld on platforms where int64_t is
    // another type.
    std::snprintf(buffer, sizeof buffer, "%.1f%%  (%lld/%lld)",
                  static_cast<double>(numerator) * 100 / static_cast<double>(denominator),
                  static_cast<long long>(numerator), static_cast<long long>(denominator));
    return buffer;
}

VoiceQualityMetrics::Row VoiceQualityMetrics::latency(const std::string& label, const std::vector<int64_t>& samples) {
    const auto p95 = VoiceReviewStore::Performance::p95(samples);
    if (!p95) return {label, dash};
    // The sample count follows the value, so a percentile drawn from few records can be
    // recognised.
    return {label, std::to_string(*p95) + " ms  (" + std::to_string(samples.size()) + " 次)"};
}

std::string VoiceQualityMetrics::perThousand(int64_t edits, int64_t characters) {
    if (characters == 0) return dash;
    // 3 edits in 1200 characters give "2.5"; converting to double first keeps the fraction that
    // integer division would drop.
    return formatted("%.1f", static_cast<double>(edits) * 1000 / static_cast<double>(characters));
}

VoiceQualityMetrics::Figures VoiceQualityMetrics::figures(const VoiceReviewStore::Metrics& metrics,
                                                          const VoiceReviewStore::Performance& perf) {
    Figures f;
    f.corrections = {
        {"每千字校对次数", perThousand(metrics.edits, metrics.characters)},
        {"已纠正词复错率", ratio(metrics.repeated, metrics.opportunities)},
        {"自动替换撤销率", ratio(metrics.rejected, metrics.applied)},
    };
    f.correctionNote = "本机累计 " + std::to_string(metrics.characters) +
                       " 字。复错率按识别结果中已知错词与正确写法的出现情况估算。样本为空时显示 —。";
    f.latencyHeading = "听写耗时 · P95";
    f.latencies = {
        latency("首次启动到首帧音频", perf.firstAudio),
        latency("首次启动到就绪", perf.cold),
        latency("启动到首字", perf.firstText),
        latency("结束到结果可用", perf.finish),
        latency("结束到确认上屏", perf.insertion),
        latency("Gemini 全文整理响应", perf.refinementResponses),
        latency("转写完成后额外等待", perf.refinementWaits),
    };
    // Both rates divide by dictations that asked for a refinement, not by requests, as one
    // dictation can send two.
    f.refinement = {
        {"全文整理采纳率", ratio(perf.refinementApplied, perf.refinementSessions)},
        {"全文整理超时率", ratio(perf.refinementTimeouts, perf.refinementSessions)},
    };
    // Plain counts rather than a call to ratio, so with no requests it reads 0/0 instead of a
    // dash.
    f.refinementNote = "已收到 " + std::to_string(perf.refinementResponses.size()) + "/" +
                       std::to_string(perf.refinementRequests) +
                       " 次全文整理响应。耗时按收到的完整响应统计。采纳率按发起整理的听写中实际采用改写的比例计算。"
                       "确认上屏耗时不含手动校对。";
    f.outcomes = {
        latency("空结果收尾", perf.empty),
        {"中断率", ratio(perf.failed, perf.attempts)},
        {"上屏后修正率", ratio(perf.changed, perf.inserted)},
        {"疑似重复上屏率", ratio(perf.duplicates, perf.inserted)},
    };
    f.privacyNote = "P95 表示 95% 的记录不超过该耗时。仅统计本机可确认的上屏和修正，不保存录音。";
    return f;
}

}  // namespace pinloom
