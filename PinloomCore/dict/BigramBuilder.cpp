/*
 * Turns scored character pairs into the complete bytes of one bigram file, held in memory. The
 * floor is checked first, then a map removes duplicates and sorts the pairs. The body, keys before
 * scores, is laid out ahead of the header, because the header stores the scores' offset and the
 * body's checksum.
 */
#include "PinloomCore/dict/BigramBuilder.h"

#include "PinloomCore/dict/BinaryFormat.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace pinloom {

namespace {

[[noreturn]] void fail(std::string message) {
    throw BinaryFormatError(BinaryFormatError::invalidInput{std::move(message)});
}

// The shortest text that reads back as the same double: "0.0", "3.5", "-12.3456", "1e-05".
std::string shortestText(double value) {
    // NaN and infinities leave early; the last step would otherwise turn "inf" into "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool scientific = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, end);
    if (!scientific && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

namespace BigramBuilder {

BigramBuildResult build(const std::vector<BigramInputEntry>& entries, double logProbFloor) {
    // Written as a negation so that a NaN floor is refused too.
    if (!(logProbFloor < 0)) fail("logProbFloor must be negative, got " + shortestText(logProbFloor));
    // The header stores the floor in thousandths and the reader refuses one that is not negative.
    const double milli = std::round(logProbFloor * 1000);
    if (!(milli >= double(std::numeric_limits<int32_t>::min())))
        fail("logProbFloor is too far below zero to be stored in thousandths, got " + shortestText(logProbFloor));
    // For example, -0.0004 gives -0.4, which rounds to negative zero and compares equal to 0.
    if (milli == 0)
        fail("logProbFloor rounds to zero thousandths and must be at most -0.0005, got " + shortestText(logProbFloor));
    const int32_t floorMilli = static_cast<int32_t>(milli);

    // The map iterates in ascending key order, which the reader needs to index runs of keys by
    // first character.
    std::map<uint64_t, uint8_t> scores;
    for (const auto& entry : entries) {
        auto [it, inserted] = scores.try_emplace(entry.packedKey(), entry.score);
        // Keeping the maximum makes the result independent of the input order.
        if (!inserted && entry.score > it->second) it->second = entry.score;
    }
    // scoresOffset = 64 + 8n must fit the 32-bit header field.
    if (scores.size() > (uint64_t(std::numeric_limits<uint32_t>::max()) - BinaryFormat::headerSize) / 8)
        fail("Bigram table holds too many pairs for the format");

    std::vector<uint8_t> body;
    body.reserve(scores.size() * 9 + 8);
    for (const auto& [key, score] : scores) BinaryFormat::appendU64(body, key);
    BinaryFormat::appendPadding(body, BinaryFormat::sectionAlignment);
    // With three pairs the keys fill 24 bytes, so the scores start at 88; padded to 8 bytes they
    // end the file at 96.
    const uint64_t scoresOffset = body.size() + BinaryFormat::headerSize;
    // Walks the same map again, so score i belongs to key i.
    for (const auto& [key, score] : scores) body.push_back(score);
    BinaryFormat::appendPadding(body, BinaryFormat::sectionAlignment);

    // Taken after the final padding, since the reader's checksum runs to the end of the file.
    const uint32_t checksum = BinaryFormat::crc32(body);
    std::vector<uint8_t> file;
    file.reserve(BinaryFormat::headerSize + body.size());
    BinaryFormat::appendU32(file, BinaryFormat::bigramMagic);
    BinaryFormat::appendU16(file, BinaryFormat::formatVersion);
    BinaryFormat::appendU16(file, 0);
    BinaryFormat::appendU32(file, static_cast<uint32_t>(scores.size()));
    BinaryFormat::appendU32(file, BinaryFormat::headerSize);
    BinaryFormat::appendU32(file, static_cast<uint32_t>(scoresOffset));
    // Lands at byte 20, where the reader looks for the floor.
    BinaryFormat::appendI32(file, floorMilli);
    BinaryFormat::appendU32(file, checksum);
    file.resize(BinaryFormat::headerSize, 0);
    file.insert(file.end(), body.begin(), body.end());

    // Filled in before the move below empties the buffer. A floor of -12.34567 is reported as
    // -12.346.
    BigramBuildStats stats{int64_t(scores.size()), int64_t(file.size()), floorMilli / 1000.0, checksum};
    return {std::move(file), stats};
}

}  // namespace BigramBuilder

}  // namespace pinloom
