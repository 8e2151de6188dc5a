/*
 * Turns word lists, language models, text counts, shape data, English lists and emoji data into
 * the tables of one CompiledData, with coverage numbers beside them. compileSources sets the
 * order: readings and probabilities are read first, SystemWords merges them, and a second merge
 * follows when technical texts are given. Character codes, emoji keys, evaluation phrases and
 * joined phrases all draw on the final merge, so they come after it. The readers report a missing
 * or malformed source as DictDataError, which ends the whole run. File lists and rankings are
 * sorted, so directory order does not influence the result.
 */
#include "dictdata/DictionaryCompiler.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "dictdata/CharBigrams.h"
#include "dictdata/DevSet.h"
#include "dictdata/DictDataError.h"
#include "dictdata/EmojiTable.h"
#include "dictdata/EnglishTable.h"
#include "dictdata/KenLMUnigrams.h"
#include "dictdata/MessageCatalog.h"
#include "dictdata/OpenGram.h"
#include "dictdata/ProcessLines.h"
#include "dictdata/ShapeCodes.h"
#include "dictdata/TextCounts.h"
#include "dictdata/WordCounts.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <zlib.h>

namespace pinloom::dictdata {

namespace fs = std::filesystem;

namespace {

// Limits the frequency ranking in the coverage report; the compiled entries do not depend on it.
constexpr size_t kTopCharacterCount = 3500;

// Word IDs of the pinned open-gram dictionary that anchor the word table to the model's IDs.
struct Anchor {
    uint32_t id;
    std::string_view text;
};
constexpr Anchor kOpenGramAnchors[] = {{4886, "的"}, {60723, "银行"}, {64040, "中国"}};

// An empty path counts as missing. The error_code overload keeps file system errors from throwing
// their own type, so an unreadable path also ends as sourceMissing.
void requireFile(const std::string& path, const char* what) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec))
        throw DictDataError(DictDataError::Kind::sourceMissing, std::string(what) + " not found: " + path);
}

std::vector<uint8_t> readBytes(const std::string& path, const char* what) {
    requireFile(path, what);
    try {
        return platform::readFileBytes(path);
    } catch (const std::exception& e) {
        // The platform's exception is turned into DictDataError, so callers have one error type to
        // handle and the message names the source.
        throw DictDataError(DictDataError::Kind::sourceMissing, std::string(what) + ": " + e.what());
    }
}

std::string readText(const std::string& path, const char* what) {
    auto bytes = readBytes(path, what);
    return std::string(bytes.begin(), bytes.end());
}

// Directory iteration has no defined order, so the paths are sorted. A folder that cannot be
// opened gives an empty list rather than an error; the callers decide whether that is acceptable.
std::vector<std::string> sortedFiles(const std::string& directory, std::string_view extension) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == extension) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The whole content of a gzip file.
std::string readGzip(const std::string& path, const char* what) {
    requireFile(path, what);
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw DictDataError(DictDataError::Kind::sourceMissing, std::string(what) + ": cannot open " + path);
    std::string text;
    char buffer[65536];
    int n = 0;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    // gzerror returns text that belongs to the open file, so it is copied into `reason` before
    // gzclose releases it. A negative count from gzread means damaged data or a read error, while
    // 0 is the normal end.
    int error = Z_OK;
    const char* message = n < 0 ? gzerror(file, &error) : nullptr;
    std::string reason = message ? message : "";
    gzclose(file);
    if (n < 0)
        throw DictDataError(DictDataError::Kind::malformedSource, std::string(what) + ": " + path + ": " + reason);
    return text;
}

// A gzip file, or every gzip file below a folder in path order.
void forEachGzipText(const std::string& path, const char* what, const std::function<void(std::string_view)>& onText) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        auto files = sortedFiles(path, ".gz");
        if (files.empty())
            throw DictDataError(DictDataError::Kind::sourceMissing, std::string(what) + ": no .gz files in " + path);
        // Each file is unpacked into a temporary string that lives only for this call, so the
        // callback must not keep the view it receives.
        for (const auto& file : files) onText(readGzip(file, what));
    } else {
        onText(readGzip(path, what));
    }
}

