/*
 * Merges voice records held by two devices and converts them to and from the JSON they are shared
 * in. merged picks the rule for the record's case: terms and rules are compared by version and
 * combined field by field when the versions match, while manual entries and clears are taken whole
 * from one side. The readers go through small checked accessors that throw nlohmann exceptions on
 * missing or mistyped members, and the readers and writers of whole records build their result
 * aside before handing it over. Times pass through one finite check in both directions, so the
 * comparisons in the merge never meet a NaN from decoded data.
 */
#include "PinloomCore/personal/VoiceSyncRecord.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <tuple>

#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

void requireObject(const json& j, const char* what) {
    if (!j.is_object()) throw json::type_error::create(302, std::string(what) + " is not an object", &j);
}

// A null member counts as missing, the same rule as in hasMember. The reference points into the
// given object and lives only as long as that does.
const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null())
        throw json::out_of_range::create(403, std::string("key '") + name + "' not found", &object);
    return *found;
}

bool hasMember(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && !found->is_null();
}

std::string textMember(const json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_string())
        throw json::type_error::create(302, std::string("\"") + name + "\" must be a string", &value);
    return value.get<std::string>();
}

bool boolMember(const json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_boolean())
        throw json::type_error::create(302, std::string("\"") + name + "\" must be a Boolean", &value);
    return value.get<bool>();
}

// JSON has no form for NaN or infinity, and nlohmann writes them as null, which member would then
// report as missing on the reading side. Refusing them here makes the failure show at the writer.
double finite(double value) {
    if (!std::isfinite(value)) throw json::other_error::create(599, "a time is not a finite number", nullptr);
    return value;
}

// A time as the records have always been written by the devices that share them: a whole number
// of seconds without a fraction ("1700000100"), any other time as it is.
ordered_json timeValue(double value) {
    finite(value);
    constexpr double exact = 9007199254740992.0;  // 2^53
    // Below 2^53 in size, a whole double converts to int64_t exactly. 12.0 is written as 12 and
    // 12.5 as 12.5, while 1e17 is whole but too large for this branch and stays a double.
    if (value == std::trunc(value) && std::fabs(value) < exact) return static_cast<int64_t>(value);
    return value;
}

double numberMember(const json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_number())
        throw json::type_error::create(302, std::string("\"") + name + "\" must be a number", &value);
    return finite(value.get<double>());
}

int64_t integerMember(const json& object, const char* name) {
    const auto& value = member(object, name);
    // is_number_integer is true for unsigned values too, and one above the int64_t maximum would
    // turn negative in the conversion, so 9223372036854775808 is refused. A number written with a
    // fraction, even 5.0, is a floating value and is refused as well.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
        throw json::type_error::create(302, std::string("\"") + name + "\" must be a whole number", &value);
    return value.get<int64_t>();
}

