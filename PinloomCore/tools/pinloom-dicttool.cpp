// Builds, inspects and queries compiled dictionary files.
//   pinloom-dicttool build-trie [--personal] WORDLIST OUTPUT
//   pinloom-dicttool header FILE
//   pinloom-dicttool verify FILE
//   pinloom-dicttool lookup FILE (READING | --path ID,ID,...) [--limit N] [--prefix KEY]
//   pinloom-dicttool build-aux CODELIST OUTPUT [--char-table CHAR_AUX_OUTPUT]
//   pinloom-dicttool build-initials WORDLIST OUTPUT
//   pinloom-dicttool build-bigram PAIRLIST OUTPUT [--floor LOGPROB]
//   pinloom-dicttool build-user-bigram RECORDS.json OUTPUT [--now SECONDS]
//   pinloom-dicttool lookup FILE QUERY...   (auxiliary-code index, character tables, bigram files)
// Each subcommand is one entry of `commands`; each file format one entry of `formats`, so a new
// format adds its header printer and checksum check there and every subcommand picks it up.
#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserBigramBuilder.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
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

// Takes the lowest byte first, so 0x44434241 gives "ABCD". Bytes outside printable ASCII become
// '?', which keeps an error message about an arbitrary file readable.
std::string magicLetters(uint32_t magic) {
    std::string letters;
    for (int i = 0; i < 4; ++i) {
        char c = char((magic >> (8 * i)) & 0xFF);
        letters += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return letters;
}

// Does no bounds check: the caller must know that four bytes are present at offset. The header
// printers rely on formatOf, which compares the file size with the header size before it reads a
// magic number.
uint32_t u32(Bytes file, size_t offset) { return BinaryFormat::readU32(file.data() + offset); }

// ---- file formats ---------------------------------------------------------------------------

struct FileFormat {
    // Entries that set headerlessSize leave this at 0, so code that tells those formats apart has
    // to compare the size instead.
    uint32_t magic;
    const char* description;
    // Receives the whole file and not just its header, because the summaries of the headerless
    // tables are worked out from their contents.
    std::function<void(Bytes)> printHeader;
    // Opens the file with checksum verification; throws BinaryFormatError when it is not sound.
    std::function<void(const std::string& path)> verify;
    int64_t headerlessSize = 0;  // files without the common header are known by their exact size
};

// The names stand in file order, one 32-bit field each from offset 8: the ninth, utf8PoolOffset,
// is read at 8 + 4 * 8 = 40, just before the checksum at 44. A name added or moved in the list
// shifts the offsets of those after it.
void printTrieHeader(Bytes file) {
    std::printf("syllableCount       %u\n", unsigned(BinaryFormat::readU16(file.data() + 6)));
    const char* names[] = {"nodeCount",   "bucketCount",         "entryCount",    "utf8PoolSize",  "baseOffset",
                           "checkOffset", "bucketOffsetsOffset", "entriesOffset", "utf8PoolOffset"};
    for (size_t i = 0; i < std::size(names); ++i) std::printf("%-19s %u\n", names[i], u32(file, 8 + 4 * i));
    std::printf("%-19s 0x%08X\n", "checksumCRC32", u32(file, 44));
    std::printf("%-19s %u\n", "usageOffset", u32(file, 48));
}

// Works like the trie printer with a shorter list: the four names cover offsets 8 to 20, and the
// checksum follows at 24, not at 44.
void printAuxHeader(Bytes file) {
    std::printf("syllableCount       %u\n", unsigned(BinaryFormat::readU16(file.data() + 6)));
    const char* names[] = {"slotCount", "entryCount", "bucketOffsetsOffset", "entriesOffset"};
    for (size_t i = 0; i < std::size(names); ++i) std::printf("%-19s %u\n", names[i], u32(file, 8 + 4 * i));
    std::printf("%-19s 0x%08X\n", "checksumCRC32", u32(file, 24));
    std::printf("%-19s %u\n", "componentSetsOffset", u32(file, 28));
    std::printf("%-19s %u\n", "componentSetCount", u32(file, 32));
}

// The two pair files share their layout; only the meaning of the field at offset 20 differs.
void printPairTableHeader(Bytes file, const char* milliName) {
    std::printf("%-19s %u\n", "entryCount", u32(file, 8));
    std::printf("%-19s %u\n", "keysOffset", u32(file, 12));
    std::printf("%-19s %u\n", "scoresOffset", u32(file, 16));
    // Read as a signed number, unlike the fields around it, so a value below zero keeps its sign.
    std::printf("%-19s %d\n", milliName, BinaryFormat::readI32(file.data() + 20));
    std::printf("%-19s 0x%08X\n", "checksumCRC32", u32(file, 24));
}
void printBigramHeader(Bytes file) { printPairTableHeader(file, "floorMilli"); }
void printUserBigramHeader(Bytes file) { printPairTableHeader(file, "maxBoostMilli"); }

void printCharAuxSummary(Bytes file) {
    size_t withCode = 0;
    // Each character takes two bytes, and a first byte of zero means that it has no code. The
    // comparison adds 1 or 0, so the sum counts the characters that have one.
    for (size_t i = 0; i + 1 < file.size(); i += 2) withCode += file[i] != 0;
    std::printf("%-19s U+4E00..U+9FFF\n", "scalars");
    std::printf("%-19s %zu\n", "charactersWithCode", withCode);
}

void printInitialsSummary(Bytes file) {
    // Builds the table from a copy of the bytes already read, since a header printer is given no
    // path to open.
    InitialTopCharTable table(platform::MappedFile::fromBytes(std::vector<uint8_t>(file.begin(), file.end())));
    for (uint8_t key = 'a'; key <= 'z'; ++key) {
        auto entries = table.entries(key);
        if (entries.empty()) continue;
        std::printf("%c                   %zu characters\n", char(key), entries.size());
    }
}

// The list is built at the first call and lives until the program ends, which lets formatOf hand
// out references to its elements. The verify entries throw away the reader they open: returning
// without an exception is the whole result.
const std::vector<FileFormat>& formats() {
    static const std::vector<FileFormat> all = {
        {BinaryFormat::datMagic, "word trie", printTrieHeader,
         [](const std::string& path) { DATReader::open(path, true, platform::MappedFile::Mode::copy); }},
        {BinaryFormat::auxMagic, "auxiliary-code index", printAuxHeader,
         [](const std::string& path) { AuxIndexReader::open(path, true); }},
        {BinaryFormat::bigramMagic, "character bigram table", printBigramHeader,
         [](const std::string& path) { BigramReader::open(path, true); }},
        {UserBigramBuilder::magic, "user bigram file", printUserBigramHeader,
         [](const std::string& path) { UserBigramReader::open(path, true); }},
        {0, "character auxiliary-code table", printCharAuxSummary,
         [](const std::string& path) { CharAuxLookup::open(path); }, CharAuxLookup::byteCount},
        {0, "initial-character table", printInitialsSummary,
         [](const std::string& path) { InitialTopCharTable::open(path); }, InitialTopCharTable::byteCount},
    };
    return all;
}

// Tries the magic number before the size, so a file with a known magic keeps its type even if its
// length happens to equal that of a headerless table. The reference returned points into the
// static list and stays valid.
const FileFormat& formatOf(Bytes file, const std::string& path) {
    if (file.size() >= size_t(BinaryFormat::headerSize)) {
        for (const auto& format : formats())
            if (format.headerlessSize == 0 && format.magic == u32(file, 0)) return format;
    }
    // Headerless tables are recognised by exact size alone; one byte more or less and the file is
    // not taken for such a table here.
    for (const auto& format : formats())
        if (format.headerlessSize != 0 && size_t(format.headerlessSize) == file.size()) return format;
    // Checked only after the size comparison, so that the short-file message is kept for files no
    // format claims by length. It also guards the read of the magic number below.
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
    // A line with n tabs gives n + 1 fields, and empty ones are kept: "a<TAB><TAB>b" gives "a", ""
    // and "b", and an empty line gives one empty field. Callers can therefore count columns
    // reliably. The fields are views into the line's memory and must not outlive it.
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// Accepts the text only if all of it is one number that fits T. Empty text, "12x", a leading space
// or a leading plus sign give nullopt, and so does 300 for a uint8_t, so callers get range checks
// for small types from the choice of T.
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
    // Owns the characters that the line and field views below point into, so it has to stay
    // unchanged until the loop is done.
    std::string text = platform::readFileText(path);
    std::vector<DATInputWord> words;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break ends at the end of the text; start then becomes size +
        // 1 and the loop stops after handling it.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number in an error message
        // is the one an editor shows.
        ++lineNumber;
        // Must come before the test for an empty line: in a file with CR LF line ends a blank line
        // still holds the carriage return here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Puts the prefix together only when an error is thrown, so good lines do not pay for the
        // string.
        auto where = [&] { return path + ":" + std::to_string(lineNumber) + ": "; };

        auto fields = splitTabs(line);
        // Two, three and five fields pass. Four are refused because COUNT has a meaning only
        // together with LASTUSEDAT.
        if (fields.size() < 2 || fields.size() == 4 || fields.size() > 5)
            throw ToolError(where() +
                            "expected READING, WORD, and optionally LOGPROB, COUNT and LASTUSEDAT, "
                            "separated by tabs");
        auto syllables = UserDictCompiler::indexPath(fields[0]);
        // The second test refuses the '@' readings in a system list even when indexPath knows
        // them; without it they could enter a trie that is not personal.
        if (!syllables || (!personal && fields[0].starts_with("@")))
            throw ToolError(where() + "\"" + std::string(fields[0]) + "\" is no " +
                            (personal ? "reading of a personal word" : "two-key code"));
        if (fields[1].empty()) throw ToolError(where() + "the word is empty");
        double logProb = 0;
        if (fields.size() >= 3) {
            auto value = parseNumber<double>(fields[2]);
            // The finite test is needed because from_chars also reads "inf" and "nan": minus
            // infinity and NaN would both pass the test for values above zero.
            if (!value || !std::isfinite(*value) || *value > 0)
                throw ToolError(where() + "\"" + std::string(fields[2]) + "\" is no log-probability (a number <= 0)");
            logProb = *value;
        }
        std::optional<CandidateUsage> usage;
        if (fields.size() == 5) {
            // The unsigned type refuses a negative count by itself, as from_chars takes no minus
            // sign for it. The time is a double, so fractions of a second are kept.
            auto count = parseNumber<uint64_t>(fields[3]);
            auto lastUsedAt = parseNumber<double>(fields[4]);
            if (!count || !lastUsedAt || !std::isfinite(*lastUsedAt))
                throw ToolError(where() + "COUNT must be a whole number and LASTUSEDAT a time in seconds");
            usage = CandidateUsage{*count, *lastUsedAt};
        }
        // The word is copied into a string because the file text goes away when this function
        // returns. Usage stays empty for lines without the last two columns, which differs from a
        // count of 0.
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
        if (arg == "--personal") personal = true;
        else positional.push_back(arg);
    }
    // Wrong argument counts throw std::invalid_argument, which main answers with the usage text
    // and status 2; mistakes inside the list throw ToolError and end with status 1.
    if (positional.size() != 2) throw std::invalid_argument("build-trie needs WORDLIST and OUTPUT");
    // The whole list is read and checked before the output is touched, so a bad line leaves an
    // existing output file as it was.
    auto words = readWordList(positional[0], personal);
    // A personal trie takes its count from UserDictCompiler, which also supplies the paths for the
    // '@' readings; the system trie takes the plain count of the schema. The choice has to agree
    // with the flag passed to readWordList.
    uint16_t syllableCount =
        personal ? UserDictCompiler::personalSyllableCount() : uint16_t(PinloomSchema::syllableCount());
    auto [data, stats] = DATBuilder::build(words, syllableCount);
    // A personal trie holds what the user typed: private like every per-user file. The system
    // dictionaries are shared resources that every user reads.
    platform::writeFileAtomically(positional[1], data, platform::AtomicWriteOptions{mode_t(personal ? 0600 : 0644)});
    std::printf("%s: %lld words in %lld buckets, %lld slots, %lld text bytes, %lld bytes, CRC-32 0x%08X\n",
                positional[1].c_str(), (long long)stats.entryCount, (long long)stats.bucketCount,
                (long long)stats.nodeCount, (long long)stats.utf8PoolBytes, (long long)stats.totalBytes,
                stats.checksumCRC32);
    return 0;
}

