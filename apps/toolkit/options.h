#pragma once
// The tools' command-line options, parsed in one place. An option is --NAME VALUE or --NAME=VALUE
// and may stand anywhere among the words; after "--" everything is a word; --help and -h ask for
// the usage. Every other word, one that starts with "-" too, stays a word as it is, so method
// arguments and parameter values pass through unchanged.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace kavix::tools {

// An unknown option, or one without its value. The message names the option.
struct OptionError : Exception {
    using Exception::Exception;
};

struct Options {
    std::vector<std::string> words;
    std::map<std::string, std::string> values;  // keyed by "--NAME"; the last one given counts
    bool help = false;

    bool has(const std::string& name) const { return values.count(name) != 0; }
};

// `valued` are the options the command line knows, each taking a value. With `untilFirstWord`,
// parsing stops at the first word: it and all after it are left in `words` as they are, for the
// command to parse its own options.
Options parseOptions(const std::vector<std::string>& args,
                     std::initializer_list<std::string_view> valued, bool untilFirstWord = false);
// As above; `flags` take no value (has() says one was given; its value is empty).
Options parseOptions(const std::vector<std::string>& args,
                     std::initializer_list<std::string_view> valued,
                     std::initializer_list<std::string_view> flags, bool untilFirstWord);

// --help or -h among the arguments (before any "--"): for programs whose arguments are all words.
bool asksForHelp(const std::vector<std::string>& args);

}  // namespace kavix::tools
