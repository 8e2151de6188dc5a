// One change to the personal dictionary (a commit, a deletion, a commit taken back), queued on disk as
// a JSON object and later folded into the ledger; the engine protocol carries it in the same keyed form.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

struct UserDictDeltaEvent {
    // `delete_` is spelled "delete" in files.
    enum class Kind { commit, delete_, retract };

    Kind kind = Kind::commit;
    std::string pinyin;
    std::string text;  // the word; for a word pair the second word
    uint32_t countDelta = 0;  // uses the change stands for; 0 for deletions
    double timestamp = 0;  // seconds since 1970
    std::optional<bool> isLearned;
    std::optional<double> retractsCommitAt;  // for retract: the timestamp of the commit taken back

    UserDictDeltaEvent() = default;
    // Lower-cases the reading and removes its spaces; the other fields are stored as given.
    UserDictDeltaEvent(Kind kind, std::string_view pinyin, std::string text, uint32_t countDelta, double timestamp,
                       std::optional<bool> isLearned = std::nullopt,
                       std::optional<double> retractsCommitAt = std::nullopt);
    bool operator==(const UserDictDeltaEvent&) const = default;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view raw);
};

// Decoding keeps the stored strings as they are and fails on missing keys, wrong types or an unknown kind.
void to_json(nlohmann::json& j, const UserDictDeltaEvent& event);
void from_json(const nlohmann::json& j, UserDictDeltaEvent& event);

// The same record in the value tree (property lists of the engine protocol): keyed by the field names,
// `kind` as its raw string, absent optionals left out.
template <>
struct WireCoding<UserDictDeltaEvent> {
    static WireValue encode(const UserDictDeltaEvent& event);
    static UserDictDeltaEvent decode(const WireValue& value, const CodingPath& path);
};

}  // namespace pinloom