int header(const Args& args) {
    if (args.size() != 1) throw std::invalid_argument("header needs FILE");
    auto file = platform::MappedFile::open(args[0], platform::MappedFile::Mode::copy);
    // The format decides which fields can be printed, so this comes first; a file of unknown type
    // ends here with a ToolError and prints nothing.
    const auto& format = formatOf(file->bytes(), args[0]);
    if (format.headerlessSize != 0) {
        std::printf("type                %s (no header)\n", format.description);
    } else {
        std::printf("magic               %s (%s)\n", magicLetters(format.magic).c_str(), format.description);
        std::printf("version             %u\n", unsigned(BinaryFormat::readU16(file->data() + 4)));
    }
    format.printHeader(file->bytes());
    std::printf("fileSize            %zu\n", file->size());
    return 0;
}

int verify(const Args& args) {
    if (args.size() != 1) throw std::invalid_argument("verify needs FILE");
    auto file = platform::MappedFile::open(args[0], platform::MappedFile::Mode::copy);
    const auto& format = formatOf(file->bytes(), args[0]);
    // Opens the file a second time by its path, now through the reader of its format. A failure
    // leaves by exception, so the OK line below is reached only after the reader has accepted the
    // file.
    format.verify(args[0]);
    if (format.headerlessSize != 0) std::printf("%s: OK (%s, no checksum)\n", args[0].c_str(), format.description);
    else std::printf("%s: OK (CRC-32 0x%08X)\n", args[0].c_str(), BinaryFormat::crc32(file->bytes(), 64));
    return 0;
}

