// Builds, inspects and queries compiled dictionary files.
//   pinloom-dicttool build-trie [--personal] WORDLIST OUTPUT
//   pinloom-dicttool header FILE
//   pinloom-dicttool verify FILE
//   pinloom-dicttool lookup FILE (READING | --path ID,ID,...) [--limit N] [--prefix KEY]
// Each subcommand is one entry of `commands`; each file format one entry of `formats`, so a new
// format adds its header printer and checksum check there and every subcommand picks it up.
#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace pinloom;

namespace {

// A user mistake on the command line or in an input file; printed without a usage text.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>;
using Bytes = std::span<const uint8_t>;

std::string magicLetters(uint32_t magic) {
    std::string letters;
    for (int i = 0; i < 4; ++i) {
        char c = char((magic >> (8 * i)) & 0xFF);
        letters += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return letters;
}

uint32_t u32(Bytes file, size_t offset) { return BinaryFormat::readU32(file.data() + offset); }

// ---- file formats ---------------------------------------------------------------------------

struct FileFormat {
    uint32_t magic;
    const char* description;
    std::function<void(Bytes)> printHeader;
    // Opens the file with checksum verification; throws BinaryFormatError when it is not sound.
    std::function<void(const std::string& path)> verify;
};

void printTrieHeader(Bytes file) {
    std::printf("syllableCount       %u\n", unsigned(BinaryFormat::readU16(file.data() + 6)));
    const char* names[] = {"nodeCount",       "bucketCount",    "entryCount",  "utf8PoolSize",
                           "baseOffset",      "checkOffset",    "bucketOffsetsOffset", "entriesOffset",
                           "utf8PoolOffset"};
    for (size_t i = 0; i < std::size(names); ++i) std::printf("%-19s %u\n", names[i], u32(file, 8 + 4 * i));
    std::printf("%-19s 0x%08X\n", "checksumCRC32", u32(file, 44));
    std::printf("%-19s %u\n", "usageOffset", u32(file, 48));
}

const std::vector<FileFormat>& formats() {
    static const std::vector<FileFormat> all = {
        {BinaryFormat::datMagic, "word trie", printTrieHeader,
         [](const std::string& path) { DATReader::open(path, true, platform::MappedFile::Mode::copy); }},
    };
    return all;
}

const FileFormat& formatOf(Bytes file, const std::string& path) {
    if (file.size() < size_t(BinaryFormat::headerSize))
        throw ToolError(path + ": " + std::to_string(file.size()) + " bytes, too short for a dictionary header");
    uint32_t magic = u32(file, 0);
    for (const auto& format : formats())
        if (format.magic == magic) return format;
    throw ToolError(path + ": unknown file type \"" + magicLetters(magic) + "\"");
}

// ---- word lists -----------------------------------------------------------------------------

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One word per line: READING <TAB> WORD [<TAB> LOGPROB [<TAB> COUNT <TAB> LASTUSEDAT]].
// READING is a two-key code ("nihk") or, for personal tries, "@emoji", "@en:..." or "@raw:...";
// LOGPROB is a natural-log probability (at most 0, default 0). Blank lines and lines starting
// with '#' are skipped.
std::vector<DATInputWord> readWordList(const std::string& path, bool personal) {
    std::string text = platform::readFileText(path);
    std::vector<DATInputWord> words;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        auto where = [&] { return path + ":" + std::to_string(lineNumber) + ": "; };

        auto fields = splitTabs(line);
        if (fields.size() < 2 || fields.size() == 4 || fields.size() > 5)
            throw ToolError(where() + "expected READING, WORD, and optionally LOGPROB, COUNT and LASTUSEDAT, "
                                      "separated by tabs");
        auto syllables = UserDictCompiler::indexPath(fields[0]);
        if (!syllables || (!personal && fields[0].starts_with("@")))
            throw ToolError(where() + "\"" + std::string(fields[0]) + "\" is no " +
                            (personal ? "reading of a personal word" : "two-key code"));
        if (fields[1].empty()) throw ToolError(where() + "the word is empty");
        double logProb = 0;
        if (fields.size() >= 3) {
            auto value = parseNumber<double>(fields[2]);
            if (!value || !std::isfinite(*value) || *value > 0)
                throw ToolError(where() + "\"" + std::string(fields[2]) + "\" is no log-probability (a number <= 0)");
            logProb = *value;
        }
        std::optional<CandidateUsage> usage;
        if (fields.size() == 5) {
            auto count = parseNumber<uint64_t>(fields[3]);
            auto lastUsedAt = parseNumber<double>(fields[4]);
            if (!count || !lastUsedAt || !std::isfinite(*lastUsedAt))
                throw ToolError(where() + "COUNT must be a whole number and LASTUSEDAT a time in seconds");
            usage = CandidateUsage{*count, *lastUsedAt};
        }
        words.push_back(DATInputWord{*syllables, std::string(fields[1]),
                                     BinaryFormat::quantize(logProb, BinaryFormat::defaultLogProbFloor),
                                     personal ? DATWordEntry::flagUserWord : uint8_t(0), usage});
    }
    return words;
}

// ---- subcommands ----------------------------------------------------------------------------

int buildTrie(const Args& args) {
    bool personal = false;
    Args positional;
    for (const auto& arg : args) {
        if (arg == "--personal")
            personal = true;
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2) throw std::invalid_argument("build-trie needs WORDLIST and OUTPUT");
    auto words = readWordList(positional[0], personal);
    uint16_t syllableCount = personal ? UserDictCompiler::personalSyllableCount() : uint16_t(PinloomSchema::syllableCount());
    auto [data, stats] = DATBuilder::build(words, syllableCount);
    platform::writeFileAtomically(positional[1], data, platform::AtomicWriteOptions{0644});
    std::printf("%s: %lld words in %lld buckets, %lld slots, %lld text bytes, %lld bytes, CRC-32 0x%08X\n",
                positional[1].c_str(), (long long)stats.entryCount, (long long)stats.bucketCount,
                (long long)stats.nodeCount, (long long)stats.utf8PoolBytes, (long long)stats.totalBytes,
                stats.checksumCRC32);
    return 0;
}

int header(const Args& args) {
    if (args.size() != 1) throw std::invalid_argument("header needs FILE");
    auto file = platform::MappedFile::open(args[0], platform::MappedFile::Mode::copy);
    const auto& format = formatOf(file->bytes(), args[0]);
    std::printf("magic               %s (%s)\n", magicLetters(format.magic).c_str(), format.description);
    std::printf("version             %u\n", unsigned(BinaryFormat::readU16(file->data() + 4)));
    format.printHeader(file->bytes());
    std::printf("fileSize            %zu\n", file->size());
    return 0;
}

int verify(const Args& args) {
    if (args.size() != 1) throw std::invalid_argument("verify needs FILE");
    auto file = platform::MappedFile::open(args[0], platform::MappedFile::Mode::copy);
    formatOf(file->bytes(), args[0]).verify(args[0]);
    std::printf("%s: OK (CRC-32 0x%08X)\n", args[0].c_str(), BinaryFormat::crc32(file->bytes(), 64));
    return 0;
}

std::vector<uint16_t> parsePath(const std::string& text) {
    std::vector<uint16_t> path;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        auto id = parseNumber<uint16_t>(std::string_view(text).substr(start, comma - start));
        if (!id) throw ToolError("\"" + text + "\" is no comma-separated list of syllable IDs");
        path.push_back(*id);
        start = comma + 1;
    }
    return path;
}

