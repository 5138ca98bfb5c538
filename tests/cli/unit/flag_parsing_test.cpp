// Matching tokens against flag definitions, as tables of command lines.
#include <gtest/gtest.h>

#include "cli/verbix/parse.hpp"

namespace norvel::verbix {
namespace {

// A registry like a leaf command's: text flags to and config, integer flags index and n (-n),
// and a boolean json.
struct Flags {
  Flags() {
    set.stringVar(to, "to", "", "Recipient");
    set.stringVar(config, "config", "/default", "Path");
    index = &set.intP("index", "", 0, "Index");
    n = &set.intP("n", "n", 20, "Count");
    set.boolVar(json, "json", false, "JSON");
    registry = toRegistry(&set);
  }
  FlagSet set;
  std::string to;
  std::string config;
  int64_t* index;
  int64_t* n;
  bool json = false;
  FlagRegistry registry;
};

TEST(FlagParsing, ParseAllAppliesFlagsAnywhereAndKeepsPositionals) {
  struct Case {
    std::vector<std::string> tokens;
    std::vector<std::string> positionals;
    std::string to;
    int64_t index;
    int64_t n;
    bool json;
  };
  const Case cases[] = {
      {{}, {}, "", 0, 20, false},
      {{"a", "--to", "bob", "b"}, {"a", "b"}, "bob", 0, 20, false},
      {{"--to=", "x"}, {"x"}, "", 0, 20, false},
      {{"--to", "  hi  "}, {}, "hi", 0, 20, false},
      {{"--to", "-dash"}, {}, "-dash", 0, 20, false},
      {{"--index", "-3"}, {}, "", -3, 20, false},
      {{"--index=-3"}, {}, "", -3, 20, false},
      {{"--index", " 7 "}, {}, "", 7, 20, false},
      {{"--index=+4"}, {}, "", 4, 20, false},
      {{"-n5"}, {}, "", 0, 5, false},
      {{"-n=5"}, {}, "", 0, 5, false},
      {{"-n", "5"}, {}, "", 0, 5, false},
      {{"-n", "1", "-n", "2"}, {}, "", 0, 2, false},
      {{"--json", "false"}, {"false"}, "", 0, 20, true},
      {{"--json=false"}, {}, "", 0, 20, false},
      {{"--json=T", "--", "--to", "x", "-"}, {"--to", "x", "-"}, "", 0, 20, true},
      {{"-", ""}, {"-", ""}, "", 0, 20, false},
  };
  for (const Case& c : cases) {
    Flags flags;
    auto positionals = parseAll(flags.registry, c.tokens);
    ASSERT_TRUE(positionals.has_value()) << positionals.error().message();
    EXPECT_EQ(*positionals, c.positionals);
    EXPECT_EQ(flags.to, c.to);
    EXPECT_EQ(*flags.index, c.index);
    EXPECT_EQ(*flags.n, c.n);
    EXPECT_EQ(flags.json, c.json);
  }
}

TEST(FlagParsing, ErrorsNameTheOffendingToken) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nosuch=1"}, "unknown flag: --nosuch"},
      {{"---x"}, "unknown flag: ---x"},
      {{"-x"}, "unknown shorthand flag: -x"},
      {{"-jn"}, "unknown shorthand flag: -j"},
      {{"-nx=1"}, "unknown shorthand flag: -nx"},
      {{"--config"}, "flag needs an argument: --config"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"--index="}, "invalid argument \"\" for --index"},
      {{"--index", "1.5"}, "invalid argument \"1.5\" for --index"},
      {{"--index", " x\t"}, "invalid argument \" x\\t\" for --index"},
      {{"--index=99999999999999999999"}, "invalid argument \"99999999999999999999\" for --index"},
      {{"--json=yes"}, "invalid argument \"yes\" for --json"},
  };
  for (const auto& [tokens, message] : cases) {
    Flags flags;
    auto result = parseAll(flags.registry, tokens);
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().message(), message);
  }
}

TEST(FlagParsing, ParsePrefixStopsAtTheFirstPositional) {
  Flags flags;
  auto rest = parsePrefix(flags.registry,
                          std::vector<std::string>{"--json", "--to", "x", "ls", "--to", "y"});
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, (std::vector<std::string>{"ls", "--to", "y"}));
  EXPECT_EQ(flags.to, "x");
  EXPECT_TRUE(flags.json);

  rest = parsePrefix(flags.registry, std::vector<std::string>{"--", "--json", "ls"});
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, (std::vector<std::string>{"--json", "ls"}));
  EXPECT_EQ(parsePrefix(flags.registry, std::vector<std::string>{"--to"}).error().message(),
            "flag needs an argument: --to");
}

TEST(FlagParsing, ApplyFlagValueWithoutALongNameOrTarget) {
  FlagSpec noName{.shorthand = "q", .kind = FlagKind::kInt};
  int64_t number = 0;
  noName.intDst = &number;
  EXPECT_EQ(applyFlagValue(&noName, "x").error().message(), "invalid integer value: x");
  FlagSpec noNameBool{.shorthand = "b", .kind = FlagKind::kBool};
  EXPECT_EQ(applyFlagValue(&noNameBool, "x").error().message(), "invalid boolean value: x");
  EXPECT_EQ(applyFlagValue(&noNameBool, "1").error().message(), "bool flag has no target");
  FlagSpec noTarget{.name = "s"};
  EXPECT_EQ(applyFlagValue(&noTarget, "v").error().message(), "string flag has no target");
  EXPECT_EQ(applyFlagValue(nullptr, "v").error().message(), "invalid flag definition");
  const std::vector<std::string> tokens{"-"};
  EXPECT_EQ(consumeFlag(FlagRegistry{}, tokens, 0).error().message(), "invalid flag syntax: -");
}

TEST(FlagParsing, DeclarationSetsDefaultsAndTracksExplicitValues) {
  Flags flags;
  EXPECT_EQ(flags.config, "/default");
  EXPECT_EQ(*flags.n, 20);
  EXPECT_FALSE(flags.set.changed("config"));
  ASSERT_TRUE(parseAll(flags.registry, std::vector<std::string>{"--config=/x"}).has_value());
  EXPECT_TRUE(flags.set.changed("config"));
  EXPECT_FALSE(flags.set.changed("to"));

  // A later definition with the same key replaces an earlier one; later registries win a merge.
  FlagSet other;
  std::string shadow;
  other.stringVar(shadow, " to ", "", " Other ");
  EXPECT_EQ(other.specs.front()->name, "to");
  EXPECT_EQ(other.specs.front()->usage, "Other");
  const FlagRegistry merged = mergeFlagRegistries(flags.registry, toRegistry(&other));
  ASSERT_TRUE(parseAll(merged, std::vector<std::string>{"--to", "z", "-n", "3"}).has_value());
  EXPECT_EQ(shadow, "z");
  EXPECT_EQ(flags.to, "");
  EXPECT_EQ(*flags.n, 3);
}

}  // namespace
}  // namespace norvel::verbix