std::vector<uint16_t> parsePath(const std::string& text) {
    std::vector<uint16_t> path;
    size_t start = 0;
    // The "<=" lets a last empty piece be seen: for "5," start reaches 2, the size of the text,
    // and the empty piece is refused. For "3,17" start goes from 0 to 2 to 5 and the loop ends
    // with two IDs. Empty text is refused in the same way.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        // Parsing as uint16_t bounds an ID at 65535; whether the trie has such a syllable is not
        // checked here.
        auto id = parseNumber<uint16_t>(std::string_view(text).substr(start, comma - start));
        if (!id) throw ToolError("\"" + text + "\" is no comma-separated list of syllable IDs");
        path.push_back(*id);
        start = comma + 1;
    }
    return path;
}

// The ID column appears only for prefix matches, where one query can give words under different
// syllables. Usage columns appear only for entries that carry usage, so the number of columns
// varies between lines.
void printHit(const DATWordHit& hit, std::optional<uint16_t> syllableID) {
    if (syllableID) std::printf("%u\t", unsigned(*syllableID));
    std::printf("%s\tfreq %u\tlogProb %.4f\tchars %u\tflags %u", hit.word.c_str(), unsigned(hit.freq), hit.logProb(),
                unsigned(hit.charCount), unsigned(hit.flags));
    if (hit.usage)
        std::printf("\tcount %llu\tlastUsedAt %.3f", (unsigned long long)hit.usage->count, hit.usage->lastUsedAt);
    std::printf("\n");
}

