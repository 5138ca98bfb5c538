// The README's tour of the source names files and the functions and types in them, step by
// step: each file must exist and each name must stand in a file named by its step or an earlier
// one, so that the tour cannot drift from the code unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The numbered steps of the tour, each as one text.
std::vector<std::string> tourSteps(const std::string& readme) {
  const size_t start = readme.find("\n## A tour of the source");
  if (start == std::string::npos)
    return {};
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));
  const std::regex numbered(R"(^\d+\. )");
  std::vector<std::string> steps;
  std::string line;
  while (std::getline(section, line)) {
    if (std::regex_search(line, numbered))
      steps.emplace_back();
    if (!steps.empty())
      steps.back() += line + "\n";
  }
  return steps;
}

// Whether `name` stands in `text` as a whole word.
bool standsIn(const std::string& text, const std::string& name) {
  return std::regex_search(text, std::regex("\\b" + name + "\\b"));
}

TEST(ReadmeTour, EveryNamedFileExistsAndHoldsTheNamesTheTourGivesIt) {
  const std::filesystem::path root = NORVEL_SOURCE_DIR;
  const auto steps = tourSteps(readFile(root / "README.md"));
  ASSERT_GE(steps.size(), 5u) << "the README has no tour of the source";
  const std::regex quoted("`([^`]+)`");
  const std::regex file(R"(^[a-z_/]+\.(cpp|hpp)$)");
  // A function, a type or a qualified name, with or without the arguments of a call.
  const std::regex code(R"(^((?:[A-Za-z_]\w*::)*)([A-Za-z_]\w*)(\(.*\))?$)");
  std::string texts;  // of every file named so far
  for (const std::string& step : steps) {
    std::vector<std::string> files, names;
    for (std::sregex_iterator it(step.begin(), step.end(), quoted), end; it != end; ++it) {
      const std::string token = (*it)[1];
      std::smatch parts;
      if (std::regex_match(token, file))
        files.push_back(token);
      else if (std::regex_match(token, parts, code))
        names.push_back(parts[2]);
    }
    for (const std::string& name : files) {
      EXPECT_TRUE(std::filesystem::exists(root / name)) << name << " in step: " << step;
      texts += readFile(root / name);
    }
    for (const std::string& name : names)
      EXPECT_TRUE(standsIn(texts, name))
          << name << " is in no file the tour named so far: " << step;
  }
}

}  // namespace
