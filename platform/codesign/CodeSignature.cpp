/*
 * Signs a bundle folder and checks it again later, using a sorted text manifest of the folder's
 * contents and an Ed25519 signature over that text. collect() walks the folder for both sides:
 * signBundle() encodes and signs what it finds, while verifyTree() checks the signature first,
 * then parses the manifest and compares it with a fresh walk. A nested .app folder is listed by
 * the digest of its own manifest, so inner bundles have to be signed before outer ones. Failures
 * surface as a CodeSignError with a Status, except in the lookups that return an optional.
 */
#include "platform/codesign/CodeSignature.h"

#include "platform/codesign/BuiltInRoots.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::platform::codesign {

namespace {

// Limits both the manifest file that is read and the text that parse() accepts.
constexpr size_t kMaxManifestBytes = size_t{16} << 20;
constexpr size_t kMaxEntries = 1'000'000;
// The line break is part of the comparison, so a header with further text after the 1 does not
// match.
constexpr std::string_view kHeader = "pinloom-codesign-manifest 1\n";
// Starts the message a notarisation ticket signs. A manifest starts with kHeader instead, so the
// signature of one cannot serve for the other.
constexpr std::string_view kTicketPrefix = "pinloom-notarization 1\n";

// Closes the descriptor on every way out of a function, early returns and exceptions included.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Never returns, which lets the code after a call go on as if the failed condition were ruled out.
[[noreturn]] void fail(Status status, std::string reason) { throw CodeSignError(status, std::move(reason)); }

std::string joinPath(const std::string& base, std::string_view rel) {
    if (rel.empty()) return base;
    return base + "/" + std::string(rel);
}

// True for an empty text too, so callers test the length themselves.
bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Digest of whatever `fd` reads to its end.
std::optional<std::string> sha256OfFd(int fd) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    // One buffer of 1 MiB is reused, so a file of any size is hashed in constant memory.
    std::vector<unsigned char> buffer(size_t{1} << 20);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return std::nullopt;
    }
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) return std::nullopt;
    return hexOf(digest, 32);
}

std::string sha256Of(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, 32);
}

// Reads a regular file (never through a link) of at most `limit` bytes; nullopt when absent or not
// a plain file.
std::optional<std::string> readPlainFile(const std::string& path, size_t limit) {
    // Never blocks on a pipe or a device put where a file belongs: the open does not wait, and only a
    // regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    struct stat info {};
    // The check is made on the open descriptor and not on the path, so it describes the very file
    // that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > limit)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is checked again as bytes arrive.
        if (text.size() > limit) return std::nullopt;
    }
    return text;
}

// Opens the file the way readPlainFile() does but has no size limit, because the content is hashed
// in pieces and not kept.
std::optional<std::string> fileDigest(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return sha256OfFd(fd);
}

// Ed25519 hashes the message as part of the scheme, so no digest is named and the whole message is
// passed in one call. The result is 64 raw bytes, the length signedByRoot() insists on.
std::string sign(const PrivateKey& key, std::string_view message) {
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        fail(Status::signatureInvalid, "the signing key cannot be used");
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != 64)
        fail(Status::signatureInvalid, "signing failed");
    return std::string(reinterpret_cast<const char*>(signature), 64);
}

// One matching root is enough. A key that OpenSSL cannot load is skipped rather than ending the
// search, and with no roots the answer is false.
bool signedByRoot(const TrustRoots& roots, std::string_view message, std::string_view signature) {
    if (signature.size() != 64) return false;
    for (const auto& key : roots.keys) {
        Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
        MdCtx ctx(EVP_MD_CTX_new());
        if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) continue;
        if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1)
            return true;
    }
    return false;
}

