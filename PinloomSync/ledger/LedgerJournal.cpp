/*
 * Turns journal entries into single-line JSON text and back, along with the header line that names
 * a checkpoint. Writing goes from encode to payloadOf, and the variant's index picks the member
 * name; reading finds that name in decode and hands its position to entryOf, which builds the
 * matching alternative. The helpers in between report a wrong shape by throwing the JSON library's
 * type_error, which decode turns into nullopt and a message. The two directions are written by
 * hand, so a member added to payloadOf needs its counterpart in entryOf.
 */
#include "PinloomSync/ledger/LedgerJournal.h"

#include "PinloomCore/personal/JsonFields.h"
#include "PinloomSync/records/LedgerCoding.h"
#include "platform/JsonLimits.h"

#include <array>
#include <nlohmann/json.hpp>

namespace pinloom::ledger_journal {

namespace {

using json = nlohmann::json;
using namespace json_fields;

// The order is a contract: position i must match alternative i of LedgerJournalEntry and case i of
// entryOf. Index 3, for example, is "resetCursor", ResetCursor and case 3. Swapping two names
// would decode existing lines as the wrong operation.
constexpr std::array<const char*, 7> kCaseNames = {"applyEvents", "ingest",       "acceptPage",    "resetCursor",
                                                   "beginUpload", "finishUpload", "removeReceipts"};
constexpr const char* kHeaderMember = "journalOf";

// The result refers into `payload`, which must outlive it.
const json& arrayOf(const json& payload, const char* key) {
    const auto& v = required(payload, key);
    if (!v.is_array()) throw json::type_error::create(302, std::string("\"") + key + "\" must be an array", &v);
    return v;
}

std::vector<UserDictDeltaEvent> events(const json& payload, const char* key) {
    std::vector<UserDictDeltaEvent> out;
    for (const auto& e : arrayOf(payload, key)) out.push_back(e.get<UserDictDeltaEvent>());
    return out;
}

std::vector<SyncableUserWord> records(const json& payload, const char* key) {
    std::vector<SyncableUserWord> out;
    for (const auto& r : arrayOf(payload, key)) out.push_back(r.get<SyncableUserWord>());
    return out;
}

// Inserting at end() suits both container kinds used here: a vector appends and keeps order and
// duplicates, while a set takes the position as a hint and drops repeats.
template <class Container>
Container strings(const json& payload, const char* key) {
    Container out;
    for (const auto& s : arrayOf(payload, key)) out.insert(out.end(), string(s, key));
    return out;
}

std::optional<UserDictSnapshot> optionalPolicy(const json& payload) {
    if (const auto* v = optional(payload, "policy")) return v->get<UserDictSnapshot>();
    return std::nullopt;
}

std::optional<double> optionalTime(const json& payload) {
    if (const auto* v = optional(payload, "at")) return number(*v, "at");
    return std::nullopt;
}

// An absent time leaves the member out instead of writing null, and optionalTime gives nullopt for
// it again.
void putTime(json& payload, const std::optional<double>& at) {
    if (at) payload["at"] = *at;
}

json payloadOf(const LedgerJournalEntry& entry) {
    return std::visit(
        [](const auto& e) -> json {
            using T = std::decay_t<decltype(e)>;
            json p = json::object();
            if constexpr (std::is_same_v<T, ApplyEvents>) {
                p["_0"] = e.events;
                putTime(p, e.at);
            } else if constexpr (std::is_same_v<T, Ingest>) {
                p["appliedImports"] = e.appliedImports;
                p["events"] = e.events;
                putTime(p, e.at);
            } else if constexpr (std::is_same_v<T, AcceptPage>) {
                p["words"] = e.words;
                p["deletions"] = e.deletions;
                if (e.policy) p["policy"] = *e.policy;
                // A cursor is arbitrary bytes, which JSON text cannot carry directly, so it
                // travels as base64.
                p["cursor"] = ledger_coding::base64Encode(e.cursor);
                p["moreComing"] = e.moreComing;
                p["legacyRecordNames"] = e.legacyRecordNames;
            } else if constexpr (std::is_same_v<T, ResetCursor>) {
                p["zoneDeleted"] = e.zoneDeleted;
            } else if constexpr (std::is_same_v<T, BeginUpload>) {
                p["flight"] = e.flight;
                putTime(p, e.at);
            } else if constexpr (std::is_same_v<T, FinishUpload>) {
                p["id"] = e.id.string();
                p["words"] = e.words;
                p["deletions"] = e.deletions;
                if (e.policy) p["policy"] = *e.policy;
                p["hasReceipt"] = e.hasReceipt;
            } else {
                auto ids = json::array();
                for (const auto& id : e.ids) ids.push_back(id.string());
                p["_0"] = std::move(ids);
            }
            return p;
        },
        entry);
}

LedgerJournalEntry entryOf(size_t index, const json& p) {
    if (!p.is_object()) throw json::type_error::create(302, "a journal payload must be an object", &p);
    switch (index) {
        case 0: return ApplyEvents{events(p, "_0"), optionalTime(p)};
        case 1:
            return Ingest{strings<std::set<std::string>>(p, "appliedImports"), events(p, "events"), optionalTime(p)};
        case 2: {
            AcceptPage e;
            e.words = records(p, "words");
            e.deletions = strings<std::vector<std::string>>(p, "deletions");
            e.policy = optionalPolicy(p);
            e.cursor = ledger_coding::bytesFromJson(required(p, "cursor"), "cursor");
            e.moreComing = boolean(required(p, "moreComing"), "moreComing");
            e.legacyRecordNames = strings<std::set<std::string>>(p, "legacyRecordNames");
            return e;
        }
        case 3: return ResetCursor{boolean(required(p, "zoneDeleted"), "zoneDeleted")};
        case 4: return BeginUpload{required(p, "flight").get<UserDictFlight>(), optionalTime(p)};
        case 5: {
            FinishUpload e;
            e.id = ledger_coding::uuidFromJson(required(p, "id"), "id");
            e.words = records(p, "words");
            e.deletions = strings<std::vector<std::string>>(p, "deletions");
            e.policy = optionalPolicy(p);
            e.hasReceipt = boolean(required(p, "hasReceipt"), "hasReceipt");
            return e;
        }
        // Reached for index 6 alone, because decode passes positions within kCaseNames and 0 to 5
        // have their own cases. An eighth case name needs its own branch, or it would be read as
        // RemoveReceipts.
        default: {
            RemoveReceipts e;
            for (const auto& id : arrayOf(p, "_0")) e.ids.insert(ledger_coding::uuidFromJson(id, "_0"));
            return e;
        }
    }
}

}  // namespace

// The strict handler makes dump throw on a string that is not valid UTF-8, so no altered text is
// returned; that exception passes to the caller, unlike those in decode.
std::string encode(const LedgerJournalEntry& entry) {
    json line = json::object();
    line[kCaseNames[entry.index()]] = payloadOf(entry);
    // Compact output escapes control characters inside strings, so the text holds no line break.
    return line.dump(-1, ' ', false, json::error_handler_t::strict);
}

std::optional<LedgerJournalEntry> decode(std::string_view line, std::string* error) {
    try {
        json j = ledger_coding::parseDocument(line);
        if (!j.is_object()) throw json::type_error::create(302, "a journal line must be an object", &j);
        const json* payload = nullptr;
        size_t index = 0;
        int matches = 0;
        for (size_t i = 0; i < kCaseNames.size(); ++i) {
            if (auto it = j.find(kCaseNames[i]); it != j.end()) {
                payload = &*it;
                index = i;
                ++matches;
            }
        }
        // Only known names are counted, so {"ingest":{...},"x":1} gets past this check, while two
        // known names give 2 and a header line gives 0, and both are refused.
        if (matches != 1) throw json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
        return entryOf(index, *payload);
    } catch (const json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::string encodeHeader(const platform::Uuid& checkpoint) { return json{{kHeaderMember, checkpoint.string()}}.dump(); }

// Gives nullopt for anything but an object whose one member is the header name with a string
// value, so an entry line is not taken for a header.
std::optional<platform::Uuid> decodeHeader(std::string_view line) {
    auto j = ledger_coding::parseDocumentIfValid(line);
    if (!j || !j->is_object() || j->size() != 1) return std::nullopt;
    auto it = j->find(kHeaderMember);
    if (it == j->end() || !it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    // The usual UUID text is 32 hex digits and 4 hyphens, 36 characters; any other length is
    // refused before parse sees it.
    return text.size() == 36 ? platform::Uuid::parse(text) : std::nullopt;
}

}  // namespace pinloom::ledger_journal
