/*
 * Cuts text into segments at punctuation, then into words with ICU, and filters the words in two
 * ways. Candidate extraction keeps words that pass the term rules, together with vocabulary
 * entries found in the segment, and looks up a reading for each. Pair extraction first rejoins
 * known words that ICU split, drops particles and unusable words, and links the neighbours that
 * remain. Both work segment by segment, so no candidate or pair reaches across a separator.
 */
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <memory>

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "platform/Unicode.h"

namespace pinloom::VoiceUtteranceTokenizer {

namespace {

const std::set<std::string>& chineseStopwords() {
    static const std::set<std::string> words = {
        "我们",     "你们",   "他们", "她们",   "它们",   "自己", "大家",   "别人", "这个", "那个", "这些", "那些",
        "这里",     "那里",   "这边", "那边",   "什么",   "怎么", "为什么", "多少", "哪里", "哪个", "哪些", "可以",
        "不能",     "不会",   "不要", "不用",   "没有",   "不是", "就是",   "还是", "或者", "因为", "所以", "但是",
        "不过",     "如果",   "虽然", "然后",   "而且",   "并且", "于是",   "因此", "其实", "反正", "比如", "现在",
        "今天",     "明天",   "昨天", "刚才",   "马上",   "已经", "正在",   "一直", "经常", "总是", "突然", "一个",
        "一下",     "一些",   "一点", "一样",   "一起",   "一般", "非常",   "特别", "比较", "有点", "可能", "应该",
        "需要",     "想要",   "希望", "觉得",   "认为",   "知道", "明白",   "看到", "听到", "时候", "地方", "问题",
        "事情",     "东西",   "方面", "情况",   "结果",   "开始", "结束",   "完成", "进行", "使用", "工作", "谢谢",
        "不好意思", "没关系", "好的", "可以的", "没问题", "请问", "你好",   "您好", "帮我", "顺便"};
    return words;
}

const std::set<std::string>& englishStopwords() {
    static const std::set<std::string> words = {"the",   "and",    "for",  "that", "this",  "with",  "from",   "have",
                                                "are",   "was",    "were", "will", "would", "could", "should", "about",
                                                "there", "their",  "what", "when", "where", "which", "hello",  "thanks",
                                                "thank", "please", "okay", "yeah", "good",  "very",  "just"};
    return words;
}

// Han characters outside these two blocks, such as U+20000, fail here, so a term holding one is
// judged by the mixed-script limits in isEligibleTerm.
bool isHanScalar(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }

bool allAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The full stop is a separator but the space is not: 3.14 gives 3 and 14, while good morning stays
// one segment for the word iterator to split. Runs of separators give no empty pieces.
std::vector<std::string> segments(std::string_view text) {
    static const std::vector<char32_t> separators =
        unicode::scalars("，。！？；：、,.!?;:\n\r()（）[]【】「」『』\"'“”‘’");
    std::vector<std::string> result;
    std::string current;
    for (const char32_t c : unicode::scalars(unicode::trimmed(text))) {
        if (std::find(separators.begin(), separators.end(), c) != separators.end()) {
            if (auto piece = unicode::trimmed(current); !piece.empty()) result.push_back(std::move(piece));
            current.clear();
        } else {
            current += unicode::fromScalar(c);
        }
    }
    if (auto piece = unicode::trimmed(current); !piece.empty()) result.push_back(std::move(piece));
    return result;
}

std::vector<std::string> tokenTexts(const std::string& segment) {
    std::vector<std::string> result;
    for (const auto& [begin, end] : wordTokens(segment))
        if (auto token = unicode::trimmed(std::string_view(segment).substr(begin, end - begin)); !token.empty())
            result.push_back(std::move(token));
    return result;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> wordTokens(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> result;
    if (text.empty()) return result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale("zh", "CN"), status));
    if (U_FAILURE(status) || !words) return result;
    const std::u16string utf16 = unicode::toUtf16(text);
    // This constructor aliases the UTF-16 buffer instead of copying it, so utf16 must stay alive
    // and unchanged while the iterator is in use.
    const icu::UnicodeString string(false, reinterpret_cast<const UChar*>(utf16.data()),
                                    static_cast<int32_t>(utf16.size()));
    words->setText(string);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        if (words->getRuleStatus() == UBRK_WORD_NONE) continue;
        // ICU counts UTF-16 units while callers slice bytes: in 我们ok the boundary after 们 is unit
        // 2 but byte 6.
        const size_t begin = unicode::byteOffsetOfUtf16Offset(text, static_cast<size_t>(start));
        const size_t finish = unicode::byteOffsetOfUtf16Offset(text, static_cast<size_t>(end));
        if (begin < finish) result.emplace_back(begin, finish);
    }
    return result;
}

std::vector<std::string> namedEntities(std::string_view) { return {}; }

bool isPureHanzi(std::string_view text) {
    if (text.empty()) return false;
    const auto all = unicode::scalars(text);
    return std::all_of(all.begin(), all.end(), isHanScalar);
}