// The JS module wraps the text in "module.exports = `...`;".
std::string_view decompositionText(std::string_view module) {
    // The first and the last backtick bound the text. With a single backtick both searches find
    // the same place, so the test close <= open rejects it along with a reversed pair.
    size_t open = module.find('`');
    size_t close = module.rfind('`');
    if (open == std::string_view::npos || close <= open)
        throw DictDataError(DictDataError::Kind::malformedSource, "decomposition data: no template literal");
    return module.substr(open + 1, close - open - 1);
}

// Lines are passed without their newline. A final line needs no newline, and a newline at the end
// adds no empty line: "a\n\nb\n" gives "a", "" and "b".
void forEachLine(std::string_view text, const std::function<void(std::string_view)>& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        f(text.substr(start, nl - start));
        start = nl + 1;
    }
}

void readWordList(const CompilerSources& s, WordList& list) {
    requireFile(s.pinyinDictionary, "pinyin dictionary");
    // Naming /dev/stdout as the output file sends the converted dictionary through the pipe, so it
    // is parsed line by line with no temporary file.
    forEachOutputLine({s.pinyinDictTool, "-d", s.pinyinDictionary, "/dev/stdout"}, [&](std::string_view line) {
        list.addLine(line);
        return true;
    });
}

// Both members hold natural logarithms. The pairs carry only ln P(second | first), because the
// probability of the first word is added later from the merged frequencies.
struct OpenGramResult {
    std::unordered_map<std::string, double> lnProb;
    std::vector<WordPairEvidence> wordPairs;
};

// Joins two sources that share only numeric word IDs: the dictionary gives the text of each ID,
// and the model dump gives the probabilities by ID.
OpenGramResult readOpenGram(const CompilerSources& s, CoverageReport& report) {
    auto dictionary = readBytes(s.openGramDictionary, "open-gram dictionary");
    auto table = readOpenGramWordTable(dictionary);
    // The IDs are plain indices into the table. If the dictionary and the model came from
    // different releases, probabilities would land on the wrong words with no other sign, so a few
    // known words are checked before the dump is read.
    for (const auto& a : kOpenGramAnchors) {
        if (a.id >= table.size() || table[a.id] != a.text)
            throw DictDataError(DictDataError::Kind::malformedSource,
                                "open-gram dictionary: word " + std::to_string(a.id) + " is not " +
                                    std::string(a.text) + " (another version of the data package?)");
    }
    report.openGramWords = int64_t(table.size());
    requireFile(s.openGramModel, "open-gram model");

    OpenGramResult result;
    // Remembers which IDs had a unigram. Pairs with any other ID are skipped, whereas a unigram
    // beyond the table stops the run. The pair callback relies on the unigrams having arrived
    // before it.
    std::vector<bool> seen(table.size(), false);
    OpenGramDumpParser parser(
        [&](const OpenGramUnigram& u) {
            if (u.id >= table.size())
                throw DictDataError(DictDataError::Kind::malformedSource,
                                    "open-gram model: word ID beyond the dictionary");
            seen[u.id] = true;
            const std::string& text = table[u.id];
            // Written as a negated comparison so that NaN is refused as well as zero, which has no
            // finite logarithm.
            if (text.empty() || !(u.probability > 0)) return;
            double ln = std::log(u.probability);
            // Several IDs can share one text; the most probable one then stands for the word.
            auto [it, added] = result.lnProb.try_emplace(text, ln);
            if (!added) it->second = std::max(it->second, ln);
        },
        [&](const OpenGramBigram& b) {
            if (b.first >= seen.size() || b.second >= seen.size() || !seen[b.first] || !seen[b.second]) return;
            if (!(b.probability > 0)) return;
            const std::string& first = table[b.first];
            auto p = result.lnProb.find(first);
            if (p == result.lnProb.end()) return;
            // The test below needs the joint probability, ln P(w1) + ln P(w2 | w1), but only the
            // conditional part is stored. With -6 and -2 the pair is judged at -8 and kept as -2.
            const double conditional = std::log(b.probability);
            if (isPhraseCandidate(first, table[b.second], p->second + conditional))
                result.wordPairs.push_back({first, table[b.second], conditional});
        });
    forEachOutputLine({s.openGramDumpTool, "-v", "-p", s.openGramModel},
                      [&](std::string_view line) { return parser.addLine(line); });
    parser.finish();
    report.openGramUnigrams = parser.unigramCount();
    report.openGramBigrams = parser.bigramCount();
    return result;
}

