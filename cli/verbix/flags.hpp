// Flag definitions: the named options a command declares, where their values go, and the
// descriptions that help and schema output are built from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvel::verbix {

enum class FlagKind { kString, kInt, kBool };

// The type word shown in help and schemas: "string", "int", "bool", or "unknown".
std::string_view helpType(FlagKind kind);

// A typed default value: text, integer or boolean.
using FlagValue = std::variant<std::string, int64_t, bool>;

struct FlagSpec {
  std::string name;       // long name without dashes
  std::string shorthand;  // one-letter name without the dash; empty for none
  std::string usage;
  FlagKind kind = FlagKind::kString;
  FlagValue defValue;
  std::string* stringDst = nullptr;
  int64_t* intDst = nullptr;
  bool* boolDst = nullptr;
  // Set once a value from the command line has been applied, so a handler can tell an explicit
  // value from the declared default.
  bool changed = false;
};

// The exported description of one flag.
struct FlagInfo {
  std::string name;
  std::string shorthand;
  std::string type;
  std::string usage;
  FlagValue defaultValue;
  bool persistent = false;
};

// The ordered flag definitions of one command (its local or its persistent set). Destinations
// are variables owned by the command's handler state; the set only refers to them, except for the
// integers `intP` creates, which the set owns.
class FlagSet {
 public:
  FlagSet() { specs.reserve(4); }
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  void stringVar(std::string& dst, std::string_view name, std::string_view defValue,
                 std::string_view usage);
  // Returns the new integer variable that receives the flag's value; it lives as long as the set.
  int64_t& intP(std::string_view name, std::string_view shorthand, int64_t defValue,
                std::string_view usage);
  void boolVar(bool& dst, std::string_view name, bool defValue, std::string_view usage);

  // The definition with this long name, or null.
  const FlagSpec* lookup(std::string_view name) const;
  // True when the flag with this long name was given on the command line.
  bool changed(std::string_view name) const;

  // Definitions in declaration order; the pointers stay valid as long as the set.
  std::vector<std::unique_ptr<FlagSpec>> specs;

 private:
  std::vector<std::unique_ptr<int64_t>> ownedInts_;
};

// Descriptions of the definitions in order, each marked persistent or not.
std::vector<FlagInfo> buildFlagInfos(const std::vector<const FlagSpec*>& specs, bool persistent);

// The key under which a flag is listed once: its long name, or "-" and the shorthand.
std::string flagKey(const FlagSpec& spec);

}  // namespace norvel::verbix
