/*
 * Collects counts per text from the lines passed to addLine in file order, and lnProbabilities
 * turns them into shares of the total. Until the "..." line has been met, lines are discarded.
 */
#include "dictdata/WordCounts.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pinloom::dictdata {

void WordCountTable::addLine(std::string_view line) {
    // A trailing carriage return would keep "..." from matching and make the count fail to parse.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!inBody_) {
        inBody_ = line == "...";
        return;
    }
    if (line.empty() || line.front() == '#') return;
    size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos || tab1 == 0) return;
    size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return;
    std::string_view countText = line.substr(tab2 + 1);
    int64_t count = 0;
    auto [ptr, ec] = std::from_chars(countText.data(), countText.data() + countText.size(), count);
    // The count must fill the rest of the line, so a row with a fourth column is skipped. Refusing
    // zero and negative counts keeps the logarithms finite.
    if (ec != std::errc() || ptr != countText.data() + countText.size() || count <= 0) return;
    std::string_view text = line.substr(0, tab1);
    auto scalars = unicode::scalars(text);
    if (scalars.empty() || !std::all_of(scalars.begin(), scalars.end(), unicode::isHan)) return;
    counts_[std::string(text)] += double(count);
}

std::unordered_map<std::string, double> WordCountTable::lnProbabilities() const {
    double total = 0;
    for (const auto& [text, count] : counts_) total += count;
    std::unordered_map<std::string, double> out;
    // With no rows kept there is no total to divide by, and the result is empty.
    if (!(total > 0)) return out;
    out.reserve(counts_.size());
    for (const auto& [text, count] : counts_) out.emplace(text, std::log(count / total));
    return out;
}

}  // namespace pinloom::dictdata
