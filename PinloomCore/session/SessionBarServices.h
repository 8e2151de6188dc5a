// The session's side of the bar's shared operations: the bar's sources reach the session's usage
// ranking, exact words, auxiliary hints, item mapping, composing text and English look-ups through
// it, and the automatic lock sets the session's state. Made on the stack for one call, by the session
// or by a caller that runs one of the bar's sources over it; `context` gives the sources what they
// read of the session for that call.
#pragma once

#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/bar/BarContext.h"

namespace pinloom {

class SessionBarServices final : public bar::BarServices {
public:
    // `settle` is where the automatic lock writes the state: the session's composition state.
    SessionBarServices(InputSession& session, EngineState& settle) : session_(session), settle_(settle) {}
    // The automatic lock settles the session's own composition state.
    explicit SessionBarServices(InputSession& session) : SessionBarServices(session, session.composition_.state) {}

    // What the bar's sources read of the session, with these services; valid while both live.
    bar::BarContext context() { return session_.barContext(*this); }

    std::vector<CandidateItem> rankByUsage(std::vector<CandidateItem> items, bool preferLongerMatches,
                                           std::optional<std::string_view> recentExactReading) override {
        return session_.rankByUsage(std::move(items), preferLongerMatches, recentExactReading);
    }
    std::map<std::string, CandidateUsage> usage(std::string_view reading) override { return session_.usage(reading); }
    double contextBigramBoost(std::string_view text) const override { return session_.contextBigramBoost(text); }
    size_t usageInsertionIndex(const CandidateItem& item, const std::vector<CandidateItem>& slice,
                               const std::vector<CandidateItem>& comparing) override {
        return session_.usageInsertionIndex(item, slice, comparing);
    }
    void rankFoldedPreviews(std::vector<CandidateItem>& items) override { session_.rankFoldedPreviews(items); }
    std::map<std::string, std::vector<uint16_t>> exactWords(const std::vector<uint16_t>& prefix,
                                                            std::optional<uint8_t> trailing) const override {
        return session_.exactWords(prefix, trailing);
    }
    std::optional<std::string> auxHint(std::string_view text, std::optional<uint16_t> reading) override {
        return session_.auxHint(text, reading);
    }
    std::vector<CandidateItem> mapATrack(std::vector<ATrackCandidate> candidates) override {
        return session_.mapATrack(std::move(candidates));
    }
    std::string formatComposition(const CandidateItem* candidate, std::string_view rawInput) const override {
        return session_.formatComposition(candidate, rawInput);
    }
    std::vector<CandidateItem> englishCandidates(std::string_view query, bool includingCompletions,
                                                 bool includeSystemMatches,
                                                 std::optional<std::string_view> typedSpelling) override {
        return session_.englishCandidates(query, includingCompletions, includeSystemMatches, typedSpelling);
    }
    std::vector<CandidateItem> englishSegments(std::string_view prefix,
                                               std::optional<std::string_view> typedInput) override {
        return session_.englishSegments(prefix, typedInput);
    }
    std::map<std::string, double> personalRankingWeights(const std::vector<CandidateItem>& alternatives) override {
        return session_.personalRankingWeights(alternatives);
    }
    void settleState(EngineState state) override { settle_ = std::move(state); }

private:
    InputSession& session_;
    EngineState& settle_;
};

}  // namespace pinloom