// Accepts only one spelling of a path: a/b passes, while /a, a/, a//b, ./a and a/../b do not.
// Otherwise two texts could name one file, and the comparison by path in verifyTree() would not
// hold.
bool isValidRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        // A line break would split a manifest entry into two lines, and a NUL would cut the path
        // short in system calls.
        if (part.find('\0') != std::string_view::npos || part.find('\n') != std::string_view::npos ||
            part.find('\r') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// The slash test keeps a sibling whose name merely begins like the signature folder from matching.
bool isInSignatureFolder(std::string_view path) {
    return path == signatureFolder ||
           (path.size() > signatureFolder.size() && path.substr(0, signatureFolder.size()) == signatureFolder &&
            path[signatureFolder.size()] == '/');
}

// Whether a link at `linkPath` (relative to the bundle) with text `target` points inside the bundle,
// judged on the text alone so nothing outside is ever looked at.
bool linkStaysInside(std::string_view linkPath, std::string_view target) {
    // An absolute target is refused even if it leads into the bundle, as it depends on where the
    // bundle lies.
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string_view> stack;
    size_t start = 0;
    // The link's own folder.
    const size_t lastSlash = linkPath.rfind('/');
    if (lastSlash != std::string_view::npos) {
        std::string_view folder = linkPath.substr(0, lastSlash);
        while (!folder.empty()) {
            const size_t slash = folder.find('/');
            stack.push_back(folder.substr(0, slash));
            if (slash == std::string_view::npos) break;
            folder.remove_prefix(slash + 1);
        }
    }
    while (start <= target.size()) {
        const size_t slash = target.find('/', start);
        const std::string_view part =
            target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            // A step up from the bundle's own folder would leave it. For a link at a/b/l, the text
            // ../../x ends at x and passes, while ../../../x fails on its third step up.
            if (stack.empty()) return false;
            stack.pop_back();
        } else if (!part.empty() && part != ".") {
            stack.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// Keeps empty parts: a//b gives a, an empty part and b. An empty path gives one empty part, so the
// result always has a last element to take off.
std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        parts.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Something must stand before the suffix; a folder called just .app is an ordinary folder.
bool endsWithApp(std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".app"; }

// readdir gives names in no fixed order; sorting makes the walk, and so the first problem
// reported, repeatable.
std::vector<std::string> sortedNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) fail(Status::unreadable, "cannot list " + folder + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Declared ahead because collect() and verifyTree() call each other for nested bundles.
void verifyTree(const std::string& bundle, const Requirement* requirement, const TrustRoots& roots, bool notarized);

// Collects the entries of the bundle folder as a manifest lists them. `verifyNested` checks nested
// bundles instead of only reading their manifests.
void collect(const std::string& bundle, const std::string& rel, std::vector<ManifestEntry>& out,
             const TrustRoots* verifyNested) {
    for (const auto& name : sortedNames(joinPath(bundle, rel))) {
        const std::string path = rel.empty() ? name : rel + "/" + name;
        // Compared with the whole path, so only the signature folder at the top of this bundle is
        // skipped. A manifest cannot list its own digest or the signature made over it.
        if (path == signatureFolder) continue;
        if (!isValidRelativePath(path)) fail(Status::unsupportedEntry, "unsupported file name in " + path);
        const std::string full = joinPath(bundle, path);
        struct stat info {};
        // lstat describes a link itself, which has to be recorded as a link and not followed.
        if (::lstat(full.c_str(), &info) != 0) fail(Status::unreadable, "cannot read " + path);
        if (out.size() >= kMaxEntries) fail(Status::unsupportedEntry, "too many files");
        if (S_ISLNK(info.st_mode)) {
            // readlink cuts a long target without notice. The spare byte reveals it: if the buffer
            // comes back full, the target has grown since lstat and the walk fails.
            std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
            const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size()) fail(Status::unreadable, "cannot read link " + path);
            target.resize(static_cast<size_t>(n));
            if (!linkStaysInside(path, target))
                fail(Status::linkOutside, "link " + path + " points outside the bundle");
            out.push_back({ManifestEntry::Kind::link, path, target});
        } else if (S_ISDIR(info.st_mode)) {
            if (endsWithApp(name)) {
                if (verifyNested) {
                    try {
                        // No requirement is passed, so an inner bundle may carry another
                        // identifier or team, but its signature must come from the same roots. Its
                        // ticket is not asked for either.
                        verifyTree(full, nullptr, *verifyNested, false);
                    } catch (const CodeSignError& error) {
                        fail(Status::nestedInvalid, "nested bundle " + path + ": " + error.what());
                    }
                }
                // The nested bundle becomes a single entry, whatever it holds. The digest ties the
                // outer signature to the exact text of the inner manifest, which in turn accounts
                // for the inner files. When signing, the inner bundle is not verified here but
                // must already have a manifest.
                const auto digest = manifestDigest(full);
                if (!digest) fail(Status::nestedInvalid, "nested bundle " + path + " is not signed");
                out.push_back({ManifestEntry::Kind::nested, path, *digest});
            } else {
                const size_t before = out.size();
                collect(bundle, path, out, verifyNested);
                // An empty folder is listed itself, so none can be added to a signed bundle unseen.
                if (out.size() == before) out.push_back({ManifestEntry::Kind::folder, path, "-"});
            }
        } else if (S_ISREG(info.st_mode)) {
            // The manifest has no way to record set-ID bits, so such a file is refused rather than
            // listed without them.
            if (info.st_mode & (S_ISUID | S_ISGID)) fail(Status::unsupportedEntry, path + " has set-ID bits");
            const auto digest = fileDigest(full);
            if (!digest) fail(Status::unreadable, "cannot read " + path);
            // The owner's execute bit is part of the kind, so setting or clearing it after signing
            // makes the entries differ.
            out.push_back({(info.st_mode & S_IXUSR) ? ManifestEntry::Kind::executable : ManifestEntry::Kind::file, path,
                           *digest});
        } else {
            fail(Status::unsupportedEntry, path + " is not a file, folder or link");
        }
    }
}

// lstat makes a link in the bundle's place fail too, instead of accepting the folder it leads to.
void requirePlainFolder(const std::string& bundle) {
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0) fail(Status::unreadable, "no bundle at " + bundle);
    if (!S_ISDIR(info.st_mode)) fail(Status::unsupportedEntry, bundle + " is not a folder");
}

void verifyTree(const std::string& bundle, const Requirement* requirement, const TrustRoots& roots, bool notarized) {
    requirePlainFolder(bundle);
    const std::string folder = joinPath(bundle, signatureFolder);
    struct stat folderInfo {};
    if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        fail(Status::unsigned_, "the bundle is not signed");
    const auto manifestText = readPlainFile(joinPath(folder, manifestName), kMaxManifestBytes);
    // A signature file longer than 64 bytes reads as absent and gives unsigned_; a shorter one
    // gets as far as signedByRoot() and gives signatureInvalid.
    const auto signature = readPlainFile(joinPath(folder, signatureName), 64);
    if (!manifestText || !signature) fail(Status::unsigned_, "the bundle is not signed");
    // The signature is checked over the raw bytes before parsing, so a manifest that no root
    // signed does not reach the parser or the comparisons below.
    if (!signedByRoot(roots, *manifestText, *signature))
        fail(Status::signatureInvalid, "the signature is not by a trusted root");
    const Manifest manifest = Manifest::parse(*manifestText);
    // Without a requirement, any identifier, team and marker will do as long as a root signed
    // them.
    if (requirement) {
        if (manifest.identifier != requirement->identifier)
            fail(Status::identifierMismatch, "signed as " + manifest.identifier + ", not " + requirement->identifier);
        if (manifest.team != requirement->team) fail(Status::teamMismatch, "signed by team " + manifest.team);
        if (manifest.marker != requirement->marker) fail(Status::markerMissing, "not a release signature");
    }
    // collect() leaves this folder out, so an extra file in it would not show up in the comparison
    // below.
    for (const auto& name : sortedNames(folder)) {
        if (name == manifestName || name == signatureName || name == notarizationName) continue;
        fail(Status::fileAdded, "unexpected file in the signature folder: " + name);
    }
    if (notarized) {
        const auto ticket = readPlainFile(joinPath(folder, notarizationName), 64);
        // The ticket signs the manifest's digest, so it holds for this manifest alone, and a
        // bundle signed again with changed contents needs a new one.
        const std::string message = std::string(kTicketPrefix) + sha256Of(*manifestText) + "\n";
        if (!ticket || !signedByRoot(roots, message, *ticket))
            fail(Status::notNotarized, "the bundle is not notarised");
    }
    std::vector<ManifestEntry> actual;
    collect(bundle, "", actual, &roots);
    std::map<std::string, const ManifestEntry*> listed;
    // The map points into manifest.entries, which is const and so does not move while the map is
    // in use.
    for (const auto& entry : manifest.entries) listed.emplace(entry.path, &entry);
    for (const auto& entry : actual) {
        const auto found = listed.find(entry.path);
        if (found == listed.end()) fail(Status::fileAdded, "file added: " + entry.path);
        // The path is still there but its entry is not the same, for example because a file gave
        // way to a link. The kind found on disk picks the status.
        if (!(*found->second == entry))
            fail(entry.kind == ManifestEntry::Kind::nested ? Status::nestedInvalid : Status::fileModified,
                 "file modified: " + entry.path);
        // Matched entries are taken out, so what is left after the loop was listed but not found.
        listed.erase(found);
    }
    if (!listed.empty()) fail(Status::fileMissing, "file missing: " + listed.begin()->first);
}

// Writes beside the target and then renames, so a reader sees the old or the new content but no
// half-written file. fsync comes before the rename so that the final name is not given to data
// that has yet to reach the disk.
void writeFile(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL makes the open fail if something has appeared at this name since the unlink.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fail(Status::unreadable, "cannot write " + path + ": " + std::strerror(errno));
    bool ok = true;
    {
        FdCloser closer{fd};
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as a failure, since trying again could loop without end.
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        ok = ok && ::fsync(fd) == 0;
    }
    // The temporary file is removed on failure because verifyTree() and signBundle() refuse
    // unknown names in the signature folder.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail(Status::unreadable, "cannot write " + path);
    }
}

}  // namespace

