/*
 * Runs the built dictionary tool through the shell, once with the personal flag and once without,
 * and checks the permission bits of the trie file each run writes.
 */
#include "platform/tests/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

using pinloom::testing::TempDir;

TEST(DictTool, personalTriesArePrivateAndSystemTriesReadableByAll) {
    TempDir dir;
    std::ofstream(dir.at("words.txt")) << "vsgo\t中国\n";
    struct Case {
        const char* flag;
        mode_t mode;
    };
    for (const Case& c : {Case{"--personal ", 0600}, Case{"", 0644}}) {
        // The two runs write out-personal.dat and out.dat, so the mode of one file cannot come
        // from the other run.
        const std::string out = dir.at(std::string("out") + (c.flag[0] ? "-personal" : "") + ".dat");
        const std::string command = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-dicttool build-trie " + c.flag +
                                    dir.at("words.txt") + " " + out + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.flag;
    }
}
