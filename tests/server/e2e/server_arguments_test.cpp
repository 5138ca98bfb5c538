// The server program given arguments: --help, --version and a wrong argument open nothing and
// create nothing, and the settings --help lists are the README's table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/text.hpp"
#include "tests/support/process.hpp"

namespace norvel::testing {
namespace {

// One setting as either source describes it. The defaulted comparison covers all three texts, so a
// changed default or wording counts as a difference just like a missing name.
struct SettingRow {
  std::string name;
  std::string defaultText;
  std::string meaning;
  bool operator==(const SettingRow&) const = default;
};

// Lets GoogleTest print rows as text when the two lists differ.
std::ostream& operator<<(std::ostream& out, const SettingRow& row) {
  return out << row.name << " | " << row.defaultText << " | " << row.meaning;
}

std::string withoutBackquotes(std::string text) {
  std::erase(text, '`');
  return trimmed(text);
}

// The rows of the README's settings table, as a terminal shows them (without backquotes).
std::vector<SettingRow> readmeSettings() {
  // A README that cannot be opened yields no rows and no error here; the size check in the calling
  // test catches that.
  std::ifstream readme(std::string(NORVEL_SOURCE_DIR) + "/README.md");
  std::vector<SettingRow> rows;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("| Variable | Default | Meaning |")) {
      inTable = true;
      continue;
    }
    // Everything before the heading is skipped, and so is the dashed line under it. The first
    // later line without a leading bar ends the table, so other tables further down are not read.
    if (!inTable || line.starts_with("|---"))
      continue;
    if (!line.starts_with("|"))
      break;
    // Drops the outer bars, then splits on a bar with spaces around it: "| A | 5 | Text |" gives "
    // A", "5" and "Text ", which are trimmed afterwards. A bar without spaces stays part of its
    // cell.
    const auto cells = split(std::string_view(line).substr(1, line.size() - 2), " | ");
    EXPECT_EQ(cells.size(), 3u) << line;
    if (cells.size() == 3)
      rows.push_back(
          {withoutBackquotes(cells[0]), withoutBackquotes(cells[1]), withoutBackquotes(cells[2])});
  }
  return rows;
}

// The settings of `server --help`: "  NAME  DEFAULT" followed by the meaning's indented lines.
std::vector<SettingRow> helpSettings(const std::string& help) {
  std::vector<SettingRow> rows;
  bool inSettings = false;
  // Exactly two spaces before a capital letter mark a setting. The deeper-indented meaning lines
  // cannot match, as their third character is a space.
  static const std::regex kRow(R"(  ([A-Z][A-Z0-9_]*) +(.*))");
  for (const std::string& line : split(help, "\n")) {
    std::smatch match;
    // Tested before the pattern, because the column heading has the shape of a setting and would
    // otherwise become a row.
    if (line.starts_with("  NAME ")) {
      inSettings = true;
    } else if (inSettings && std::regex_match(line, match, kRow)) {
      rows.push_back({match[1], trimmed(match[2].str()), ""});
    } else if (inSettings && line.starts_with("      ") && !rows.empty()) {
      std::string& meaning = rows.back().meaning;
      // Wrapped lines are joined with single spaces, which restores the one-line text of the
      // README cell.
      meaning += (meaning.empty() ? "" : " ") + trimmed(line);
    }
  }
  return rows;
}

TEST(ServerArguments, HelpVersionAndAWrongArgumentOpenAndCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut;
    std::string inErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: server", ""},
      {{"-h"}, 0, "usage: server", ""},
      {{"--version"}, 0, "server (norvel) ", ""},
      {{"--verbose"}, 2, "", "server: unknown argument --verbose\n\nusage: server"},
      {{"serve"}, 2, "", "server: unknown argument serve"},
      {{""}, 2, "", "server: unknown argument \n"},
      {{"user"}, 2, "", "server: user: a command is required"},
      {{"user", "frobnicate"}, 2, "", "server: user: unknown command frobnicate"},
      {{"user", "list", "--yaml"}, 2, "", "server: user list: unknown flag --yaml"},
      {{"user", "lock"}, 2, "", "server: user lock: takes one account ID"},
      {{"user", "sessions", "list", "alice"}, 2, "", "server: user sessions: the command is end"},
  };
  for (const Case& c : cases) {
    // A new directory for every case, so that the emptiness check speaks for that run alone.
    TempDir dir;
    // Settings that would make a serving server create files and take a port.
    const RunResult run =
        runProgram(NORVEL_SERVER_BIN, c.args,
                   {{"SERVER_ADDR", "127.0.0.1:0"}, {"UPLOAD_DIR", "up"}}, dir.path());
    const std::string label = c.args.empty() ? "" : c.args.front();
    EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << label << "\n" << run.out;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << label << "\n" << run.err;
    // Searching for an empty text succeeds in any output, so the failing cases need this check
    // that nothing went to standard output.
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << label;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << label;
  }
}

TEST(ServerArguments, HelpListsEveryCommandAndTheReadmeSettingsTable) {
  TempDir dir;
  const RunResult help = runProgram(NORVEL_SERVER_BIN, {"--help"}, {}, dir.path());
  ASSERT_EQ(help.status, 0);
  // The two spaces on either side make the match a complete entry of the command column, not the
  // beginning of a longer one.
  for (const char* command :
       {"user list [--json]", "user add <account-id>", "user password <account-id>",
        "user lock <account-id>", "user unlock <account-id>", "user sessions end <account-id>"}) {
    EXPECT_NE(help.out.find("  " + std::string(command) + "  "), std::string::npos) << command;
  }
  const std::vector<SettingRow> readme = readmeSettings();
  // Guards the comparison below: two parsers that both found nothing would give equal, empty
  // lists.
  ASSERT_GT(readme.size(), 20u);
  // Vector equality includes order, so both lists must name the settings in the same sequence.
  EXPECT_EQ(helpSettings(help.out), readme);
}

}  // namespace
}  // namespace norvel::testing
