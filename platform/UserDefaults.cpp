/*
 * Reads and changes settings directly in a suite's JSON file, with nothing kept in memory but the
 * suite's name and path. The typed reads go through object(), which loads and parses the whole
 * file and turns one member into a DefaultsValue, and then coerce that value. The setters end in
 * set(), which, like remove(), hands a small change to rewriteSuite(). That function locks, reads,
 * applies the change, serialises and replaces the file, in that order, and the notification goes
 * out only after the lock is released.
 */
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Directories.h"
#include "platform/FileDescriptor.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

using nlohmann::json;

const Logger& logger() {
    static const Logger log("defaults");
    return log;
}

// Marks a byte value: an object with this as its single key, so bytes can be told from a plain
// string that happens to look like base64.
constexpr const char* kDataKey = "@data";

// The name becomes part of file names, so it may hold no slash and cannot climb out of the
// settings folder. Refusing a leading dot also keeps suite files apart from the lock files, whose
// names start with one. From a name of 200 bytes the longest file name, with .json.corrupt added,
// has 213.
bool isValidSuiteName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    // Four characters for each started group of three bytes: 4 bytes need 4 * ((4 + 2) / 3) = 8.
    // The encoder also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
    // The decoder works in groups of four and takes its length as an int, so other lengths are
    // turned away before the cast.
    if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    std::vector<uint8_t> out(text.size() / 4 * 3);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts padding as zero bytes, which are taken off here: TQ== decodes to 3 bytes,
    // has 2 padding signs and leaves 1 byte.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// The suite's object (empty when there is no file yet), or nullopt when the file does not hold one
// or nests too deep to be written back. Throws PlatformError when the file exists but cannot be read.
std::optional<json> readSuite(const std::string& path) {
    std::string text;
    try {
        text = readFileText(path);
    } catch (const PlatformError& e) {
        // Only a missing file counts as an empty suite. Other read errors go on to the caller, so
        // a writer does not mistake a file it could not read for one with no settings and replace
        // it.
        if (e.errorNumber() == ENOENT) return json::object();
        throw;
    }
    auto value = parseJsonWithinDepthLimit(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// What readers see: an unreadable or damaged suite reads as empty, so every key has its default.
json storedSuite(const std::string& path) {
    try {
        auto suite = readSuite(path);
        return suite ? std::move(*suite) : json::object();
    } catch (const PlatformError& e) {
        logger().warning(e.what());
        return json::object();
    }
}

// Runs after the change is already in the file. An exception from posting is logged and dropped,
// since passing it on would look to the caller like a failed write.
void announce(const std::string& name) {
    try {
        NotificationCenter::shared().post(name);
    } catch (const std::exception& e) {
        logger().warning(std::string("change not announced: ") + e.what());
    }
}

std::optional<DefaultsValue> toValue(const json& v) {
    if (v.is_boolean()) return DefaultsValue(v.get<bool>());
    // is_number_integer() is true for unsigned numbers too, and the parser stores non-negative
    // integers as unsigned, so those are left to the next branch for a range check.
    if (v.is_number_integer() && !v.is_number_unsigned()) return DefaultsValue(v.get<int64_t>());
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return DefaultsValue(static_cast<int64_t>(u));
        // Above 9223372036854775807 the value no longer fits int64_t and is kept as a double,
        // which may round it.
        return DefaultsValue(static_cast<double>(u));
    }
    if (v.is_number_float()) return DefaultsValue(v.get<double>());
    if (v.is_string()) return DefaultsValue(v.get<std::string>());
    if (v.is_object() && v.size() == 1 && v.contains(kDataKey) && v[kDataKey].is_string()) {
        if (auto bytes = base64Decode(v[kDataKey].get<std::string>())) return DefaultsValue(std::move(*bytes));
    }
    return std::nullopt;
}

// Runs inside the rewrite, so a throw here comes before the new text is written. A NaN or infinity
// becomes null, which toValue() reads back as no value.
json toJson(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                // Checked before encoding: the encoder counts in int.
                if (v.size() > kMaxUserFileBytes) throw PlatformError("setting too large to store", EFBIG);
                return json{{kDataKey, base64Encode(v)}};
            } else if constexpr (std::is_same_v<T, double>)
                return std::isfinite(v) ? json(v) : json(nullptr);  // JSON has no infinities
            else return json(v);
        },
        value);
}