std::optional<VoiceItemSync> optionalSync(const json& object) {
    if (!hasMember(object, "sync")) return std::nullopt;
    // The const operator[] must not be used with a missing key, so the test above has to come
    // first.
    return object["sync"].get<VoiceItemSync>();
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    // A sum can overflow upwards only when b is positive and downwards only when it is negative,
    // so the sign of b picks the limit.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// Ordinary string order: canonical equivalents are equal, then scalar order.
int compareText(const std::string& a, const std::string& b) {
    // Normalising first makes "e" with a combining acute equal to the single character "é". The
    // byte order of UTF-8 strings is also the order of their scalars, so a plain string comparison
    // is enough afterwards.
    const std::string x = unicode::nfc(a), y = unicode::nfc(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Tuples compare from the left: a later epoch beats any lifetime, and a higher lifetime beats any
// revision, so (100, 2, 0) is newer than (100, 1, 5). The pin time is left out because mergePin
// settles pins separately.
auto version(const VoiceItemSync& sync) { return std::make_tuple(sync.epoch, sync.lifetime, sync.revision); }

// The pin of the later pin time; at equal times a pin on either side stays.
void mergePin(bool& isPinned, double& pinTime, bool otherPinned, double otherPinTime) {
    // The flag is decided before pinTime is raised below, since it depends on the old value.
    // Pinned at 10 against unpinned at 20 gives unpinned at 20; with both at 20 the result is
    // pinned.
    if (otherPinTime > pinTime) isPinned = otherPinned;
    else if (otherPinTime == pinTime) isPinned = isPinned || otherPinned;
    pinTime = std::max(pinTime, otherPinTime);
}

VoiceLearnedTerm mergedTerm(const VoiceLearnedTerm& self, const VoiceLearnedTerm& other, int64_t pending) {
    // Without sync state on both sides there are no versions to compare, and self is kept
    // unchanged.
    if (!self.sync || !other.sync) return self;
    // Different versions are not mixed: the newer record is taken whole, so a deletion, pin or
    // count that exists only in the older one does not survive.
    if (version(*self.sync) != version(*other.sync)) return version(*self.sync) > version(*other.sync) ? self : other;
    VoiceLearnedTerm result = self;
    // When both sides have a reading, the one that sorts first is taken, so the choice does not
    // depend on which device merges. When only one side has a reading, that one is kept.
    if (self.pinloomPinyin && other.pinloomPinyin)
        result.pinloomPinyin =
            compareText(*other.pinloomPinyin, *self.pinloomPinyin) < 0 ? other.pinloomPinyin : self.pinloomPinyin;
    else if (!self.pinloomPinyin) result.pinloomPinyin = other.pinloomPinyin;
    // A correction on either side wins over an utterance. This matters to isPromoted, which
    // accepts an unpinned term only when it comes from a correction.
    if (other.source == VoiceLearnedTerm::Source::voiceCorrection)
        result.source = VoiceLearnedTerm::Source::voiceCorrection;
    // The larger count is taken instead of the sum, so merging the same record twice does not
    // count it twice. pending is added to the other side only: 5 here against 3 there with 4
    // pending gives max(5, 7) = 7.
    result.observations = std::max(self.observations, saturatingAdd(other.observations, pending));
    // A deletion made on either device at this version stays, so both devices end alike.
    result.isDeleted = self.isDeleted || other.isDeleted;
    mergePin(result.isPinned, result.sync->pinTime, other.isPinned, other.sync->pinTime);
    result.promotedToUserDict = self.promotedToUserDict || other.promotedToUserDict;
    // The span of sightings only widens: the earliest first time and the latest last time are
    // kept.
    result.firstSeenAt = std::min(self.firstSeenAt, other.firstSeenAt);
    result.lastSeenAt = std::max(self.lastSeenAt, other.lastSeenAt);
    return result;
}

// Follows mergedTerm for missing sync state, differing versions, counts, deletions and pins; what
// differs is the handling of two corrected texts.
VoiceCorrectionRule mergedRule(const VoiceCorrectionRule& self, const VoiceCorrectionRule& other, int64_t pending) {
    if (!self.sync || !other.sync) return self;
    if (version(*self.sync) != version(*other.sync)) return version(*self.sync) > version(*other.sync) ? self : other;
    // Two different corrections for the same wrong text cannot be combined, so one rule is taken
    // whole, the one confirmed later or, at equal times, the one whose text sorts higher. Both
    // devices reach the same choice. Counts, pins and deletions are not combined on this path, and
    // pending is not applied.
    if (compareText(self.correctedText, other.correctedText) != 0) {
        if (self.lastConfirmedAt != other.lastConfirmedAt)
            return self.lastConfirmedAt > other.lastConfirmedAt ? self : other;
        return compareText(self.correctedText, other.correctedText) > 0 ? self : other;
    }
    VoiceCorrectionRule result = self;
    result.confirmations = std::max(self.confirmations, saturatingAdd(other.confirmations, pending));
    result.isDeleted = self.isDeleted || other.isDeleted;
    mergePin(result.isPinned, result.sync->pinTime, other.isPinned, other.sync->pinTime);
    result.lastConfirmedAt = std::max(self.lastConfirmedAt, other.lastConfirmedAt);
    return result;
}

}  // namespace

// Deletion outranks a pin. An unpinned term needs at least one observation and a correction as its
// source, so a term from an utterance counts only when pinned. The stored promotedToUserDict flag
// plays no part.
bool VoiceLearnedTerm::isPromoted() const {
    if (isDeleted) return false;
    return isPinned || (observations > 0 && source == Source::voiceCorrection);
}

std::string VoiceSyncRecord::key() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The prefixes keep the cases apart when their texts are equal: "t:abc" and "r:abc"
            // are different keys. The text goes in as stored, without normalising, which is why
            // merged normalises both keys before it compares them. All clears share one key. A
            // case added to the variant would fall into the last branch and share it too, so it
            // needs its own branch here.
            if constexpr (std::is_same_v<T, Term>) return "t:" + v.value.text;
            else if constexpr (std::is_same_v<T, Rule>) return "r:" + v.value.wrongText;
            else if constexpr (std::is_same_v<T, Manual>) return "m:" + v.text;
            else return "clear";
        },
        value);
}

