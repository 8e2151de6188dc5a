// The update feed and the records every update step rests on: the release a feed announces and its
// validation, version numbers and their order, the errors of updating with the texts users read,
// and the daily check rhythm. The update checker, the download pipeline and the installer share them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

// The maker's two hosts, build settings (PINLOOM_UPDATE_WEB_HOST, PINLOOM_UPDATE_DOWNLOAD_HOST); the
// feed address, the product page, the allowed archive addresses and the download redirect rule all
// use these same two values.
extern const std::string_view kUpdateWebHost;
extern const std::string_view kUpdateDownloadHost;

// The error of every update and installation step. `what()` is the text users read.
class MacUpdateError : public std::runtime_error {
public:
    enum class Case {
        sizeMismatch,
        checksumMismatch,
        invalidBundle,
        codeSignVerificationFailed,
        invalidFeed,
        oversizedFeed,
        unsuccessfulResponse,
        downloadFailed,
    };

    static MacUpdateError sizeMismatch(int64_t expected, int64_t actual);
    static MacUpdateError checksumMismatch(std::string expected, std::string actual);
    static MacUpdateError invalidBundle(std::string text);
    static MacUpdateError codeSignVerificationFailed(std::string text);
    static MacUpdateError invalidFeed();
    static MacUpdateError oversizedFeed();
    static MacUpdateError unsuccessfulResponse();
    static MacUpdateError downloadFailed();

    Case kind() const { return kind_; }
    int64_t expectedSize() const { return expectedSize_; }
    int64_t actualSize() const { return actualSize_; }
    // The digests of a checksum mismatch, or the payload text of invalidBundle/codeSignVerificationFailed.
    const std::string& expectedText() const { return expectedText_; }
    const std::string& actualText() const { return actualText_; }
    std::string errorDescription() const { return what(); }

    bool operator==(const MacUpdateError& other) const {
        return kind_ == other.kind_ && expectedSize_ == other.expectedSize_ && actualSize_ == other.actualSize_ &&
               expectedText_ == other.expectedText_ && actualText_ == other.actualText_;
    }

private:
    MacUpdateError(Case kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Case kind_;
    int64_t expectedSize_ = 0;
    int64_t actualSize_ = 0;
    std::string expectedText_;
    std::string actualText_;
};

// A version number of three components (major, minor, patch), each 0...2,147,483,647; shorter texts
// are padded with zeros, so "14", "14.0" and "14.0.0" are equal. Ordered component by component.
struct MacUpdateVersion {
    std::array<int64_t, 3> components{};

    // Nullopt for a text that is not one to three (or, when asked, exactly three) dot-separated
    // decimal numbers without signs, spaces or leading zeros.
    static std::optional<MacUpdateVersion> parse(std::string_view text, bool requireThreeComponents);

    bool operator==(const MacUpdateVersion&) const = default;
    auto operator<=>(const MacUpdateVersion&) const = default;
};

// One release as the update feed describes it; the fields are the feed's JSON keys.
struct MacUpdateRelease {
    int64_t schemaVersion = 0;
    std::string version;
    int64_t build = 0;
    std::optional<std::string> released;
    std::string minimumOSVersion;
    std::string downloadURL;
    std::optional<std::string> dmgURL;
    std::optional<std::string> productURL;
    std::string sha256;
    int64_t size = 0;
    bool notarized = false;
    std::optional<std::string> releaseNotes;

    static constexpr size_t maximumFeedBytes = 65536;
    static const std::string& canonicalFeedURL();
    static const std::string& canonicalProductURL();

    // The release the feed bytes describe when they pass every rule; throws MacUpdateError
    // oversizedFeed (more than maximumFeedBytes) or invalidFeed (anything else).
    static MacUpdateRelease validated(const std::vector<uint8_t>& bytes);
    // The feed's JSON form again: the same keys, absent optional fields left out.
    std::string encoded() const;

    // "1.4.2 (57)".
    std::string displayVersion() const;
    bool isNewerThan(std::string_view otherVersion, int64_t otherBuild) const;
    bool isCompatibleWith(std::string_view osVersion) const;

    // Whether `url` is, character for character, one of the four archive addresses of that release.
    static bool isAllowedDownloadURL(std::string_view url, std::string_view version, int64_t build);
    static bool isValidLowercaseSHA256(std::string_view text);

    bool operator==(const MacUpdateRelease&) const = default;
};

// When the next automatic check comes.
struct DailyUpdateSchedule {
    static constexpr double defaultIntervalSeconds = 86400;
    double interval = defaultIntervalSeconds;

    // The interval is never below 60 s.
    explicit DailyUpdateSchedule(double intervalSeconds = defaultIntervalSeconds);
    // Times are seconds since 1970.
    bool isCheckDue(std::optional<double> lastCheckedAt, double now) const;
    double nextCheckDelay(std::optional<double> lastCheckedAt, double now, double minDelay) const;
};

// The scheme and host of an absolute URL ("https://host:port/..." gives "https" and "host"); user
// information and port are dropped. Nullopt when the text is not such a URL.
struct UrlParts {
    std::string scheme;
    std::string host;
};
std::optional<UrlParts> splitUrl(std::string_view url);

}  // namespace pinloom