const TrustRoots& builtInTrustRoots() {
    // Decoded once, on first use. A text that keyFromHex() refuses adds no key.
    static const TrustRoots roots = [] {
        TrustRoots result;
        for (std::string_view hex :
             {std::string_view(PINLOOM_RELEASE_ROOT_KEY_HEX), std::string_view(PINLOOM_DEVELOPMENT_ROOT_KEY_HEX)})
            if (auto key = keyFromHex(hex)) result.keys.push_back(*key);
        return result;
    }();
    return roots;
}

std::string_view builtInTeamIdentifier() { return PINLOOM_TEAM_IDENTIFIER; }

// Follows links through other links, which linkStaysInside() cannot see from a single text. Say
// a/b/up points to ../.. and out points to a/b/up/../x. By its text, out stays in a/b, but up
// leads to the bundle's top, and the next step up leaves the bundle, so the answer is false.
bool linksResolveInside(const std::map<std::string, std::string>& links) {
    // The system's own limit on links followed in one lookup.
    constexpr int kMaxFollowed = 40;
    for (const auto& [path, text] : links) {
        if (text.empty() || text.front() == '/') return false;
        std::vector<std::string> folder = componentsOf(path);
        folder.pop_back();  // the link's own folder
        // folder holds the place reached so far and pending the components still to walk. With the
        // next one at the back, a link's own components can be added there and are walked before
        // the rest.
        std::vector<std::string> pending = componentsOf(text);
        std::reverse(pending.begin(), pending.end());  // the next component last
        int followed = 0;
        while (!pending.empty()) {
            const std::string part = std::move(pending.back());
            pending.pop_back();
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (folder.empty()) return false;
                folder.pop_back();
                continue;
            }
            std::string joined;
            for (const auto& f : folder) joined += f + "/";
            joined += part;
            const auto link = links.find(joined);
            // A name that is not in the map is taken as a plain folder or file; the disk is not
            // consulted, so a target that does not exist passes.
            if (link == links.end()) {
                folder.push_back(part);
                continue;
            }
            // The count also ends loops: a link that points to itself is refused when it is
            // followed for the 41st time.
            if (++followed > kMaxFollowed || link->second.empty() || link->second.front() == '/') return false;
            auto more = componentsOf(link->second);
            pending.insert(pending.end(), more.rbegin(), more.rend());
        }
    }
    return true;
}