// The character pairs of libime's model: its unigrams with their back-off weights and its bigrams.
std::vector<CharBigram> libimeCharacterPairs(const KenLMUnigramTable& lm, const std::vector<KenLMBigram>& bigrams,
                                             const std::vector<TextWordCounts::CharacterPair>& textPairs,
                                             int64_t textWords) {
    // KenLM stores base-10 logarithms while the model adds up plain probabilities, hence the
    // powers of ten: -2 becomes 0.01. All words go in before the first bigram, because addBigram
    // takes the handles that addWord returned.
    CharBigramModel model(kBigramInWordWeight);
    std::vector<uint32_t> handles;
    handles.reserve(lm.words.size());
    for (size_t id = 0; id < lm.words.size(); ++id) {
        // "<unk>" (ID 0) joins nothing but keeps the handles equal to the IDs.
        handles.push_back(model.addWord(id == 0 ? std::string() : lm.words[id], std::pow(10.0, lm.log10ById[id]),
                                        std::pow(10.0, lm.log10BackoffById[id])));
    }
    for (const auto& b : bigrams) model.addBigram(handles[b.previous], handles[b.word], std::pow(10.0, b.log10Prob));
    // The technical text's pairs join with its share of the evidence, counted like the model's:
    // inside words at their weight, and per word of the text against the model's probabilities.
    if (textWords > 0) {
        for (const auto& p : textPairs) {
            // A pair seen 10 times across words and 40 times inside them counts as 10 + 40 times
            // the in-word weight. Dividing by the number of words in the text turns the count into
            // a rate comparable with probabilities.
            const double count = double(p.acrossWords) + kBigramInWordWeight * double(p.insideWords);
            model.addPairEvidence(p.first, p.second, kTextCharacterPairShare * count / double(textWords));
        }
    }
    // The floor used here is also the one given to quantize in compileSources, so the two have to
    // stay the same constant.
    return model.associations(kBigramAssociationShift, kBigramLogProbFloor);
}

void readShapeData(const CompilerSources& s, ShapeCodeTable& shapes) {
    std::string module = readText(s.decompositions, "decomposition data");
    forEachLine(decompositionText(module), [&](std::string_view line) { shapes.addDecompositionLine(line); });
    requireFile(s.unihanReadings, "Unihan readings");
    auto onLine = [&](std::string_view line) {
        shapes.addUnihanLine(line);
        return true;
    };
    // The readings may be packed or plain. A .bz2 file is streamed through the helper program, and
    // both ways feed the same line handler.
    if (s.unihanReadings.ends_with(".bz2")) forEachOutputLine({s.bunzipTool, "-c", s.unihanReadings}, onLine);
    else forEachFileLine(s.unihanReadings, onLine);
    std::string eq = readText(s.equivalentIdeographs, "equivalent ideographs");
    forEachLine(eq, [&](std::string_view line) { shapes.addEquivalentLine(line); });
}

