#include "cli/verbix/command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_set>

#include "cli/verbix/help.hpp"
#include "common/text.hpp"

namespace norvel::verbix {

namespace {

// The process arguments without the program name, for a tree run without SetArgs.
std::vector<std::string> processArguments() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return args;
  std::string data;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    data.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  size_t start = 0;
  bool first = true;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos)
      end = data.size();
    if (!first)
      args.emplace_back(data.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

bool containsHelpFlag(std::span<const std::string> tokens) {
  for (const std::string& token : tokens) {
    if (token == "--help" || token == "-h")
      return true;
  }
  return false;
}

bool containsJSONFlag(std::span<const std::string> tokens) {
  for (const std::string& token : tokens) {
    if (token == "--json")
      return true;
  }
  return false;
}

std::vector<std::string> filterArgs(std::span<const std::string> tokens) {
  std::vector<std::string> kept;
  for (const std::string& token : tokens) {
    if (token != "--help" && token != "-h")
      kept.push_back(token);
  }
  return kept;
}

// The tokens naming the command whose help is asked for, or nothing when this is no help request.
std::optional<std::vector<std::string>> resolveHelpRequest(std::span<const std::string> tokens) {
  if (!tokens.empty() && trimSpace(tokens[0]) == "help") {
    return std::vector<std::string>(tokens.begin() + 1, tokens.end());
  }
  if (containsHelpFlag(tokens))
    return filterArgs(tokens);
  return std::nullopt;
}

Command* findChild(const Command& command, std::string_view name) {
  for (Command* child : command.Children()) {
    if (child->Name() == name)
      return child;
  }
  return nullptr;
}

flagRegistry persistentScope(const Command& command, const flagRegistry& inherited) {
  return mergeFlagRegistries(inherited, toRegistry(command.persistentFlagSet()));
}

// Walks the help target's name down the tree, applying persistent flags on the way.
Result<Command*> findCommandForHelp(Command* command, std::span<const std::string> tokens,
                                    const flagRegistry& inherited) {
  const flagRegistry scope = persistentScope(*command, inherited);
  auto rest = parsePrefix(scope, tokens);
  if (!rest)
    return std::unexpected(rest.error());
  if (rest->empty() || !command->HasSubCommands())
    return command;
  Command* child = findChild(*command, rest->front());
  if (child == nullptr)
    return fail("unknown command: " + rest->front());
  return findCommandForHelp(child, std::span(*rest).subspan(1), scope);
}

Result<void> runWithHooks(Command& command, const std::vector<std::string>& args) {
  std::vector<Command*> chain;
  for (Command* at = &command; at != nullptr; at = at->Parent())
    chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->PersistentPreRunE) {
      if (auto hook = (*it)->PersistentPreRunE(command, args); !hook)
        return hook;
    }
  }
  if (command.RunE)
    return command.RunE(command, args);
  return {};
}

void appendUnique(std::vector<const flagSpec*>& out, std::unordered_set<std::string>& seen,
                  const FlagSet* set) {
  if (set == nullptr)
    return;
  for (const auto& spec : set->specs) {
    if (spec && seen.insert(flagKey(*spec)).second)
      out.push_back(spec.get());
  }
}

}  // namespace

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  if (!child)
    return nullptr;
  child->parent_ = this;
  subcommands_.push_back(std::move(child));
  return subcommands_.back().get();
}

FlagSet& Command::Flags() {
  if (!flags_)
    flags_ = std::make_unique<FlagSet>();
  return *flags_;
}

FlagSet& Command::PersistentFlags() {
  if (!persistentFlags_)
    persistentFlags_ = std::make_unique<FlagSet>();
  return *persistentFlags_;
}

namespace {

// Splits a usage text into its first word and the rest, both trimmed.
std::pair<std::string_view, std::string_view> splitUse(std::string_view use) {
  use = trimSpace(use);
  size_t end = 0;
  while (end < use.size()) {
    const DecodedRune rune = decodeRune(use, end);
    if (isSpaceRune(rune.rune))
      break;
    end += rune.width;
  }
  return {use.substr(0, end), trimSpace(use.substr(end))};
}

}  // namespace

std::string Command::Name() const {
  return std::string(splitUse(Use).first);
}

std::string_view Command::UseArguments() const {
  return splitUse(Use).second;
}

