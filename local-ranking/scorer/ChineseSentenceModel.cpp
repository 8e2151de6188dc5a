/*
 * Scores equal-length candidates with llama.cpp. The loader builds a model and one evaluation
 * context, and the scorer tokenizes the prompt and the candidates, moves their common leading
 * tokens into the prompt, splits the candidates into consecutive groups that each fit one decode,
 * and evaluates group after group. The context's cache is the state shared between groups and
 * between calls; a scope object empties it after each group, so positions can start at 0 every
 * time. A failure or a stop anywhere gives nullopt for the whole call, not a partial list.
 */
#include "local-ranking/scorer/ChineseSentenceModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <llama.h>

#include "platform/Unicode.h"

namespace pinloom {
namespace {

constexpr int32_t kGpuLayers = 99;
constexpr uint32_t kContextLength = 512;
constexpr uint32_t kBatchSize = 384;
constexpr uint32_t kPhysicalBatchSize = 384;
// Must not fall below kMaxCandidates: one group can hold all the candidates, and each takes a
// sequence id of its own, 0 to 23.
constexpr uint32_t kMaxSequences = 24;
constexpr int32_t kThreads = 4;
constexpr size_t kMinCandidates = 2;
constexpr size_t kMaxCandidates = 24;
constexpr size_t kMinLength = 1;
constexpr size_t kMaxLength = 32;
constexpr size_t kMaxTextBytes = 512;
constexpr int32_t kTokenSlots = 512;
// Tokens in one pass, prompt included. It must not exceed kBatchSize or kContextLength, because a
// group goes through a single llama_decode.
constexpr int64_t kPassLimit = 384;
constexpr int64_t kFedLimit = 160;

void ignoreLog(ggml_log_level, const char*, void*) {}

// Tokens of `text` without added or parsed special tokens; nullopt when the library gives none.
std::optional<std::vector<llama_token>> tokenize(const llama_vocab* vocabulary, std::string_view text) {
    if (text.size() > kMaxTextBytes) return std::nullopt;
    std::vector<llama_token> slots(kTokenSlots);
    int32_t count = 0;
    try {
        // The library is C++ behind a C interface: a tokenizer exception is a failed tokenization.
        count = llama_tokenize(vocabulary, text.data(), static_cast<int32_t>(text.size()), slots.data(), kTokenSlots,
                               false, false);
    } catch (...) {
        return std::nullopt;
    }
    // A negative count means failure, such as too few slots, and zero means the text gave no
    // token; callers index the first token, so neither may pass.
    if (count <= 0) return std::nullopt;
    slots.resize(std::min(count, kTokenSlots));
    return slots;
}

// The log-softmax probability of `token` in a logits row of `n` entries, in single precision over the
// whole row (one reused scratch buffer; the loops are plain so the compiler vectorises them).
double logSoftmax(const float* row, int32_t n, llama_token token, std::vector<float>& scratch) {
    // Subtracting the maximum keeps the exponents at or below 0, so exp cannot overflow, and the
    // largest entry adds 1 to the sum. For the row {2, 0} and token 1: m = 2, s = 1 + 0.135, and
    // the result is -2 - ln(1.135), about -2.127.
    float m = row[0];
    for (int32_t i = 1; i < n; ++i) m = std::max(m, row[i]);
    for (int32_t i = 0; i < n; ++i) scratch[i] = row[i] - m;
    for (int32_t i = 0; i < n; ++i) scratch[i] = std::exp(scratch[i]);
    float s = 0;
    for (int32_t i = 0; i < n; ++i) s += scratch[i];
    return static_cast<double>(row[token] - m) - std::log(static_cast<double>(s));
}

// Frees a batch and empties the context's cache whichever way a group's evaluation ends, so that
// between calls the cache is always empty.
class GroupPass {
public:
    // `tokens` must cover every later add. `sequences` is the most ids one token can carry, which
    // is the group size, because prompt tokens belong to the whole group.
    GroupPass(llama_context* context, int32_t tokens, int32_t sequences)
        : context_(context), batch_(llama_batch_init(tokens, 0, sequences)) {}
    ~GroupPass() {
        llama_batch_free(batch_);
        // The next group reuses the same sequence ids and positions, so entries left by this one
        // would mix into its evaluation.
        llama_memory_clear(llama_get_memory(context_), true);
    }
    // A copy would free the same batch twice.
    GroupPass(const GroupPass&) = delete;
    GroupPass& operator=(const GroupPass&) = delete;

    bool valid() const { return batch_.token && batch_.pos && batch_.n_seq_id && batch_.seq_id && batch_.logits; }
    const llama_batch& batch() const { return batch_; }

