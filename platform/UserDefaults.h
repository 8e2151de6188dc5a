// Settings of the user, kept per suite: the standard suite of our programs and named suites such as
// the application group's. Each suite is one JSON object in <configHomeDirectory()>/pinloom/<suite>.json,
// replaced atomically on every change under an advisory lock, so several processes may write the same
// suite without losing each other's keys. Nothing is cached: every read sees the latest stored value.
// Every change posts didChangeNotification() of its suite on the notification centre.
// Byte values are stored as {"@data": "<base64>"}. A suite file that is not one JSON object, or that
// nests deeper than kMaxJsonDepth, reads as empty and is moved aside on the next change.
// Any thread may call any operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pinloom::platform {

using DefaultsValue = std::variant<bool, int64_t, double, std::string, std::vector<uint8_t>>;

class UserDefaults {
public:
    static constexpr std::string_view standardSuiteName = "mereloft.pinloom";

    // The standard suite.
    static UserDefaults standard();
    // A named suite; nullopt when the name cannot be a suite (empty, longer than 200 bytes, leading
    // '.', or a byte outside [A-Za-z0-9._-]).
    static std::optional<UserDefaults> suite(std::string_view name);

    const std::string& suiteName() const { return suiteName_; }
    const std::string& filePath() const { return filePath_; }
    // "mereloft.pinloom.darwin.defaultsDidChange." followed by the suite name.
    std::string didChangeNotification() const;

    // The stored value; nullopt when absent or stored as something else (a list, an object).
    std::optional<DefaultsValue> object(std::string_view key) const;
    // Coercing reads, each with its value for an absent key:
    // booleans as stored; numbers are true when not zero; strings are true when, after spaces, an
    // optional sign and leading zeros, they start with Y, y, T, t or a digit 1-9; otherwise false.
    bool boolean(std::string_view key) const;
    // Numbers (truncated and clamped to 64 bits), booleans as 0 or 1, strings by their leading number;
    // otherwise 0.
    int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    // Strings as stored, numbers and booleans as their decimal text; otherwise nullopt.
    std::optional<std::string> string(std::string_view key) const;
    // Bytes only.
    std::optional<std::vector<uint8_t>> data(std::string_view key) const;

    // Writers throw PlatformError when the suite file cannot be written, when a key or text is not
    // UTF-8 (EILSEQ), or when the suite would outgrow the readers' file size cap (EFBIG); the store is
    // then unchanged.
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setNumber(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setData(std::string_view key, const std::vector<uint8_t>& value);
    void set(std::string_view key, const DefaultsValue& value);
    void remove(std::string_view key);

private:
    UserDefaults(std::string suiteName, std::string filePath);
    std::string suiteName_;
    std::string filePath_;
};

}  // namespace pinloom::platform