// Reads the form that encoded() writes and throws CodeSignError for the rest. Signing and
// verifying both pass through here, so a rule added here binds both, and bundles signed earlier
// have to meet it too.
Manifest Manifest::parse(std::string_view text) {
    // fail() does not return; the return type is there only so that a check can be written as
    // return bad(...).
    const auto bad = [](const std::string& why) -> Manifest {
        fail(Status::malformedManifest, "malformed manifest: " + why);
    };
    if (text.size() > kMaxManifestBytes) return bad("too large");
    if (text.substr(0, kHeader.size()) != kHeader) return bad("no header");
    text.remove_prefix(kHeader.size());
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // The last line must end in a line break as well, so a manifest cut off in mid-line is
        // refused.
        if (end == std::string_view::npos) return bad("unterminated line");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
        // The 3 covers the identifier, team and marker lines that come before the entries.
        if (lines.size() > kMaxEntries + 3) return bad("too many lines");
    }
    if (lines.size() < 3) return bad("missing fields");
    Manifest manifest;
    const auto field = [&](std::string_view line, std::string_view key, std::string& out) {
        // The value needs at least one character: a team line has 4 letters and a space, so it
        // must be 6 or more long.
        if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
        out = std::string(line.substr(key.size() + 1));
        // The explicit length 2 is needed, as a plain literal would end at the NUL and only look
        // for the carriage return.
        return out.find_first_of(std::string_view("\r\0", 2)) == std::string::npos;
    };
    if (!field(lines[0], "identifier", manifest.identifier) || !field(lines[1], "team", manifest.team) ||
        !field(lines[2], "marker", manifest.marker))
        return bad("missing fields");
    std::set<std::string_view> paths;
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t space1 = line.find(' ');
        // Only the first two spaces divide the line, so a path may hold spaces itself: My File.txt
        // after the digest stays whole.
        const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
        if (space2 == std::string_view::npos) return bad("short entry");
        const std::string_view kind = line.substr(0, space1);
        const std::string_view value = line.substr(space1 + 1, space2 - space1 - 1);
        const std::string_view path = line.substr(space2 + 1);
        ManifestEntry entry;
        entry.path = std::string(path);
        if (kind == "file" || kind == "exec" || kind == "nested") {
            if (value.size() != 64 || !isLowerHex(value)) return bad("bad digest");
            entry.kind = kind == "file"   ? ManifestEntry::Kind::file
                         : kind == "exec" ? ManifestEntry::Kind::executable
                                          : ManifestEntry::Kind::nested;
            entry.value = std::string(value);
        } else if (kind == "dir") {
            if (value != "-") return bad("bad folder");
            entry.kind = ManifestEntry::Kind::folder;
            entry.value = "-";
        } else if (kind == "link") {
            // Link targets are kept in hex because they may hold spaces or line breaks. The value
            // 2e2e2f61 is read two digits at a time as ../a.
            if (value.empty() || value.size() % 2 != 0 || !isLowerHex(value)) return bad("bad link");
            entry.kind = ManifestEntry::Kind::link;
            for (size_t k = 0; k < value.size(); k += 2) {
                const char c = static_cast<char>(std::stoi(std::string(value.substr(k, 2)), nullptr, 16));
                if (c == '\0') return bad("bad link");
                entry.value.push_back(c);
            }
            if (!linkStaysInside(path, entry.value)) return bad("link outside");
        } else {
            return bad("unknown entry");
        }
        if (!isValidRelativePath(path) || isInSignatureFolder(path)) return bad("bad path");
        // Strictly rising order also rules out duplicates, so the map by path in verifyTree()
        // loses no entry.
        if (!manifest.entries.empty() && !(manifest.entries.back().path < entry.path)) return bad("unsorted");
        manifest.entries.push_back(std::move(entry));
    }
    // Filled only after the last push_back: the set holds views into the entries' strings, and
    // those can move while the vector grows.
    for (const auto& entry : manifest.entries) paths.insert(entry.path);
    std::map<std::string, std::string> links;
    for (const auto& entry : manifest.entries)
        if (entry.kind == ManifestEntry::Kind::link) links.emplace(entry.path, entry.value);
    if (!linksResolveInside(links)) return bad("link outside");
    // For a/b/c this looks up a and then a/b. A dir entry counts as well, since only an empty
    // folder is listed.
    for (const auto& entry : manifest.entries) {
        // Nothing may be listed below a file, link or nested bundle.
        for (size_t slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1))
            if (paths.count(std::string_view(entry.path).substr(0, slash))) return bad("entry below another");
    }
    return manifest;
}

