/*
 * Parses dump lines into readings of Han text with syllable IDs, and books each rejected row under
 * one reason. WordList::addLine runs the checks in a fixed order and stops at the first that
 * fails, so rowsRead equals converted plus the dropped counts.
 */
#include "dictdata/WordList.h"

#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace pinloom::dictdata {

namespace {

constexpr size_t maxWordBytes = 255;

// Runs of separators count as one, so no part is empty. The parts are views into the line and are
// valid only while its storage is.
std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) parts.push_back(line.substr(start, i - start));
    }
    return parts;
}

// The whole field must be a number; "inf" and "nan" parse but are refused, so no such weight
// reaches the probabilities.
bool parseDouble(std::string_view text, double& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

std::vector<uint16_t> syllablesOfFullPinyin(std::string_view reading, std::string* unknown) {
    std::vector<uint16_t> ids;
    size_t start = 0;
    // The comparison includes the end position, so an empty reading or a trailing apostrophe
    // yields an empty spelling to look up. For "zhong'guo" the pieces start at 0 and 6, and the
    // next start, 10, is past the size of 9.
    while (start <= reading.size()) {
        size_t end = reading.find('\'', start);
        if (end == std::string_view::npos) end = reading.size();
        std::string_view spelling = reading.substr(start, end - start);
        // The dictionary repeats a few hundred spellings hundreds of thousands of times.
        thread_local std::unordered_map<std::string, std::optional<uint16_t>> cache;
        auto [it, added] = cache.try_emplace(std::string(spelling));
        // A failed look-up is stored as well, as an empty optional, so an unknown spelling is
        // looked up once per thread.
        if (added) it->second = PinloomSchema::syllableIDForFullPinyin(spelling);
        const auto& id = it->second;
        if (!id) {
            if (unknown) *unknown = std::string(spelling);
            // IDs found so far are discarded, so an empty result means failure and not a partial
            // path.
            return {};
        }
        ids.push_back(*id);
        start = end + 1;
    }
    return ids;
}

std::string keySequence(const std::vector<uint16_t>& syllables) {
    std::string keys;
    for (uint16_t id : syllables) {
        if (const auto* info = PinloomSchema::info(id)) keys += info->code;
    }
    return keys;
}

// The reason is a counter inside report_, raised for each dropped row even after the list of kept
// lines is full.
void WordList::drop(int64_t& reason, std::string_view line) {
    ++reason;
    if (report_.droppedRows.size() < kDroppedRowsKept) report_.droppedRows.emplace_back(line);
}

void WordList::addLine(std::string_view line) {
    auto parts = splitSpaces(line);
    if (parts.empty()) return;
    ++report_.rowsRead;
    double cost = 0;
    if (parts.size() != 3 || !parseDouble(parts[2], cost)) {
        drop(report_.droppedMalformed, line);
        return;
    }
    std::string_view text = parts[0];
    auto scalars = unicode::scalars(text);
    for (char32_t c : scalars) {
        if (!unicode::isHan(c)) {
            drop(report_.droppedNotHan, line);
            return;
        }
    }
    // The limit is in bytes: 85 characters of three bytes each make exactly 255 and still pass.
    if (text.size() > maxWordBytes) {
        drop(report_.droppedTooLong, line);
        return;
    }
    std::string unknown;
    auto ids = syllablesOfFullPinyin(parts[1], &unknown);
    if (ids.empty()) {
        drop(report_.droppedUnknownSyllable, line);
        ++report_.unknownSyllables[unknown];
        return;
    }
    if (ids.size() != scalars.size()) {
        drop(report_.droppedSyllableCount, line);
        return;
    }
    ++report_.converted;
    readings_.push_back({std::string(text), std::move(ids), cost});
}

}  // namespace pinloom::dictdata
