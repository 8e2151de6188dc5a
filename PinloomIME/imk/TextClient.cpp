/*
 * Attributes are stored as runs over the text. An update splits runs so that the edges of its
 * range fall on run boundaries, changes the runs between them, and merges equal neighbours again.
 * Text with only default attributes ends up with no runs, so equal content compares equal.
 */
#include "PinloomIME/imk/TextClient.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom::imk {

AttributedString AttributedString::fromUtf8(std::string_view utf8) { return AttributedString(unicode::toUtf16(utf8)); }

TextAttributes AttributedString::attributesAt(int64_t index) const {
    for (const auto& run : runs_)
        if (index >= run.range.location && index < run.range.end()) return run.attributes;
    return {};
}

std::pair<size_t, size_t> AttributedString::split(Range range) {
    const int64_t size = length();
    // Text without runs needs one to cut; merge() drops it again if it stays default.
    if (runs_.empty() && size > 0) runs_.push_back({{0, size}, {}});
    const int64_t start = range.found() ? std::clamp<int64_t>(range.location, 0, size) : size;
    const int64_t end =
        range.found() ? std::clamp<int64_t>(start + std::max<int64_t>(range.length, 0), start, size) : size;
    // A cut on an existing boundary does nothing. Run {0, 6} with range {2, 3} becomes {0, 2}, {2,
    // 3}, {5, 1}, and split() returns {1, 2}.
    auto cutAt = [&](int64_t at) {
        for (size_t i = 0; i < runs_.size(); ++i) {
            auto& run = runs_[i];
            if (at > run.range.location && at < run.range.end()) {
                // Copied before the run is shortened and before the insertion, which may move the
                // vector's elements and leave `run` dangling.
                AttributeRun tail{{at, run.range.end() - at}, run.attributes};
                run.range.length = at - run.range.location;
                runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
                return;
            }
        }
    };
    cutAt(start);
    cutAt(end);
    size_t first = 0;
    while (first < runs_.size() && runs_[first].range.location < start) ++first;
    // An empty range selects no run, because start < end fails and both indices stay equal.
    size_t last = first;
    while (last < runs_.size() && runs_[last].range.end() <= end && start < end) ++last;
    return {first, last};
}

void AttributedString::merge() {
    std::vector<AttributeRun> merged;
    for (const auto& run : runs_) {
        if (run.range.length <= 0) continue;
        if (!merged.empty() && merged.back().attributes == run.attributes) {
            merged.back().range.length += run.range.length;
        } else {
            merged.push_back(run);
        }
    }
    if (merged.size() == 1 && merged.front().attributes == TextAttributes{}) merged.clear();
    runs_ = std::move(merged);
}

AttributedString AttributedString::substring(Range range) const {
    const int64_t size = length();
    const int64_t start = range.found() ? std::clamp<int64_t>(range.location, 0, size) : size;
    const int64_t end =
        range.found() ? std::clamp<int64_t>(start + std::max<int64_t>(range.length, 0), start, size) : size;
    AttributedString part(string_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    for (const auto& run : runs_) {
        const int64_t from = std::max(run.range.location, start);
        const int64_t to = std::min(run.range.end(), end);
        // Runs are cut to the range and counted from its start: for {3, 4}, run {2, 3} becomes {0,
        // 2}.
        if (from < to) part.runs_.push_back({{from - start, to - from}, run.attributes});
    }
    part.merge();
    return part;
}

}  // namespace pinloom::imk
