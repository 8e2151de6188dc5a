/*
 * Drives a composition through key taps, locks, removals and candidate picks, and compares its
 * whole state as one line of text. Each table row is built by compose, changed by at most one
 * operation and flattened by describe, so a field changed by mistake shows up even when the row is
 * about another one. Taps go through a real corrector on a QWERTY layout, while locks and literal
 * bytes are written straight into the fields. A last test checks the order and the counts of the
 * keys.
 */
#include "PinloomCore/session/Composition.h"

#include <gtest/gtest.h>

#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

using namespace pinloom;

namespace {

// Built once and shared by the taps and the corrector. The corrector's initialiser calls this
// function, so the layout is complete before the corrector exists and is destroyed after it.
const KeyboardLayoutModel& layout() {
    static const KeyboardLayoutModel qwerty = KeyboardLayoutModel::standardQWERTY();
    return qwerty;
}

const SpatialErrorCorrector& corrector() {
    static const SpatialErrorCorrector c(layout(), SpatialScoringParameters::defaultParameters(), nullptr, {});
    return c;
}

// The view points at the parameter itself, so it is valid only until this function returns.
KeyTapEvent tap(char key) { return KeyTapEvent::exact(std::string_view(&key, 1), layout(), 0, true); }

// One line per composition: syllables | pending | second auxiliary | extra taps | literal bytes | state
// and flags, so a table row shows every field an operation may have touched.
std::string describe(const Composition& c) {
    // For example, "nixab" gives "ni | x | a | b |  | Ax auto": syllable ni, pending x, second
    // auxiliary a, extra tap b, no literal bytes, ambiguous on x, automatic lock allowed.
    std::string text;
    for (size_t i = 0; i < c.syllables.size(); ++i) {
        if (i > 0) text += "'";
        text += char(c.syllables[i].firstTap.exactKey);
        text += char(c.syllables[i].secondTap.exactKey);
    }
    auto key = [](const std::optional<KeyTapEvent>& t) { return t ? std::string(1, char(t->exactKey)) : "-"; };
    text += " | " + key(c.pendingInitialTap) + " | " + key(c.secondAuxiliaryTap) + " | ";
    for (const auto& t : c.trailingExtraTaps) text += char(t.exactKey);
    text += " | " + std::string(c.literalTail.begin(), c.literalTail.end()) + " | ";
    // N is normal, A is ambiguous with its key, and L is locked with one or two keys. The letters
    // after A and L come from the state, not from the taps, so a state out of step with the
    // pending keys is visible.
    if (c.state.isNormal()) text += "N";
    if (const auto* a = c.state.as<EngineState::Ambiguous>()) text += "A" + std::string(1, char(a->aux1));
    if (const auto* l = c.state.as<EngineState::LockedAux>()) {
        text += "L" + std::string(1, char(l->aux1));
        if (l->aux2) text += char(*l->aux2);
    }
    if (c.lockedByCapsule) text += " locked";
    if (c.allowsAutomaticAuxiliaryLock) text += " auto";
    return text;
}

enum class Then { nothing, removeLastKey, consume, clear };
// A capsule locks the pending auxiliary keys when its candidate is picked; the bar locks an open pair
// by itself without the capsule flag.
enum class Lock { none, capsule, automatic };

struct Case {
    const char* name;
    const char* keys;
    Lock lock;
    const char* keysAfterLock;
    const char* literal;
    Then then;
    // This and the next field matter only to rows that consume.
    size_t consumed;
    bool takesPendingInitial;
    const char* expected;
    // The expected result of removeLastKey. It comes last with a default so that only the row with
    // nothing to remove has to give it.
    bool removed = true;
};

// The order of the steps matters: keys typed before the lock decide what gets locked, and keys
// after it are taken under the locked state. After "nix" and a capsule lock, "a" becomes the
// second auxiliary key and the state reads Lxa.
Composition compose(const char* keys, Lock lock = Lock::none, const char* keysAfterLock = "",
                    const char* literal = "") {
    Composition composition;
    for (char key : std::string_view(keys)) composition.appendTap(tap(key), corrector());
    if (lock != Lock::none) {
        composition.lockedByCapsule = lock == Lock::capsule;
        std::optional<uint8_t> aux2;
        if (composition.secondAuxiliaryTap) aux2 = composition.secondAuxiliaryTap->exactKey;
        // The pending tap is dereferenced unchecked, so a row with a lock needs keys that leave
        // one pending, such as "nix" or "nixa"; "ni" leaves none.
        composition.state = EngineState::lockedAux(composition.pendingInitialTap->exactKey, aux2);
    }
    for (char key : std::string_view(keysAfterLock)) composition.appendTap(tap(key), corrector());
    // Literal bytes bypass appendTap and so leave the state and the taps as they were.
    for (char byte : std::string_view(literal)) composition.literalTail.push_back(uint8_t(byte));
    return composition;
}

}  // namespace

