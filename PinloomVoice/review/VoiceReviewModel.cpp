/*
 * Runs the editing session over one dictation: its pieces are selected, replaced, split or joined,
 * and typed letters are decoded into candidates. The constructor gathers vocabulary, rules and
 * readings, which feed both the cutting into pieces and the alternatives that select offers.
 * Operations open a Batch, so choose, which runs replace and then select, reaches observers at
 * most once. manual_ divides the behaviour: browsing works on the selected piece, typing works on
 * entry_ and code_, and select is refused until typing ends.
 */
#include "PinloomVoice/review/VoiceReviewModel.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomVoice/correction/VoiceCorrection.h"
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

constexpr size_t maxReadingWordLength = 8;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiLetter(const std::string& key) { return key.size() == 1 && isAsciiLetter(key[0]); }

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The cached readings: a JSON object of strings; anything else counts as no readings at all.
std::map<std::string, std::string> readCachedReadings(const SharedStorageLocations& locations) {
    std::map<std::string, std::string> result;
    try {
        const std::string text = platform::readFileText(locations.baseDirectory() + "/voice_readings.json");
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) return {};
        for (const auto& [word, reading] : parsed.items()) {
            // One value of another type also drops the entries read before it, so the caller gets
            // the whole cache or none of it.
            if (!reading.is_string()) return {};
            result[word] = reading.get<std::string>();
        }
    } catch (const std::exception&) {
        return {};
    }
    return result;
}

// A whole number with an optional sign, as a key name may spell one; none for anything else.
std::optional<int64_t> wholeNumber(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The digits are checked here because from_chars accepts a minus itself: "+-5" would otherwise
    // come out as -5. It accepts no plus, so the sign is cut off by hand.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// Works on grapheme clusters, so one backspace takes away a whole emoji or accented letter.
std::string dropLastCharacter(const std::string& text) {
    auto characters = unicode::graphemes(text);
    if (characters.empty()) return text;
    characters.pop_back();
    std::string result;
    for (const auto& character : characters) result += character;
    return result;
}

}  // namespace