// Converting a double outside the range of int64_t is undefined in C++, hence the tests before the
// cast. The first literal rounds to 2^63 as a double, so 2^63 itself is caught. What remains is
// cut toward zero: -2.9 gives -2.
int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

std::string_view skipSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// Reads as much of the text as forms a number, so 12.5km gives 12.5, and text without a number
// gives 0. from_chars takes a minus sign but no plus sign, which is why the plus is removed by
// hand.
double leadingNumber(std::string_view s) {
    s = skipSpaces(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    auto result = std::from_chars(s.data(), s.data() + s.size(), d);
    return result.ec == std::errc() ? d : 0.0;
}

// Stops at the first character that is not a digit: 12.9 gives 12. Digits that overflow clamp to
// the end of the range their sign points to.
int64_t leadingInteger(std::string_view s) {
    s = skipSpaces(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t i = 0;
    auto result = std::from_chars(s.data(), s.data() + s.size(), i);
    if (result.ec == std::errc::result_out_of_range)
        return (!s.empty() && s.front() == '-') ? std::numeric_limits<int64_t>::min()
                                                : std::numeric_limits<int64_t>::max();
    return result.ec == std::errc() ? i : 0;
}

// to_chars writes the shortest text that reads back as the same double, such as 0.1, and adds no
// NUL, so the string ends at result.ptr.
std::string shortestText(double d) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

// Holds the suite's advisory lock for one read-modify-write.
class SuiteLock {
public:
    // The lock sits on a file of its own because the suite file is replaced on each change: a lock
    // on the old file would not hold off a process that opens the new one. flock belongs to the
    // open file, and each SuiteLock opens its own, so two threads of one process exclude each
    // other as well.
    explicit SuiteLock(const std::string& lockPath)
        : fd_(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (!fd_.valid()) throw PlatformError("cannot open " + lockPath, errno);
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int error = errno;
            throw PlatformError("cannot lock " + lockPath, error);
        }
    }

private:
    FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace

UserDefaults::UserDefaults(std::string suiteName, std::string filePath)
    : suiteName_(std::move(suiteName)), filePath_(std::move(filePath)) {}

// The dereference holds because standardSuiteName is made of letters and one inner dot, which
// isValidSuiteName() accepts.
UserDefaults UserDefaults::standard() { return *suite(standardSuiteName); }

std::optional<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (!isValidSuiteName(name)) return std::nullopt;
    std::string suiteName(name);
    return UserDefaults(suiteName, configHomeDirectory() + "/pinloom/" + suiteName + ".json");
}

std::string UserDefaults::didChangeNotification() const {
    return "mereloft.pinloom.darwin.defaultsDidChange." + suiteName_;
}

// Takes no lock: the file is replaced as a whole, so a read sees the suite before or after a
// change. Two reads in a row may see different states, so values that must agree belong under one
// key.
std::optional<DefaultsValue> UserDefaults::object(std::string_view key) const {
    json suite = storedSuite(filePath_);
    auto it = suite.find(key);
    if (it == suite.end()) return std::nullopt;
    return toValue(*it);
}

bool UserDefaults::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value) return false;
    if (auto* b = std::get_if<bool>(&*value)) return *b;
    if (auto* i = std::get_if<int64_t>(&*value)) return *i != 0;
    if (auto* d = std::get_if<double>(&*value)) return *d != 0.0;
    if (auto* s = std::get_if<std::string>(&*value)) {
        std::string_view t = skipSpaces(*s);
        // Only one sign is dropped, then all leading zeros: -007 is true, 000 is false, and 0.5 is
        // false because a dot follows the zero.
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
        while (!t.empty() && t.front() == '0') t.remove_prefix(1);
        if (t.empty()) return false;
        char c = t.front();
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

int64_t UserDefaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value) return 0;
    if (auto* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
    if (auto* i = std::get_if<int64_t>(&*value)) return *i;
    if (auto* d = std::get_if<double>(&*value)) return clampToInt64(*d);
    if (auto* s = std::get_if<std::string>(&*value)) return leadingInteger(*s);
    return 0;
}