void printHit(const DATWordHit& hit, std::optional<uint16_t> syllableID) {
    if (syllableID) std::printf("%u\t", unsigned(*syllableID));
    std::printf("%s\tfreq %u\tlogProb %.4f\tchars %u\tflags %u", hit.word.c_str(), unsigned(hit.freq), hit.logProb(),
                unsigned(hit.charCount), unsigned(hit.flags));
    if (hit.usage) std::printf("\tcount %llu\tlastUsedAt %.3f", (unsigned long long)hit.usage->count, hit.usage->lastUsedAt);
    std::printf("\n");
}

int lookup(const Args& args) {
    std::optional<std::string> file, reading, pathText;
    std::optional<uint8_t> prefixKey;
    int limit = 50;
    for (size_t i = 0; i < args.size(); ++i) {
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
            return args[++i];
        };
        if (args[i] == "--path") {
            pathText = value();
        } else if (args[i] == "--limit") {
            auto n = parseNumber<int>(value());
            if (!n || *n < 1) throw ToolError("--limit needs a positive whole number");
            limit = *n;
        } else if (args[i] == "--prefix") {
            const std::string& key = value();
            if (key.size() != 1 || key[0] < 'a' || key[0] > 'z') throw ToolError("--prefix needs one key, a to z");
            prefixKey = uint8_t(key[0]);
        } else if (!file) {
            file = args[i];
        } else if (!reading) {
            reading = args[i];
        } else {
            throw std::invalid_argument("unexpected argument " + args[i]);
        }
    }
    if (!file || (reading.has_value() == pathText.has_value()))
        throw std::invalid_argument("lookup needs FILE and either READING or --path");
    std::vector<uint16_t> path;
    if (pathText) {
        path = parsePath(*pathText);
    } else {
        auto indexed = UserDictCompiler::indexPath(*reading);
        if (!indexed) throw ToolError("\"" + *reading + "\" is no two-key code or personal reading");
        path = *indexed;
    }
    auto reader = DATReader::open(*file, false, platform::MappedFile::Mode::copy);
    if (prefixKey) {
        auto matches = reader->prefixMatches(path, *prefixKey, limit);
        for (const auto& match : matches) printHit(match.hit, match.syllableID);
        return matches.empty() ? 1 : 0;
    }
    auto hits = reader->lookup(path, limit);
    for (const auto& hit : hits) printHit(hit, std::nullopt);
    return hits.empty() ? 1 : 0;
}

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const Args&);
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"build-trie", "build-trie [--personal] WORDLIST OUTPUT", buildTrie},
        {"header", "header FILE", header},
        {"verify", "verify FILE", verify},
        {"lookup", "lookup FILE (READING | --path ID,ID,...) [--limit N] [--prefix KEY]", lookup},
    };
    return all;
}

void printUsage(FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const auto& command : commands()) std::fprintf(out, "  pinloom-dicttool %s\n", command.usage);
    std::fprintf(out,
                 "\nWORDLIST lines: READING<TAB>WORD[<TAB>LOGPROB[<TAB>COUNT<TAB>LASTUSEDAT]]\n"
                 "lookup exits with 1 when nothing is found.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& command : commands()) {
        if (command.name != std::string_view(argv[1])) continue;
        try {
            return command.run(Args(argv + 2, argv + argc));
        } catch (const std::invalid_argument& error) {
            std::fprintf(stderr, "pinloom-dicttool: %s\n", error.what());
            printUsage(stderr);
            return 2;
        } catch (const ToolError& error) {
            std::fprintf(stderr, "pinloom-dicttool: %s\n", error.what());
            return 1;
        } catch (const BinaryFormatError& error) {
            std::fprintf(stderr, "pinloom-dicttool: %s\n", error.what());
            return 1;
        } catch (const platform::PlatformError& error) {
            std::fprintf(stderr, "pinloom-dicttool: %s\n", error.what());
            return 1;
        }
    }
    std::fprintf(stderr, "pinloom-dicttool: unknown command %s\n", argv[1]);
    printUsage(stderr);
    return 2;
}
