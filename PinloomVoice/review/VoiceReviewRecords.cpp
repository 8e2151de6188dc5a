/*
 * Holds one dictation under review: cuts the displayed text into pieces, edits them, derives the
 * fixes to remember or reject, and converts the whole to and from JSON. tokenize covers the
 * displayed text without gaps, split and joinNext only move the cuts, and replace leaves a piece's
 * original alone, so the originals together go on spelling the displayed text. The results, such
 * as text, remembered and rejected, are computed from the pieces on every call and are not stored.
 */
#include "PinloomVoice/review/VoiceReviewRecords.h"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;

VoiceReview::VoiceReview(std::string transcript_, std::string displayed_, std::optional<std::string> verbatim_,
                         std::vector<VoiceFix> applied_, double created_)
    : id(platform::Uuid::random()),
      created(created_),
      verbatim(std::move(verbatim_)),
      transcript(std::move(transcript_)),
      displayed(std::move(displayed_)),
      applied(std::move(applied_)) {}

std::string VoiceReview::text() const {
    // No pieces means the text was not cut yet, not that it is empty.
    if (pieces.empty()) return displayed;
    std::string result;
    for (const auto& piece : pieces) result += piece.text;
    return result;
}

int64_t VoiceReview::edits() const {
    int64_t count = 0;
    for (const auto& piece : pieces) count += piece.changed() ? 1 : 0;
    return count;
}

VoiceFixSet VoiceReview::remembered() const {
    VoiceFixSet result;
    for (const auto& piece : pieces)
        if (piece.remember && piece.changed() && VoiceFix::isWord(piece.original) && VoiceFix::isWord(piece.text))
            result.insert(piece.fix());
    return result;
}

// A fix counts as rejected once one occurrence is undone, even if others remain. The piece test
// finds that case. The whole-text test finds a replacement spread over several pieces: with "北京"
// split into "北" and "京", changing "北" to "南" leaves no original that contains "北京", but the text
// has lost it.
VoiceFixSet VoiceReview::rejected() const {
    VoiceFixSet result;
    const std::string current = text();
    for (const auto& fix : applied) {
        bool undone = false;
        for (const auto& piece : pieces) {
            if (piece.changed() && piece.original.find(fix.replacement) != std::string::npos &&
                piece.text.find(fix.replacement) == std::string::npos) {
                undone = true;
                break;
            }
        }
        if (!undone && displayed.find(fix.replacement) != std::string::npos &&
            current.find(fix.replacement) == std::string::npos)
            undone = true;
        if (undone) result.insert(fix);
    }
    return result;
}

void VoiceReview::tokenize(const std::vector<std::string>& known) { tokenize(known, {}); }

