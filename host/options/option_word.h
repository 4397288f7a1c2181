// The words of a tool's command line, one option at a time: "--name=value"
// or "--name value" for an option that takes a value, "--name" for a flag.
// velkor-render and velkor-serve read their lines through it, so that both
// word their mistakes alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velkor::host {

enum class OptionKind { Flag, Valued, Unknown };

struct OptionWord {
  std::string name;
  std::optional<std::string> value;  // none for a flag
};

// Reads the option at args[i] and moves i past it (and past its value when
// that is the next word). false with error set for a stray word, a flag
// with a value, an unknown option or a missing value; i still moves on.
bool ReadOptionWord(const std::vector<std::string>& args, std::size_t& i,
                    OptionKind (*kindOf)(const std::string& name), OptionWord& word,
                    std::string& error);

}  // namespace velkor::host