// Groups the changes of one operation, however many nested operations it runs, into at most one
// notification, sent only when the published state really changed.
class VoiceReviewModel::Batch {
public:
    // Only the outermost batch finds depth_ at 0 and takes a snapshot. When choose runs replace
    // and that runs select, depth_ reaches 3, and only the batch of choose compares and notifies.
    explicit Batch(VoiceReviewModel& model) : model_(model) {
        if (model_.depth_++ == 0)
            before_.emplace(Published{model_.review_, model_.selection_, model_.choices_, model_.manual_, model_.entry_,
                                      model_.code_, model_.latin_});
    }
    ~Batch() {
        // depth_ is back at 0 before observers run, so an observer that calls an operation opens
        // an outermost batch of its own, with its own notification.
        if (--model_.depth_ > 0 || !before_) return;
        const Published after{model_.review_, model_.selection_, model_.choices_, model_.manual_,
                              model_.entry_,  model_.code_,      model_.latin_};
        if (after == *before_) return;
        // A copy: an observer may add or remove observers while it runs.
        const auto observers = model_.observers_;
        // An observer removed during the loop is still called this once, because the copy holds
        // it. This runs in a destructor, so observers must not throw.
        for (const auto& [token, observer] : observers)
            if (observer) observer();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    // Equality of these members decides whether observers hear anything. A new published member
    // must be added here and in both places that fill the struct.
    struct Published {
        VoiceReview review;
        std::optional<size_t> selection;
        std::vector<std::string> choices;
        bool manual;
        std::string entry;
        std::string code;
        bool latin;
        bool operator==(const Published&) const = default;
    };
    VoiceReviewModel& model_;
    std::optional<Published> before_;
};

// previouslyRemembered_ is taken from the review as it came in, before it is moved away, so
// canApprove can tell this session's fixes from older ones. Words and rules must be loaded before
// tokenize, which keeps them in one piece where it finds them.
VoiceReviewModel::VoiceReviewModel(VoiceReview review, const VoiceSettings& settings,
                                   const SharedStorageLocations& locations,
                                   std::shared_ptr<const DictionaryBundle> bundle, bool hostEditor, std::string title,
                                   std::string confirmLabel, AcceptAction accept, CancelAction cancel,
                                   VocabularySource vocabulary)
    : previouslyRemembered_(review.remembered()),
      allowsRules_(settings.autoApplyVoiceCorrections),
      learning_(settings.voiceLearningEnabled),
      hostEditor_(hostEditor),
      title_(std::move(title)),
      confirmLabel_(std::move(confirmLabel)),
      accept_(std::move(accept)),
      cancel_(std::move(cancel)) {
    if (vocabulary) words_ = vocabulary(settings, locations);
    if (learning_) rules_ = VoiceCorrectionApplier::loadSuggestions(locations);

    // Approvals of an earlier round do not carry over; those handed to accept_ were toggled in
    // this model.
    review.approvals.clear();

    const auto cached = readCachedReadings(locations);
    for (const auto& word : words_) {
        const size_t length = unicode::graphemeCount(word);
        if (length < 1 || length > maxReadingWordLength || !VoiceUtteranceTokenizer::isPureHanzi(word)) continue;
        // The cached reading wins, and only a word missing there is resolved. A word with neither
        // gets no entry, so the reading comparisons in suggestions pass it over.
        if (const auto found = cached.find(word); found != cached.end()) {
            readings_[word] = found->second;
        } else if (auto resolved = VoiceUtteranceTokenizer::resolvePinyin(word)) {
            readings_[word] = std::move(*resolved);
        }
    }

    std::vector<std::string> known = words_;
    for (const auto& rule : rules_) known.push_back(rule.wrongText);
    review.tokenize(known, readings_);
    review_ = std::move(review);

    if (bundle) {
        // A decoder only: no change queues, a private overlay it never learns into, no abbreviations
        // and no date formats.
        decoder_ = std::make_unique<InputSession>(std::move(bundle), KeyboardLayoutModel::standardQWERTY(),
                                                  ScoringConfig::defaultConfig(), nullptr, nullptr,
                                                  UserDictOverlay(static_cast<int>(overlayCapacity)), false, nullptr);
    }
}

VoiceReviewModel::~VoiceReviewModel() = default;

size_t VoiceReviewModel::addObserver(std::function<void()> observer) {
    const size_t token = nextObserver_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void VoiceReviewModel::removeObserver(size_t token) {
    std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

void VoiceReviewModel::setManual(bool manual) {
    if (manual_ == manual) return;
    manual_ = manual;
    if (const auto told = onManualEditingChanged) told(manual);
}

std::vector<std::string> VoiceReviewModel::decode(const std::string& code) {
    if (!decoder_ || code.empty() || code.size() > maxCodeLength ||
        !std::all_of(code.begin(), code.end(), [](char c) { return isAsciiLetter(c); }))
        return {};
    // Rebuilt for every code: a fresh composition of one tap per letter.
    decoder_->reset();
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    for (const char letter : code) decoder_->handleTap(KeyTapEvent::exact(std::string(1, letter), layout, 0, true));
    const auto& candidates = decoder_->currentSnapshot().allCandidates;
    std::vector<std::string> result;
    for (size_t i = 0; i < candidates.size() && i < maxChoices; ++i) result.push_back(candidates[i].text);
    return result;
}

// The order of the sources is the ranking. At the end the first of two equal entries survives and
// the list stops at maxChoices, so later sources only fill the places left.
std::vector<std::string> VoiceReviewModel::suggestions(const std::string& text) {
    std::vector<std::string> found;
    // Undoing an automatic fix first, then the learned rules for this text.
    for (const auto& fix : review_.applied)
        if (fix.replacement == text) found.push_back(fix.original);
    for (const auto& rule : rules_)
        if (rule.wrongText == text) found.push_back(rule.correctedText);

    if (const auto reading = ClipboardWordParser::convertHanziToPinloom(text)) {
        const std::string& code = reading->pinloom;
        const std::string sound = VoiceCorrectionDetector::soundKey(reading->fullPinyin);
        if (unicode::graphemeCount(sound) >= 3) {
            for (const auto& word : words_)
                if (isAscii(word) && VoiceCorrectionDetector::soundKey(word) == sound) found.push_back(word);
        }
        const size_t length = unicode::graphemeCount(text);
        const auto sameShape = [&](const std::string& word) -> const std::string* {
            if (unicode::graphemeCount(word) != length || !VoiceUtteranceTokenizer::isPureHanzi(word)) return nullptr;
            const auto found = readings_.find(word);
            return found == readings_.end() ? nullptr : &found->second;
        };
        for (const auto& word : words_)
            if (const auto* wordReading = sameShape(word); wordReading && *wordReading == code) found.push_back(word);
        // Near misses have the same length and exactly one differing letter. "nihk" against "nihc"
        // counts 1 and is taken; an equal code counts 0 and was already taken by the loop above.
        for (const auto& word : words_) {
            const auto* wordReading = sameShape(word);
            if (!wordReading || wordReading->size() != code.size()) continue;
            size_t differences = 0;
            for (size_t i = 0; i < code.size(); ++i) differences += (*wordReading)[i] != code[i] ? 1 : 0;
            if (differences == 1) found.push_back(word);
        }
        for (auto& candidate : decode(code))
            if (unicode::graphemeCount(candidate) == length) found.push_back(std::move(candidate));
    } else {
        // Text without a reading is looked up as a part of longer words, whatever its case: "api"
        // finds "REST API".
        const std::string folded = unicode::caseFolded(text);
        for (const auto& word : words_)
            if (unicode::caseFolded(word).find(folded) != std::string::npos) found.push_back(word);
    }

    std::vector<std::string> result;
    std::set<std::string> seen;
    for (auto& choice : found) {
        if (choice.empty() || choice == text || !seen.insert(choice).second) continue;
        result.push_back(std::move(choice));
        if (result.size() == maxChoices) break;
    }
    return result;
}

void VoiceReviewModel::select(int64_t index) {
    Batch batch(*this);
    // The sign is tested before the cast, since -1 would turn into a huge unsigned number. A
    // refused index leaves the selection and the choices as they were.
    if (index < 0 || static_cast<uint64_t>(index) >= review_.pieces.size() || manual_) return;
    const auto& piece = review_.pieces[static_cast<size_t>(index)];
    selection_ = static_cast<size_t>(index);
    // A word the user already changed offers no alternatives.
    choices_ = piece.text == piece.original ? suggestions(piece.original) : std::vector<std::string>{};
}

void VoiceReviewModel::split() {
    Batch batch(*this);
    if (!selection_) return;
    const size_t index = *selection_;
    review_.split(index);
    // Selecting the same index again refreshes choices_ for the piece now there. A three-character
    // piece at index 2 becomes pieces 2, 3 and 4, with 2 selected.
    select(static_cast<int64_t>(index));
}

void VoiceReviewModel::joinNext() {
    Batch batch(*this);
    if (!selection_) return;
    const size_t index = *selection_;
    review_.joinNext(index);
    select(static_cast<int64_t>(index));
}

void VoiceReviewModel::replace(const std::string& text, bool remember) {
    Batch batch(*this);
    if (!selection_) return;
    const size_t index = *selection_;
    review_.replace(index, text, remember && learning_);
    // Typing has to end before select, which does nothing while manual_ is set and would leave the
    // old choices in place.
    setManual(false);
    code_.clear();
    entry_.clear();
    select(static_cast<int64_t>(index));
}

void VoiceReviewModel::choose(const std::string& text) {
    Batch batch(*this);
    if (!manual_) {
        replace(text, true);
        return;
    }
    // Several candidates can be chained into one replacement.
    entry_ += text;
    // The choice uses up the typed letters: entry_ "你" with a pending code and the choice "好"
    // becomes "你好" with an empty code.
    code_.clear();
    choices_.clear();
}

bool VoiceReviewModel::canApprove(const VoiceFix& fix) const {
    if (!allowsRules_ || !learning_) return false;
    // Only a fix newly marked in this session qualifies, and only when a loaded rule has the same
    // pair of texts and is neither pinned nor deleted.
    if (!review_.remembered().contains(fix) || previouslyRemembered_.contains(fix)) return false;
    return std::any_of(rules_.begin(), rules_.end(), [&](const VoiceCorrectionRule& rule) {
        return rule.wrongText == fix.original && rule.correctedText == fix.replacement && !rule.isPinned &&
               !rule.isDeleted;
    });
}

void VoiceReviewModel::toggleApproval(const VoiceFix& fix) {
    Batch batch(*this);
    if (!canApprove(fix)) return;
    if (!review_.approvals.erase(fix)) review_.approvals.insert(fix);
}

void VoiceReviewModel::forget() {
    Batch batch(*this);
    review_.approvals.clear();
    for (auto& piece : review_.pieces) piece.remember = false;
}

void VoiceReviewModel::beginManual() {
    Batch batch(*this);
    if (!selection_ || *selection_ >= review_.pieces.size()) return;
    entry_ = hostEditor_ ? review_.pieces[*selection_].text : std::string();
    code_.clear();
    latin_ = false;
    choices_.clear();
    // Comes last, so that the host finds entry_ already filled when it is told.
    setManual(true);
}

void VoiceReviewModel::type(const std::string& key) {
    Batch batch(*this);
    if (!manual_) return;
    if (key == "⌫") {
        // Undecoded letters go first. One byte is one letter here, as type puts only ASCII letters
        // into code_.
        if (!code_.empty()) {
            code_.pop_back();
        } else if (!entry_.empty()) {
            entry_ = dropLastCharacter(entry_);
        }
    } else if (key == " " && !choices_.empty()) {
        // Passes a copy, because choose clears choices_ and a reference into it would dangle.
        choose(std::string(choices_.front()));
        return;
    } else if (!latin_ && isAsciiLetter(key) && code_.size() < maxCodeLength) {
        code_ += static_cast<char>(key[0] | 0x20);
    } else {
        // Digits, punctuation, a space without candidates, letters in Latin mode and letters past the
        // code's limit are taken as they are.
        entry_ += code_ + key;
        // The pending letters went in ahead of the key: with code_ "ni", the key "3" adds "ni3" to
        // entry_.
        code_.clear();
    }
    choices_ = decode(code_);
}

void VoiceReviewModel::confirmManualReplacement(const std::string& text) {
    Batch batch(*this);
    if (!manual_ || !selection_ || text.empty() || *selection_ >= review_.pieces.size()) return;
    if (text != review_.pieces[*selection_].text) {
        replace(text, true);
    } else {
        // manual_ and selection_ are both set here, so dismiss takes its first branch and cannot
        // reach the cancel callback.
        dismiss();
    }
}

void VoiceReviewModel::dismiss() {
    if (manual_ && selection_) {
        // The batch lives only in this branch. One that also spanned the callback would touch the
        // model in its destructor after the callback had ended it.
        Batch batch(*this);
        setManual(false);
        select(static_cast<int64_t>(*selection_));
        return;
    }
    // The caller may close the editor, and with it this model, from inside the callback: nothing of
    // the model is touched after it.
    if (const auto cancel = cancel_) cancel();
}

void VoiceReviewModel::confirm() {
    if (manual_) {
        // Letters not yet turned into a candidate are taken as typed. The sum is a temporary, so
        // replace can clear entry_ and code_ without losing the text.
        confirmManualReplacement(entry_ + code_);
        return;
    }
    if (unicode::trimmed(review_.text()).empty()) return;
    // As with cancel: the callback may end the model's life.
    if (const auto accept = accept_) accept(VoiceReview(review_));
}

void VoiceReviewModel::press(const std::string& key) {
    if (key == "esc") return dismiss();
    if (key == "return") return confirm();
    if (key == "left" || key == "right") {
        if (manual_) return;
        const int64_t current = selection_ ? static_cast<int64_t>(*selection_) : -1;
        const int64_t last = static_cast<int64_t>(review_.pieces.size()) - 1;
        // Without a selection current is -1, so both keys land on 0. At either end the index stays
        // where it is, and with no pieces last is -1, which select refuses.
        return select(std::min(std::max<int64_t>(0, current + (key == "left" ? -1 : 1)), last));
    }
    // A digit without a matching choice falls through and counts as text, as "3" does when there
    // are two choices.
    if (const auto number = wholeNumber(key);
        number && *number >= 1 && *number <= 9 && choices_.size() >= static_cast<size_t>(*number))
        return choose(std::string(choices_[static_cast<size_t>(*number - 1)]));
    Batch batch(*this);
    if (!manual_) {
        // With a piece selected, a single character starts typing, "⌫" included: with a host
        // editor it then deletes the last character of the piece's text, otherwise it finds entry_
        // empty.
        if (!selection_ || unicode::graphemeCount(key) != 1) return;
        beginManual();
    }
    type(key);
}

void VoiceReviewModel::setLatin(bool latin) {
    Batch batch(*this);
    // A pending code stays as it is; the next letter typed in Latin mode moves it into entry_
    // together with itself.
    latin_ = latin;
}

void VoiceReviewModel::setEntry(const std::string& entry) {
    Batch batch(*this);
    entry_ = entry;
}

}  // namespace pinloom
