// A private resource folder with a small English list and emoji keyword file for session tests; the
// engine reads its text resources from it while the object lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/sources/EmojiSearch.h"
#include "platform/tests/TestSupport.h"

namespace pinloom::sessiontest {

struct TextResources {
    std::filesystem::path path;
    // Both texts are lines sorted by key: "key<TAB>entries".
    TextResources(const std::string& english, const std::string& emoji) {
        path = pinloom::testing::makeTempFolder("/tmp/pinloom-session-resources-XXXXXX");
        std::ofstream(path / EnglishLexicon::resourceFilename) << english;
        std::ofstream(path / EmojiSearch::resourceFilename) << emoji;
        CoreResources::setDirectory(path.string());
    }
    ~TextResources() {
        CoreResources::setDirectory("");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TextResources(const TextResources&) = delete;
    TextResources& operator=(const TextResources&) = delete;
};

}  // namespace pinloom::sessiontest
