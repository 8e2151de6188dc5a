#include "PinloomSync/cloud/CloudKitRecordCodec.h"

#include "platform/Unicode.h"

namespace pinloom::CloudKitRecordCodec {

std::string lowercaseHex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::string recordName(std::string_view wordKey) { return "uw_" + lowercaseHex(ledger_coding::sha256(wordKey)); }

std::string voiceRecordName(std::string_view voiceKey) {
    return "voice_v1_" + lowercaseHex(ledger_coding::sha256(unicode::nfc(voiceKey)));
}

}  // namespace pinloom::CloudKitRecordCodec
