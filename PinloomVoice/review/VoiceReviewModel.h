// The state and logic behind the review editor: the user walks through a finished dictation word by
// word, picks an alternative, types a replacement in double pinyin, splits or joins words, marks
// fixes to remember, approves suggested correction rules, and finally accepts or cancels. A private
// input session over the standard QWERTY layout serves only as the double-pinyin decoder of typed
// replacements; nothing typed here reaches the personal dictionary. The voice front end and the
// history page create it, the input controller forwards keys to `press`, and the editor view binds
// to it. Main thread only; the model writes no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/feedback/VoiceLearningRecords.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "PinloomVoice/settings/VoiceSettings.h"

namespace pinloom {

class DictionaryBundle;
class InputSession;

class VoiceReviewModel final {
public:
    using AcceptAction = std::function<void(const VoiceReview&)>;
    using CancelAction = std::function<void()>;
    // The whole ranked recognition vocabulary for an empty context, as a dictation would get it.
    using VocabularySource =
        std::function<std::vector<std::string>(const VoiceSettings&, const SharedStorageLocations&)>;

    static constexpr size_t maxCodeLength = 36;
    static constexpr size_t maxChoices = 24;
    static constexpr size_t overlayCapacity = 512;

    // Reads the vocabulary (none without `vocabulary`), the suggested rules when learning is on and the
    // cached readings of "voice_readings.json" (a missing or damaged file counts as empty), cuts the
    // review into pieces when it has none yet, and without `bundle` has no decoder. Never fails.
    VoiceReviewModel(VoiceReview review, const VoiceSettings& settings, const SharedStorageLocations& locations,
                     std::shared_ptr<const DictionaryBundle> bundle, bool hostEditor, std::string title,
                     std::string confirmLabel, AcceptAction accept, CancelAction cancel,
                     VocabularySource vocabulary = {});
    ~VoiceReviewModel();
    VoiceReviewModel(const VoiceReviewModel&) = delete;
    VoiceReviewModel& operator=(const VoiceReviewModel&) = delete;

    // --- published state: observers hear of every change --------------------------------------------
    const VoiceReview& review() const { return review_; }
    std::optional<size_t> selection() const { return selection_; }
    // The alternatives of the selected piece, or the decoder's candidates while typing.
    const std::vector<std::string>& choices() const { return choices_; }
    bool manual() const { return manual_; }
    // Text already fixed in a manual replacement, and the double-pinyin letters typed after it.
    const std::string& entry() const { return entry_; }
    const std::string& code() const { return code_; }
    // Typed letters go to `entry` as they are.
    bool latin() const { return latin_; }

    // Runs `observer` after every operation that changed the published state; the token removes it.
    size_t addObserver(std::function<void()> observer);
    void removeObserver(size_t token);

    // --- set by the caller ------------------------------------------------------------------------------
    // When present the view offers a copy button that hands it the review's text.
    std::function<void(const std::string&)> onCopy;
    // Told when manual typing starts or ends; with it the host shows the typing itself.
    std::function<void(bool)> onManualEditingChanged;

    // --- fixed at creation --------------------------------------------------------------------------------
    const std::vector<std::string>& words() const { return words_; }
    const std::map<std::string, std::string>& readings() const { return readings_; }
    const std::vector<VoiceCorrectionRule>& rules() const { return rules_; }
    bool allowsRules() const { return allowsRules_; }
    bool learning() const { return learning_; }
    bool hostEditor() const { return hostEditor_; }
    bool hasDecoder() const { return decoder_ != nullptr; }
    const std::string& title() const { return title_; }
    const std::string& confirmLabel() const { return confirmLabel_; }

    // --- operations; an absent or out-of-range selection or index does nothing ------------------------
    // Selects a piece and offers its alternatives (none once it was changed). Refused while typing.
    void select(int64_t index);
    void split();
    void joinNext();
    // Sets the selected piece's text; it is remembered only when `remember` and learning are both on.
    void replace(const std::string& text, bool remember);
    // Browsing: replaces the selected piece and remembers it. Typing: appends to `entry`.
    void choose(const std::string& text);
    bool canApprove(const VoiceFix& fix) const;
    void toggleApproval(const VoiceFix& fix);
    // Clears every approval and every remember mark.
    void forget();
    void beginManual();
    // Replaces the selected piece with `text`, or leaves typing when it equals the current text.
    void confirmManualReplacement(const std::string& text);
    // One key of a manual replacement: "⌫", a space, a letter or any other text.
    void type(const std::string& key);
    // Leaves typing, or cancels the editor when not typing.
    void dismiss();
    // Confirms the typed replacement, or accepts the review when its text is not blank.
    void confirm();
    // A key of the review panel: "esc", "return", "left", "right", "1"-"9", "⌫" or the typed text.
    void press(const std::string& key);
    // Bindings of the view's Latin toggle and host-editor text field.
    void setLatin(bool latin);
    void setEntry(const std::string& entry);

private:
    class Batch;
    void setManual(bool manual);
    void changed() { dirty_ = true; }
    std::vector<std::string> decode(const std::string& code);
    std::vector<std::string> suggestions(const std::string& text);

    VoiceReview review_;
    std::optional<size_t> selection_;
    std::vector<std::string> choices_;
    bool manual_ = false;
    std::string entry_;
    std::string code_;
    bool latin_ = false;

    std::unique_ptr<InputSession> decoder_;
    std::map<std::string, std::string> readings_;
    std::vector<std::string> words_;
    std::vector<VoiceCorrectionRule> rules_;
    VoiceFixSet previouslyRemembered_;
    bool allowsRules_ = false;
    bool learning_ = false;
    bool hostEditor_ = false;
    std::string title_;
    std::string confirmLabel_;
    AcceptAction accept_;
    CancelAction cancel_;

    std::vector<std::pair<size_t, std::function<void()>>> observers_;
    size_t nextObserver_ = 1;
    int depth_ = 0;
    bool dirty_ = false;
};

}  // namespace pinloom
