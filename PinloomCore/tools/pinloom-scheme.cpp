// Prints the double-pinyin syllable table, or converts full-pinyin syllables to their two-key codes.
//   pinloom-scheme table
//   pinloom-scheme convert SYLLABLE...
#include "PinloomCore/scheme/PinloomSchema.h"

#include <cstdio>
#include <cstring>

using namespace pinloom;

// The exit status tells a script the outcome: 0 when the table was printed or every syllable
// converted, 1 when at least one argument was no syllable, and 2 when the arguments fit neither
// form.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "table") == 0) {
        for (const auto& s : PinloomSchema::allSyllables())
            std::printf("%3u %s %s\n", unsigned(s.id), s.code.c_str(), s.fullPinyin.c_str());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "convert") == 0) {
        int status = 0;
        for (int i = 2; i < argc; ++i) {
            auto code = PinloomSchema::convertFullPinyinToPinloom(argv[i]);
            auto id = PinloomSchema::syllableIDForFullPinyin(argv[i]);
            if (!code || !id) {
                std::printf("%s\t(not a syllable of the scheme)\n", argv[i]);
                // An unknown syllable does not end the run: the later arguments are still
                // converted, and the status stays 1 even if they all succeed.
                status = 1;
                continue;
            }
            std::printf("%s\t%s\t%u\n", argv[i], code->c_str(), unsigned(*id));
        }
        return status;
    }
    std::fprintf(stderr, "usage: pinloom-scheme table | convert SYLLABLE...\n");
    return 2;
}