// Collects the syllables of each character, looks up its shape keys, and writes one entry for each
// combination of syllable, first key and second key. The coverage counts are taken from the same
// maps afterwards.
std::vector<AuxInputEntry> auxEntries(const SystemWords& words, const ShapeCodeTable& shapes, CoverageReport& report) {
    // (character -> (syllable -> frequency)) from the dictionary's one-character words.
    std::map<char32_t, std::map<uint16_t, uint8_t>> readings;
    std::map<char32_t, double> charProb;
    for (const auto& w : words.words()) {
        auto s = unicode::scalars(w.text);
        // Only a single character with a single syllable says how that character is read; longer
        // words are left out here.
        if (s.size() != 1 || w.syllables.size() != 1) continue;
        uint8_t freq = SystemWords::frequencyByte(w.lnProb);
        auto [it, added] = readings[s[0]].try_emplace(w.syllables[0], freq);
        // Two ranks are kept: the best frequency byte for each reading, used in the entries, and
        // the best ln probability over all readings of the character, used for the ranking in the
        // report.
        if (!added) it->second = std::max(it->second, freq);
        auto [p, fresh] = charProb.try_emplace(s[0], w.lnProb);
        if (!fresh) p->second = std::max(p->second, w.lnProb);
    }
    // Characters of the main block the word list lacks take Unihan's readings.
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) {
        // The word list takes precedence, so Unihan adds no further readings to a character that
        // already has one.
        if (readings.count(c)) continue;
        for (const auto& r : shapes.unihanReadings(c)) {
            // A reading with no syllable ID is passed over. The others get frequency 0, the lowest
            // value of the byte, and the character stays out of charProb, so it never counts among
            // the most frequent ones.
            if (auto id = PinloomSchema::syllableIDForFullPinyin(r)) readings[c].try_emplace(*id, 0);
        }
    }
    std::vector<AuxInputEntry> entries;
    std::map<char32_t, std::pair<bool, bool>> coded;  // character -> (first key, second key)
    for (const auto& [c, bySyllable] : readings) {
        auto code = shapes.code(c);
        // Without a first key there is nothing to type, so the character gets no entry and, being
        // absent from `coded`, counts as uncoded in the report.
        if (!code || code->firstKeys.empty()) continue;
        coded[c] = {true, !code->secondKeys.empty()};
        std::set<std::string> labels(code->components.begin(), code->components.end());
        // A second key of 0 stands for none, which keeps the inner loop running once. Two
        // syllables, one first key and three second keys give 6 entries; without second keys the
        // same character gives 2.
        std::vector<uint8_t> seconds = code->secondKeys.empty() ? std::vector<uint8_t>{0} : code->secondKeys;
        for (const auto& [syllable, freq] : bySyllable) {
            for (uint8_t a1 : code->firstKeys) {
                for (uint8_t a2 : seconds) entries.push_back({syllable, a1, a2, uint32_t(c), freq, labels});
            }
        }
    }
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) {
        // Counted whether coded or not, so the total is the size of the block, 0x9FFF - 0x4E00 + 1
        // = 20992, and serves as the denominator of the percentage.
        ++report.uroCharacters;
        auto it = coded.find(c);
        if (it == coded.end()) continue;
        ++report.uroWithFirstKey;
        if (it->second.second) ++report.uroWithTwoKeys;
    }
    std::vector<std::pair<double, char32_t>> ranked;
    for (const auto& [c, p] : charProb) ranked.emplace_back(p, c);
    // Ties go to the lower code point, which keeps the cut after the last ranked character the
    // same from run to run.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (size_t i = 0; i < std::min(ranked.size(), kTopCharacterCount); ++i) {
        ++report.topCharacters;
        auto it = coded.find(ranked[i].second);
        if (it == coded.end()) continue;
        ++report.topWithFirstKey;
        if (it->second.second) ++report.topWithTwoKeys;
    }
    report.auxEntries = int64_t(entries.size());
    return entries;
}

std::string englishTSV(const CompilerSources& s, CoverageReport& report) {
    static constexpr std::string_view kCategories[] = {
        "english-words",        "american-words",        "english-upper",
        "american-upper",       "english-proper-names",  "american-proper-names",
        "english-contractions", "english-abbreviations", "american-abbreviations"};
    std::error_code ec;
    if (!fs::is_directory(s.scowlDirectory, ec))
        throw DictDataError(DictDataError::Kind::sourceMissing, "English word lists not found: " + s.scowlDirectory);
    EnglishTable table;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s.scowlDirectory, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // A name is split at its last dot: "english-words.50" gives the category "english-words"
        // and level 50. Names without a dot or with a category outside the list are passed over,
        // so other files may lie in the folder.
        size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        std::string_view category(name.data(), dot);
        if (std::find(std::begin(kCategories), std::end(kCategories), category) == std::end(kCategories)) continue;
        int level = 0;
        auto [ptr, err] = std::from_chars(name.data() + dot + 1, name.data() + name.size(), level);
        // The digits must reach the end of the name, so a suffix such as "50x" is skipped, as is
        // an empty one. Levels above kEnglishMaxLevel are left out.
        if (err != std::errc() || ptr != name.data() + name.size() || level > kEnglishMaxLevel) continue;
        forEachFileLine(s.scowlDirectory + "/" + name, [&](std::string_view line) {
            table.addWord(latin1OrUtf8(line), level);
            return true;
        });
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which lets the check
    // below report it as DictDataError.
    nlohmann::json counts =
        nlohmann::json::parse(readText(s.englishFrequencies, "English frequencies"), nullptr, false);
    if (counts.is_discarded() || !counts.is_array())
        throw DictDataError(DictDataError::Kind::malformedSource, "English frequencies: not a JSON array");
    // Elements without a text `word` and a numeric `count` are ignored one by one; only a wrong
    // outer layout stops the run.
    for (const auto& e : counts) {
        if (!e.is_object()) continue;
        auto w = e.find("word");
        auto c = e.find("count");
        if (w != e.end() && w->is_string() && c != e.end() && c->is_number())
            table.addCount(w->get<std::string>(), c->get<double>());
    }
    report.englishWords = table.wordCount();
    return table.tsv();
}

}  // namespace