void VoiceReview::tokenize(const std::vector<std::string>& known, const std::map<std::string, std::string>& readings) {
    // A review that already has pieces, such as a decoded one, keeps its cuts and edits.
    if (!pieces.empty()) return;
    const std::vector<std::string> chars = unicode::graphemes(displayed);
    const size_t n = chars.size();

    // Token starts and ends, as character positions.
    std::unordered_map<size_t, size_t> positionOfByte;
    // Runs to n inclusive so that the end of the text has a position too. For "a你b" bytes 0, 1, 4
    // and 5 map to characters 0, 1, 2 and 3; a token edge inside a character finds no entry and is
    // ignored.
    for (size_t i = 0, byte = 0; i <= n; ++i) {
        positionOfByte[byte] = i;
        if (i < n) byte += chars[i].size();
    }
    std::unordered_set<size_t> boundaries;
    for (const auto& [begin, end] : VoiceUtteranceTokenizer::wordTokens(displayed)) {
        if (const auto found = positionOfByte.find(begin); found != positionOfByte.end())
            boundaries.insert(found->second);
        if (const auto found = positionOfByte.find(end); found != positionOfByte.end())
            boundaries.insert(found->second);
    }
    const auto isBoundary = [&](size_t position) { return boundaries.contains(position); };

    std::unordered_map<std::string, std::vector<std::vector<std::string>>> groups;
    const auto addCandidate = [&](const std::string& word) {
        if (VoiceFix::isWord(word)) {
            auto wordChars = unicode::graphemes(word);
            groups[wordChars.front()].push_back(std::move(wordChars));
        }
    };
    for (const auto& fix : applied) addCandidate(fix.replacement);
    for (const auto& word : known) addCandidate(word);
    // Longest first, because match returns the first word that fits: "北京大学" must be tried before
    // "北京".
    for (auto& [first, words] : groups)
        std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

    std::unordered_set<std::string> readingSet, prefixes;
    for (const auto& [term, reading] : readings) {
        const size_t length = unicode::graphemeCount(reading);
        // The lower limit also guarantees the two scalars read for the prefix below. The prefixes
        // let phoneticMatch give up after the first character.
        if (length < 4 || length > 16) continue;
        readingSet.insert(reading);
        prefixes.insert(unicode::fromScalars({unicode::scalars(reading)[0], unicode::scalars(reading)[1]}));
    }
    std::unordered_map<std::string, std::string> readingCache;

    const auto isAscii = [](const std::string& c) { return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80; };
    // Returns a length in characters, 0 for none. A word starting with an ASCII character must
    // also begin and end on token boundaries, so "art" is not found inside "party"; other words
    // match anywhere.
    const auto match = [&](size_t p) -> size_t {
        const auto group = groups.find(chars[p]);
        if (group == groups.end()) return 0;
        for (const auto& word : group->second) {
            if (p + word.size() > n ||
                !std::equal(word.begin(), word.end(), chars.begin() + static_cast<std::ptrdiff_t>(p)))
                continue;
            if (!isAscii(chars[p]) || (isBoundary(p) && isBoundary(p + word.size()))) return word.size();
        }
        return 0;
    };
    // Returns the end position, not a length as match does, and 0 for none. It appends the
    // readings of successive characters and goes on after a hit, so the longest one wins: with
    // readings "abcd" and "abcdef", characters read as "ab", "cd" and "ef" give p + 3 if a token
    // ends there, else p + 2 if one ends there.
    const auto phoneticMatch = [&](size_t p) -> size_t {
        if (readingSet.empty() || !isBoundary(p) || !VoiceUtteranceTokenizer::isPureHanzi(chars[p])) return 0;
        std::string code;
        size_t best = 0;
        for (size_t q = p; q < n;) {
            if (code.size() > 15) break;
            auto cached = readingCache.find(chars[q]);
            if (cached == readingCache.end()) {
                const auto reading = ClipboardWordParser::convertHanziToPinloom(chars[q]);
                cached = readingCache.emplace(chars[q], reading ? reading->pinloom : std::string()).first;
            }
            // An empty cache entry marks a character without a reading, which ends the search.
            if (cached->second.empty()) break;
            code += cached->second;
            if (code.size() == 2 && !prefixes.contains(code)) break;
            ++q;
            if (readingSet.contains(code) && isBoundary(q)) best = q;
        }
        return best;
    };
    const auto letterOrNumber = [](const std::string& c) {
        const char32_t first = unicode::firstScalar(c);
        return (U_GET_GC_MASK(first) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    };
    static const std::vector<std::string> particles =
        unicode::graphemes("的了地得吗在和是给用把从向我你他它上下不去请就也都很又要跟到里再");
    const auto isParticle = [](const std::string& c) {
        return std::find(particles.begin(), particles.end(), c) != particles.end();
    };

    std::vector<Piece> result;
    for (size_t p = 0; p < n;) {
        size_t e = 0;
        if (const size_t length = match(p); length > 0) {
            e = p + length;
        } else if (const size_t end = phoneticMatch(p); end > 0) {
            e = end;
        } else if (letterOrNumber(chars[p])) {
            // The run stops at a token boundary or where a candidate word begins, so that the next
            // round can take that word whole.
            e = p + 1;
            while (e < n && !isBoundary(e) && letterOrNumber(chars[e]) && match(e) == 0) ++e;
        } else {
            e = p + 1;
        }
        std::string token;
        for (size_t i = p; i < e; ++i) token += chars[i];
        const bool single = e - p == 1;
        // Two neighbouring single hanzi become one piece unless either is a particle. The joined
        // piece has two characters and takes no third: singles 甲, 乙, 丙 give 甲乙 and 丙.
        if (!result.empty() && single && unicode::graphemeCount(result.back().original) == 1 &&
            VoiceUtteranceTokenizer::isPureHanzi(result.back().original) &&
            VoiceUtteranceTokenizer::isPureHanzi(token) && !isParticle(result.back().original) && !isParticle(token)) {
            const std::string joined = result.back().original + token;
            result.back() = {joined, joined, false};
        } else {
            result.push_back({token, token, false});
        }
        p = e;
    }
    pieces = std::move(result);
}

void VoiceReview::replace(size_t index, const std::string& newText, bool remember) {
    if (index >= pieces.size()) return;
    Piece& piece = pieces[index];
    // The approval belongs to the old replacement, so it is removed before the text changes and
    // fix() with it.
    approvals.erase(piece.fix());
    piece.text = newText;
    bool fromAutomaticCorrection = false;
    for (const auto& fix : applied)
        fromAutomaticCorrection = fromAutomaticCorrection || fix.replacement == piece.original;
    // Changing a piece that equals an automatic fix's replacement is not remembered as a new fix;
    // rejected reports the undone one instead.
    piece.remember = remember && newText != piece.original && VoiceFix::isWord(piece.original) &&
                     VoiceFix::isWord(newText) && !fromAutomaticCorrection;
}

void VoiceReview::split(size_t index) {
    // A changed piece is left whole, as its new text has no known division among the original's
    // characters.
    if (index >= pieces.size() || pieces[index].changed()) return;
    const auto characters = unicode::graphemes(pieces[index].original);
    if (characters.size() < 2) return;
    std::vector<Piece> parts;
    for (const auto& character : characters) parts.push_back({character, character, false});
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(index));
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(index), parts.begin(), parts.end());
}

