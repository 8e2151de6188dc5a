#include "PinloomIME/settings/window/ApplicationDisplayName.h"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace pinloom::settings {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The identifier names one file in a folder: nothing that leaves the folder or hides in it.
bool isEntryName(const std::string& identifier) {
    return !identifier.empty() && identifier.front() != '.' && identifier.find('/') == std::string::npos &&
           identifier.find('\0') == std::string::npos;
}

std::optional<std::string> entryName(const std::string& path) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    // Name[zh_CN] and its kin for the user's language first, the plain Name otherwise.
    gchar* name = g_key_file_get_locale_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME,
                                               nullptr, nullptr);
    if (!name) return std::nullopt;
    std::string text(name);
    g_free(name);
    return text;
}

// The last non-empty part between dots; an identifier of dots only (or none) stands for itself.
std::string lastPart(const std::string& identifier) {
    const size_t end = identifier.find_last_not_of('.');
    if (end == std::string::npos) return identifier;
    const size_t dot = identifier.rfind('.', end);
    const size_t start = dot == std::string::npos ? 0 : dot + 1;
    return identifier.substr(start, end + 1 - start);
}

}  // namespace

std::vector<std::string> applicationEntryFolders() {
    std::vector<std::string> folders;
    std::string home = environment("XDG_DATA_HOME");
    if (home.empty() || home.front() != '/') {
        const std::string user = environment("HOME");
        home = user.empty() ? std::string() : user + "/.local/share";
    }
    if (!home.empty()) folders.push_back(home + "/applications");
    std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string dir = dirs.substr(start, colon - start);
        // Relative entries are ignored, as the desktop's own look-ups do.
        if (!dir.empty() && dir.front() == '/') folders.push_back(dir + "/applications");
        start = colon + 1;
    }
    return folders;
}

std::string applicationDisplayName(const std::string& bundleIdentifier, const std::vector<std::string>& folders) {
    if (isEntryName(bundleIdentifier)) {
        for (const std::string& folder : folders) {
            const auto name = entryName(folder + "/" + bundleIdentifier + ".desktop");
            if (!name) continue;
            if (!name->empty()) return *name;
            // The installed application's name is empty: the identifier speaks for it.
            break;
        }
    }
    return lastPart(bundleIdentifier);
}

}  // namespace pinloom::settings