// Finds the words by computing the keys of every word in turn, so the cost grows with the list.
// The pointers refer into `words` and become invalid if that vector changes or goes away.
std::vector<const SystemWord*> wordsForKeys(const std::vector<SystemWord>& words, const std::string& keys) {
    std::vector<const SystemWord*> out;
    for (const auto& w : words) {
        if (keySequence(w.syllables) == keys) out.push_back(&w);
    }
    // The stable sort leaves words of equal probability in their list order.
    std::stable_sort(out.begin(), out.end(),
                     [](const SystemWord* a, const SystemWord* b) { return a->lnProb > b->lnProb; });
    return out;
}

bool isPhraseCandidate(std::string_view first, std::string_view second, double jointLnProb) {
    // The empty test is needed because the Han test at the end is true for an empty string. The
    // negated comparison also refuses NaN.
    if (first.empty() || second.empty() || !(jointLnProb >= kPhraseMinLnProb)) return false;
    auto a = unicode::scalars(first);
    auto b = unicode::scalars(second);
    // The limit applies to characters of the joined phrase, not to UTF-8 bytes, so both texts are
    // decoded first.
    if (a.size() + b.size() > kPhraseMaxChars) return false;
    // A first word of one character has to reach a floor of its own in addition to the general
    // one.
    if (a.size() == 1 && jointLnProb < kPhraseSingleFirstMinLnProb) return false;
    auto han = [](const std::vector<char32_t>& s) { return std::all_of(s.begin(), s.end(), unicode::isHan); };
    return han(a) && han(b);
}

// Joins word pairs into entries whose syllables are those of both words in order. Callers are
// expected to have tested the pairs with isPhraseCandidate, as neither floor nor length is checked
// again.
std::vector<SystemWord> phraseWords(const SystemWords& words, const std::vector<WordPairEvidence>& pairs) {
    std::map<std::string, SystemWord> best;
    for (const auto& p : pairs) {
        const SystemWord* a = words.bestReading(p.first);
        const SystemWord* b = words.bestReading(p.second);
        // The first word's probability is the base of the phrase's own, so one with source
        // `unseen` is refused. The second word needs only a reading, since the conditional
        // probability already covers it.
        if (!a || !b || a->source == FrequencySource::unseen) continue;
        std::string text = p.first + p.second;
        // A text the dictionary already holds keeps its own reading and frequency; adding it here
        // would make a duplicate.
        if (words.bestReading(text)) continue;
        SystemWord w{text, a->syllables, a->lnProb + p.conditionalLnProb, FrequencySource::openGram};
        w.syllables.insert(w.syllables.end(), b->syllables.begin(), b->syllables.end());
        // Different splits, or different sources, can produce the same text. The highest
        // probability wins: with first words at -6 and -7 and conditionals of -3 and -1, the sums
        // are -9 and -8, and the second is kept. Its syllables come along with it.
        auto [it, added] = best.try_emplace(text, w);
        if (!added && w.lnProb > it->second.lnProb) it->second = w;
    }
    std::vector<SystemWord> out;
    out.reserve(best.size());
    // The map hands the phrases out in text order, which makes the result independent of the order
    // of the pairs.
    for (auto& [text, w] : best) out.push_back(std::move(w));
    return out;
}

