// Scores alternative sentences of equal length against the text before the caret with a local causal
// language model (a GGUF file evaluated by llama.cpp). Higher scores are more likely. The ranker owns
// one object and calls it from its serial executor only: an object must not be used concurrently.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct llama_model;
struct llama_context;
struct llama_vocab;

namespace pinloom {

class ChineseSentenceModel {
public:
    // Loads the model file at `url` (a path) and creates its evaluation context; nullptr when the
    // library cannot load the model, give its vocabulary or create the context. Only a file that has
    // passed the model file's verification may be given here.
    static std::unique_ptr<ChineseSentenceModel> create(const std::string& url);

    // Frees the context, then the model.
    ~ChineseSentenceModel();
    ChineseSentenceModel(const ChineseSentenceModel&) = delete;
    ChineseSentenceModel& operator=(const ChineseSentenceModel&) = delete;

    // One score per candidate, in candidate order, or nullopt: 2 to 24 candidates of the same length
    // of 1 to 32 user-perceived characters, a prompt ("\n" + context) of at most 512 UTF-8 bytes, and
    // every library call succeeding. `stop` is checked before and after every model pass and before
    // every logits row read, so a cancelled ranking ends within one pass. Synchronous.
    std::optional<std::vector<double>> score(std::string_view context, const std::vector<std::string>& candidates,
                                             std::stop_token stop = {});

    // Silences the library's log and initialises its backend, once per process (also done by create).
    static void prepareBackend();

private:
    ChineseSentenceModel(llama_model* model, llama_context* context, const llama_vocab* vocabulary);

    llama_model* model;
    llama_context* context;
    const llama_vocab* vocabulary;
};

}  // namespace pinloom
