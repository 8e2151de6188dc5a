#include "PinloomVoice/session/VoiceRecovery.h"

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomVoice/correction/VoiceCorrection.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// True for a non-empty text whose every character is a letter (ideographs are letters; digits,
// spaces and punctuation are not).
bool isLetters(std::string_view text) {
    const auto characters = unicode::graphemes(text);
    if (characters.empty()) return false;
    for (const auto& character : characters) {
        if (!unicode::isLetter(unicode::firstScalar(character))) return false;
    }
    return true;
}

bool isASCIILetters(std::string_view text) {
    for (unsigned char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

std::optional<std::string> sound(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (isASCIILetters(text)) return unicode::lowercased(text);
    if (auto reading = ClipboardWordParser::convertHanziToPinloom(text))
        return unicode::lowercased(reading->fullPinyin);
    return std::nullopt;
}

// The first `count` characters of a text.
std::string leadingCharacters(std::string_view text, size_t count) {
    std::string out;
    const auto characters = unicode::graphemes(text);
    for (size_t i = 0; i < count && i < characters.size(); ++i) out += characters[i];
    return out;
}

}  // namespace

// ---- recovery

VoiceRecovery::VoiceRecovery(platform::MainLoop& loop, double lifetimeSeconds)
    : loop_(loop), deadline_(loop.now()), lifetime_(lifetimeSeconds) {}

VoiceRecovery::~VoiceRecovery() { expiry_.cancel(); }

void VoiceRecovery::retain(VoiceReview review, const std::optional<SharedStorageLocations>& failedInsertionAt) {
    if (unicode::trimmed(review.text()).empty()) return;
    expiry_.cancel();
    if (failedInsertionAt && review.timing && !review.timing->failed) {
        review.timing->failed = true;
        // The store posts its change notification itself.
        VoiceReviewStore(*failedInsertionAt).recordTiming(*review.timing, review.id);
    }
    deadline_ = loop_.now() + lifetime_;
    stored_ = std::move(review);
    // The expiry runs on this loop and is cancelled when the recovery goes, so `this` is alive then.
    expiry_ = loop_.postAfter(lifetime_, [this] { clear(); });
    if (onChange) onChange();
}

std::optional<VoiceReview> VoiceRecovery::draft() const {
    if (stored_ && loop_.now() < deadline_) return stored_;
    return std::nullopt;
}

void VoiceRecovery::clear() {
    expiry_.cancel();
    expiry_ = {};
    if (!stored_) return;
    stored_.reset();
    if (onChange) onChange();
}

// ---- edit anchor

VoiceEditAnchor::VoiceEditAnchor(VoiceReview review_, std::string prefix_, std::string suffix_, double now)
    : review(std::move(review_)),
      prefix(std::move(prefix_)),
      suffix(std::move(suffix_)),
      deadline(now + lifetimeSeconds) {}

std::optional<VoiceReview> VoiceEditAnchor::correction(const std::string& before, const std::string& after,
                                                       const std::string& typed, double now) const {
    const std::string text = review.text();
    if (!(now < deadline) || typed.empty() || review.edits() != 0 || unicode::graphemeCount(text) > 512)
        return std::nullopt;
    if (!before.starts_with(prefix) || !after.ends_with(suffix) || !before.ends_with(typed) || !isLetters(typed)) {
        return std::nullopt;
    }
    if (unicode::utf16Length(before) + unicode::utf16Length(after) > 4095) return std::nullopt;

    const std::string edited = before.substr(prefix.size()) + after.substr(0, after.size() - suffix.size());
    const auto pair = VoiceCorrectionDetector::detect(text, edited);
    if (!pair || !isLetters(pair->wrongText) || !isLetters(pair->correctedText)) return std::nullopt;

    const size_t at = text.find(pair->wrongText);
    if (at == std::string::npos || text.find(pair->wrongText, at + 1) != std::string::npos) return std::nullopt;
    const std::string head = text.substr(0, at);
    const std::string tail = text.substr(at + pair->wrongText.size());
    if (head + pair->correctedText + tail != edited) return std::nullopt;

    // The caret must sit inside or at the end of the corrected word, right after what was typed.
    const auto caret = static_cast<std::int64_t>(unicode::graphemeCount(before)) -
                       static_cast<std::int64_t>(unicode::graphemeCount(prefix)) -
                       static_cast<std::int64_t>(unicode::graphemeCount(head));
    const auto typedCount = static_cast<std::int64_t>(unicode::graphemeCount(typed));
    const auto correctedCount = static_cast<std::int64_t>(unicode::graphemeCount(pair->correctedText));
    if (caret < typedCount || correctedCount < caret) return std::nullopt;
    if (!leadingCharacters(pair->correctedText, static_cast<size_t>(caret)).ends_with(typed)) return std::nullopt;

    bool reverted = false;
    for (const auto& fix : review.applied) {
        if (fix.original == pair->correctedText && fix.replacement == pair->wrongText) reverted = true;
    }
    if (!reverted && !soundsAlike(pair->wrongText, pair->correctedText)) return std::nullopt;

    VoiceReview corrected = review;
    corrected.pieces.clear();
    if (!head.empty()) corrected.pieces.push_back({head, head, false});
    corrected.pieces.push_back({pair->wrongText, pair->correctedText, !reverted});
    if (!tail.empty()) corrected.pieces.push_back({tail, tail, false});
    return corrected;
}

bool VoiceEditAnchor::soundsAlike(std::string_view a, std::string_view b) {
    if (unicode::lowercased(a) == unicode::lowercased(b)) return true;
    const auto first = sound(a);
    const auto second = sound(b);
    if (!first || !second) return false;
    if (*first == *second) return true;
    const bool asciiA = static_cast<unsigned char>(a.front()) < 0x80;
    const bool asciiB = static_cast<unsigned char>(b.front()) < 0x80;
    if (asciiA == asciiB) return false;
    const std::string keyA = VoiceCorrectionDetector::soundKey(*first);
    const std::string keyB = VoiceCorrectionDetector::soundKey(*second);
    if (keyA.size() < 3 || keyB.size() < 3) return false;
    return keyA == keyB;
}

// ---- edit monitor

std::shared_ptr<VoiceEditMonitor> VoiceEditMonitor::create(platform::MainLoop& loop, VoiceEditAnchor anchor) {
    auto monitor = std::shared_ptr<VoiceEditMonitor>(new VoiceEditMonitor(loop, std::move(anchor)));
    std::weak_ptr<VoiceEditMonitor> weak = monitor;
    monitor->lifetime_ = loop.postAfter(VoiceEditAnchor::lifetimeSeconds, [weak] {
        if (auto alive = weak.lock()) alive->clear();
    });
    return monitor;
}

VoiceEditMonitor::VoiceEditMonitor(platform::MainLoop& loop, VoiceEditAnchor anchor)
    : loop_(loop), anchor_(std::move(anchor)) {}

VoiceEditMonitor::~VoiceEditMonitor() {
    pending_.cancel();
    lifetime_.cancel();
}

void VoiceEditMonitor::typed(const std::string& text, Reader read, Acceptor accept) {
    pending_.cancel();
    if (!anchor_ || text.empty() || !isLetters(text)) return;
    std::weak_ptr<VoiceEditMonitor> weak = weak_from_this();
    pending_ = loop_.postAfter(checkDelaySeconds, [weak, text, read = std::move(read), accept = std::move(accept)] {
        auto monitor = weak.lock();
        if (!monitor || !monitor->anchor_ || monitor->anchor_->expired(monitor->loop_.now()) || !read) return;
        const auto texts = read();
        if (!texts) return;
        auto corrected = monitor->anchor_->correction(texts->first, texts->second, text, monitor->loop_.now());
        if (!corrected) return;
        // One dictation gives at most one automatic correction.
        monitor->clear();
        if (accept) accept(std::move(*corrected));
    });
}

std::string VoiceEditMonitor::recentText() const {
    if (!anchor_ || anchor_->expired(loop_.now())) return "";
    return anchor_->review.text();
}

void VoiceEditMonitor::clear() {
    anchor_.reset();
    pending_.cancel();
}

}  // namespace pinloom
