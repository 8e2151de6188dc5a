/*
 * Turns the bytes of an update feed into a release whose fields have been checked, and answers the
 * questions that follow: is it newer, does it run on this system, when is the next check due.
 * validated reads the fields through small helpers that throw invalidFeed on a wrong type, then
 * applies the rules that tie fields together. Version texts go through MacUpdateVersion::parse
 * wherever they are checked or compared, so numbers and not characters decide. The errors are
 * built by factories that pair each case with the text shown to users.
 */
#include "PinloomUpdates/release/MacUpdateRelease.h"

#include "platform/JsonLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pinloom {

extern const std::string_view kUpdateWebHost = PINLOOM_UPDATE_WEB_HOST;
extern const std::string_view kUpdateDownloadHost = PINLOOM_UPDATE_DOWNLOAD_HOST;

// ---- errors

MacUpdateError MacUpdateError::sizeMismatch(int64_t expected, int64_t actual) {
    // `actual` may be -1, which verifyFile passes for something that is not a regular file.
    MacUpdateError e(Case::sizeMismatch, "安装包大小校验失败（期望 " + std::to_string(expected) + " 字节，实际 " +
                                             std::to_string(actual) + " 字节）");
    e.expectedSize_ = expected;
    e.actualSize_ = actual;
    return e;
}

MacUpdateError MacUpdateError::checksumMismatch(std::string expected, std::string actual) {
    // The message shows the first 12 digits of each digest. It is built before the full strings
    // are moved into the fields.
    MacUpdateError e(Case::checksumMismatch, "安装包 SHA-256 校验失败（期望 " + expected.substr(0, 12) + "…，实际 " +
                                                 actual.substr(0, 12) + "…）");
    e.expectedText_ = std::move(expected);
    e.actualText_ = std::move(actual);
    return e;
}

MacUpdateError MacUpdateError::invalidBundle(std::string text) {
    MacUpdateError e(Case::invalidBundle, "安装包结构异常：" + text);
    // The field keeps the bare reason, without the prefix that the message puts before it.
    e.expectedText_ = std::move(text);
    return e;
}

MacUpdateError MacUpdateError::codeSignVerificationFailed(std::string text) {
    MacUpdateError e(Case::codeSignVerificationFailed, "签名或公证校验未通过：" + text);
    e.expectedText_ = std::move(text);
    return e;
}

MacUpdateError MacUpdateError::invalidFeed() { return {Case::invalidFeed, "更新元数据格式无效或来源不受信任"}; }
MacUpdateError MacUpdateError::oversizedFeed() { return {Case::oversizedFeed, "更新元数据超出允许大小"}; }
MacUpdateError MacUpdateError::unsuccessfulResponse() { return {Case::unsuccessfulResponse, "无法从官网获取更新信息"}; }
MacUpdateError MacUpdateError::downloadFailed() { return {Case::downloadFailed, "下载安装包失败"}; }

// ---- versions

std::optional<MacUpdateVersion> MacUpdateVersion::parse(std::string_view text, bool requireThreeComponents) {
    // Splits at the dots and keeps empty pieces, so "1..2" gives "1", "" and "2" and is refused
    // below, as is a text that starts or ends with a dot.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
        // Gives up at the fourth piece, so a long text full of dots does not fill the vector.
        if (pieces.size() > 3) return std::nullopt;
    }
    if (pieces.size() > 3 || (requireThreeComponents && pieces.size() != 3)) return std::nullopt;
    MacUpdateVersion v;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string_view p = pieces[i];
        // Each number has a single spelling: "0" passes and "01" does not. At most ten digits
        // means at most 9999999999, which fits the 64-bit `value`, so the loop cannot overflow.
        if (p.empty() || (p.size() > 1 && p[0] == '0') || p.size() > 10) return std::nullopt;
        int64_t value = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Of the ten-digit numbers, 2147483647 still passes and 2147483648 is refused.
        if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
        v.components[i] = value;
    }
    return v;
}

// ---- addresses