// Counterpart of parse() with no checks of its own: the entries must already be sorted and their
// paths valid, or the text will not read back.
std::string Manifest::encoded() const {
    std::string text(kHeader);
    text += "identifier " + identifier + "\nteam " + team + "\nmarker " + marker + "\n";
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case ManifestEntry::Kind::file: text += "file " + entry.value; break;
            case ManifestEntry::Kind::executable: text += "exec " + entry.value; break;
            case ManifestEntry::Kind::nested: text += "nested " + entry.value; break;
            case ManifestEntry::Kind::folder: text += "dir -"; break;
            case ManifestEntry::Kind::link:
                text += "link " + hexOf(reinterpret_cast<const uint8_t*>(entry.value.data()), entry.value.size());
                break;
        }
        text += " " + entry.path + "\n";
    }
    return text;
}

// Accepts just the one wording that text() produces. Each successful take() or quoted() removes
// what it matched from the front, so the calls must stay in the order of the sentence.
std::optional<Requirement> Requirement::parse(std::string_view text) {
    // Quoted values hold no quote, backslash or line break.
    const auto take = [&](std::string_view literal) {
        if (text.substr(0, literal.size()) != literal) return false;
        text.remove_prefix(literal.size());
        return true;
    };
    const auto quoted = [&](std::string& out) {
        if (!take("\"")) return false;
        // The value ends at the next quote. An escaped quote would leave its backslash in the
        // value, which the last test refuses.
        const size_t end = text.find('"');
        if (end == std::string_view::npos || end == 0) return false;
        out = std::string(text.substr(0, end));
        text.remove_prefix(end + 1);
        return out.find_first_of("\\\n\r") == std::string::npos;
    };
    Requirement requirement;
    if (!take("anchor apple generic and identifier ") || !quoted(requirement.identifier) ||
        !take(" and certificate leaf[subject.OU] = ") || !quoted(requirement.team) ||
        !take(" and certificate leaf[field."))
        return std::nullopt;
    const size_t end = text.find(']');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    requirement.marker = std::string(text.substr(0, end));
    if (!std::all_of(requirement.marker.begin(), requirement.marker.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    // The bracket stays in the text, so the final comparison covers the bracket, the closing word
    // and that nothing follows.
    text.remove_prefix(end);
    if (text != "] exists") return std::nullopt;
    return requirement;
}

std::string Requirement::text() const {
    return "anchor apple generic and identifier \"" + identifier + "\" and certificate leaf[subject.OU] = \"" + team +
           "\" and certificate leaf[field." + marker + "] exists";
}

// Gathers the contents and proves that the manifest reads back before the signature folder is
// created or changed, so a bundle refused for its contents keeps the signature it had.
void signBundle(const std::string& bundle, const std::string& identifier, const std::string& team,
                const PrivateKey& key, bool notarize) {
    requirePlainFolder(bundle);
    if (identifier.empty() || team.empty() || identifier.find_first_of("\n\r") != std::string::npos ||
        team.find_first_of("\n\r") != std::string::npos)
        fail(Status::malformedManifest, "identifier and team must be one line each");
    Manifest manifest{identifier, team, std::string(releaseMarker), {}};
    collect(bundle, "", manifest.entries, nullptr);
    // The walk sorts names folder by folder, which is not the order of whole paths: it visits a/b
    // before a.txt, yet a.txt sorts first because a dot comes before a slash. parse() demands the
    // order of whole paths.
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    const std::string text = manifest.encoded();
    Manifest::parse(text);  // what is signed must read back
    const std::string folder = joinPath(bundle, signatureFolder);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) fail(Status::unsupportedEntry, "the signature folder is not a folder");
    } else if (::mkdir(folder.c_str(), 0755) != 0) {
        fail(Status::unreadable, "cannot make " + folder + ": " + std::strerror(errno));
    }
    // Unknown names stop the signing here, since verifyTree() would refuse the finished bundle
    // because of them.
    for (const auto& name : sortedNames(folder)) {
        if (name != manifestName && name != signatureName && name != notarizationName)
            fail(Status::fileAdded, "unexpected file in the signature folder: " + name);
    }
    writeFile(joinPath(folder, manifestName), text);
    // Signs the same string that was written above, because verification runs over the file's
    // exact bytes.
    writeFile(joinPath(folder, signatureName), sign(key, text));
    // An older ticket was made for the digest of the manifest it came with, so when no new one is
    // asked for it is removed rather than left beside the new manifest.
    const std::string ticketPath = joinPath(folder, notarizationName);
    if (notarize) writeFile(ticketPath, sign(key, std::string(kTicketPrefix) + sha256Of(text) + "\n"));
    else ::unlink(ticketPath.c_str());
}

