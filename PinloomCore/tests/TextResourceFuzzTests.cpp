// Seeded mutations of the English list and the emoji file: whatever the bytes, look-ups answer
// without reading outside the file (run clean under the sanitizer build).
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/sources/EmojiSearch.h"
#include "platform/MappedFile.h"
#include "platform/tests/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using namespace pinloom;

namespace {

// Takes its bytes by value, so the caller's original stays intact and every round starts again
// from the undamaged text. It makes one to six edits, fewer if an edit empties the string.
std::string mutated(std::string bytes, std::mt19937& random) {
    const char specials[] = {'\t', '\n', ' ', '\0', '\xFF', '\xE6', 'a', 'z'};
    int edits = 1 + int(random() % 6);
    // The emptiness test comes before the modulo below, which would otherwise divide by zero once
    // a cut at position 0 has removed everything.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        size_t at = random() % bytes.size();
        switch (random() % 4) {
            case 0: bytes[at] = char(random()); break;
            case 1: bytes[at] = specials[random() % sizeof specials]; break;
            // erase stops at the end of the string, so a length running past it needs no clamping.
            case 2: bytes.erase(at, 1 + random() % 8); break;
            case 3: bytes.resize(at); break;
        }
    }
    return bytes;
}

}  // namespace

TEST(TextResourceFuzz, mutatedListsAnswerSafely) {
    const std::string fixtures = std::string(PINLOOM_SOURCE_DIR) + "/PinloomCore/tests/data/";
    const std::string english = platform::readFileText(fixtures + EnglishLexicon::resourceFilename);
    const std::string emoji = platform::readFileText(fixtures + EmojiSearch::resourceFilename);
    const std::filesystem::path dir = pinloom::testing::makeTempFolder("/tmp/pinloom-text-fuzz-XXXXXX");
    // The fixed seed repeats the same series of mutations on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(1231);
    const std::vector<std::string> queries = {
        "a", "aa", "app", "apple", "id", "ab", "abc", "bcd", "xyz", "zz", std::string(128, 'z')};
    for (int round = 0; round < 300; ++round) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the look-ups below start.
        std::ofstream(dir / EnglishLexicon::resourceFilename, std::ios::binary | std::ios::trunc)
            << mutated(english, random);
        std::ofstream(dir / EmojiSearch::resourceFilename, std::ios::binary | std::ios::trunc)
            << mutated(emoji, random);
        CoreResources::setDirectory(dir.string());
        for (const auto& q : queries) {
            for (const auto& word : EnglishLexicon::matches(q, false)) EXPECT_FALSE(word.empty());
            // The results of this call and the next are dropped on purpose: returning normally is
            // all that is asked of them.
            EnglishLexicon::matches(q, true);
            EnglishLexicon::nextLetterProbabilities(q, {});
            if (auto m = EmojiSearch::matches(q)) {
                for (const auto& e : m->emojiTexts) EXPECT_FALSE(e.empty());
            }
        }
    }
    // The directory is static state that outlives this test, so it is changed before the temporary
    // folder is deleted.
    CoreResources::setDirectory("");
    std::filesystem::remove_all(dir);
}
