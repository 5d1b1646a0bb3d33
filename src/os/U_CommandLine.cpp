#include "os/U_CommandLine.h"

#include "platform/ascii_case.h"
#include "platform/system_info.h"

#include "platform/process.h"

namespace qel {

namespace {

std::string trim_controls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

TSwitchChars chars_of(std::string_view chars) {
  TSwitchChars set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

}  // namespace

namespace {

// The arguments this process was started with, its own program path left out.
std::vector<std::string> arguments_after_program() {
  std::vector<std::string> args = process_arguments();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

TCmdLine::TCmdLine() : TCmdLine(arguments_after_program()) {}

TCmdLine::TCmdLine(std::vector<std::string> arguments, std::string_view switch_chars)
    : FArguments(std::move(arguments)), FSwitchChars(chars_of(switch_chars)) {
  ParseCommandLine();
}

void TCmdLine::SetSwitchChars(std::string_view chars) {
  FSwitchChars = chars_of(chars);
  ParseCommandLine();
}

void TCmdLine::ParseCommandLine() {
  FItems.clear();
  FSwitchEnd = SIZE_MAX;
  auto starts_switch = [&](const std::string& s) {
    return !s.empty() && FSwitchChars.test(static_cast<unsigned char>(s.front()));
  };
  for (const auto& argument : FArguments) {
    std::string entry = trim_controls(argument);
    if (entry.empty()) continue;
    if (FSwitchEnd == SIZE_MAX) {
      if (entry == "--" && FSwitchChars.test('-')) {
        FItems.push_back(entry);
        FSwitchEnd = FItems.size();
        continue;
      }
      size_t eq = entry.find('=');
      if (starts_switch(entry) && eq != std::string::npos && eq >= 1) {
        FItems.push_back(trim_controls(std::string_view(entry).substr(0, eq)));
        FItems.push_back(trim_controls(std::string_view(entry).substr(eq + 1)));
        continue;
      }
    }
    FItems.push_back(std::move(entry));
  }
  if (FSwitchEnd == SIZE_MAX) FSwitchEnd = FItems.size();
}

bool TCmdLine::IsSwitch(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size() || static_cast<size_t>(index) >= FSwitchEnd)
    return false;
  const std::string& s = FItems[static_cast<size_t>(index)];
  return !s.empty() && FSwitchChars.test(static_cast<unsigned char>(s.front()));
}

int TCmdLine::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (ascii_equal_ci(FItems[i], text)) return static_cast<int>(i);
  return -1;
}

int TCmdLine::FindSwitchIndex(std::string_view name) const {
  for (int c = 0; c < 256; ++c) {
    if (!FSwitchChars.test(static_cast<size_t>(c))) continue;
    std::string wanted(1, static_cast<char>(c));
    wanted += name;
    for (int form = 0; form < (c == '-' ? 2 : 1); ++form) {
      if (form == 1) wanted.insert(wanted.begin(), '-');
      for (size_t i = 0; i < FItems.size() && i < FSwitchEnd; ++i)
        if (ascii_equal_ci(FItems[i], wanted) && IsSwitch(static_cast<int>(i))) return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TCmdLine::GetSwitchParam(std::string_view name) const {
  int index = FindSwitchIndex(name);
  if (index < 0 || index + 1 >= Count() || IsSwitch(index + 1)) return {};
  return FItems[static_cast<size_t>(index) + 1];
}

}  // namespace qel
