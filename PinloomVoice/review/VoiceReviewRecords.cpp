#include "PinloomVoice/review/VoiceReviewRecords.h"

#include <unicode/uchar.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;

namespace {

bool isLetterScalar(char32_t c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isNumberScalar(char32_t c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

}  // namespace

bool VoiceFix::isWord(std::string_view text) {
    const auto characters = unicode::graphemes(text);
    if (characters.size() < 2 || characters.size() > 24) return false;
    bool hasLetter = false;
    for (const auto& character : characters) {
        const char32_t first = unicode::firstScalar(character);
        const bool letter = isLetterScalar(first);
        hasLetter = hasLetter || letter;
        if (!letter && !isNumberScalar(first) && character != "-" && character != "+" && character != "#") return false;
    }
    return hasLetter;
}

bool VoiceFix::isValid() const { return original != replacement && isWord(original) && isWord(replacement); }

VoiceReview::VoiceReview(std::string transcript_, std::string displayed_, std::optional<std::string> verbatim_,
                         std::vector<VoiceFix> applied_, double created_)
    : id(platform::Uuid::random()),
      created(created_),
      verbatim(std::move(verbatim_)),
      transcript(std::move(transcript_)),
      displayed(std::move(displayed_)),
      applied(std::move(applied_)) {}

std::string VoiceReview::text() const {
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
    if (!pieces.empty()) return;
    const std::vector<std::string> chars = unicode::graphemes(displayed);
    const size_t n = chars.size();

    // Token starts and ends, as character positions.
    std::unordered_map<size_t, size_t> positionOfByte;
    for (size_t i = 0, byte = 0; i <= n; ++i) {
        positionOfByte[byte] = i;
        if (i < n) byte += chars[i].size();
    }
    std::unordered_set<size_t> boundaries;
    for (const auto& [begin, end] : VoiceUtteranceTokenizer::wordTokens(displayed)) {
        if (const auto found = positionOfByte.find(begin); found != positionOfByte.end()) boundaries.insert(found->second);
        if (const auto found = positionOfByte.find(end); found != positionOfByte.end()) boundaries.insert(found->second);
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
    for (auto& [first, words] : groups)
        std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

    std::unordered_set<std::string> readingSet, prefixes;
    for (const auto& [term, reading] : readings) {
        const size_t length = unicode::graphemeCount(reading);
        if (length < 4 || length > 16) continue;
        readingSet.insert(reading);
        prefixes.insert(unicode::fromScalars({unicode::scalars(reading)[0], unicode::scalars(reading)[1]}));
    }
    std::unordered_map<std::string, std::string> readingCache;

    const auto isAscii = [](const std::string& c) { return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80; };
    const auto match = [&](size_t p) -> size_t {
        const auto group = groups.find(chars[p]);
        if (group == groups.end()) return 0;
        for (const auto& word : group->second) {
            if (p + word.size() > n || !std::equal(word.begin(), word.end(), chars.begin() + static_cast<std::ptrdiff_t>(p))) continue;
            if (!isAscii(chars[p]) || (isBoundary(p) && isBoundary(p + word.size()))) return word.size();
        }
        return 0;
    };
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
    static const std::vector<std::string> particles = unicode::graphemes("的了地得吗在和是给用把从向我你他它上下不去请就也都很又要跟到里再");
    const auto isParticle = [](const std::string& c) { return std::find(particles.begin(), particles.end(), c) != particles.end(); };

    std::vector<Piece> result;
    for (size_t p = 0; p < n;) {
        size_t e = 0;
        if (const size_t length = match(p); length > 0) {
            e = p + length;
        } else if (const size_t end = phoneticMatch(p); end > 0) {
            e = end;
        } else if (letterOrNumber(chars[p])) {
            e = p + 1;
            while (e < n && !isBoundary(e) && letterOrNumber(chars[e]) && match(e) == 0) ++e;
        } else {
            e = p + 1;
        }
        std::string token;
        for (size_t i = p; i < e; ++i) token += chars[i];
        const bool single = e - p == 1;
        if (!result.empty() && single && unicode::graphemeCount(result.back().original) == 1 &&
            VoiceUtteranceTokenizer::isPureHanzi(result.back().original) && VoiceUtteranceTokenizer::isPureHanzi(token) &&
            !isParticle(result.back().original) && !isParticle(token)) {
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
    approvals.erase(piece.fix());
    piece.text = newText;
    bool fromAutomaticCorrection = false;
    for (const auto& fix : applied) fromAutomaticCorrection = fromAutomaticCorrection || fix.replacement == piece.original;
    piece.remember = remember && newText != piece.original && VoiceFix::isWord(piece.original) &&
                     VoiceFix::isWord(newText) && !fromAutomaticCorrection;
}

void VoiceReview::split(size_t index) {
    if (index >= pieces.size() || pieces[index].changed()) return;
    const auto characters = unicode::graphemes(pieces[index].original);
    if (characters.size() < 2) return;
    std::vector<Piece> parts;
    for (const auto& character : characters) parts.push_back({character, character, false});
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(index));
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(index), parts.begin(), parts.end());
}

void VoiceReview::joinNext(size_t index) {
    if (index + 1 >= pieces.size() || pieces[index].changed() || pieces[index + 1].changed()) return;
    const std::string joined = pieces[index].text + pieces[index + 1].text;
    pieces[index] = {joined, joined, false};
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

// JSON ------------------------------------------------------------------------------------------

namespace voicejson {

double checkedFinite(double value) {
    if (!std::isfinite(value)) throw json::other_error::create(599, "a time or count is not a finite number", nullptr);
    return value;
}

double finiteNumber(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_number()) throw json::type_error::create(302, std::string("\"") + key + "\" is not a number", &value);
    return checkedFinite(value.get<double>());
}

int64_t integer(const json& j, const char* key) {
    const json& value = j.at(key);
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw json::type_error::create(302, std::string("\"") + key + "\" is out of range", &value);
        return value.get<int64_t>();
    }
    throw json::type_error::create(302, std::string("\"") + key + "\" is not a whole number", &value);
}

platform::Uuid uuid(const json& value) {
    if (!value.is_string()) throw json::type_error::create(302, "a UUID is not a string", &value);
    const auto parsed = platform::Uuid::parse(value.get_ref<const std::string&>());
    if (!parsed) throw json::type_error::create(302, "not a UUID", &value);
    return *parsed;
}

}  // namespace voicejson

namespace {

std::string stringAt(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_string()) throw json::type_error::create(302, std::string("\"") + key + "\" is not a string", &value);
    return value.get<std::string>();
}

bool boolAt(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_boolean()) throw json::type_error::create(302, std::string("\"") + key + "\" is not a Boolean", &value);
    return value.get<bool>();
}

const json& arrayAt(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_array()) throw json::type_error::create(302, std::string("\"") + key + "\" is not an array", &value);
    return value;
}

