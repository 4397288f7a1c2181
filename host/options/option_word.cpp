/*
 * Reads one option per call and leaves the index at the next unread word, so calling it while the
 * index is below args.size() walks the whole line.
 */
#include "host/options/option_word.h"

namespace velkor::host {

bool ReadOptionWord(const std::vector<std::string>& args, std::size_t& i,
                    OptionKind (*kindOf)(const std::string& name), OptionWord& word,
                    std::string& error) {
  word.name = args[i++];
  word.value.reset();
  const std::size_t eq = word.name.find('=');
  // Only the first = splits: --a=b=c has the value b=c, and --a= has an empty value that still
  // counts as given.
  if (word.name.rfind("--", 0) == 0 && eq != std::string::npos) {
    word.value = word.name.substr(eq + 1);
    word.name.resize(eq);
  }
  const std::string& name = word.name;
  const OptionKind kind = kindOf(name);
  if (kind == OptionKind::Flag) {
    if (!word.value) return true;
    error = name + " takes no value";
    return false;
  }
  if (kind == OptionKind::Unknown) {
    error = name.rfind('-', 0) == 0 ? "unknown option " + name + " (see --help)"
                                    : "unexpected argument '" + name + "' (see --help)";
    return false;
  }
  if (!word.value) {
    if (i == args.size()) {
      error = name + " needs a value";
      return false;
    }
    // The next word is taken whatever it looks like, so -5 can be a value.
    word.value = args[i++];
  }
  return true;
}

}  // namespace velkor::host
