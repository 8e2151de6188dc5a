/*
 * Maintains three files: the component XML in the root, the user's enabled and selected sources,
 * and the list of registered bundles. Reads turn a failure into an empty result, while writes
 * replace the file atomically and turn an exception into an errno. The two JSON files are changed
 * by reading the whole file, altering it in memory and writing it back, which relies on one caller
 * at a time. The program path is quoted for the shell and then escaped for XML on the way out, and
 * registeredBundle undoes the two in reverse order.
 */
#include "PinloomIME/imk/InputSourceRegistry.h"

#include "PinloomCore/wire/WirePlist.h"
#include "platform/AtomicFile.h"
#include "platform/Directories.h"
#include "platform/FileAccess.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>

namespace pinloom::imk {

namespace {

// Applied both when ids are taken in and when they are read back, so an id that was accepted for
// storing is not refused later.
constexpr size_t kMaxSourceIDBytes = 256;
constexpr size_t kMaxComponentBytes = 64 * 1024;
constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;
constexpr size_t kMaxBundlePathBytes = 4096;
constexpr size_t kMaxBundleDatabaseBytes = 1024 * 1024;

// Works on single bytes of the input, so the ampersands it adds are not escaped again and UTF-8
// text passes through unchanged: "a&b<c" becomes "a&amp;b&lt;c".
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;  // element text: quotes need no escape
        }
    }
    return out;
}

// Goes through the text once and does not look again at what it has replaced: "&amp;lt;" gives
// "&lt;" and not "<". An entity outside the table is copied as it stands.
std::string xmlUnescaped(const std::string& text) {
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            const std::string_view e(entity);
            // The comparison stops at the end of the text, so an entity cut short there is unequal
            // and its characters are copied one by one.
            if (text.compare(i, e.size(), e) == 0) {
                out += c;
                i += e.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// registeredBundle cuts this same suffix off to get the bundle back, so the two must change
// together.
std::string programOf(const std::string& bundlePath) { return bundlePath + "/Contents/MacOS/PinloomIME"; }

// The bus splits a component's command line as a shell would, so the program's path is quoted: an
// install root with spaces or quotes in it stays one argument and can add none.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes the quote, adds an
            // escaped one and opens the next: /a'b becomes '/a'\''b'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The first word of a command line written by shellQuoted (single quotes and \' between them).
std::optional<std::string> firstQuotedWord(const std::string& line) {
    // For '/a'\''b' --ibus this collects /a, takes the quote from the escaped pair, collects b and
    // returns /a'b at the space.
    std::string word;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\'') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '\'') {
            quoted = true;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
            word += '\'';
            ++i;
        } else if (c == ' ') {
            // Reached outside quotes alone; a space within them belongs to the word.
            return word;
        } else {
            // A bare character is not something shellQuoted writes, so the line is refused rather
            // than half understood.
            return std::nullopt;
        }
    }
    // The line ended without an unquoted space after the word. The component's own line has one,
    // in front of its --ibus argument.
    return std::nullopt;
}

// The bundle's "CFBundleShortVersionString", shown by the desktop beside the engine; empty when unreadable.
std::string bundleVersion(const std::string& bundlePath) {
    try {
        const auto plist = decodePlist(platform::readFileText(bundlePath + "/Contents/Info.plist", kMaxInfoFileBytes));
        const auto* object = plist.object();
        const auto* value = object ? object->find("CFBundleShortVersionString") : nullptr;
        const auto* text = value ? value->string() : nullptr;
        // A version longer than 64 bytes counts as none.
        if (text && text->size() <= 64) return *text;
    } catch (const std::exception&) {}
    return {};
}

}  // namespace

// The one writer of the component: every install, repair and root-side registration writes the same
// text for the same bundle, so a registration already made by root reads as done to the user.
std::string componentText(const std::string& bundlePath) {
    // The version is read again on each call, so a bundle updated in place gives a different text
    // and the next registration rewrites the component.
    const std::string version = bundleVersion(bundlePath);
    // The path is quoted before it is escaped because the bus undoes the XML first and splits the
    // command line afterwards. The --ibus argument stays outside the quotes and so is a word of
    // its own.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<component>\n"
           "  <name>org.freedesktop.IBus.Pinloom</name>\n"
           "  <description>珀键双拼输入法</description>\n"
           "  <exec>" +
           xmlEscaped(shellQuoted(programOf(bundlePath))) +
           " --ibus</exec>\n"
           "  <version>" +
           xmlEscaped(version) +
           "</version>\n"
           "  <author>Pinloom</author>\n"
           "  <license>Proprietary</license>\n"
           "  <textdomain>pinloom</textdomain>\n"
           "  <engines>\n"
           "    <engine>\n"
           "      <name>pinloom</name>\n"
           "      <language>zh</language>\n"
           "      <license>Proprietary</license>\n"
           "      <author>Pinloom</author>\n"
           "      <icon>" +
           xmlEscaped(bundlePath + "/" + InputSourceRegistry::iconInBundle) +
           "</icon>\n"
           "      <layout>us</layout>\n"
           "      <longname>珀键</longname>\n"
           "      <description>珀键双拼输入法</description>\n"
           "      <rank>0</rank>\n"
           "      <symbol>织</symbol>\n"
           "    </engine>\n"
           "  </engines>\n"
           "</component>\n";
}

