// The evaluation set: short Han phrases (runs of 4 to 14 Han characters) taken from help pages,
// each with the key sequence that types it. Readings come from the dictionary's word list (the most
// probable split into words), never from a decoder, so the set can measure one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::dictdata {

class SystemWords;

struct DevPhrase {
    std::string text;
    std::string keys;
    bool operator==(const DevPhrase&) const = default;
};

inline constexpr size_t kDevPhraseMinChars = 4;
inline constexpr size_t kDevPhraseMaxChars = 14;

class DevSetBuilder {
public:
    // The text of a page; markup (anything between '<' and '>') is skipped and never joins runs.
    void addPage(std::string_view html);
    int64_t distinctRuns() const { return int64_t(runs_.size()); }

    // Up to `count` phrases that the word list can read, picked by a fixed hash of their text so
    // the choice does not depend on page order, then sorted by text.
    std::vector<DevPhrase> sample(const SystemWords& words, size_t count) const;

private:
    std::set<std::string> runs_;
};

// "phrase<TAB>keys" lines.
std::string devSetTSV(const std::vector<DevPhrase>& phrases);

}  // namespace pinloom::dictdata
