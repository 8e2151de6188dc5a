// The figures of the dictation history page's "学习效果" group: correction rates from the review
// store's per-dictation counters and latency percentiles of the dictation pipeline, each as the text
// the page shows. Pure; the history page recomputes them from the store's window summaries on every
// refresh.
#pragma once

#include "PinloomVoice/review/VoiceReviewStore.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pinloom {

struct VoiceQualityMetrics {
    // The windows the page offers, in days, with their picker titles.
    struct Window {
        int days = 7;
        std::string title;
        bool operator==(const Window&) const = default;
    };
    static const std::array<Window, 2>& windows();
    static constexpr const char* pickerLabel = "统计范围";
    static constexpr const char* dash = "—";

    // A label on the leading side and its value on the trailing side.
    struct Row {
        std::string label;
        std::string value;
        bool operator==(const Row&) const = default;
    };

    // "—" for a zero denominator, else "33.3%  (1/3)".
    static std::string ratio(int64_t numerator, int64_t denominator);
    // The P95 as "<p95> ms  (<n> 次)", or "—" without samples.
    static Row latency(const std::string& label, const std::vector<int64_t>& samples);
    // Edits per thousand characters with one decimal, "—" without characters.
    static std::string perThousand(int64_t edits, int64_t characters);

    // Everything the group shows for one window, top to bottom.
    struct Figures {
        std::vector<Row> corrections;  // per-mille edits, repeat rate, undo rate
        std::string correctionNote;
        std::string latencyHeading;
        std::vector<Row> latencies;  // the seven pipeline rows
        std::vector<Row> refinement;  // adoption and timeout rates
        std::string refinementNote;
        std::vector<Row> outcomes;  // empty results, interruptions, later fixes, repeated insertions
        std::string privacyNote;
        bool operator==(const Figures&) const = default;
    };
    static Figures figures(const VoiceReviewStore::Metrics& metrics, const VoiceReviewStore::Performance& perf);
};

}  // namespace pinloom
