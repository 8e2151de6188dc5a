// Word counts of a Rime dictionary file (the pinyin_simp list that Debian's rime-data-pinyin-simp
// ships, counted from typing in Android's pinyin keyboard): after the YAML header ("..." line), rows
// "text<TAB>reading<TAB>count". Only all-Han texts are kept; a text's readings are summed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace pinloom::dictdata {

class WordCountTable {
public:
    void addLine(std::string_view line);
    // ln (count / total count) by text; texts with count 0 are left out.
    std::unordered_map<std::string, double> lnProbabilities() const;
    size_t wordCount() const { return counts_.size(); }

private:
    bool inBody_ = false;
    std::unordered_map<std::string, double> counts_;
};

}  // namespace pinloom::dictdata