namespace {

bool isUrlText(std::string_view text) {
    if (text.empty()) return false;
    // Refuses spaces and control characters. The char is taken as unsigned, so bytes from 0x80 up,
    // as in UTF-8 text, pass.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

// Splits by position only and keeps the case as written, so a scheme "HTTPS" does not equal
// "https" for a caller that compares it.
std::optional<UrlParts> splitUrl(std::string_view url) {
    if (!isUrlText(url)) return std::nullopt;
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view scheme = url.substr(0, colon);
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = scheme[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    // An address without "//", such as one starting with "mailto:", has no host; the empty string
    // then matches no required host.
    if (rest.substr(0, 2) != "//") return UrlParts{std::string(scheme), ""};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drops everything up to the last "@", so "user@host:8443" is left as "host:8443" and then cut
    // to "host". A name placed before the "@" cannot pass for the host.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host[0] == '[') {
        // An IPv6 address has colons of its own, so the closing bracket ends the host: "[::1]:80"
        // gives "[::1]".
        size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (size_t c = host.find(':'); c != std::string_view::npos) {
        host = host.substr(0, c);
    }
    return UrlParts{std::string(scheme), std::string(host)};
}

const std::string& MacUpdateRelease::canonicalFeedURL() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::string url = "https://" + std::string(kUpdateWebHost) + "/pinloom/updates/mac.json";
    return url;
}

const std::string& MacUpdateRelease::canonicalProductURL() {
    static const std::string url = "https://" + std::string(kUpdateWebHost) + "/pinloom/";
    return url;
}

// Compares the whole text with four complete addresses, two places times two archive names; an
// added query or a different case fails. For version 1.4.2 and build 57 the first path is
// "/releases/pinloom/v1.4.2-build57/PinloomIME-1.4.2-macos-arm64.zip". The address on the web host
// does not contain the build.
bool MacUpdateRelease::isAllowedDownloadURL(std::string_view url, std::string_view version, int64_t build) {
    const std::string v(version);
    const std::string b = std::to_string(build);
    const std::string folder =
        "https://" + std::string(kUpdateDownloadHost) + "/releases/pinloom/v" + v + "-build" + b + "/PinloomIME-" + v;
    const std::string web = "https://" + std::string(kUpdateWebHost) + "/downloads/pinloom/PinloomIME-" + v;
    for (const std::string& prefix : {folder, web})
        for (const char* tail : {"-macos-arm64.zip", "-macos-universal.zip"})
            if (url == prefix + tail) return true;
    return false;
}

bool MacUpdateRelease::isValidLowercaseSHA256(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---- the feed

namespace {

using nlohmann::json;

// Treats a null value like a missing key. The pointer leads into `object` and is valid only as
// long as that lives.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

int64_t requiredInteger(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v) throw MacUpdateError::invalidFeed();
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v->get<uint64_t>());
    // Values of another type end here, such as the text "1" or the number 1.0, which the parser
    // stores as floating point.
    throw MacUpdateError::invalidFeed();
}

std::string requiredText(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v || !v->is_string()) throw MacUpdateError::invalidFeed();
    return v->get<std::string>();
}

// Absent and null both mean no value, but a value of the wrong type still rejects the feed.
std::optional<std::string> optionalText(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw MacUpdateError::invalidFeed();
    return v->get<std::string>();
}

std::string requiredUrl(const json& object, const char* key) {
    std::string text = requiredText(object, key);
    if (!splitUrl(text)) throw MacUpdateError::invalidFeed();
    return text;
}

std::optional<std::string> optionalUrl(const json& object, const char* key) {
    auto text = optionalText(object, key);
    if (text && !splitUrl(*text)) throw MacUpdateError::invalidFeed();
    return text;
}

}  // namespace

