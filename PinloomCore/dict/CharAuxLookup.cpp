#include "PinloomCore/dict/CharAuxLookup.h"

#include "PinloomCore/dict/BinaryFormat.h"

namespace pinloom {

CharAuxLookup CharAuxLookup::open(const std::string& path) {
    return CharAuxLookup(BinaryFormat::openFile(path, platform::MappedFile::Mode::map));
}

CharAuxLookup::CharAuxLookup(std::shared_ptr<const platform::MappedFile> file) : file_(std::move(file)) {
    if (!file_ || file_->size() != size_t(byteCount))
        throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{filename});
}

std::optional<CharAuxLookup::Code> CharAuxLookup::code(uint32_t scalar) const {
    if (scalar < firstScalar || scalar > lastScalar) return std::nullopt;
    const uint8_t* record = file_->data() + size_t(scalar - firstScalar) * 2;
    if (record[0] == 0) return std::nullopt;
    return Code{record[0], record[1]};
}

}  // namespace pinloom
