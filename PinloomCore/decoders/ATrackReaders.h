// The compiled dictionary readers seen through the A-track decoder's interfaces. Each adapter shares
// ownership of its reader, so a decoder keeps the files mapped as long as it lives.
#pragma once

#include <memory>

#include "PinloomCore/decoders/ATrackDictionaries.h"

namespace pinloom {

class BigramReader;
class DATReader;
class UserBigramReader;
class InitialTopCharTable;

std::shared_ptr<const ATrackWordTrie> makeATrackWordTrie(std::shared_ptr<const DATReader> reader);
std::shared_ptr<const ATrackBigramTable> makeATrackBigramTable(std::shared_ptr<const BigramReader> reader);
std::shared_ptr<const ATrackUserBigramTable> makeATrackUserBigramTable(std::shared_ptr<const UserBigramReader> reader);
std::shared_ptr<const ATrackInitialCharTable> makeATrackInitialCharTable(std::shared_ptr<const InitialTopCharTable> table);

}  // namespace pinloom
