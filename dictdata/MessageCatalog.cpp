/*
 * Pulls the translated strings out of the bytes of a binary message catalogue. The magic settles
 * the byte order, later header and table words go through one bounds-checked reader, and each
 * string is then checked and split at its NULs. Layout errors leave through one throwing helper,
 * so a partial list is never returned.
 */
#include "dictdata/MessageCatalog.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "dictdata/DictDataError.h"

#include <string_view>

namespace pinloom::dictdata {

namespace {

constexpr uint32_t kMagic = 0x950412de;

[[noreturn]] void malformed(const std::string& what) {
    throw DictDataError(DictDataError::Kind::malformedSource, "message catalogue: " + what);
}

}  // namespace

std::vector<std::string> readMessageCatalogTranslations(std::span<const uint8_t> bytes) {
    if (bytes.size() < 20) malformed("shorter than its header");
    const uint32_t magic = BinaryFormat::readU32(bytes.data());
    if (magic != kMagic && magic != __builtin_bswap32(kMagic)) malformed("bad magic");
    const bool swapped = magic != kMagic;
    // Positions are 64-bit, so adding to a 32-bit value taken from the file cannot wrap round
    // before it is compared with the size.
    auto word = [&](uint64_t at) -> uint32_t {
        if (at + 4 > bytes.size()) malformed("table beyond the end of the file");
        const uint32_t v = BinaryFormat::readU32(bytes.data() + at);
        return swapped ? __builtin_bswap32(v) : v;
    };
    const uint32_t revision = word(4);
    if (revision >> 16 > 1) malformed("unknown revision");
    const uint64_t count = word(8);
    const uint64_t originals = word(12);
    const uint64_t translations = word(16);
    if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size())
        malformed("string table beyond the end of the file");
    std::vector<std::string> out;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t originalLength = word(originals + 8 * i);
        const uint64_t length = word(translations + 8 * i);
        const uint64_t offset = word(translations + 8 * i + 4);
        if (offset + length > bytes.size()) malformed("string beyond the end of the file");
        if (originalLength == 0) continue;  // the header entry
        std::string_view text(reinterpret_cast<const char*>(bytes.data()) + offset, size_t(length));
        // A plural entry of "file", NUL, "files" yields two results. Empty pieces are dropped, and
        // moving start past the end is what finishes the loop after the last piece.
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find('\0', start);
            if (end == std::string_view::npos) end = text.size();
            if (end > start) out.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return out;
}

}  // namespace pinloom::dictdata