// Declared ahead because lookup passes the other file types on to it, while its body needs helpers
// that are defined further down.
int lookupOther(const FileFormat& format, const Args& args);

int lookup(const Args& args) {
    // Looks at the file type before options are parsed, as the other formats have their own query
    // forms and would fail the trie rules below. This happens only when the file comes first; with
    // an option in front, the arguments are read as a trie query.
    if (!args.empty() && !args[0].starts_with("--")) {
        auto bytes = platform::MappedFile::open(args[0], platform::MappedFile::Mode::copy);
        const auto& format = formatOf(bytes->bytes(), args[0]);
        if (format.magic != BinaryFormat::datMagic) return lookupOther(format, args);
    }
    std::optional<std::string> file, reading, pathText;
    std::optional<uint8_t> prefixKey;
    int limit = 50;
    for (size_t i = 0; i < args.size(); ++i) {
        // Returns a reference into args and moves i past the value. args is not changed during the
        // loop, so the reference stays valid.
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
            // Arguments without an option name fill the file first and the reading second; a third
            // one is an error.
            file = args[i];
        } else if (!reading) {
            reading = args[i];
        } else {
            throw std::invalid_argument("unexpected argument " + args[i]);
        }
    }
    // The two flags are equal when both reading and path are given or when neither is, so this one
    // comparison demands exactly one of them.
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
    // The false leaves out the checksum test that the verify command requests with true, so a
    // successful lookup says nothing about the checksum.
    auto reader = DATReader::open(*file, false, platform::MappedFile::Mode::copy);
    if (prefixKey) {
        // The path holds the complete syllables and the prefix key stands for one more that has
        // only been started. Each match therefore brings the ID of its syllable, which is printed
        // in front of the word.
        auto matches = reader->prefixMatches(path, *prefixKey, limit);
        for (const auto& match : matches) printHit(match.hit, match.syllableID);
        return matches.empty() ? 1 : 0;
    }
    auto hits = reader->lookup(path, limit);
    for (const auto& hit : hits) printHit(hit, std::nullopt);
    // Status 1 reports an empty result without a message, so a script can tell it from a usage
    // error, which gives 2.
    return hits.empty() ? 1 : 0;
}