// Each kind of text gets its own verdict. Han alone needs 2 to 6 scalars and must not be a
// stopword; mixed text such as B超 needs 2 to 8; pure ASCII needs a letter, no stopword, and 3 or
// more characters, or 2 if all are capitals or digits. So AI passes and ai does not.
bool isEligibleTerm(std::string_view token) {
    const std::string text = unicode::trimmed(token);
    if (text.empty() || unicode::graphemeCount(text) >= 25 || ClipboardWordParser::containsEmoji(text)) return false;
    const size_t scalars = unicode::scalarCount(text);
    if (isPureHanzi(text)) return scalars >= 2 && scalars <= 6 && !chineseStopwords().contains(text);
    if (!allAscii(text)) return scalars >= 2 && scalars <= 8;
    // Without this test a number such as 2024 would pass the capitals-and-digits rule below.
    if (std::none_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
        return false;
    if (englishStopwords().contains(unicode::lowercased(text))) return false;
    const size_t count = text.size();
    if (count >= 2 && count <= 6 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return true;
    return count >= 3;
}

// A literal entry wins over conversion. The limit of 10 scalars, above the 6 of isEligibleTerm,
// matters for vocabulary entries, which extractCandidates passes here without that check.
std::optional<std::string> resolvePinyin(std::string_view term) {
    const std::string text = unicode::trimmed(term);
    if (text.empty()) return std::nullopt;
    if (const auto literal = ClipboardWordParser::literalEntry(text)) return literal->pinloomPinyin;
    const size_t scalars = unicode::scalarCount(text);
    if (!isPureHanzi(text) || scalars < 2 || scalars > 10) return std::nullopt;
    if (const auto reading = ClipboardWordParser::convertHanziToPinloom(text)) return reading->pinloom;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> extractBigramPairs(std::string_view text,
                                                                    const std::set<std::string>& knownVocabulary) {
    static const std::set<std::string> particles = {"的", "了", "吗", "呢", "啊", "吧", "呀", "哦", "嗯", "哈", "嘛"};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& segment : segments(text)) {
        const auto tokens = tokenTexts(segment);
        std::vector<std::string> merged;
        for (size_t i = 0; i < tokens.size(); ++i) {
            // Joins greedily from left to right, only two tokens at a time. With 语音输入 known, the
            // tokens 语音, 输入, 法 become 语音输入, 法; a known word that was cut into three is not
            // restored.
            if (!knownVocabulary.empty() && i + 1 < tokens.size() &&
                knownVocabulary.contains(tokens[i] + tokens[i + 1])) {
                merged.push_back(tokens[i] + tokens[i + 1]);
                ++i;
            } else {
                merged.push_back(tokens[i]);
            }
        }
        std::vector<std::string> kept;
        for (auto& word : merged) {
            // Dropped words leave no gap, so their neighbours become adjacent: 我, 的, 手机 yields the
            // pair 我 and 手机. The same holds for words of mixed script, which neither branch below
            // keeps.
            if (particles.contains(word) || ClipboardWordParser::containsEmoji(word)) continue;
            const size_t count = unicode::graphemeCount(word);
            if (isPureHanzi(word)) {
                if (count >= 1 && count <= 6) kept.push_back(std::move(word));
            } else if (allAscii(word)) {
                const bool letter = std::any_of(
                    word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
                if (count >= 2 && count <= 12 && letter) kept.push_back(std::move(word));
            }
        }
        // Writing the bound as i + 1 keeps an empty list from wrapping the unsigned size. Equal
        // neighbours and pairs of two single characters are skipped: 我, 用, 手机 gives only 用 and 手机.
        for (size_t i = 0; i + 1 < kept.size(); ++i)
            if (kept[i] != kept[i + 1] &&
                (unicode::graphemeCount(kept[i]) >= 2 || unicode::graphemeCount(kept[i + 1]) >= 2))
                pairs.emplace_back(kept[i], kept[i + 1]);
    }
    return pairs;
}

std::vector<ExtractedCandidate> extractCandidates(std::string_view text, const std::set<std::string>& knownVocabulary) {
    std::vector<ExtractedCandidate> result;
    std::set<std::string> emitted;
    // The first insertion of a text wins and fixes its flag. Vocabulary is tried before tokens, so
    // a word that is both stays marked as named.
    const auto add = [&](const std::string& candidate, bool named) {
        if (emitted.insert(candidate).second) result.push_back({candidate, resolvePinyin(candidate), named});
    };
    for (const auto& segment : segments(text)) {
        // Matches by substring, so a known term is found even where ICU would split it; it needs
        // two graphemes but skips isEligibleTerm.
        for (const auto& known : knownVocabulary)
            if (unicode::graphemeCount(known) >= 2 && segment.find(known) != std::string::npos) add(known, true);
        for (const auto& name : namedEntities(segment))
            if (const auto trimmed = unicode::trimmed(name); isEligibleTerm(trimmed)) add(trimmed, true);
        for (const auto& token : tokenTexts(segment))
            if (isEligibleTerm(token)) add(token, false);
    }
    return result;
}

}  // namespace pinloom::VoiceUtteranceTokenizer
