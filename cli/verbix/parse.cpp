#include "cli/verbix/parse.hpp"

#include <charconv>
#include <optional>

#include "common/quote.hpp"
#include "common/text.hpp"

namespace norvel::verbix {

namespace {

void enter(FlagRegistry& registry, FlagSpec* spec) {
  if (!spec->name.empty())
    registry.byName[spec->name] = spec;
  if (!spec->shorthand.empty())
    registry.byShorthand[spec->shorthand] = spec;
}

std::optional<int64_t> parseInt64(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-')
      return std::nullopt;
  }
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> parseBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes)
      return true;
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no)
      return false;
  }
  return std::nullopt;
}

Failure invalidArgument(const FlagSpec& spec, std::string_view value, std::string_view kindWord) {
  if (spec.name.empty()) {
    return fail("invalid " + std::string(kindWord) + " value: " + std::string(value));
  }
  return fail("invalid argument " + quoteText(value) + " for --" + spec.name);
}

}  // namespace

FlagRegistry toRegistry(const FlagSet* set) {
  FlagRegistry registry;
  if (set == nullptr)
    return registry;
  for (const auto& spec : set->specs) {
    if (spec)
      enter(registry, spec.get());
  }
  return registry;
}

FlagRegistry mergeFlagRegistries(const FlagRegistry& base, const FlagRegistry& overlay) {
  FlagRegistry merged = base;
  for (const auto& [name, spec] : overlay.byName)
    merged.byName[name] = spec;
  for (const auto& [shorthand, spec] : overlay.byShorthand)
    merged.byShorthand[shorthand] = spec;
  return merged;
}

Result<std::vector<std::string>> parsePrefix(const FlagRegistry& registry,
                                             std::span<const std::string> tokens) {
  size_t index = 0;
  while (index < tokens.size()) {
    const std::string& token = tokens[index];
    if (token == "--")
      return std::vector<std::string>(tokens.begin() + index + 1, tokens.end());
    if (!isFlagToken(token))
      return std::vector<std::string>(tokens.begin() + index, tokens.end());
    auto next = consumeFlag(registry, tokens, index);
    if (!next)
      return fail(next.error());
    index = *next;
  }
  return std::vector<std::string>{};
}

Result<std::vector<std::string>> parseAll(const FlagRegistry& registry,
                                          std::span<const std::string> tokens) {
  std::vector<std::string> positionals;
  size_t index = 0;
  while (index < tokens.size()) {
    const std::string& token = tokens[index];
    if (token == "--") {
      positionals.insert(positionals.end(), tokens.begin() + index + 1, tokens.end());
      break;
    }
    if (!isFlagToken(token)) {
      positionals.push_back(token);
      ++index;
      continue;
    }
    auto next = consumeFlag(registry, tokens, index);
    if (!next)
      return fail(next.error());
    index = *next;
  }
  return positionals;
}

Result<size_t> consumeFlag(const FlagRegistry& registry, std::span<const std::string> tokens,
                           size_t index) {
  const std::string_view token = tokens[index];
  const bool isLong = token.starts_with("--");
  std::string_view rest = token.substr(isLong ? 2 : 1);
  if (!isLong && rest.empty())
    return fail("invalid flag syntax: " + std::string(token));

  std::string_view name;
  std::optional<std::string_view> inlineValue;
  if (const size_t eq = rest.find('='); eq != std::string_view::npos) {
    name = rest.substr(0, eq);
    inlineValue = rest.substr(eq + 1);
  } else if (isLong) {
    name = rest;
  } else {
    name = rest.substr(0, 1);
    if (rest.size() > 1)
      inlineValue = rest.substr(1);
  }

  const auto& table = isLong ? registry.byName : registry.byShorthand;
  const auto found = table.find(std::string(name));
  if (found == table.end()) {
    return fail(isLong ? "unknown flag: --" + std::string(name)
                       : "unknown shorthand flag: -" + std::string(name));
  }
  FlagSpec* spec = found->second;

  size_t next = index + 1;
  std::string_view value;
  if (inlineValue) {
    value = *inlineValue;
  } else if (spec->kind == FlagKind::kBool) {
    value = "true";
  } else if (next < tokens.size()) {
    value = tokens[next++];
  } else {
    return fail("flag needs an argument: " + std::string(isLong ? "--" : "-") + std::string(name));
  }
  if (auto applied = applyFlagValue(spec, value); !applied)
    return fail(applied.error());
  return next;
}

Result<void> applyFlagValue(FlagSpec* spec, std::string_view value) {
  if (spec == nullptr)
    return fail("invalid flag definition");
  const std::string_view text = trimSpace(value);
  switch (spec->kind) {
    case FlagKind::kString:
      if (spec->stringDst == nullptr)
        return fail("string flag has no target");
      *spec->stringDst = std::string(text);
      break;
    case FlagKind::kInt: {
      const auto parsed = parseInt64(text);
      if (!parsed)
        return invalidArgument(*spec, value, "integer");
      if (spec->intDst == nullptr)
        return fail("int flag has no target");
      *spec->intDst = *parsed;
      break;
    }
    case FlagKind::kBool: {
      const auto parsed = parseBool(text);
      if (!parsed)
        return invalidArgument(*spec, value, "boolean");
      if (spec->boolDst == nullptr)
        return fail("bool flag has no target");
      *spec->boolDst = *parsed;
      break;
    }
    default:
      return fail("unsupported flag type");
  }
  spec->changed = true;
  return {};
}

}  // namespace norvel::verbix