MacUpdateRelease MacUpdateRelease::validated(const std::vector<uint8_t>& bytes) {
    // Tested before parsing, so that the parser does not work on an oversized body.
    if (bytes.size() > maximumFeedBytes) throw MacUpdateError::oversizedFeed();
    auto parsed = platform::parseJsonWithinDepthLimit(bytes);
    if (!parsed || !parsed->is_object()) throw MacUpdateError::invalidFeed();
    const json& o = *parsed;
    MacUpdateRelease r;
    r.schemaVersion = requiredInteger(o, "schemaVersion");
    r.version = requiredText(o, "version");
    r.build = requiredInteger(o, "build");
    r.released = optionalText(o, "released");
    r.minimumOSVersion = requiredText(o, "minimumOSVersion");
    r.downloadURL = requiredUrl(o, "downloadURL");
    r.dmgURL = optionalUrl(o, "dmgURL");
    r.productURL = optionalUrl(o, "productURL");
    r.sha256 = requiredText(o, "sha256");
    r.size = requiredInteger(o, "size");
    // Must be a real boolean; the text "true" is refused, and so is a missing key.
    const json* notarized = member(o, "notarized");
    if (!notarized || !notarized->is_boolean()) throw MacUpdateError::invalidFeed();
    r.notarized = notarized->get<bool>();
    r.releaseNotes = optionalText(o, "releaseNotes");

    if (r.schemaVersion != 1 || !r.notarized) throw MacUpdateError::invalidFeed();
    // The feed's own version needs all three numbers, while the minimum system version may have
    // fewer, such as "14".
    if (!MacUpdateVersion::parse(r.version, true)) throw MacUpdateError::invalidFeed();
    if (!MacUpdateVersion::parse(r.minimumOSVersion, false)) throw MacUpdateError::invalidFeed();
    if (r.build <= 0 || r.size <= 0) throw MacUpdateError::invalidFeed();
    if (!isValidLowercaseSHA256(r.sha256)) throw MacUpdateError::invalidFeed();
    // Version and build were checked above and now fix the address, so a feed cannot pair one
    // release's numbers with another's archive.
    if (!isAllowedDownloadURL(r.downloadURL, r.version, r.build)) throw MacUpdateError::invalidFeed();
    if (r.productURL) {
        auto parts = splitUrl(*r.productURL);
        if (!parts || parts->scheme != "https" || parts->host != kUpdateWebHost) throw MacUpdateError::invalidFeed();
    }
    return r;
}

std::string MacUpdateRelease::encoded() const {
    // Uses the key names that validated reads and leaves out absent optional values instead of
    // writing null. The library sorts the keys, so the output does not follow the order of these
    // lines.
    json o = json::object();
    o["schemaVersion"] = schemaVersion;
    o["version"] = version;
    o["build"] = build;
    if (released) o["released"] = *released;
    o["minimumOSVersion"] = minimumOSVersion;
    o["downloadURL"] = downloadURL;
    if (dmgURL) o["dmgURL"] = *dmgURL;
    if (productURL) o["productURL"] = *productURL;
    o["sha256"] = sha256;
    o["size"] = size;
    o["notarized"] = notarized;
    if (releaseNotes) o["releaseNotes"] = *releaseNotes;
    return o.dump();
}

std::string MacUpdateRelease::displayVersion() const { return version + " (" + std::to_string(build) + ")"; }

bool MacUpdateRelease::isNewerThan(std::string_view otherVersion, int64_t otherBuild) const {
    auto mine = MacUpdateVersion::parse(version, false);
    auto theirs = MacUpdateVersion::parse(otherVersion, false);
    if (!mine || !theirs) return false;
    if (*mine != *theirs) return *mine > *theirs;
    return build > otherBuild;
}

// The minimum itself is compatible. If either text does not parse, the answer is no.
bool MacUpdateRelease::isCompatibleWith(std::string_view osVersion) const {
    auto minimum = MacUpdateVersion::parse(minimumOSVersion, false);
    auto running = MacUpdateVersion::parse(osVersion, false);
    if (!minimum || !running) return false;
    return !(*running < *minimum);
}

// ---- schedule

DailyUpdateSchedule::DailyUpdateSchedule(double intervalSeconds) : interval(std::max(intervalSeconds, 60.0)) {}

// A last check that lies in the future means the clock was set back, and counts as due. With an
// interval of 3600 and a last check at 1000, the next is due from 4600 on. The constructor keeps
// the interval at 60 seconds or more.
bool DailyUpdateSchedule::isCheckDue(std::optional<double> lastCheckedAt, double now) const {
    return !lastCheckedAt || now < *lastCheckedAt || now - *lastCheckedAt >= interval;
}

// The rest of the interval, but no less than `minDelay`. With an interval of 3600, a last check at
// 1000 and a `minDelay` of 60, the delay is 1600 at time 3000 and 60 at time 4590, where only 10
// seconds remain. An overdue check gives a negative rest and so `minDelay` too.
double DailyUpdateSchedule::nextCheckDelay(std::optional<double> lastCheckedAt, double now, double minDelay) const {
    if (!lastCheckedAt || now < *lastCheckedAt) return minDelay;
    return std::max(minDelay, interval - (now - *lastCheckedAt));
}

}  // namespace pinloom
