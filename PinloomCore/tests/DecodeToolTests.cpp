/*
 * Runs the built pinloom-decode program as a child process on a small dictionary folder and checks
 * its ranked lines and exit status. The three index files come from the real builders, so the
 * program reads the same format as in use.
 */
#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/tests/ATrackTestSupport.h"
#include "PinloomCore/tests/DictFileTestSupport.h"

using namespace pinloom;
using namespace pinloom::testsupport;

namespace {

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the tool and returns (exit status, standard output and error).
std::pair<int, std::string> runTool(const std::string& arguments) {
    // The shell splits this line, so the arguments are separated by plain spaces. Standard error
    // joins the pipe and shows up in failure messages.
    const std::string command = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-decode " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string output;
    std::array<char, 512> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A program ended by a signal has no exit status and is reported as -1, which matches none of
    // the expected values.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace

TEST(DecodeTool, printsRankedSentencesOfADictionaryFolder) {
    ScratchDir dir;
    const std::vector<Word> words = {{"ni", "你", lp0}, {"ni", "泥", lpM4}, {"hk", "好", lp0}, {"nihk", "你好", lpM4}};
    writeFile(dir.path / "pinloom_dat.bin",
              DATBuilder::build(inputWords(words), uint16_t(PinloomSchema::syllableCount())).data);
    writeFile(dir.path / "pinloom_bigram.bin", BigramBuilder::build({}, -12.0).data);
    writeFile(dir.path / "pinloom_aux.bin", AuxIndexBuilder::build({}, uint16_t(PinloomSchema::syllableCount())).data);

    // 你好 as a word: -4 + 2.2 (你 + 好 without a pair entry, at -5.4, is the same text); 泥好: -4 - 5.4.
    auto [status, output] = runTool(dir.path.string() + " NIHK --limit 3");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.substr(0, output.find('\n')), "1\t-1.8000\t你好\tsyllables=2\t你好");
    // The single 你 scores -3.0000, better than -9.4000, yet comes last: it covers one of the two
    // syllables, and fuller coverage ranks first.
    EXPECT_NE(output.find("\n2\t-9.4000\t泥好\tsyllables=2\t泥 好\n3\t-3.0000\t你\tsyllables=1\t\n"), std::string::npos)
        << output;
    EXPECT_EQ(runTool(dir.path.string() + " nihk").first, 0);

    // Keys that cannot be decoded, a digit or letters that form no syllable, end with 2, and an
    // unusable folder ends with 1.
    EXPECT_EQ(runTool(dir.path.string() + " ni1k").first, 2);
    EXPECT_EQ(runTool(dir.path.string() + " nibq").first, 2);
    EXPECT_EQ(runTool((dir.path / "missing").string() + " nihk").first, 1);
}