double UserDefaults::number(std::string_view key) const {
    auto value = object(key);
    if (!value) return 0.0;
    if (auto* b = std::get_if<bool>(&*value)) return *b ? 1.0 : 0.0;
    if (auto* i = std::get_if<int64_t>(&*value)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&*value)) return *d;
    if (auto* s = std::get_if<std::string>(&*value)) return leadingNumber(*s);
    return 0.0;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*value)) return std::string(*b ? "1" : "0");
    if (auto* i = std::get_if<int64_t>(&*value)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&*value)) return shortestText(*d);
    if (auto* s = std::get_if<std::string>(&*value)) return *s;
    return std::nullopt;
}

// No coercion: a string is not read as bytes, even when it holds base64.
std::optional<std::vector<uint8_t>> UserDefaults::data(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&*value)) return *bytes;
    return std::nullopt;
}

void UserDefaults::setBoolean(std::string_view key, bool value) { set(key, DefaultsValue(value)); }
void UserDefaults::setInteger(std::string_view key, int64_t value) { set(key, DefaultsValue(value)); }
void UserDefaults::setNumber(std::string_view key, double value) { set(key, DefaultsValue(value)); }
void UserDefaults::setString(std::string_view key, std::string_view value) {
    set(key, DefaultsValue(std::string(value)));
}
void UserDefaults::setData(std::string_view key, const std::vector<uint8_t>& value) { set(key, DefaultsValue(value)); }

namespace {

// Applies `change` to the suite's object under its lock and writes the result. A suite file that no
// longer holds a JSON object is kept beside it as "<file>.corrupt" rather than overwritten.
template <typename Change>
void rewriteSuite(const std::string& path, const std::string& suiteName, Change change) {
    const std::string directory = directoryOf(path);
    ensureDirectory(directory);
    // The folder must exist before the lock file can be created in it, and the suite is read only
    // under the lock, so the change applies to the latest stored state.
    SuiteLock lock(directory + "/." + suiteName + ".lock");
    auto current = readSuite(path);
    if (!current) {
        const std::string aside = path + ".corrupt";
        // Replaces an earlier .corrupt file, so only the latest damaged one is kept. The change
        // then starts from an empty object, and the new file holds just what it adds.
        if (::rename(path.c_str(), aside.c_str()) != 0) throw PlatformError("cannot move aside " + path, errno);
        logger().warning("unreadable settings moved to " + aside);
        current = json::object();
    }
    change(*current);
    // A suite that could not be read back would fail every later change, so it is never written:
    // text that is not UTF-8 has no JSON form, and a file past the readers' size cap reads as unreadable.
    std::string text;
    try {
        text = current->dump();
    } catch (const json::exception&) {
        throw PlatformError("settings hold text that is not UTF-8: " + path, EILSEQ);
    }
    if (text.size() > kMaxUserFileBytes) throw PlatformError("settings would outgrow their file: " + path, EFBIG);
    writeFileAtomically(path, text);
}

}  // namespace

// An existing key gets the new value, whatever its former type. By the time announce() runs,
// rewriteSuite() has returned and dropped the lock, so it does not stand in the way of an observer
// that changes the suite itself.
void UserDefaults::set(std::string_view key, const DefaultsValue& value) {
    rewriteSuite(filePath_, suiteName_, [&](json& suite) { suite[std::string(key)] = toJson(value); });
    announce(didChangeNotification());
}

// Removing an absent key leaves the object as it was, yet the file is still written and the change
// announced.
void UserDefaults::remove(std::string_view key) {
    rewriteSuite(filePath_, suiteName_, [&](json& suite) { suite.erase(std::string(key)); });
    announce(didChangeNotification());
}

}  // namespace pinloom::platform
