// Translations of a compiled gettext message catalogue (".mo"): the header (magic 0x950412de in
// either byte order, revision 0 or 1, string count, offsets of the original and translated string
// tables), each table entry a (length, offset) pair of 32-bit words. Only the translations are
// read, plural forms (separated by NUL) split apart; the catalogue's own header entry (the
// translation of the empty string) is left out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pinloom::dictdata {

// Throws DictDataError (malformedSource) when the layout is broken: an unknown magic or revision,
// or a table or string outside the file.
std::vector<std::string> readMessageCatalogTranslations(std::span<const uint8_t> bytes);

}  // namespace pinloom::dictdata