VoiceSyncRecord VoiceSyncRecord::merged(const VoiceSyncRecord& other, int64_t pending) const {
    // Records of different cases are never combined; this one is returned before the key check is
    // reached.
    if (value.index() != other.value.index()) return *this;
    // The ledger pairs records of one case by key; anything else is a mistake of the caller, never of
    // the data.
    assert(unicode::nfc(key()) == unicode::nfc(other.key()));
    // The later clear wins. pending has no effect on clears or manual entries, as neither carries
    // a count to merge.
    if (const auto* clear = std::get_if<Clear>(&value))
        return clear->time > std::get<Clear>(other.value).time ? *this : other;
    if (const auto* manual = std::get_if<Manual>(&value)) {
        const auto& theirs = std::get<Manual>(other.value);
        if (manual->modified != theirs.modified) return manual->modified > theirs.modified ? *this : other;
        // At equal times the smaller position wins, and a missing position counts as -1, so an
        // entry without one beats an entry at 0 or 3. On a full tie this record stays.
        return theirs.position.value_or(-1) < manual->position.value_or(-1) ? other : *this;
    }
    if (const auto* term = std::get_if<Term>(&value))
        return {Term{mergedTerm(term->value, std::get<Term>(other.value).value, pending)}};
    // Only the rule case is left here. A case added to the variant must be handled above this
    // line, because std::get would throw on it.
    return {Rule{mergedRule(std::get<Rule>(value).value, std::get<Rule>(other.value).value, pending)}};
}

void to_json(ordered_json& j, const VoiceItemSync& sync) {
    // Checked before the object is built: a throw part-way must not leave half an object behind.
    ordered_json epoch = timeValue(sync.epoch);
    ordered_json pinTime = timeValue(sync.pinTime);
    ordered_json out = ordered_json::object();
    out["epoch"] = std::move(epoch);
    out["lifetime"] = sync.lifetime;
    out["revision"] = sync.revision;
    out["pinTime"] = std::move(pinTime);
    j = std::move(out);
}

void from_json(const json& j, VoiceItemSync& sync) {
    requireObject(j, "an item's sync state");
    // The values are listed in the order the struct declares its fields, so reordering those
    // fields would silently swap numbers here. All four are read before the assignment, and a bad
    // member leaves sync as it was.
    sync = {numberMember(j, "epoch"), integerMember(j, "lifetime"), integerMember(j, "revision"),
            numberMember(j, "pinTime")};
}

void to_json(ordered_json& j, const VoiceLearnedTerm& term) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    ordered_json out = ordered_json::object();
    // ordered_json keeps the order of insertion, so the order of these statements is the order of
    // the keys in the output.
    out["text"] = term.text;
    if (term.pinloomPinyin) out["pinloomPinyin"] = *term.pinloomPinyin;
    // Any source other than voiceUtterance is written as a correction. A new source needs its own
    // string here and a branch in the reader, or it would come back as voiceCorrection.
    out["source"] = term.source == VoiceLearnedTerm::Source::voiceUtterance ? "voiceUtterance" : "voiceCorrection";
    out["observations"] = term.observations;
    out["isPinned"] = term.isPinned;
    out["isDeleted"] = term.isDeleted;
    out["promotedToUserDict"] = term.promotedToUserDict;
    out["firstSeenAt"] = timeValue(term.firstSeenAt);
    out["lastSeenAt"] = timeValue(term.lastSeenAt);
    // An item without sync state writes no key, which optionalSync reads back as absent.
    if (term.sync) out["sync"] = *term.sync;
    j = std::move(out);
}

void from_json(const json& j, VoiceLearnedTerm& term) {
    requireObject(j, "a learned term");
    // Filled aside and moved at the end, so a failure on any member leaves the caller's term
    // untouched.
    VoiceLearnedTerm decoded;
    decoded.text = textMember(j, "text");
    // A null reading is treated as absent, but a reading of another type than string still throws.
    if (hasMember(j, "pinloomPinyin")) decoded.pinloomPinyin = textMember(j, "pinloomPinyin");
    // An unknown source is refused instead of being given a default, since the source decides how
    // terms merge and whether they are promoted.
    const std::string source = textMember(j, "source");
    if (source == "voiceUtterance") decoded.source = VoiceLearnedTerm::Source::voiceUtterance;
    else if (source == "voiceCorrection") decoded.source = VoiceLearnedTerm::Source::voiceCorrection;
    else throw json::type_error::create(302, "unknown term source \"" + source + "\"", &j);
    decoded.observations = integerMember(j, "observations");
    decoded.isPinned = boolMember(j, "isPinned");
    decoded.isDeleted = boolMember(j, "isDeleted");
    decoded.promotedToUserDict = boolMember(j, "promotedToUserDict");
    decoded.firstSeenAt = numberMember(j, "firstSeenAt");
    decoded.lastSeenAt = numberMember(j, "lastSeenAt");
    decoded.sync = optionalSync(j);
    term = std::move(decoded);
}

