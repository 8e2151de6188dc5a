#include "PinloomUpdates/checker/UpdateArchive.h"

#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/codesign/CodeSignature.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <map>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace pinloom {
namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The project's own installer bundle unpacks to about 3.1 times the size of its archive; four times
// that, rounded up, leaves room for releases that compress better, and nothing near an archive bomb.
constexpr uint64_t kMaxUnpackedRatio = 16;
// Small archives (the tests' among them) may unpack to this much whatever their ratio.
constexpr uint64_t kMinUnpackedCap = uint64_t{64} << 20;

[[noreturn]] void refuse(const std::string& text) { throw MacUpdateError::codeSignVerificationFailed(text); }

std::string messageOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "无法解压安装包";
}

// Whether a symbolic link stored at `name` with the target `target` stays inside the folder.
bool linkStaysInside(std::string_view name, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (char c : name) depth += c == '/';  // folders the link sits in
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        std::string_view piece =
            target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece == "..") {
            if (--depth < 0) return false;
        } else if (!piece.empty() && piece != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

// Entry names are UTF-8; the library converts them through the thread's locale, so this thread
// uses a UTF-8 one while it unpacks (the process's locale is left alone).
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (utf8_) previous_ = ::uselocale(utf8_);
    }
    ~Utf8ThreadLocale() {
        if (utf8_) {
            ::uselocale(previous_);
            ::freelocale(utf8_);
        }
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

void extractUpdateArchive(const std::string& archivePath, const std::string& target) {
    Utf8ThreadLocale locale;
    // Entry names are refused when absolute and then joined to the folder's resolved path, so the
    // library's link checks see no link of ours on the way.
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (!resolved) refuse("无法打开解压目录");
    const std::string folder = resolved;
    std::free(resolved);
    std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
    archive_read_support_format_zip(in.get());
    archive_read_support_filter_none(in.get());
    // Entry names in the archive are UTF-8 whatever the process's locale.
    archive_read_set_options(in.get(), "zip:hdrcharset=UTF-8");
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) refuse(messageOf(in.get()));

    std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_write_disk_set_standard_lookup(out.get());

    struct stat archiveInfo {};
    if (::stat(archivePath.c_str(), &archiveInfo) != 0) refuse("无法打开安装包");
    const uint64_t archiveBytes = static_cast<uint64_t>(archiveInfo.st_size);
    const uint64_t maxUnpacked = std::max(
        kMinUnpackedCap, archiveBytes > UINT64_MAX / kMaxUnpackedRatio ? UINT64_MAX : archiveBytes * kMaxUnpackedRatio);
    uint64_t unpacked = 0;
    // Every link, checked again once all are there: a link is judged with the links it passes through.
    std::map<std::string, std::string> links;

    archive_entry* entry = nullptr;
    while (true) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) refuse(messageOf(in.get()));
        const char* rawName = archive_entry_pathname_utf8(entry);
        if (!rawName) rawName = archive_entry_pathname(entry);
        if (!rawName || !*rawName) refuse("安装包里有无名条目");
        std::string name = rawName;
        if (name.front() == '/') refuse("安装包里有绝对路径：" + name);
        for (size_t start = 0; start <= name.size();) {
            size_t slash = name.find('/', start);
            if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0)
                refuse("安装包里有指向上级目录的路径：" + name);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (archive_entry_hardlink(entry)) refuse("安装包里有硬链接：" + name);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink_utf8(entry);
            if (!target) target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(name, target)) refuse("安装包里的链接指向目录之外：" + name);
            archive_entry_set_symlink(entry, target);
            links[name] = target;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse("安装包里有不支持的条目：" + name);
        }
        // The disk writer takes the name as bytes, so UTF-8 names land unchanged whatever the locale.
        archive_entry_set_pathname(entry, (folder + "/" + name).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) refuse(messageOf(out.get()));
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                int rr = archive_read_data_block(in.get(), &block, &size, &offset);
                if (rr == ARCHIVE_EOF) break;
                if (rr != ARCHIVE_OK) refuse(messageOf(in.get()));
                unpacked += size;
                if (unpacked > maxUnpacked || static_cast<uint64_t>(offset) + size > maxUnpacked)
                    refuse("安装包解压后过大");
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    refuse(messageOf(out.get()));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) refuse(messageOf(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) refuse(messageOf(out.get()));
    // Names are compared as the archive spelled them; a link stored twice is refused by the writer.
    std::map<std::string, std::string> normalised;
    for (const auto& [name, target] : links)
        normalised[std::filesystem::path(name).lexically_normal().string()] = target;
    if (!platform::codesign::linksResolveInside(normalised)) refuse("安装包里的链接指向目录之外");
}

}  // namespace pinloom
