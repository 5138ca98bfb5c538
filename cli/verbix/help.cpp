#include "cli/verbix/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <unordered_set>
#include <utility>

#include "common/json/writer.hpp"
#include "common/text.hpp"

namespace norvel::verbix {

std::vector<const FlagSpec*> allVisibleFlags(const Command& command) {
  std::vector<const FlagSpec*> specs = inheritedPersistentSpecs(command);
  std::unordered_set<std::string> seen;
  for (const FlagSpec* spec : specs)
    seen.insert(flagKey(*spec));
  for (const FlagSet* set : {command.persistentFlagSet(), command.localFlagSet()}) {
    for (const FlagSpec* spec : specsOf(set)) {
      if (seen.insert(flagKey(*spec)).second)
        specs.push_back(spec);
    }
  }
  return specs;
}

std::vector<Command*> sortedSubcommands(const Command& command) {
  // Each name is taken from its use line once: comparing freshly taken names made this sort the
  // larger part of what printing the help costs.
  std::vector<std::pair<std::string, Command*>> named;
  for (Command* child : command.children())
    named.emplace_back(child->name(), child);
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Command*> children;
  children.reserve(named.size());
  for (const auto& entry : named)
    children.push_back(entry.second);
  return children;
}

std::string helpLine(const FlagSpec* spec) {
  if (spec == nullptr)
    return {};
  std::string line;
  if (!spec->shorthand.empty())
    line += "-" + spec->shorthand + ", ";
  line += "--" + spec->name;
  if (spec->kind != FlagKind::kBool)
    line += " <" + std::string(helpType(spec->kind)) + ">";
  const std::string_view usage = trimSpace(spec->usage);
  if (!usage.empty())
    line += "  " + std::string(usage);
  return line;
}

std::string helpText(const Command* command) {
  if (command == nullptr)
    return {};
  std::string text;
  const std::string_view shortText = trimSpace(command->shortText);
  if (!shortText.empty())
    text += std::string(shortText) + "\n\n";
  const std::vector<const FlagSpec*> flags = allVisibleFlags(*command);

  text += "Usage:\n  " + command->commandPath();
  if (const std::string_view args = command->useArguments(); !args.empty()) {
    text += " " + std::string(args);
  }
  if (!flags.empty())
    text += " [flags]";
  text += "\n";

  if (command->hasSubCommands()) {
    text += "\nAvailable Commands:\n";
    for (const Command* child : sortedSubcommands(*command)) {
      text += fmt::format("  {:<18} {}\n", child->name(), trimSpace(child->shortText));
    }
  }
  if (!flags.empty()) {
    text += "\nFlags:\n";
    for (const FlagSpec* spec : flags)
      text += "  " + helpLine(spec) + "\n";
  }
  return text;
}

void writeHelpJSON(std::ostream& out, const Command& command) {
  json::Writer w({.escapeHTML = false});
  w.beginObject();
  w.key("command").string(command.name());
  w.key("flags").beginArray();
  for (const FlagSpec* spec : allVisibleFlags(command)) {
    w.beginObject().key("name").string(spec->name);
    if (!spec->shorthand.empty())
      w.key("shorthand").string(spec->shorthand);
    w.key("type").string(helpType(spec->kind));
    w.key("usage").string(trimSpace(spec->usage));
    w.endObject();
  }
  w.endArray();
  w.key("path").string(command.commandPath());
  w.key("short").string(trimSpace(command.shortText));
  w.key("subcommands").beginArray();
  for (const Command* child : sortedSubcommands(command)) {
    w.beginObject();
    w.key("name").string(child->name());
    w.key("short").string(trimSpace(child->shortText));
    w.key("use").string(trimSpace(child->use));
    w.endObject();
  }
  w.endArray();
  w.key("use").string(trimSpace(command.use));
  w.endObject();
  out << w.text() << '\n';
}

void printHelp(const Command& command, bool asJSON) {
  if (asJSON) {
    writeHelpJSON(std::cout, command);
  } else {
    std::cout << helpText(&command);
  }
  std::cout.flush();
}

}  // namespace norvel::verbix