// Runs all steps and returns the tables with their report. Sources whose path is tested for
// emptiness are optional; every other one must be present or the run ends with DictDataError.
CompiledData compileSources(const CompilerSources& sources) {
    CompiledData data;
    CoverageReport& report = data.report;

    WordList list;
    readWordList(sources, list);
    report.wordList = list.report();

    OpenGramResult openGram = readOpenGram(sources, report);
    const auto lmFile = readBytes(sources.libimeModel, "libime language model");
    auto lm = readKenLMUnigrams(lmFile);
    const auto lmBigrams = readKenLMBigrams(lmFile, lm);
    report.libimeUnigrams = int64_t(lm.log10Prob.size());

    WordCountTable counts;
    requireFile(sources.wordCounts, "word counts");
    forEachFileLine(sources.wordCounts, [&](std::string_view line) {
        counts.addLine(line);
        return true;
    });
    report.countedWords = int64_t(counts.wordCount());
    const auto countLnProb = counts.lnProbabilities();
    std::map<std::pair<std::string, std::string>, double> textPairs;
    std::vector<TextWordCounts::CharacterPair> textCharacterPairs;
    SystemWords words(list.readings(), openGram.lnProb, lm.log10Prob, countLnProb);
    // Any one of the three texts is enough to start the second pass. When none is given, the first
    // merge is final and the text pairs stay empty.
    if (!sources.manualPages.empty() || !sources.guideText.empty() || !sources.catalogues.empty()) {
        // The texts are split by the frequencies without them, then the frequencies are made again.
        TextWordCounts text(words);
        if (!sources.manualPages.empty())
            forEachGzipText(sources.manualPages, "manual pages", [&](std::string_view t) { text.addText(t); });
        if (!sources.guideText.empty())
            forEachGzipText(sources.guideText, "guide text", [&](std::string_view t) { text.addText(t); });
        if (!sources.catalogues.empty()) {
            auto files = sortedFiles(sources.catalogues, ".mo");
            // A folder that was named but holds no catalogue is an error, unlike an empty path, so
            // a mistyped path cannot quietly drop a source.
            if (files.empty())
                throw DictDataError(DictDataError::Kind::sourceMissing,
                                    "message catalogues: no .mo files in " + sources.catalogues);
            for (const auto& file : files) {
                try {
                    for (const auto& t : readMessageCatalogTranslations(readBytes(file, "message catalogue")))
                        text.addText(t);
                } catch (const DictDataError& e) {
                    // The catalogue reader is given only bytes and cannot name the file, so the
                    // path is added here while the kind of error is kept.
                    throw DictDataError(e.kind(), std::string(e.what()) + ": " + file);
                }
                ++report.catalogues;
            }
        }
        report.textCharacters = text.characters();
        report.textWords = text.words();
        // These results are all drawn from the counter before `words` is replaced, because the
        // counter was built on the earlier merge and its probabilities are an input of the new
        // one.
        auto textLnProb = text.lnProbabilities();
        textCharacterPairs = text.characterPairs();
        textPairs = text.pairConditionals(kTextPairMinCount);
        words = SystemWords(list.readings(), openGram.lnProb, lm.log10Prob, countLnProb, textLnProb);
    }
    // Taken after the possible second merge, so the numbers describe the frequencies that are
    // really used.
    report.frequencies = words.report();

    // textWords is still 0 when no text was read, and libimeCharacterPairs then leaves the text's
    // share out and avoids dividing by zero.
    for (const auto& p : libimeCharacterPairs(lm, lmBigrams, textCharacterPairs, report.textWords))
        data.bigrams.push_back({p.char1, p.char2, BinaryFormat::quantize(p.lnProb, kBigramLogProbFloor)});
    report.bigramPairs = int64_t(data.bigrams.size());

    ShapeCodeTable shapes;
    readShapeData(sources, shapes);
    data.auxEntries = auxEntries(words, shapes, report);

    data.englishTSV = englishTSV(sources, report);

    EmojiTableReport emojiReport;
    data.emojiTSV = emojiTableTSV(readEmojiData(readText(sources.emojiData, "emoji data")), words, &emojiReport);
    report.emojiKeys = emojiReport.keys;
    report.emojiKeywordsWithoutReading = emojiReport.keywordsWithoutReading;

    if (!sources.helpPages.empty()) {
        DevSetBuilder dev;
        for (const auto& page : sortedFiles(sources.helpPages, ".html")) dev.addPage(readText(page, "help page"));
        auto phrases = dev.sample(words, kDevSetSize);
        report.devPhrases = int64_t(phrases.size());
        data.devSetTSV = devSetTSV(phrases);
    }
    // A copy, because `words` is still needed for looking up readings while the phrases are built.
    data.words = words.words();
    // libime's bigrams come from far more text: their common pairs join open-gram's.
    std::vector<WordPairEvidence> wordPairs = std::move(openGram.wordPairs);
    for (const auto& b : lmBigrams) {
        const std::string& first = lm.words[b.previous];
        const std::string& second = lm.words[b.word];
        // The candidate test uses the merged frequency of the first word, the same value
        // phraseWords adds later, not libime's own unigram.
        const SystemWord* w = words.bestReading(first);
        if (!w) continue;
        // Changes base 10 to natural logarithms: a log10 of -2 becomes about -4.605, which can
        // then be added to lnProb.
        const double conditional = std::log(10.0) * b.log10Prob;
        if (isPhraseCandidate(first, second, w->lnProb + conditional))
            wordPairs.push_back({first, second, conditional});
    }
    // And the pairs the technical text repeats, with its own ln P(w2 | w1).
    for (const auto& [pair, conditional] : textPairs) {
        // These conditionals are already natural logarithms and need no conversion.
        const SystemWord* w = words.bestReading(pair.first);
        if (w && isPhraseCandidate(pair.first, pair.second, w->lnProb + conditional))
            wordPairs.push_back({pair.first, pair.second, conditional});
    }
    report.libimeBigrams = int64_t(lm.bigramCount);
    // All three sources are joined in a single call, so a phrase found in more than one of them
    // yields one entry, with the best probability.
    auto phrases = phraseWords(words, wordPairs);
    report.phraseWords = int64_t(phrases.size());
    // Phrases go behind the dictionary's words, so the list as a whole is not in one sorted order.
    data.words.insert(data.words.end(), phrases.begin(), phrases.end());
    return data;
}

