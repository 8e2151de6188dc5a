/*
 * Turns the state of the installed system language model into one support case, and converts that
 * case to and from its display text. currentSentenceRankingSupport takes its own reference to the
 * model, then asks about presence, availability and language in that order, and the first obstacle
 * decides. One mutex guards the process-wide model pointer. The stored on/off switch is read
 * separately and has no influence on the support case.
 */
#include "PinloomIME/ranking/SentenceRankingSupport.h"

#include "PinloomIME/ranking/RankingTask.h"
#include "platform/UserDefaults.h"

#include <array>
#include <mutex>
#include <utility>

namespace pinloom {

namespace {

// Both conversions search this table, so each text must be unique for the way back to work. The
// last row doubles as the fallback of rawValue and has to stay `unavailable`.
constexpr std::array<std::pair<SentenceRankingSupport, std::string_view>, 7> kTexts{{
    {SentenceRankingSupport::available, "本机模型可用"},
    {SentenceRankingSupport::olderSystem, "系统端侧模型需要 macOS 26 或更高版本"},
    {SentenceRankingSupport::ineligible, "当前设备或地区不支持端侧模型"},
    {SentenceRankingSupport::disabled, "请在系统设置中开启 Apple 智能"},
    {SentenceRankingSupport::preparing, "系统正在准备端侧模型"},
    {SentenceRankingSupport::unsupportedLanguage, "本机模型暂不支持简体中文"},
    {SentenceRankingSupport::unavailable, "本机模型暂不可用"},
}};

// There is no on-device system model on this platform: the local model file is the only ranker.
class AbsentSystemModel final : public SystemLanguageModel {
public:
    // True takes the support check past olderSystem; availability() then leads it to
    // `unavailable`.
    bool systemHasModel() const override { return true; }
    Availability availability() const override { return Availability::other; }
    bool supportsLocale(std::string_view) const override { return false; }
    // The reply runs inside this call, on the caller's thread, so a caller must not hold a lock
    // its reply needs.
    void respond(const Prompt&, const RankingCancellation&, Reply reply) override { reply(std::nullopt); }
};

std::mutex sharedMutex;
// Returns a reference to the pointer itself, so sharedMutex must be held for as long as the
// reference is used.
std::shared_ptr<SystemLanguageModel>& sharedModel() {
    static std::shared_ptr<SystemLanguageModel> model = std::make_shared<AbsentSystemModel>();
    return model;
}

}  // namespace

std::string_view rawValue(SentenceRankingSupport support) {
    for (const auto& [value, text] : kTexts)
        if (value == support) return text;
    return kTexts.back().second;
}

std::optional<SentenceRankingSupport> sentenceRankingSupportFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : kTexts)
        if (text == raw) return value;
    return std::nullopt;
}

// The returned copy keeps the model alive for its caller even if setShared replaces it meanwhile.
std::shared_ptr<SystemLanguageModel> SystemLanguageModel::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedModel();
}

void SystemLanguageModel::setShared(std::shared_ptr<SystemLanguageModel> model) {
    std::lock_guard lock(sharedMutex);
    // Null brings the default back. The old model may be destroyed here with the mutex held, so
    // its destructor must not call shared() or setShared().
    sharedModel() = model ? std::move(model) : std::make_shared<AbsentSystemModel>();
}

SentenceRankingSupport currentSentenceRankingSupport() {
    auto model = SystemLanguageModel::shared();
    if (!model->systemHasModel()) return SentenceRankingSupport::olderSystem;
    switch (model->availability()) {
        case SystemLanguageModel::Availability::available:
            // Language is asked about only once the model is available, so a model still preparing
            // reports that first.
            return model->supportsLocale("zh-Hans") ? SentenceRankingSupport::available
                                                    : SentenceRankingSupport::unsupportedLanguage;
        case SystemLanguageModel::Availability::deviceNotEligible: return SentenceRankingSupport::ineligible;
        case SystemLanguageModel::Availability::appleIntelligenceNotEnabled: return SentenceRankingSupport::disabled;
        case SystemLanguageModel::Availability::modelNotReady: return SentenceRankingSupport::preparing;
        // Leaves the switch for the return below. With no default label, a compiler can point out
        // an enumerator added later.
        case SystemLanguageModel::Availability::other: break;
    }
    return SentenceRankingSupport::unavailable;
}

bool isSentenceRankingEnabled() {
    auto value = platform::UserDefaults::standard().object(sentenceRankingKey);
    if (value)
        if (const auto* stored = std::get_if<bool>(&*value)) return *stored;
    return true;
}

}  // namespace pinloom
