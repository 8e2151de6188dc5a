// Whether the system's on-device language model can rank simplified Chinese here, and the stored
// on/off switch of sentence re-ranking. The rankers ask `currentSentenceRankingSupport()` on every
// request; the ranking settings show it. The system model sits behind `SystemLanguageModel`: this
// platform has none, so the installed default reports it unavailable; tests install a scripted one.
// Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

class RankingCancellation;

enum class SentenceRankingSupport {
    available,
    olderSystem,
    ineligible,
    disabled,
    preparing,
    unsupportedLanguage,
    unavailable,
};

// The user-readable text, which is also the raw value.
std::string_view rawValue(SentenceRankingSupport support);
std::optional<SentenceRankingSupport> sentenceRankingSupportFromRawValue(std::string_view raw);

// The system's on-device language model as the rankers use it.
class SystemLanguageModel {
public:
    enum class Availability { available, deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };
    // One structured answer: the best label and the order of the others.
    struct Selection {
        std::string choice;
        std::string order;
        bool operator==(const Selection&) const = default;
    };
    struct Prompt {
        std::string instructions;
        std::string prompt;
        std::vector<std::string> labels;  // the values "choice" may take
        int maximumResponseTokens = 0;
        bool operator==(const Prompt&) const = default;
    };
    using Reply = std::function<void(std::optional<Selection>)>;

    virtual ~SystemLanguageModel() = default;
    // False when the running system is too old to have the model at all.
    virtual bool systemHasModel() const = 0;
    virtual Availability availability() const = 0;
    virtual bool supportsLocale(std::string_view identifier) const = 0;
    // Sends one greedy request in a fresh session; `reply` is called once, on any thread, with nullopt
    // when the request failed or was cancelled.
    virtual void respond(const Prompt& prompt, const RankingCancellation& cancellation, Reply reply) = 0;

    // The process's model: a model that is never available unless a test installed another.
    static std::shared_ptr<SystemLanguageModel> shared();
    static void setShared(std::shared_ptr<SystemLanguageModel> model);
};

// The case for this machine now; never fails.
SentenceRankingSupport currentSentenceRankingSupport();

inline constexpr std::string_view sentenceRankingKey = "PinloomOnDeviceSentenceRanking";
inline constexpr std::string_view sentenceRankingDidChange = "mereloft.pinloom.darwin.sentenceRankingDidChange";

// The stored switch of the standard settings; on when absent or not a Boolean.
bool isSentenceRankingEnabled();

}  // namespace pinloom