namespace {

int errnoOf(const std::exception& error) {
    // A platform error carrying the number 0 would read as success to callers, so it becomes EIO,
    // as does an exception of another type.
    if (const auto* platform = dynamic_cast<const platform::PlatformError*>(&error))
        return platform->errorNumber() != 0 ? platform->errorNumber() : EIO;
    return EIO;
}

bool isValidSourceID(const std::string& id) { return !id.empty() && id.size() <= kMaxSourceIDBytes; }

std::string normalised(const std::string& path) {
    // Works on the text alone, without touching the disk or resolving symbolic links:
    // "/opt//x/../y/" becomes "/opt/y". The root "/" keeps its slash.
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

InputSourceRegistry::InputSourceRegistry(std::string root, std::string userFile)
    : root_(std::move(root)), userFile_(std::move(userFile)) {
    if (userFile_.empty()) userFile_ = platform::configHomeDirectory() + "/pinloom/input-sources.json";
}

int InputSourceRegistry::registerInputSource(const std::string& bundlePath) {
    // The path ends up in a file that another process reads, where a relative one would be
    // resolved against a different folder.
    if (bundlePath.empty() || bundlePath.front() != '/') return EINVAL;
    if (const int status = platform::folderStatus(bundlePath); status != 0) return status;
    // Normalised first, so "/opt/P.app/" and "/opt/P.app" give the same text and the comparison
    // below can match.
    const std::string text = componentText(normalised(bundlePath));
    const std::string file = root_ + "/" + componentFileName;
    // Registered already (by root, for a copy the user may not write the component folder for).
    try {
        // Equal text returns before anything is written, so no write permission is needed then. A
        // component that cannot be read is not an error here; the write below decides the result.
        if (platform::readFileText(file, kMaxComponentBytes) == text) return 0;
    } catch (const std::exception&) {}
    try {
        // The bus reads components as every user: the folder and file are readable by all.
        platform::ensureDirectory(root_, 0755);
        platform::writeFileAtomically(file, text, platform::AtomicWriteOptions{0644});
    } catch (const std::exception& error) {
        return errnoOf(error);
    }
    return 0;
}

std::optional<std::string> InputSourceRegistry::registeredBundle() const {
    std::string text;
    try {
        text = platform::readFileText(root_ + "/" + componentFileName, kMaxComponentBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string open = "<exec>";
    const std::string close = "</exec>";
    const auto start = text.find(open);
    if (start == std::string::npos) return std::nullopt;
    const auto end = text.find(close, start);
    if (end == std::string::npos) return std::nullopt;
    // `start` points at the opening tag, whose 6 characters are skipped and taken off the length:
    // with start 10 and end 50, 34 characters are read from 16.
    const std::string line = xmlUnescaped(text.substr(start + open.size(), end - start - open.size()));
    const auto program = firstQuotedWord(line);
    const std::string suffix = "/Contents/MacOS/PinloomIME";
    // The size test refuses a program path that is nothing but the suffix, which would leave an
    // empty bundle path.
    if (!program || !program->ends_with(suffix) || program->size() == suffix.size()) return std::nullopt;
    // "/opt/P.app/Contents/MacOS/PinloomIME" gives "/opt/P.app".
    return program->substr(0, program->size() - suffix.size());
}

UserInputSources parseUserInputSources(std::string_view text) {
    const auto json = platform::parseJsonWithinDepthLimit(text);
    if (!json || !json->is_object()) return {};
    UserInputSources sources;
    // A missing "enabled" is accepted as an empty list, while one of the wrong type discards
    // everything.
    if (const auto enabled = json->find("enabled"); enabled != json->end()) {
        if (!enabled->is_array()) return {};
        for (const auto& id : *enabled) {
            // One bad id discards the whole file, not just that entry.
            if (!id.is_string() || !isValidSourceID(id.get<std::string>())) return {};
            const auto value = id.get<std::string>();
            // A repeated id keeps its first place, which preserves the order of enabling.
            if (std::find(sources.enabled.begin(), sources.enabled.end(), value) == sources.enabled.end())
                sources.enabled.push_back(value);
        }
    }
    if (const auto selected = json->find("selected"); selected != json->end()) {
        if (!selected->is_string()) return {};
        const auto value = selected->get<std::string>();
        // This needs the enabled list to be complete, so "selected" is handled after it. An
        // unknown selection is dropped and the enabled ids are kept.
        if (std::find(sources.enabled.begin(), sources.enabled.end(), value) != sources.enabled.end())
            sources.selected = value;
    }
    return sources;
}

UserInputSources InputSourceRegistry::userSources() const {
    try {
        return parseUserInputSources(platform::readFileText(userFile_, maxUserFileBytes));
    } catch (const std::exception&) {
        return {};
    }
}

int InputSourceRegistry::store(const UserInputSources& sources) {
    nlohmann::json json = {{"enabled", sources.enabled}};
    // The key is left out when nothing is selected: a null there would fail the parser's string
    // test and lose the enabled ids too.
    if (sources.selected) json["selected"] = *sources.selected;
    try {
        // A bare file name has an empty parent path, and then there is no folder to create.
        const auto folder = std::filesystem::path(userFile_).parent_path().string();
        if (!folder.empty()) platform::ensurePrivateDirectory(folder);
        // dump throws on text that is not valid UTF-8. That happens before the file is touched,
        // and the catch reports it as EIO.
        platform::writeFileAtomically(userFile_, json.dump() + "\n");
    } catch (const std::exception& error) {
        return errnoOf(error);
    }
    return 0;
}

int InputSourceRegistry::enable(const std::string& sourceID) {
    // Checked before storing, because a single invalid id in the file would make the next read
    // return no sources.
    if (!isValidSourceID(sourceID)) return EINVAL;
    // A file that cannot be read counts as empty here, so the store below then writes a list
    // holding just this id.
    auto sources = userSources();
    if (std::find(sources.enabled.begin(), sources.enabled.end(), sourceID) == sources.enabled.end())
        sources.enabled.push_back(sourceID);
    return store(sources);
}

int InputSourceRegistry::disable(const std::string& sourceID) {
    // The id is not validated: an unknown one matches nothing, and the file is written back with
    // the same sources.
    auto sources = userSources();
    std::erase(sources.enabled, sourceID);
    if (sources.selected == sourceID) sources.selected.reset();
    return store(sources);
}

int InputSourceRegistry::select(const std::string& sourceID) {
    if (!isValidSourceID(sourceID)) return EINVAL;
    auto sources = userSources();
    if (std::find(sources.enabled.begin(), sources.enabled.end(), sourceID) == sources.enabled.end())
        sources.enabled.push_back(sourceID);
    // The id is in the enabled list by now, without which the parser would drop the selection on
    // the next read.
    sources.selected = sourceID;
    return store(sources);
}

std::optional<std::string> InputSourceRegistry::bundleIdentifier(const std::string& bundlePath) {
    try {
        const auto plist = decodePlist(platform::readFileText(bundlePath + "/Contents/Info.plist", kMaxInfoFileBytes));
        const auto* object = plist.object();
        const auto* value = object ? object->find("CFBundleIdentifier") : nullptr;
        const auto* text = value ? value->string() : nullptr;
        // An identifier that is empty or over the id limit counts as unreadable, since it could
        // not be used as a source id.
        if (text && isValidSourceID(*text)) return *text;
    } catch (const std::exception&) {}
    return std::nullopt;
}

std::vector<std::string> InputSourceRegistry::installedSourceIDs() const {
    const auto bundle = registeredBundle();
    // The identifier comes from the bundle's information file at this moment, not from the copy
    // kept in the database.
    const auto identifier = bundle ? bundleIdentifier(*bundle) : std::nullopt;
    if (!identifier) return {};
    // The parent comes first: "a.b" gives "a.b" and "a.b.Hans".
    return {*identifier, *identifier + defaultModeSuffix};
}

std::string InputSourceRegistry::bundleDatabaseFile() const {
    const auto folder = std::filesystem::path(userFile_).parent_path();
    return (folder / "registered-bundles.json").string();
}

std::vector<RegisteredBundle> parseRegisteredBundles(std::string_view text) {
    const auto json = platform::parseJsonWithinDepthLimit(text);
    if (!json || !json->is_object()) return {};
    const auto list = json->find("bundles");
    // A missing list and one of the wrong type both give no bundles.
    if (list == json->end() || !list->is_array()) return {};
    std::vector<RegisteredBundle> bundles;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return {};
        const auto path = entry.find("path");
        const auto identifier = entry.find("identifier");
        if (path == entry.end() || !path->is_string() || identifier == entry.end() || !identifier->is_string())
            return {};
        RegisteredBundle bundle{path->get<std::string>(), identifier->get<std::string>()};
        // An empty identifier is allowed, because registerBundle stores one for a bundle whose
        // information file cannot be read.
        if (bundle.path.empty() || bundle.path.front() != '/' || bundle.path.size() > kMaxBundlePathBytes ||
            bundle.identifier.size() > kMaxSourceIDBytes)
            return {};
        // Paths are compared as written. The first entry for a path wins and later ones are
        // skipped without failing the file.
        const bool seen = std::any_of(bundles.begin(), bundles.end(),
                                      [&](const RegisteredBundle& b) { return b.path == bundle.path; });
        if (!seen) bundles.push_back(std::move(bundle));
    }
    return bundles;
}

std::vector<RegisteredBundle> InputSourceRegistry::registeredBundles() const {
    try {
        return parseRegisteredBundles(platform::readFileText(bundleDatabaseFile(), kMaxBundleDatabaseBytes));
    } catch (const std::exception&) {
        return {};
    }
}

int InputSourceRegistry::storeBundles(const std::vector<RegisteredBundle>& bundles) {
    nlohmann::json list = nlohmann::json::array();
    // Each inner pair starts with a string, so the JSON library builds an object with two members
    // and not nested arrays.
    for (const auto& bundle : bundles) list.push_back({{"path", bundle.path}, {"identifier", bundle.identifier}});
    try {
        const auto file = bundleDatabaseFile();
        const auto folder = std::filesystem::path(file).parent_path().string();
        if (!folder.empty()) platform::ensurePrivateDirectory(folder);
        platform::writeFileAtomically(file, nlohmann::json{{"bundles", list}}.dump() + "\n");
    } catch (const std::exception& error) {
        return errnoOf(error);
    }
    return 0;
}

int InputSourceRegistry::registerBundle(const std::string& bundlePath) {
    // The length limit matches the parser's: a longer path, once stored, would make the whole
    // database read as empty.
    if (bundlePath.empty() || bundlePath.front() != '/' || bundlePath.size() > kMaxBundlePathBytes) return EINVAL;
    if (const int status = platform::folderStatus(bundlePath); status != 0) return status;
    const std::string path = normalised(bundlePath);
    // The empty fallback also replaces an identifier stored earlier, so the entry reflects what
    // the bundle states now.
    const std::string identifier = bundleIdentifier(path).value_or("");
    auto bundles = registeredBundles();
    const auto known = std::find_if(bundles.begin(), bundles.end(), [&](const auto& b) { return b.path == path; });
    if (known != bundles.end()) {
        // Changed in place, so the bundle keeps its position in the order of first registration.
        known->identifier = identifier;
    } else {
        bundles.push_back({path, identifier});
    }
    return storeBundles(bundles);
}

int InputSourceRegistry::unregisterBundle(const std::string& bundlePath) {
    auto bundles = registeredBundles();
    const auto before = bundles.size();
    // The folder need not exist any more, so a bundle that was already deleted can still be
    // removed from the list.
    const std::string path = normalised(bundlePath);
    std::erase_if(bundles, [&](const RegisteredBundle& b) { return b.path == path; });
    // An unchanged size means nothing matched, and the file is then neither rewritten nor created.
    return bundles.size() == before ? 0 : storeBundles(bundles);
}

int registerSystemInputSource(const std::string& ownBundlePath, const std::string& installRoot, uid_t effectiveUser,
                              InputSourceRegistry& registry, std::ostream& errors) {
    if (effectiveUser != 0) return 1;
    const std::string target = normalised(installRoot + "/" + InputSourceRegistry::bundleName);
    // Both sides are in normal form, so a doubled or trailing slash makes no difference. Symbolic
    // links are not resolved: the same folder reached through a link does not match.
    if (ownBundlePath.empty() || ownBundlePath.front() != '/' || normalised(ownBundlePath) != target) return 1;
    const int status = registry.registerInputSource(target);
    if (status == 0) return 0;
    errors << "无法注册系统输入源（" << status << "）。\n";
    return 1;
}

}  // namespace pinloom::imk