void VoiceReview::joinNext(size_t index) {
    // The last piece has no neighbour to join. Both must be unchanged, because the joined text
    // becomes the new original.
    if (index + 1 >= pieces.size() || pieces[index].changed() || pieces[index + 1].changed()) return;
    const std::string joined = pieces[index].text + pieces[index + 1].text;
    pieces[index] = {joined, joined, false};
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

// JSON ------------------------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const VoiceReview::Piece& piece) {
    j = nlohmann::ordered_json{{"original", piece.original}, {"text", piece.text}, {"remember", piece.remember}};
}

void from_json(const json& j, VoiceReview::Piece& piece) {
    voicejson::requireObject(j);
    piece.original = voicejson::stringAt(j, "original");
    piece.text = voicejson::stringAt(j, "text");
    piece.remember = voicejson::boolAt(j, "remember");
}

void to_json(nlohmann::ordered_json& j, const VoiceReview& review) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = review.id.string();
    // JSON has no form for NaN or infinity, so the number is checked before it is written.
    out["created"] = voicejson::checkedFinite(review.created);
    if (review.verbatim) out["verbatim"] = *review.verbatim;
    out["transcript"] = review.transcript;
    out["displayed"] = review.displayed;
    out["applied"] = review.applied;
    if (review.timing) out["timing"] = nlohmann::ordered_json(nlohmann::json(*review.timing));
    if (review.stopUptime) out["stopUptime"] = voicejson::checkedFinite(*review.stopUptime);
    out["pieces"] = review.pieces;
    out["approvals"] = voicejson::fixArray(review.approvals);
    j = std::move(out);
}

void from_json(const json& j, VoiceReview& review) {
    voicejson::requireObject(j);
    // Decoded aside, so an exception from a missing or malformed field leaves the caller's review
    // unchanged.
    VoiceReview decoded;
    decoded.id = voicejson::uuid(j.at("id"));
    decoded.created = voicejson::finiteNumber(j, "created");
    // contains must come first: on a const value, operator[] with a missing key is undefined
    // behaviour. An absent key and a null both mean no value.
    if (j.contains("verbatim") && !j["verbatim"].is_null()) decoded.verbatim = voicejson::stringAt(j, "verbatim");
    decoded.transcript = voicejson::stringAt(j, "transcript");
    decoded.displayed = voicejson::stringAt(j, "displayed");
    for (const auto& item : voicejson::arrayAt(j, "applied")) decoded.applied.push_back(item.get<VoiceFix>());
    if (j.contains("timing") && !j["timing"].is_null()) decoded.timing = j["timing"].get<VoiceTiming>();
    if (j.contains("stopUptime") && !j["stopUptime"].is_null())
        decoded.stopUptime = voicejson::finiteNumber(j, "stopUptime");
    for (const auto& item : voicejson::arrayAt(j, "pieces")) decoded.pieces.push_back(item.get<VoiceReview::Piece>());
    decoded.approvals = voicejson::fixSet(j, "approvals");
    review = std::move(decoded);
}

}  // namespace pinloom
