// A local ranking model that takes its time: a model file at a place of the test's choosing whose
// scorer thinks for a set while before it answers, and always prefers the candidate asked about last
// (its score rises with the candidate's place). It stands where the downloaded model would, for the
// tests that need a ranking run to be under way while something else happens. With a marker path, the
// first candidate of the question being thought about is in that file while the scorer thinks, so a
// test can act at that moment however slow the build.
#pragma once

#include "PinloomIME/ranking/LocalRankingModel.h"
#include "platform/PlatformError.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

class SlowLocalRankingModel final : public LocalRankingModel {
public:
    SlowLocalRankingModel(std::string file, std::chrono::milliseconds thinking, std::string marker = {})
        : file_(std::move(file)), thinking_(thinking), marker_(std::move(marker)) {}

    bool fileExists() const override {
        std::error_code error;
        return std::filesystem::is_regular_file(file_, error);
    }
    std::unique_ptr<SentenceScorer> open(const RankingCancellation& cancellation) const override {
        if (cancellation.isCancelled()) throw RankingCancelled();
        if (!fileExists())
            throw platform::PlatformError("cannot open the model " + file_ + ": No such file or directory");
        return std::make_unique<Scorer>(thinking_, marker_);
    }
    void remove() const override {
        std::error_code error;
        std::filesystem::remove(file_, error);
        if (error) throw platform::PlatformError("cannot remove the model " + file_ + ": " + error.message());
    }

private:
    struct Scorer final : SentenceScorer {
        Scorer(std::chrono::milliseconds thinking, std::string marker)
            : thinking(thinking), marker(std::move(marker)) {}
        std::optional<std::vector<double>> score(const std::string&, const std::vector<std::string>& candidates,
                                                 const RankingCancellation& cancellation) override {
            struct Thinking {
                const std::string& marker;
                Thinking(const std::string& marker, const std::string& first) : marker(marker) {
                    if (marker.empty()) return;
                    std::ofstream(marker + ".part") << first;
                    std::error_code error;
                    std::filesystem::rename(marker + ".part", marker, error);
                }
                ~Thinking() {
                    std::error_code error;
                    if (!marker.empty()) std::filesystem::remove(marker, error);
                }
            } shown(marker, candidates.empty() ? std::string() : candidates.front());
            const auto end = std::chrono::steady_clock::now() + thinking;
            while (std::chrono::steady_clock::now() < end) {
                if (cancellation.isCancelled()) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (cancellation.isCancelled()) return std::nullopt;
            std::vector<double> scores;
            for (size_t i = 0; i < candidates.size(); ++i) scores.push_back(static_cast<double>(i));
            return scores;
        }
        std::chrono::milliseconds thinking;
        std::string marker;
    };

    std::string file_;
    std::chrono::milliseconds thinking_;
    std::string marker_;
};

}  // namespace pinloom::testing