std::string Command::CommandPath() const {
  std::vector<std::string> names;
  for (const Command* at = this; at != nullptr; at = at->parent_) {
    std::string name = at->Name();
    if (!name.empty())
      names.insert(names.begin(), std::move(name));
  }
  return join(names, " ");
}

std::vector<Command*> Command::Children() const {
  std::vector<Command*> children;
  children.reserve(subcommands_.size());
  for (const auto& child : subcommands_)
    children.push_back(child.get());
  return children;
}

std::pair<Command*, Result<void>> Command::ExecuteC() {
  const std::vector<std::string> args = argsOverride_ ? *argsOverride_ : processArguments();
  return execute(this, args, flagRegistry{});
}

std::vector<FlagInfo> Command::LocalFlagInfos() const {
  return buildFlagInfos(specsOf(flags_.get()), false);
}

std::vector<FlagInfo> Command::PersistentFlagInfos() const {
  return buildFlagInfos(specsOf(persistentFlags_.get()), true);
}

std::vector<FlagInfo> Command::InheritedPersistentFlagInfos() const {
  return buildFlagInfos(inheritedPersistentSpecs(*this), true);
}

std::vector<const flagSpec*> specsOf(const FlagSet* set) {
  std::vector<const flagSpec*> specs;
  if (set == nullptr)
    return specs;
  for (const auto& spec : set->specs) {
    if (spec)
      specs.push_back(spec.get());
  }
  return specs;
}

std::vector<const flagSpec*> inheritedPersistentSpecs(const Command& command) {
  std::vector<const Command*> ancestors;
  for (const Command* at = command.Parent(); at != nullptr; at = at->Parent()) {
    ancestors.insert(ancestors.begin(), at);
  }
  std::vector<const flagSpec*> specs;
  std::unordered_set<std::string> seen;
  for (const Command* ancestor : ancestors)
    appendUnique(specs, seen, ancestor->persistentFlagSet());
  return specs;
}

Result<void> NoArgs(const Command&, const std::vector<std::string>& args) {
  if (!args.empty())
    return fail("accepts 0 arg(s), received " + std::to_string(args.size()));
  return {};
}

PositionalArgs ExactArgs(size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (args.size() != n) {
      return fail("accepts " + std::to_string(n) + " arg(s), received " +
                  std::to_string(args.size()));
    }
    return {};
  };
}

std::pair<Command*, Result<void>> execute(Command* command, std::span<const std::string> tokens,
                                          const flagRegistry& inherited) {
  if (command == nullptr)
    return {nullptr, fail("command is required")};

  if (auto target = resolveHelpRequest(tokens)) {
    auto found = findCommandForHelp(command, *target, inherited);
    if (!found)
      return {command, std::unexpected(found.error())};
    printHelp(**found, containsJSONFlag(tokens));
    return {*found, {}};
  }

  const flagRegistry scope = persistentScope(*command, inherited);

  if (command->HasSubCommands()) {
    auto rest = parsePrefix(scope, tokens);
    if (!rest)
      return {command, std::unexpected(rest.error())};
    if (!rest->empty() && trimSpace(rest->front()) == "help") {
      // "help" after the group's own flags ("norvel --config x help") still asks for help.
      auto found = findCommandForHelp(command, std::span(*rest).subspan(1), inherited);
      if (!found)
        return {command, std::unexpected(found.error())};
      printHelp(**found, containsJSONFlag(tokens));
      return {*found, {}};
    }
    if (!rest->empty()) {
      Command* child = findChild(*command, rest->front());
      if (child == nullptr)
        return {command, fail("unknown command: " + rest->front())};
      return execute(child, std::span(*rest).subspan(1), scope);
    }
    if (command->RunE)
      return {command, runWithHooks(*command, {})};
    printHelp(*command, containsJSONFlag(tokens));
    return {command, {}};
  }

  const flagRegistry full = mergeFlagRegistries(scope, toRegistry(command->localFlagSet()));
  auto positionals = parseAll(full, tokens);
  if (!positionals)
    return {command, std::unexpected(positionals.error())};
  if (command->Args) {
    if (auto valid = command->Args(*command, *positionals); !valid)
      return {command, valid};
  }
  return {command, runWithHooks(*command, *positionals)};
}

}  // namespace norvel::verbix