// ---- auxiliary codes, character tables and bigrams --------------------------------------------

// The lines of a tab-separated list with their numbers; blank lines and '#' comments are skipped.
void forEachLine(const std::string& path,
                 const std::function<void(const std::vector<std::string_view>&, const std::string& where)>& body) {
    // The fields handed to body are views into this string, which is gone when the function
    // returns. A body has to copy what it wants to keep, as readCodeList does with the components.
    std::string text = platform::readFileText(path);
    size_t lineNumber = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // The location prefix is built for each line that is not skipped, and body puts it in
        // front of its own error text. An exception from body ends the whole walk at the first bad
        // line.
        body(splitTabs(line), path + ":" + std::to_string(lineNumber) + ": ");
    }
}

// Also used for command-line queries, which pass an empty where since there is no line to name.
uint16_t syllableOfCode(std::string_view code, const std::string& where) {
    auto id = PinloomSchema::syllableIDForPinloomCode(code);
    if (!id) throw ToolError(where + "\"" + std::string(code) + "\" is no two-key syllable code");
    return *id;
}

char32_t singleScalar(std::string_view text, const std::string& where) {
    // Counts Unicode scalars, not bytes or visible characters: a three-byte Chinese character
    // passes, while a letter followed by a separate combining mark is two scalars and is refused.
    auto scalars = unicode::scalars(text);
    if (scalars.size() != 1) throw ToolError(where + "\"" + std::string(text) + "\" is not one character");
    return scalars[0];
}

std::vector<AuxInputEntry> readCodeList(const std::string& path) {
    std::vector<AuxInputEntry> entries;
    forEachLine(path, [&](const std::vector<std::string_view>& fields, const std::string& where) {
        if (fields.size() < 4 || fields.size() > 5)
            throw ToolError(where +
                            "expected CODE, CHARACTER, AUXKEYS, FREQ and optionally COMPONENTS, separated by tabs");
        AuxInputEntry entry;
        entry.syllableID = syllableOfCode(fields[0], where);
        entry.unicode = uint32_t(singleScalar(fields[1], where));
        if (fields[2].empty() || fields[2].size() > 2)
            throw ToolError(where + "AUXKEYS must be one or two letters, got \"" + std::string(fields[2]) + "\"");
        entry.aux1 = uint8_t(fields[2][0]);
        // Zero marks a missing second key; keyText prints it as "-".
        entry.aux2 = fields[2].size() == 2 ? uint8_t(fields[2][1]) : 0;
        // The uint8_t type does the range check: "255" passes and "256" does not parse.
        auto freq = parseNumber<uint8_t>(fields[3]);
        if (!freq) throw ToolError(where + "FREQ must be a whole number from 0 to 255");
        entry.unigramFreq = *freq;
        // An empty fifth column counts the same as a missing one, so such a line does not gain a
        // component with an empty name.
        if (fields.size() == 5 && !fields[4].empty()) {
            size_t from = 0;
            for (;;) {
                // Cuts the column at its commas: "a,b,c" gives three labels. The last piece has no
                // comma after it, and npos as the length takes the rest of the text before the
                // loop ends.
                size_t comma = fields[4].find(',', from);
                entry.components.emplace(
                    fields[4].substr(from, comma == std::string_view::npos ? comma : comma - from));
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
        }
        entries.push_back(std::move(entry));
    });
    return entries;
}

// Writes with mode 0644, for outputs meant to be readable by everyone. Personal outputs must not
// go through here: buildTrie picks its own mode and buildUserBigram leaves the writing to its
// builder.
void writeOutput(const std::string& path, const std::vector<uint8_t>& data) {
    platform::writeFileAtomically(path, data, platform::AtomicWriteOptions{0644});
}

int buildAux(const Args& args) {
    std::optional<std::string> charTable;
    Args positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--char-table") {
            if (i + 1 >= args.size()) throw std::invalid_argument("--char-table needs a value");
            charTable = args[++i];
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) throw std::invalid_argument("build-aux needs CODELIST and OUTPUT");
    auto entries = readCodeList(positional[0]);
    auto [data, stats] = AuxIndexBuilder::build(entries, uint16_t(PinloomSchema::syllableCount()));
    writeOutput(positional[1], data);
    // The number of component sets is read back from offset 32 of the finished bytes, the same
    // field that printAuxHeader shows as componentSetCount.
    std::printf("%s: %lld entries in %lld of %lld slots, %zu component sets, %lld bytes, CRC-32 0x%08X\n",
                positional[1].c_str(), (long long)stats.entryCount, (long long)stats.nonEmptySlotCount,
                (long long)stats.slotCount, size_t(u32(data, 32)), (long long)stats.totalBytes, stats.checksumCRC32);
    // The character table comes from the same entries as the index, so the two files match each
    // other. It is written second: if this step fails, the new index is already in place.
    if (charTable) {
        auto table = AuxIndexBuilder::buildCharacterLookup(entries);
        writeOutput(*charTable, table.data);
        std::printf("%s: %lld characters\n", charTable->c_str(), (long long)table.entryCount);
    }
    return 0;
}

