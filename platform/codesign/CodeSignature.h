// Code signatures of bundles: a manifest of every file of a bundle (its SHA-256 and whether it is
// executable, the text of every link, the manifest digest of every nested bundle) signed with Ed25519.
// A bundle is accepted only when its manifest is signed by one of the trusted roots, names the
// required identifier and team, and every file on disk is exactly the one it lists. The release
// checks, the engine selection, the installer and the `pinloom-codesign` tool rest on it. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pinloom::platform::codesign {

using PublicKey = std::array<uint8_t, 32>;
using PrivateKey = std::array<uint8_t, 32>;  // the Ed25519 seed

// The keys whose signatures are trusted. The same roots also sign notarisation tickets.
struct TrustRoots {
    std::vector<PublicKey> keys;
    bool operator==(const TrustRoots&) const = default;
};

// The roots this build trusts: the release root fixed in the build and, in development builds only,
// the development key the build made for itself.
const TrustRoots& builtInTrustRoots();
// The maker's team identifier fixed in the build.
std::string_view builtInTeamIdentifier();

// Where a bundle keeps its signature.
inline constexpr std::string_view signatureFolder = "Contents/_CodeSignature";
inline constexpr std::string_view manifestName = "CodeResources";
inline constexpr std::string_view signatureName = "CodeSignature";
inline constexpr std::string_view notarizationName = "Notarization";
// The marker a release signature carries (the one a requirement asks to exist).
inline constexpr std::string_view releaseMarker = "1.2.840.113635.100.6.1.13";

// Why a check failed; the values are the statuses shown to users (always negative).
enum class Status : int32_t {
    unsigned_ = -67062,
    malformedManifest = -67061,
    signatureInvalid = -67060,
    identifierMismatch = -67050,
    teamMismatch = -67051,
    markerMissing = -67052,
    fileModified = -67054,
    fileAdded = -67055,
    fileMissing = -67056,
    linkOutside = -67057,
    unsupportedEntry = -67058,
    nestedInvalid = -67059,
    notNotarized = -67063,
    unreadable = -67064,
};

class CodeSignError : public std::runtime_error {
public:
    CodeSignError(Status status, std::string reason) : std::runtime_error(std::move(reason)), status_(status) {}
    Status status() const { return status_; }
    int32_t code() const { return static_cast<int32_t>(status_); }

private:
    Status status_;
};

// One line of a manifest. `path` is relative to the bundle, with "/" between components.
struct ManifestEntry {
    // `folder`: an empty folder (a folder with entries is implied by them).
    enum class Kind { file, executable, link, nested, folder };
    Kind kind = Kind::file;
    std::string path;
    std::string value;  // file and nested: the SHA-256 (lowercase hex); link: the link's text
    bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
    std::string identifier;
    std::string team;
    std::string marker;
    std::vector<ManifestEntry> entries;  // sorted by path, no duplicates
    bool operator==(const Manifest&) const = default;

    // Throws CodeSignError malformedManifest for anything but the exact form `encoded` writes.
    static Manifest parse(std::string_view text);
    std::string encoded() const;
};

// What a bundle must be: the signing identifier, the team and the marker.
struct Requirement {
    std::string identifier;
    std::string team;
    std::string marker;
    bool operator==(const Requirement&) const = default;

    // Reads a requirement text of the one form the system writes:
    //   anchor apple generic and identifier "ID" and certificate leaf[subject.OU] = "TEAM" and
    //   certificate leaf[field.OID] exists
    // where the anchor means the trusted roots. Nullopt for anything else.
    static std::optional<Requirement> parse(std::string_view text);
    std::string text() const;
};

// Whether every link of `links` (its path, relative to one root, mapped to its text) resolves inside
// that root when the other links are followed on the way, as the file system would follow them. An
// absolute text, a loop, or a step above the root anywhere on the way does not.
bool linksResolveInside(const std::map<std::string, std::string>& links);

// Signs `bundle` (a folder): writes its manifest and signature into its signature folder, replacing
// an old one. Nested bundles (folders named "*.app" inside it) must be signed already. Refuses
// (CodeSignError) a bundle holding links that leave it, special files, or names with line breaks.
void signBundle(const std::string& bundle, const std::string& identifier, const std::string& team,
                const PrivateKey& key, bool notarize);

// Checks `bundle` against `requirement` and `roots`; nested bundles are checked too (against the same
// roots, whatever their identifier). With `notarized`, a notarisation ticket by a root is required.
// Throws CodeSignError with the first reason found.
void verifyBundle(const std::string& bundle, const Requirement& requirement, const TrustRoots& roots,
                  bool notarized = false);

// The same checks without a requirement: any identifier and team signed by one of `roots`.
void verifySignature(const std::string& bundle, const TrustRoots& roots, bool notarized = false);

// The manifest of a bundle whose signature by one of `roots` is valid, without comparing the files;
// nullopt when it has none.
std::optional<Manifest> signedManifest(const std::string& bundle, const TrustRoots& roots);
// SHA-256 (lowercase hex) of a bundle's manifest: the identity of one signed build.
std::optional<std::string> manifestDigest(const std::string& bundle);

// The program a running process was started from, as the kernel sees it ("/proc/PID/exe"), and the
// SHA-256 of the image it runs (read through that link, so a file replaced or deleted since the start
// is still the one hashed). Nullopt when the process is gone or not ours to read.
std::optional<std::string> processImagePath(pid_t pid);
std::optional<std::string> processImageDigest(pid_t pid);

// Key handling for the signing tool and tests.
PublicKey publicKeyOf(const PrivateKey& key);
PrivateKey generatePrivateKey();
std::string hexOf(const uint8_t* bytes, size_t size);
// 64 hex digits; nullopt otherwise.
std::optional<std::array<uint8_t, 32>> keyFromHex(std::string_view text);

}  // namespace pinloom::platform::codesign