void verifyBundle(const std::string& bundle, const Requirement& requirement, const TrustRoots& roots, bool notarized) {
    verifyTree(bundle, &requirement, roots, notarized);
}

// Shows that a root signed the bundle and that the contents match, but not which program or team
// it belongs to; verifyBundle() compares those as well.
void verifySignature(const std::string& bundle, const TrustRoots& roots, bool notarized) {
    verifyTree(bundle, nullptr, roots, notarized);
}

// Checks the signature over the manifest but not the files it lists, so a result says what was
// signed and not that the bundle still matches.
std::optional<Manifest> signedManifest(const std::string& bundle, const TrustRoots& roots) {
    const std::string folder = joinPath(bundle, signatureFolder);
    const auto text = readPlainFile(joinPath(folder, manifestName), kMaxManifestBytes);
    const auto signature = readPlainFile(joinPath(folder, signatureName), 64);
    if (!text || !signature || !signedByRoot(roots, *text, *signature)) return std::nullopt;
    try {
        return Manifest::parse(*text);
    } catch (const CodeSignError&) {
        return std::nullopt;
    }
}

// Reads the manifest without checking its signature; collect() verifies a nested bundle before
// calling this when it has been given roots.
std::optional<std::string> manifestDigest(const std::string& bundle) {
    const auto text = readPlainFile(joinPath(joinPath(bundle, signatureFolder), manifestName), kMaxManifestBytes);
    if (!text) return std::nullopt;
    return sha256Of(*text);
}