int buildInitials(const Args& args) {
    if (args.size() != 2) throw std::invalid_argument("build-initials needs WORDLIST and OUTPUT");
    // Passing false makes readWordList refuse '@' readings, so only words under two-key codes
    // reach the table.
    auto result = InitialTopCharTable::build(readWordList(args[0], false));
    writeOutput(args[1], result.data);
    std::printf("%s: %lld characters\n", args[1].c_str(), (long long)result.entryCount);
    return 0;
}

int buildBigram(const Args& args) {
    double floor = BinaryFormat::defaultLogProbFloor;
    Args positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--floor") {
            // A missing value and an unreadable one both end up as nullopt and share the error
            // below; the bounds test comes first so that args is not read past its end.
            auto value = i + 1 < args.size() ? parseNumber<double>(args[++i]) : std::nullopt;
            if (!value) throw ToolError("--floor needs a number");
            floor = *value;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) throw std::invalid_argument("build-bigram needs PAIRLIST and OUTPUT");
    std::vector<BigramInputEntry> entries;
    // Runs after all arguments have been read, so --floor takes effect even when it stands behind
    // the file names.
    forEachLine(positional[0], [&](const std::vector<std::string_view>& fields, const std::string& where) {
        if (fields.size() != 3) throw ToolError(where + "expected FIRST, SECOND and LOGPROB, separated by tabs");
        auto logProb = parseNumber<double>(fields[2]);
        if (!logProb || !std::isfinite(*logProb) || *logProb > 0)
            throw ToolError(where + "\"" + std::string(fields[2]) + "\" is no log-probability (a number <= 0)");
        // Quantizes with the chosen floor, and the same floor goes to the builder below. The two
        // must stay equal, because a stored score can be turned back into a log-probability only
        // with the floor it was made with.
        entries.push_back(BigramInputEntry{uint32_t(singleScalar(fields[0], where)),
                                           uint32_t(singleScalar(fields[1], where)),
                                           BinaryFormat::quantize(*logProb, floor)});
    });
    auto [data, stats] = BigramBuilder::build(entries, floor);
    writeOutput(positional[1], data);
    std::printf("%s: %lld pairs, floor %.3f, %lld bytes, CRC-32 0x%08X\n", positional[1].c_str(),
                (long long)stats.entryCount, stats.logProbFloor, (long long)stats.totalBytes, stats.checksumCRC32);
    return 0;
}

int buildUserBigram(const Args& args) {
    // The current time is just the default. Passing --now fixes the time given to the compiler, so
    // a run does not depend on when it is started.
    double now = double(std::time(nullptr));
    Args positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--now") {
            auto value = i + 1 < args.size() ? parseNumber<double>(args[++i]) : std::nullopt;
            if (!value) throw ToolError("--now needs a time in seconds since 1970");
            now = *value;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) throw std::invalid_argument("build-user-bigram needs RECORDS.json and OUTPUT");
    std::vector<SyncableUserWord> words;
    // Parsing the text and converting it to records can both throw a JSON exception. main has no
    // handler for that type, so it is turned into a ToolError that names the file.
    try {
        words = nlohmann::json::parse(platform::readFileText(positional[0])).get<std::vector<SyncableUserWord>>();
    } catch (const nlohmann::json::exception& error) {
        throw ToolError(positional[0] + ": not a JSON array of personal word records: " + error.what());
    }
    // Compiles and replaces the output in one call, so there is no separate write step here as in
    // the other builders.
    auto stats = UserBigramBuilder::compileAndAtomicReplace(words, positional[1], now);
    std::printf("%s: %lld pairs, %lld bytes, CRC-32 0x%08X\n", positional[1].c_str(), (long long)stats.entryCount,
                (long long)stats.totalBytes, stats.checksumCRC32);
    return 0;
}

