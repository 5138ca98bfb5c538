#include "cli/verbix/flags.hpp"

#include "common/text.hpp"

namespace norvel::verbix {

std::string_view helpType(FlagKind kind) {
  switch (kind) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kBool:
      return "bool";
  }
  return "unknown";
}

void FlagSet::stringVar(std::string& dst, std::string_view name, std::string_view defValue,
                        std::string_view usage) {
  auto spec = std::make_unique<FlagSpec>();
  spec->name = trimmed(name);
  spec->usage = trimmed(usage);
  spec->kind = FlagKind::kString;
  spec->defValue = std::string(defValue);
  spec->stringDst = &dst;
  dst = std::string(defValue);
  specs.push_back(std::move(spec));
}

int64_t& FlagSet::intP(std::string_view name, std::string_view shorthand, int64_t defValue,
                       std::string_view usage) {
  int64_t& dst = *ownedInts_.emplace_back(std::make_unique<int64_t>(defValue));
  auto spec = std::make_unique<FlagSpec>();
  spec->name = trimmed(name);
  spec->shorthand = trimmed(shorthand);
  spec->usage = trimmed(usage);
  spec->kind = FlagKind::kInt;
  spec->defValue = defValue;
  spec->intDst = &dst;
  specs.push_back(std::move(spec));
  return dst;
}

void FlagSet::boolVar(bool& dst, std::string_view name, bool defValue, std::string_view usage) {
  auto spec = std::make_unique<FlagSpec>();
  spec->name = trimmed(name);
  spec->usage = trimmed(usage);
  spec->kind = FlagKind::kBool;
  spec->defValue = defValue;
  spec->boolDst = &dst;
  dst = defValue;
  specs.push_back(std::move(spec));
}

const FlagSpec* FlagSet::lookup(std::string_view name) const {
  for (const auto& spec : specs) {
    if (spec && spec->name == name)
      return spec.get();
  }
  return nullptr;
}

bool FlagSet::changed(std::string_view name) const {
  const FlagSpec* spec = lookup(name);
  return spec != nullptr && spec->changed;
}

std::vector<FlagInfo> buildFlagInfos(const std::vector<const FlagSpec*>& specs, bool persistent) {
  std::vector<FlagInfo> infos;
  infos.reserve(specs.size());
  for (const FlagSpec* spec : specs) {
    if (spec == nullptr)
      continue;
    infos.push_back(FlagInfo{spec->name, spec->shorthand, std::string(helpType(spec->kind)),
                             spec->usage, spec->defValue, persistent});
  }
  return infos;
}

std::string flagKey(const FlagSpec& spec) {
  return spec.name.empty() ? "-" + spec.shorthand : spec.name;
}

}  // namespace norvel::verbix
