// The process's command-line arguments as an ordered list, with the questions
// callers ask about switches: present or not, where, and the value after it.
// Switch names match without regard to ASCII case. On this system a switch is
// written "-name" or "--name" (a value after "=" or as the next argument), and
// "--" alone ends the switches; "/" is no switch character unless a caller sets
// it, since every absolute path begins with it.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

using TSwitchChars = std::bitset<256>;

class TCmdLine {
 public:
  // The process's own arguments, switch character "-".
  TCmdLine();
  // The given arguments (without the program's name), for tools and tests.
  explicit TCmdLine(std::vector<std::string> arguments, std::string_view switch_chars = "-");

  const TSwitchChars& SwitchChars() const { return FSwitchChars; }
  // Stores the set (each character of the text) and parses the arguments again.
  void SetSwitchChars(std::string_view chars);

  // Rebuilds the list from the arguments: trimmed, empty ones removed, a
  // switch's "=value" made into the next entry.
  void ParseCommandLine();

  // The entry begins with a switch character and lies before a "--" entry
  // (that entry itself counts as a switch); empty entries are none.
  bool IsSwitch(int index) const;
  bool FindSwitch(std::string_view name) const { return FindSwitchIndex(name) != -1; }
  // The index of the first entry that is a switch character (lowest code
  // first) followed by the name, or with "-" also "--" and the name; -1 when none.
  int FindSwitchIndex(std::string_view name) const;
  // The entry after the switch unless the switch is missing, last, or followed
  // by another switch; empty then.
  std::string GetSwitchParam(std::string_view name) const;

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Strings() const { return FItems; }
  // First entry equal to the text without regard to ASCII case; -1 when none.
  int IndexOf(std::string_view text) const;

 private:
  std::vector<std::string> FArguments;
  std::vector<std::string> FItems;
  TSwitchChars FSwitchChars;
  // Entries from this index on follow a "--" and are never switches.
  size_t FSwitchEnd = 0;
};

}  // namespace qel