std::string keyText(uint8_t key) { return key == 0 ? std::string("-") : std::string(1, char(key)); }

int lookupOther(const FileFormat& format, const Args& args) {
    // Relies on lookup having seen a first argument and worked out its format; args must not be
    // empty.
    const std::string& path = args[0];
    const Args query(args.begin() + 1, args.end());
    // Checks the exact number of query words. A mismatch throws std::invalid_argument, so the user
    // gets the usage text and status 2, not the bare status 1 of an empty result.
    auto need = [&](size_t count, const char* what) {
        if (query.size() != count)
            throw std::invalid_argument(std::string("lookup of a ") + format.description + " needs " + what);
    };
    if (format.magic == BinaryFormat::auxMagic) {
        need(2, "CODE AUXKEYS");
        const uint16_t syllable = syllableOfCode(query[0], "");
        if (query[1].empty() || query[1].size() > 2) throw ToolError("AUXKEYS must be one or two letters");
        auto reader = AuxIndexReader::open(path, false);
        // Stays unset for a one-letter query, which differs from passing 0, the value that stands
        // for "no second key" in an entry.
        std::optional<uint8_t> aux2;
        if (query[1].size() == 2) aux2 = uint8_t(query[1][1]);
        auto entries = reader->lookup(syllable, uint8_t(query[1][0]), aux2);
        for (const auto& entry : entries) {
            std::string components;
            for (const auto& label : reader->components(entry)) components += (components.empty() ? "" : ",") + label;
            std::printf("%s\tU+%04X\taux2 %s\tfreq %u\t%s\n", entry.characterString().c_str(), unsigned(entry.unicode),
                        keyText(entry.aux2).c_str(), unsigned(entry.unigramFreq), components.c_str());
        }
        return entries.empty() ? 1 : 0;
    }
    if (format.magic == BinaryFormat::bigramMagic) {
        need(2, "FIRST SECOND");
        auto reader = BigramReader::open(path, false);
        auto first = singleScalar(query[0], ""), second = singleScalar(query[1], "");
        auto score = reader->quantizedScore(uint32_t(first), uint32_t(second));
        // Has to come before the next line, which dereferences the optional log-probability of the
        // same pair without a test of its own.
        if (!score) return 1;
        std::printf("score %u\tlogProb %.4f\n", unsigned(*score), *reader->logProb(first, second));
        return 0;
    }
    if (format.magic == UserBigramBuilder::magic) {
        auto reader = UserBigramReader::open(path, false);
        // The first query word selects the form: with --context exactly three words are needed,
        // otherwise two. The test comes before need so that each form reports its own arguments.
        if (!query.empty() && query[0] == "--context") {
            need(3, "--context TEXT NEXT");
            // The probes are printed before the boost is looked up, so they can be read even when
            // nothing matches and the status is 1.
            for (const auto& probe : UserBigramHash::trailingContextProbes(query[1]))
                std::printf("probe\t%s\n", probe.c_str());
            auto boost = reader->contextBoost(query[1], query[2]);
            if (!boost) return 1;
            std::printf("boost %.4f\n", *boost);
            return 0;
        }
        need(2, "PREVIOUS NEXT");
        auto score = reader->quantizedScore(query[0], query[1]);
        if (!score) return 1;
        auto boost = reader->boost(query[0], query[1]);
        std::printf("score %u\tboost %.4f\n", unsigned(*score), boost.value_or(0.0));
        return 0;
    }
    // The headerless tables share the magic 0, so they are told apart by size. The formats with a
    // header are handled above by their magic.
    if (format.headerlessSize == CharAuxLookup::byteCount) {
        if (query.empty()) throw std::invalid_argument("lookup of a character auxiliary-code table needs CHARACTER...");
        auto table = CharAuxLookup::open(path);
        bool found = false;
        for (const auto& text : query) {
            // One argument may hold several characters, and each gets its own line. The status is
            // 0 as soon as one of them has a code, even if others print "-".
            for (char32_t c : unicode::scalars(text)) {
                auto code = table.code(uint32_t(c));
                // The second key is added only when it is not zero; otherwise keyText would append
                // "-" to a one-key code.
                std::printf("%s\t%s\n", unicode::fromScalar(c).c_str(),
                            code ? (keyText(code->first) + (code->second ? keyText(code->second) : "")).c_str() : "-");
                found = found || code.has_value();
            }
        }
        return found ? 0 : 1;
    }
    if (format.headerlessSize == InitialTopCharTable::byteCount) {
        need(1, "KEY");
        if (query[0].size() != 1) throw ToolError("KEY must be one letter");
        auto table = InitialTopCharTable::open(path);
        auto entries = table.entries(uint8_t(query[0][0]));
        for (const auto& entry : entries) {
            // An ID the schema does not know gives a null pointer and prints "?", so the character
            // and its frequency are still shown.
            const auto* info = PinloomSchema::info(entry.syllableID);
            std::printf("%s\t%s\tfreq %u\n", unicode::fromScalar(entry.scalar).c_str(), info ? info->code.c_str() : "?",
                        unsigned(entry.frequency));
        }
        return entries.empty() ? 1 : 0;
    }
    // Reached by a format that is listed in formats() but has no branch here. Adding an entry
    // there is enough for header and verify, while lookup also needs a branch in this function.
    throw ToolError(path + ": lookup does not know this file type");
}

