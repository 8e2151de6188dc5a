/*
 * Yields equal keys for labels that differ only in Unicode composition.
 */
#include "PinloomCore/dict/AuxComponentLabels.h"

#include "platform/Unicode.h"

namespace pinloom::auxlabels {

std::string orderKey(const std::string& label) { return unicode::nfc(label); }

}  // namespace pinloom::auxlabels