std::optional<std::string> processImagePath(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // A full buffer may mean that the path was cut, so it is refused rather than returned in part.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    return target;
}

std::optional<std::string> processImageDigest(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // Here the link has to be followed, hence no O_NOFOLLOW: it leads to the image the process is
    // running, even if another file now has that path.
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    return sha256OfFd(fd);
}

PublicKey publicKeyOf(const PrivateKey& key) {
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    PublicKey result{};
    size_t length = result.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), result.data(), &length) != 1 || length != 32)
        fail(Status::signatureInvalid, "the key cannot be used");
    return result;
}

// An Ed25519 private key is 32 random bytes with no further structure, so the generator's output
// is used as it comes.
PrivateKey generatePrivateKey() {
    PrivateKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        fail(Status::signatureInvalid, "no random bytes for a key");
    return key;
}

// Writes lower-case digits, the ones isLowerHex() accepts: the byte 0xAF becomes af.
std::string hexOf(const uint8_t* bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::optional<std::array<uint8_t, 32>> keyFromHex(std::string_view text) {
    if (text.size() != 64 || !isLowerHex(text)) return std::nullopt;
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < 32; ++i) {
        // Relies on isLowerHex() having passed, so a character above 9 can only be a to f. The
        // pair 1f gives 1 * 16 + 15 = 31.
        const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        key[i] = static_cast<uint8_t>(nibble(text[2 * i]) * 16 + nibble(text[2 * i + 1]));
    }
    return key;
}

}  // namespace pinloom::platform::codesign