// One table entry ties the name, the help line and the function together. The value that run
// returns becomes the exit status of the program, and usage leaves out the program name because
// printUsage puts it in front.
struct Command {
    const char* name;
    const char* usage;
    int (*run)(const Args&);
};

// The order of the entries is the order of the lines in the usage text.
const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"build-trie", "build-trie [--personal] WORDLIST OUTPUT", buildTrie},
        {"header", "header FILE", header},
        {"verify", "verify FILE", verify},
        {"lookup", "lookup FILE (READING | --path ID,ID,...) [--limit N] [--prefix KEY]", lookup},
        {"build-aux", "build-aux CODELIST OUTPUT [--char-table CHAR_AUX_OUTPUT]", buildAux},
        {"build-initials", "build-initials WORDLIST OUTPUT", buildInitials},
        {"build-bigram", "build-bigram PAIRLIST OUTPUT [--floor LOGPROB]", buildBigram},
        {"build-user-bigram", "build-user-bigram RECORDS.json OUTPUT [--now SECONDS]", buildUserBigram},
    };
    return all;
}

// The stream is a parameter because requested help goes to standard output, while help printed
// after a mistake goes to standard error and stays out of redirected output.
void printUsage(FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const auto& command : commands()) std::fprintf(out, "  pinloom-dicttool %s\n", command.usage);
    std::fprintf(out,
                 "\nWORDLIST lines: READING<TAB>WORD[<TAB>LOGPROB[<TAB>COUNT<TAB>LASTUSEDAT]]\n"
                 "CODELIST lines: CODE<TAB>CHARACTER<TAB>AUXKEYS<TAB>FREQ[<TAB>COMPONENT,COMPONENT...]\n"
                 "  (CODE a two-key syllable code, AUXKEYS one or two letters, FREQ 0-255)\n"
                 "PAIRLIST lines: FIRST<TAB>SECOND<TAB>LOGPROB (one character each, LOGPROB <= 0)\n"
                 "RECORDS.json: a JSON array of personal word records; the \"@bg:\" ones are compiled\n"
                 "lookup queries by file: auxiliary-code index CODE AUXKEYS (\"ui k\", \"ui kx\");\n"
                 "  character code table CHARACTER...; initial table KEY; bigram table FIRST SECOND;\n"
                 "  user bigram file PREVIOUS NEXT, or --context TEXT NEXT\n"
                 "lookup exits with 1 when nothing is found.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The argument count is tested first, since without arguments there is no argv[1] to compare.
    // Asking for help ends with 0, calling the tool with nothing ends with 2.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& command : commands()) {
        // The string_view makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        if (command.name != std::string_view(argv[1])) continue;
        try {
            // The subcommand gets only what follows its name. With argc equal to 2 both pointers
            // are the same and it receives an empty list.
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
    // Reached only when no name matched, because a matching entry returns from the loop on success
    // and in each of the handlers.
    std::fprintf(stderr, "pinloom-dicttool: unknown command %s\n", argv[1]);
    printUsage(stderr);
    return 2;
}
