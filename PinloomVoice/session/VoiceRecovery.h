// What follows a dictation once its text exists. `VoiceRecovery` keeps the last dictation that did
// not reach the client for a while, so the user can take it back from the input menu.
// `VoiceEditAnchor` and `VoiceEditMonitor` watch, for 30 s after a dictation was inserted, whether
// the user retypes a word of it; such a correction becomes an updated review that is learned like
// one the user made by hand. All three live on the main loop.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pinloom {

class VoiceRecovery {
public:
    // The input method keeps a dictation this long.
    static constexpr double defaultLifetimeSeconds = 120;

    VoiceRecovery(platform::MainLoop& loop, double lifetimeSeconds);
    ~VoiceRecovery();
    VoiceRecovery(const VoiceRecovery&) = delete;
    VoiceRecovery& operator=(const VoiceRecovery&) = delete;

    // Keeps `review` for the lifetime (a blank text is ignored). With locations, the dictation could
    // not be inserted: its timing is marked failed once and recorded in the dictation history.
    void retain(VoiceReview review, const std::optional<SharedStorageLocations>& failedInsertionAt);
    // The kept dictation until its deadline, then none.
    std::optional<VoiceReview> draft() const;
    void clear();

    std::function<void()> onChange;

private:
    platform::MainLoop& loop_;
    std::optional<VoiceReview> stored_;
    double deadline_;
    platform::MainLoop::Handle expiry_;
    double lifetime_;
};

struct VoiceEditAnchor {
    static constexpr double lifetimeSeconds = 30;

    VoiceReview review;
    std::string prefix;  // the client's text before the inserted dictation
    std::string suffix;  // the client's text after it
    double deadline = 0;

    VoiceEditAnchor(VoiceReview review, std::string prefix, std::string suffix, double now);

    bool expired(double now) const { return now >= deadline; }
    // The review corrected by the user's typing: `before` and `after` are the client's texts around
    // the caret, `typed` what was just typed. None unless it is one plausible word-level correction.
    std::optional<VoiceReview> correction(const std::string& before, const std::string& after, const std::string& typed,
                                          double now) const;
    // Whether two words sound alike (the same pinyin, or a Latin word that sounds like a Chinese one).
    static bool soundsAlike(std::string_view a, std::string_view b);
};

class VoiceEditMonitor : public std::enable_shared_from_this<VoiceEditMonitor> {
public:
    static constexpr double checkDelaySeconds = 0.6;
    using Reader = std::function<std::optional<std::pair<std::string, std::string>>()>;
    using Acceptor = std::function<void(VoiceReview)>;

    static std::shared_ptr<VoiceEditMonitor> create(platform::MainLoop& loop, VoiceEditAnchor anchor);
    ~VoiceEditMonitor();
    VoiceEditMonitor(const VoiceEditMonitor&) = delete;
    VoiceEditMonitor& operator=(const VoiceEditMonitor&) = delete;

    // The user typed `text`; a moment after the last keystroke the client's texts are read and a
    // correction, if any, goes to `accept` (at most once per dictation).
    void typed(const std::string& text, Reader read, Acceptor accept);
    // The anchored dictation's text while it is watched, else "".
    std::string recentText() const;
    void clear();

private:
    VoiceEditMonitor(platform::MainLoop& loop, VoiceEditAnchor anchor);

    platform::MainLoop& loop_;
    std::optional<VoiceEditAnchor> anchor_;
    platform::MainLoop::Handle pending_;
    platform::MainLoop::Handle lifetime_;
};

}  // namespace pinloom