void printReport(const CoverageReport& r, std::ostream& out) {
    const auto& w = r.wordList;
    out << "words: " << w.rowsRead << " rows read, " << w.converted << " converted; dropped: " << w.droppedMalformed
        << " malformed, " << w.droppedNotHan << " not Han, " << w.droppedTooLong << " too long, "
        << w.droppedSyllableCount << " syllable count, " << w.droppedUnknownSyllable << " unknown syllable";
    if (!w.unknownSyllables.empty()) {
        out << " (";
        bool first = true;
        for (const auto& [s, n] : w.unknownSyllables) {
            out << (first ? "" : ", ") << s << " " << n;
            first = false;
        }
        out << ")";
    }
    out << "\n";
    // Lists the rejected rows themselves, so that a change in the source can be looked into from
    // the report alone.
    for (const auto& row : w.droppedRows) out << "  not converted: " << row << "\n";
    out << "frequencies: " << r.frequencies.fromOpenGram << " from open-gram, " << r.frequencies.fromLibime
        << " from libime, " << r.frequencies.fromCountsOnly << " from the counts alone, " << r.frequencies.unseen
        << " unseen (open-gram " << r.openGramWords << " words, " << r.openGramUnigrams << " unigrams, "
        << r.openGramBigrams << " bigrams; libime " << r.libimeUnigrams << " unigrams, " << r.libimeBigrams
        << " bigrams; word counts for " << r.countedWords << " words; technical text " << r.textCharacters
        << " characters, " << r.textWords << " words, " << r.catalogues << " message catalogues)\n";
    out << "character bigrams: " << r.bigramPairs << " pairs; word pairs as entries: " << r.phraseWords << "\n";
    // A zero total gives 0.0% instead of a division by zero. For 20000 of 20992 the result is
    // 95.3%.
    auto pct = [](int64_t a, int64_t b) {
        std::ostringstream s;
        s << std::fixed << std::setprecision(1) << (b ? 100.0 * double(a) / double(b) : 0.0) << "%";
        return s.str();
    };
    out << "auxiliary codes: " << r.auxEntries << " entries; U+4E00-U+9FFF: " << r.uroWithFirstKey << " of "
        << r.uroCharacters << " coded (" << pct(r.uroWithFirstKey, r.uroCharacters) << "), " << r.uroWithTwoKeys
        << " with two keys; " << r.topCharacters << " most frequent: " << r.topWithFirstKey << " coded ("
        << pct(r.topWithFirstKey, r.topCharacters) << "), " << r.topWithTwoKeys << " with two keys\n";
    out << "english: " << r.englishWords << " words; emoji: " << r.emojiKeys << " keys, "
        << r.emojiKeywordsWithoutReading << " keywords without reading; evaluation set: " << r.devPhrases
        << " phrases\n";
    // compileSources does not fill in fileSizes, so this prints lines only when the caller has
    // added the sizes to the report.
    for (const auto& [name, size] : r.fileSizes) out << "  " << name << ": " << size << " bytes\n";
}

}  // namespace pinloom::dictdata