VoiceFixSet fixSet(const json& j, const char* key) {
    VoiceFixSet result;
    for (const auto& item : arrayAt(j, key)) result.insert(item.get<VoiceFix>());
    return result;
}

nlohmann::ordered_json fixArray(const VoiceFixSet& fixes) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& fix : fixes) array.push_back(fix);
    return array;
}

void requireObject(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "expected an object", &j);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const VoiceFix& fix) { j = nlohmann::ordered_json{{"original", fix.original}, {"replacement", fix.replacement}}; }

void from_json(const json& j, VoiceFix& fix) {
    requireObject(j);
    fix.original = stringAt(j, "original");
    fix.replacement = stringAt(j, "replacement");
}

void to_json(nlohmann::ordered_json& j, const VoiceReview::Piece& piece) {
    j = nlohmann::ordered_json{{"original", piece.original}, {"text", piece.text}, {"remember", piece.remember}};
}

void from_json(const json& j, VoiceReview::Piece& piece) {
    requireObject(j);
    piece.original = stringAt(j, "original");
    piece.text = stringAt(j, "text");
    piece.remember = boolAt(j, "remember");
}

void to_json(nlohmann::ordered_json& j, const VoiceReview& review) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = review.id.string();
    out["created"] = voicejson::checkedFinite(review.created);
    if (review.verbatim) out["verbatim"] = *review.verbatim;
    out["transcript"] = review.transcript;
    out["displayed"] = review.displayed;
    out["applied"] = review.applied;
    if (review.timing) out["timing"] = nlohmann::ordered_json(nlohmann::json(*review.timing));
    if (review.stopUptime) out["stopUptime"] = voicejson::checkedFinite(*review.stopUptime);
    out["pieces"] = review.pieces;
    out["approvals"] = fixArray(review.approvals);
    j = std::move(out);
}

void from_json(const json& j, VoiceReview& review) {
    requireObject(j);
    VoiceReview decoded;
    decoded.id = voicejson::uuid(j.at("id"));
    decoded.created = voicejson::finiteNumber(j, "created");
    if (j.contains("verbatim") && !j["verbatim"].is_null()) decoded.verbatim = stringAt(j, "verbatim");
    decoded.transcript = stringAt(j, "transcript");
    decoded.displayed = stringAt(j, "displayed");
    for (const auto& item : arrayAt(j, "applied")) decoded.applied.push_back(item.get<VoiceFix>());
    if (j.contains("timing") && !j["timing"].is_null()) decoded.timing = j["timing"].get<VoiceTiming>();
    if (j.contains("stopUptime") && !j["stopUptime"].is_null()) decoded.stopUptime = voicejson::finiteNumber(j, "stopUptime");
    for (const auto& item : arrayAt(j, "pieces")) decoded.pieces.push_back(item.get<VoiceReview::Piece>());
    decoded.approvals = fixSet(j, "approvals");
    review = std::move(decoded);
}

void to_json(nlohmann::ordered_json& j, const VoiceFeedback& feedback) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = feedback.id.string();
    out["timestamp"] = voicejson::checkedFinite(feedback.timestamp);
    out["fixes"] = fixArray(feedback.fixes);
    out["rejected"] = fixArray(feedback.rejected);
    out["approved"] = fixArray(feedback.approved);
    j = std::move(out);
}

void from_json(const json& j, VoiceFeedback& feedback) {
    requireObject(j);
    VoiceFeedback decoded;
    decoded.id = voicejson::uuid(j.at("id"));
    decoded.timestamp = voicejson::finiteNumber(j, "timestamp");
    decoded.fixes = fixSet(j, "fixes");
    decoded.rejected = fixSet(j, "rejected");
    decoded.approved = fixSet(j, "approved");
    feedback = std::move(decoded);
}

}  // namespace pinloom
