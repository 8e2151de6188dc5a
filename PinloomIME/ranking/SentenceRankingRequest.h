// The question put to a sentence ranker: the text before the candidates, the candidates to order and
// one personal bonus each. Built by the input controller and by the sentence history from look-ahead
// batches; read by every ranker. A plain value, safe on any thread.
#pragma once

#include "PinloomCore/ranking/SentenceBatch.h"

#include <optional>
#include <string>
#include <vector>

namespace pinloom {

struct SentenceRankingRequest {
    std::string context;  // at most 64 characters before the candidates
    std::vector<std::string> candidates;  // identified by position
    std::vector<double> personalWeights;  // natural-log bonuses, one per candidate
    bool isCategory = false;  // every candidate is to be ordered
    bool isPrefix = false;  // sentences for a leading part of the input

    bool operator==(const SentenceRankingRequest&) const = default;

    // The controller's request: the context is the last line of at most 64 characters before the
    // caret (trailing whitespace after an ideograph dropped) followed by the committed segments, cut
    // to its last 64 characters. Weights of the wrong count become zeros.
    static SentenceRankingRequest make(const std::optional<std::string>& textBeforeCaret,
                                       const std::vector<std::string>& committed, std::vector<std::string> candidates,
                                       std::vector<double> personalWeights, bool isCategory);
    // A request over a look-ahead batch's choices, weighted by the batch's weights (0 when missing).
    static SentenceRankingRequest make(std::string context, const SentenceBatch& batch, bool isPrefix);

    // How many indices an answer may hold: 3 for a prefix, 3 for a non-category request whose first
    // candidate has 4 or more characters, else every candidate.
    size_t resultLimit() const;
    // The common two-character head of a plain list of three-character candidates that differ only in
    // their last character; nullopt otherwise.
    std::optional<std::string> sharedHead() const;
};

}  // namespace pinloom
