// What the personal dictionary learned from the commits of one run of typing, and where each learned
// word went in the document, so that a later correction of the paragraph can take back the words the
// user had committed wrongly and learn the corrected ones. The input controller keeps one on its
// thread and records every commit; plain value.
#pragma once

#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pinloom {

struct EditParagraph;

struct ParagraphLearning {
    static constexpr std::size_t maximumReceipts = 128;
    // Commits older than this are not taken back.
    static constexpr double retractionWindowSeconds = 600;

    struct Receipt {
        int64_t location = 0;  // absolute UTF-16 offset of `originalText` in the document
        int64_t length = 0;  // its UTF-16 length
        std::string originalText;
        UserDictDeltaEvent event;
        bool operator==(const Receipt&) const = default;
    };

    std::vector<Receipt> receipts;  // oldest first

    // Notes where the learned commit events of one commit of `committed` at UTF-16 `location` put
    // their words. A location before the end of the last receipt discards the earlier ones first.
    void record(const std::vector<UserDictDeltaEvent>& events, const std::string& committed, int64_t location);

    // The learning of a correction of `paragraph` (which starts at UTF-16 `start`) into `corrected`,
    // at `now` (seconds since 1970): retractions of recent receipts whose word the correction removed,
    // then the corrected text's words and word pairs.
    std::vector<UserDictDeltaEvent> correctionEvents(const EditParagraph& paragraph, int64_t start,
                                                     const std::string& corrected, double now) const;

    bool operator==(const ParagraphLearning&) const = default;
};

}  // namespace pinloom