    // Appends a token at `pos` belonging to sequences 0 ..< `sequenceCount` or to `sequence` alone;
    // gives its index in the batch.
    int32_t add(llama_token token, llama_pos pos, int32_t firstSequence, int32_t sequenceCount, bool logits) {
        // Nothing is checked against the allocated size here; the caller counts its tokens before
        // it constructs the pass.
        int32_t index = batch_.n_tokens++;
        batch_.token[index] = token;
        batch_.pos[index] = pos;
        batch_.n_seq_id[index] = sequenceCount;
        for (int32_t s = 0; s < sequenceCount; ++s) batch_.seq_id[index][s] = firstSequence + s;
        // Logits can be read only for flagged tokens, and llama_get_logits_ith takes this batch
        // index, so callers keep the returned value.
        batch_.logits[index] = logits ? 1 : 0;
        return index;
    }

private:
    llama_context* context_;
    llama_batch batch_;
};

}  // namespace

void ChineseSentenceModel::prepareBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Set before the backend starts, so that its start-up messages are dropped too.
        llama_log_set(ignoreLog, nullptr);
        llama_backend_init();
    });
}

// Takes over the model and the context. The vocabulary belongs to the model and is not freed
// separately.
ChineseSentenceModel::ChineseSentenceModel(llama_model* model, llama_context* context, const llama_vocab* vocabulary)
    : model(model), context(context), vocabulary(vocabulary) {}

ChineseSentenceModel::~ChineseSentenceModel() {
    // The context refers to the model, so it has to go first.
    llama_free(context);
    llama_model_free(model);
}

