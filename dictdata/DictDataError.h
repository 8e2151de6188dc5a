// The one error type of the dictionary compiler: which kind of failure and a text naming the source
// file or program. Every reader of open data throws it; the compiler's command line prints it.
#pragma once

#include <stdexcept>
#include <string>

namespace pinloom::dictdata {

class DictDataError : public std::runtime_error {
public:
    enum class Kind {
        sourceMissing,  // an input file or program is not there
        malformedSource,  // an input does not have the layout the reader expects
        toolFailed,  // a helper program exited with an error or ran too long
    };
    DictDataError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace pinloom::dictdata
