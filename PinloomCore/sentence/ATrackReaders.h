// The compiled dictionary readers seen through the A-track decoder's interfaces. Each adapter shares
// ownership of its reader, so a decoder keeps the files mapped as long as it lives.
#pragma once

#include <memory>

#include "PinloomCore/sentence/ATrackDictionaries.h"

namespace pinloom {

class BigramReader;
class DATReader;
class UserBigramReader;
class InitialTopCharTable;
class DictionaryBundle;
struct UserDictOverlay;

std::shared_ptr<const ATrackWordTrie> makeATrackWordTrie(std::shared_ptr<const DATReader> reader);
std::shared_ptr<const ATrackBigramTable> makeATrackBigramTable(std::shared_ptr<const BigramReader> reader);
std::shared_ptr<const ATrackUserBigramTable> makeATrackUserBigramTable(std::shared_ptr<const UserBigramReader> reader);
std::shared_ptr<const ATrackInitialCharTable> makeATrackInitialCharTable(
    std::shared_ptr<const InitialTopCharTable> table);

// The readers of a bundle; the bundle's absent members stay absent.
ATrackDictionaries makeATrackDictionaries(const DictionaryBundle& bundle);

// The pair boosts and deletions of a session's overlay, read in place; the overlay must outlive the view.
class UserDictOverlayPairs final : public ATrackPairOverlay {
public:
    explicit UserDictOverlayPairs(const UserDictOverlay& overlay) : overlay_(overlay) {}
    std::optional<double> bigramBoost(std::string_view previous, std::string_view next) const override;
    bool isBigramDeleted(std::string_view previous, std::string_view next) const override;
    bool isEmpty() const override;

private:
    const UserDictOverlay& overlay_;
};

}  // namespace pinloom