TEST(Composition, operationsOnThePendingKeys) {
    // The pairs the rows rely on.
    ASSERT_TRUE(PinloomSchema::isValidPair('n', 'i'));
    // If xa were a valid pair, "nixa" would end as two syllables with nothing pending, and the
    // rows about auxiliary keys would test something else.
    ASSERT_TRUE(PinloomSchema::isValidPair('x', 'i'));
    ASSERT_FALSE(PinloomSchema::isValidPair('x', 'a'));

    using enum Then;
    // Removal undoes "nixab" from the end: literal byte, b, a, then x. Losing the second key turns
    // an automatic lock back into ambiguity, while a capsule lock holds until its first key goes
    // too. Consuming drops the second and extra keys and returns the state to normal even if
    // syllables and a pending key remain, as "nixin" shows with "xi | n". The automatic flag
    // outlives removal and consuming; only clear resets it.
    const Case cases[] = {
        // Taps.
        {"aLoneKeyWaits", "n", Lock::none, "", "", nothing, 0, false, " | n | - |  |  | N"},
        {"twoKeysPair", "ni", Lock::none, "", "", nothing, 0, false, "ni | - | - |  |  | N"},
        {"aKeyAfterSyllablesIsAmbiguous", "nix", Lock::none, "", "", nothing, 0, false, "ni | x | - |  |  | Ax"},
        {"aValidPairEndsTheAmbiguity", "nixi", Lock::none, "", "", nothing, 0, false, "ni'xi | - | - |  |  | N"},
        {"aKeyAfterAPairIsAmbiguousAgain", "nixin", Lock::none, "", "", nothing, 0, false, "ni'xi | n | - |  |  | An"},
        {"anInvalidPairIsASecondAuxiliaryKey", "nixa", Lock::none, "", "", nothing, 0, false,
         "ni | x | a |  |  | Ax auto"},
        {"keysAfterTheSecondAuxiliaryAreExtra", "nixab", Lock::none, "", "", nothing, 0, false,
         "ni | x | a | b |  | Ax auto"},
        {"aLockedKeyTakesItsSecondAuxiliary", "nix", Lock::capsule, "a", "", nothing, 0, false,
         "ni | x | a |  |  | Lxa locked"},
        {"aFullLockTakesExtraKeys", "nixa", Lock::capsule, "b", "", nothing, 0, false,
         "ni | x | a | b |  | Lxa locked auto"},
        // Removing the last key.
        {"aLiteralByteGoesFirst", "nixab", Lock::none, "", "-", removeLastKey, 0, false, "ni | x | a | b |  | Ax auto"},
        {"thenAnExtraTap", "nixab", Lock::none, "", "", removeLastKey, 0, false, "ni | x | a |  |  | Ax auto"},
        {"thenTheSecondAuxiliaryKey", "nixa", Lock::none, "", "", removeLastKey, 0, false,
         "ni | x | - |  |  | Ax auto"},
        {"thenTheAmbiguousKey", "nix", Lock::none, "", "", removeLastKey, 0, false, "ni | - | - |  |  | N"},
        {"aLockWithoutSecondKeyEnds", "nix", Lock::capsule, "", "", removeLastKey, 0, false, "ni | - | - |  |  | N"},
        {"aCapsuleKeepsItsLock", "nix", Lock::capsule, "a", "", removeLastKey, 0, false,
         "ni | x | - |  |  | Lx locked"},
        {"anAutomaticLockOpensAgain", "nixa", Lock::automatic, "", "", removeLastKey, 0, false,
         "ni | x | - |  |  | Ax auto"},
        {"aLoneKeyGoes", "n", Lock::none, "", "", removeLastKey, 0, false, " | - | - |  |  | N"},
        {"aSyllableOpensIntoItsFirstKey", "nixi", Lock::none, "", "", removeLastKey, 0, false, "ni | x | - |  |  | Ax"},
        {"theOnlySyllableLeavesALoneKey", "ni", Lock::none, "", "", removeLastKey, 0, false, " | n | - |  |  | N"},
        {"nothingToRemove", "", Lock::none, "", "", removeLastKey, 0, false, " | - | - |  |  | N", false},
        // A candidate takes syllables.
        {"theAuxiliaryKeysGoWithTheSyllables", "nixab", Lock::none, "", "", consume, 1, false,
         " | x | - |  |  | N auto"},
        {"andThePendingKeyWhenTaken", "nixab", Lock::none, "", "", consume, 1, true, " | - | - |  |  | N auto"},
        {"theCapsuleLockEnds", "nixa", Lock::capsule, "", "", consume, 1, true, " | - | - |  |  | N auto"},
        {"moreThanThereAreTakesAll", "nixi", Lock::none, "", "", consume, 5, false, " | - | - |  |  | N"},
        {"laterSyllablesStay", "nixin", Lock::none, "", "", consume, 1, false, "xi | n | - |  |  | N"},
        // Clearing.
        {"clearDropsEverything", "nixa", Lock::capsule, "b", "-", clear, 0, false, " | - | - |  |  | N"},
    };
    // The checks do not stop the loop, so one run reports every failing row by its name.
    for (const auto& c : cases) {
        Composition composition = compose(c.keys, c.lock, c.keysAfterLock, c.literal);
        switch (c.then) {
            case nothing: break;
            case removeLastKey: EXPECT_EQ(composition.removeLastKey(), c.removed) << c.name; break;
            case consume: composition.consumeSyllables(c.consumed, c.takesPendingInitial); break;
            case clear: composition.clear(); break;
        }
        EXPECT_EQ(describe(composition), c.expected) << c.name;
    }
}

TEST(Composition, tapsAndKeysCountInInputOrder) {
    // Five taps and two literal bytes: tapCount leaves the literal bytes out and gives 5, keyCount
    // includes them and gives 7.
    Composition composition = compose("nixab", Lock::none, "", "-+");
    std::string order;
    for (const auto& t : composition.taps()) order += char(t.exactKey);
    EXPECT_EQ(order, "nixab");
    EXPECT_EQ(composition.tapCount(), 5u);
    EXPECT_EQ(composition.keyCount(), 7u);
    // A syllable carries the corrector's readings of its two taps.
    ASSERT_EQ(composition.syllables.size(), 1u);
    // The exact ID comes from the keys as typed, whatever other readings the corrector offers
    // beside it.
    EXPECT_EQ(composition.syllables.front().exactSyllableID, PinloomSchema::syllableID('n', 'i'));
    EXPECT_FALSE(composition.syllables.front().spatialCandidates.empty());
}