std::unique_ptr<ChineseSentenceModel> ChineseSentenceModel::create(const std::string& url) {
    prepareBackend();
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = kGpuLayers;
    llama_model* model = llama_model_load_from_file(url.c_str(), modelParams);
    if (!model) return nullptr;

    llama_context_params contextParams = llama_context_default_params();
    const llama_vocab* vocabulary = llama_model_get_vocab(model);
    if (!vocabulary) {
        // No object owns the model yet, so each failure from here on frees it by hand.
        llama_model_free(model);
        return nullptr;
    }
    contextParams.n_ctx = kContextLength;
    contextParams.n_batch = kBatchSize;
    contextParams.n_ubatch = kPhysicalBatchSize;
    contextParams.n_seq_max = kMaxSequences;
    contextParams.n_threads = kThreads;
    contextParams.n_threads_batch = kThreads;
    // Every prompt token belongs to all sequences of a group, so the sequences share one cache.
    contextParams.kv_unified = true;
    llama_context* context = llama_init_from_model(model, contextParams);
    if (!context) {
        llama_model_free(model);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<ChineseSentenceModel>(new ChineseSentenceModel(model, context, vocabulary));
}

std::optional<std::vector<double>> ChineseSentenceModel::score(std::string_view contextText,
                                                               const std::vector<std::string>& candidates,
                                                               std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    if (candidates.size() < kMinCandidates || candidates.size() > kMaxCandidates) return std::nullopt;
    // Lengths are counted in graphemes, so candidates that pass may still differ in bytes and in
    // tokens.
    size_t length = unicode::graphemeCount(candidates.front());
    if (length < kMinLength || length > kMaxLength) return std::nullopt;
    for (const std::string& candidate : candidates) {
        if (unicode::graphemeCount(candidate) != length) return std::nullopt;
    }

    // The newline also keeps the prompt from being empty when there is no context; an empty text
    // would fail tokenization. It counts towards the byte limit, leaving 511 for the context.
    std::string promptText = "\n";
    promptText.append(contextText);
    if (promptText.size() > kMaxTextBytes) return std::nullopt;
    std::optional<std::vector<llama_token>> promptTokens = tokenize(vocabulary, promptText);
    if (!promptTokens) return std::nullopt;
    std::vector<llama_token> prompt = std::move(*promptTokens);

    std::vector<std::vector<llama_token>> tokens;
    tokens.reserve(candidates.size());
    for (const std::string& candidate : candidates) {
        std::optional<std::vector<llama_token>> list = tokenize(vocabulary, candidate);
        if (!list) return std::nullopt;
        tokens.push_back(std::move(*list));
    }

    // Tokens every candidate starts with join the shared prompt; each suffix keeps at least one token.
    size_t shared = 0;
    // For {5, 7, 9} and {5, 7, 8, 2}, 5 and 7 move to the prompt and `shared` ends at 2. Identical
    // lists stop one token before their end.
    for (;;) {
        bool common = true;
        for (const std::vector<llama_token>& list : tokens) {
            // The size test comes first and guards both index reads, as the front list is the
            // first one checked.
            if (list.size() <= shared + 1 || list[shared] != tokens.front()[shared]) {
                common = false;
                break;
            }
        }
        if (!common) break;
        prompt.push_back(tokens.front()[shared]);
        ++shared;
    }

    // A candidate's last token is never fed: its probability is read at the position before it.
    const int64_t promptCount = static_cast<int64_t>(prompt.size());
    // A 300-token prompt leaves 84. With more than 384 the budget is negative, and even a
    // one-token suffix, which costs 0, does not fit.
    const int64_t budget = std::min(kPassLimit - promptCount, kFedLimit);
    std::vector<std::pair<size_t, size_t>> groups;  // [first, end) candidate ranges
    for (size_t i = 0; i < tokens.size();) {
        size_t first = i;
        int64_t sum = 0;
        // Greedy and in order: with a budget of 160, costs 100, 50 and 30 give the groups [0, 2)
        // and [2, 3).
        while (i < tokens.size()) {
            int64_t cost = static_cast<int64_t>(tokens[i].size() - shared) - 1;
            if (sum + cost > budget) break;
            sum += cost;
            ++i;
        }
        // A candidate that does not fit alone ends the call; otherwise `i` would never advance.
        if (i == first) return std::nullopt;
        groups.emplace_back(first, i);
    }

    const int32_t vocabularySize = llama_vocab_n_tokens(vocabulary);
    if (vocabularySize <= 0) return std::nullopt;
    std::vector<float> scratch(static_cast<size_t>(vocabularySize));
    std::vector<double> result;
    result.reserve(candidates.size());

    for (auto [first, end] : groups) {
        if (stop.stop_requested()) return std::nullopt;
        const int32_t groupSize = static_cast<int32_t>(end - first);
        int64_t fed = 0;
        for (size_t c = first; c < end; ++c) fed += static_cast<int64_t>(tokens[c].size() - shared) - 1;
        // Built inside the loop so that its destructor clears the cache before the next group. The
        // prompt is decoded again for each group.
        GroupPass pass(context, static_cast<int32_t>(promptCount + fed), groupSize);
        if (!pass.valid()) return std::nullopt;

        int32_t lastPromptIndex = -1;
        for (int64_t p = 0; p < promptCount; ++p) {
            // Only the last prompt token needs logits: its row predicts the first suffix token of
            // every candidate.
            lastPromptIndex = pass.add(prompt[p], static_cast<llama_pos>(p), 0, groupSize, p == promptCount - 1);
        }
        struct Fed {
            int32_t index;
            llama_token next;
            size_t candidate;
        };
        std::vector<Fed> noted;
        for (size_t c = first; c < end; ++c) {
            const std::vector<llama_token>& list = tokens[c];
            // With a 10-token prompt, the suffix {a, b, c} feeds a at position 10 and b at 11;
            // their rows give the probabilities of b and c. A one-token suffix feeds nothing.
            for (size_t t = shared; t + 1 < list.size(); ++t) {
                llama_pos pos = static_cast<llama_pos>(promptCount + static_cast<int64_t>(t - shared));
                int32_t index = pass.add(list[t], pos, static_cast<int32_t>(c - first), 1, true);
                noted.push_back({index, list[t + 1], c - first});
            }
        }

        if (stop.stop_requested()) return std::nullopt;
        int32_t status = -1;
        try {
            status = llama_decode(context, pass.batch());
        } catch (...) {
            return std::nullopt;
        }
        // Positive values are warnings, such as no room in the cache, but the rows are unusable
        // then as well.
        if (status != 0) return std::nullopt;
        if (stop.stop_requested()) return std::nullopt;

        // The same row opens every candidate, so its normalisation is common to all and is left out.
        const float* promptRow = llama_get_logits_ith(context, lastPromptIndex);
        if (!promptRow) return std::nullopt;
        std::vector<double> scores;
        scores.reserve(end - first);
        for (size_t c = first; c < end; ++c) {
            llama_token firstToken = tokens[c][shared];
            if (firstToken < 0 || firstToken >= vocabularySize) return std::nullopt;
            scores.push_back(promptRow[firstToken]);
        }
        for (const Fed& f : noted) {
            if (stop.stop_requested()) return std::nullopt;
            const float* row = llama_get_logits_ith(context, f.index);
            if (!row || f.next < 0 || f.next >= vocabularySize) return std::nullopt;
            // Adding log probabilities multiplies the probabilities of the suffix tokens, each
            // given the ones before it.
            scores[f.candidate] += logSoftmax(row, vocabularySize, f.next, scratch);
        }
        for (double s : scores) {
            if (!std::isfinite(s)) return std::nullopt;
        }
        // Groups are consecutive ranges, so appending keeps candidate order.
        result.insert(result.end(), scores.begin(), scores.end());
    }
    return result;
}

}  // namespace pinloom