void to_json(ordered_json& j, const VoiceCorrectionRule& rule) {
    ordered_json out = ordered_json::object();
    out["wrongText"] = rule.wrongText;
    out["correctedText"] = rule.correctedText;
    out["confirmations"] = rule.confirmations;
    out["isPinned"] = rule.isPinned;
    out["isDeleted"] = rule.isDeleted;
    out["lastConfirmedAt"] = timeValue(rule.lastConfirmedAt);
    if (rule.sync) out["sync"] = *rule.sync;
    j = std::move(out);
}

void from_json(const json& j, VoiceCorrectionRule& rule) {
    requireObject(j, "a correction rule");
    // As with terms, the caller's rule changes only once each member has been read.
    VoiceCorrectionRule decoded;
    decoded.wrongText = textMember(j, "wrongText");
    decoded.correctedText = textMember(j, "correctedText");
    decoded.confirmations = integerMember(j, "confirmations");
    decoded.isPinned = boolMember(j, "isPinned");
    decoded.isDeleted = boolMember(j, "isDeleted");
    decoded.lastConfirmedAt = numberMember(j, "lastConfirmedAt");
    decoded.sync = optionalSync(j);
    rule = std::move(decoded);
}

void to_json(ordered_json& j, const VoiceSyncRecord& record) {
    ordered_json out = ordered_json::object();
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Each record is one object with a single key naming its case. Terms, rules and clears
            // put their content under "_0", as in {"clear":{"_0":1700000100}}, while a manual
            // entry names its fields:
            // {"manual":{"text":"abc","position":2,"modified":1700000100}}. The reader depends on
            // exactly these names.
            ordered_json body = ordered_json::object();
            if constexpr (std::is_same_v<T, VoiceSyncRecord::Term>) {
                body["_0"] = v.value;
                out["term"] = std::move(body);
            } else if constexpr (std::is_same_v<T, VoiceSyncRecord::Rule>) {
                body["_0"] = v.value;
                out["rule"] = std::move(body);
            } else if constexpr (std::is_same_v<T, VoiceSyncRecord::Manual>) {
                body["text"] = v.text;
                // An entry without a position writes no key, so it does not come back as position
                // 0.
                if (v.position) body["position"] = *v.position;
                body["modified"] = timeValue(v.modified);
                out["manual"] = std::move(body);
            } else {
                body["_0"] = timeValue(v.time);
                out["clear"] = std::move(body);
            }
        },
        record.value);
    j = std::move(out);
}

void from_json(const json& j, VoiceSyncRecord& record) {
    int cases = 0;
    if (j.is_object())
        for (const char* name : {"term", "rule", "manual", "clear"}) cases += j.contains(name) ? 1 : 0;
    // A value that is not an object leaves the count at 0 and fails here too. Keys other than the
    // four names are not counted and are ignored, but two case names in one object are refused.
    // Past this point exactly one name is present, which is why the last branch can take "clear"
    // without testing for it.
    if (cases != 1) throw json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
    if (j.contains("term")) {
        const auto& body = j["term"];
        requireObject(body, "\"term\"");
        // The content is decoded in full before it is assigned, so a throw inside it leaves
        // record.value as it was. The other three branches keep the same order.
        record.value = VoiceSyncRecord::Term{member(body, "_0").get<VoiceLearnedTerm>()};
    } else if (j.contains("rule")) {
        const auto& body = j["rule"];
        requireObject(body, "\"rule\"");
        record.value = VoiceSyncRecord::Rule{member(body, "_0").get<VoiceCorrectionRule>()};
    } else if (j.contains("manual")) {
        const auto& body = j["manual"];
        requireObject(body, "\"manual\"");
        VoiceSyncRecord::Manual manual;
        manual.text = textMember(body, "text");
        manual.modified = numberMember(body, "modified");
        // A missing or null position stays absent, which the merge ranks ahead of position 0; a
        // fraction or a string throws.
        if (hasMember(body, "position")) manual.position = integerMember(body, "position");
        record.value = std::move(manual);
    } else {
        const auto& body = j["clear"];
        requireObject(body, "\"clear\"");
        record.value = VoiceSyncRecord::Clear{numberMember(body, "_0")};
    }
}

}  // namespace pinloom
