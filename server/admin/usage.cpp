/*
 * Builds the help text of the server and reports what went wrong with a command. writeUsage goes
 * over the command groups and the settings twice each: once to find the widest name, once to
 * print, so a new command or setting moves its column by itself. Long text goes through
 * writeWrapped. usageError puts the problem before the full usage and failure prints the problem
 * alone; each returns an exit code for the caller to pass on.
 */
#include "server/admin/usage.hpp"

#include <algorithm>
#include <string>

#include "server/admin/commands.hpp"
#include "server/settings.hpp"

namespace norvel::server::admin {

namespace {

constexpr size_t kLineWidth = 100;
constexpr size_t kMeaningIndent = 6;

// Markdown's backquotes dropped: the text as a terminal shows it.
std::string plain(std::string_view markdown) {
  std::string text(markdown);
  std::erase(text, '`');
  return text;
}

// `first` (a line's start), then `text` filled to the line width; later lines are indented to
// `indent` columns.
void writeWrapped(std::ostream& out, std::string first, std::string_view text, size_t indent) {
  std::string line = std::move(first);
  const std::string margin(indent, ' ');
  bool lineHasWords = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view word = text.substr(pos, end - pos);
    // The break needs a word on the line already, so a word wider than the limit stands alone
    // instead of leaving an empty line before it. With 94 bytes on the line, a 5-byte word makes
    // exactly 100 and stays, while a 6-byte word moves down.
    if (lineHasWords && line.size() + 1 + word.size() > kLineWidth) {
      out << line << "\n";
      line = margin;
      lineHasWords = false;
    }
    if (lineHasWords)
      line += ' ';
    line += word;
    lineHasWords = true;
    // Steps over the space; after the last word this is text.size() + 1, which ends the loop.
    pos = end + 1;
  }
  out << line << "\n";
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  // At least two spaces follow even a text as wide as its column: 4 bytes at width 10 give 10, 10
  // bytes at width 10 give 12.
  out.resize(std::max(width, text.size() + 2), ' ');
  return out;
}

}  // namespace

void writeUsage(std::ostream& out) {
  out << "usage: server                 serve HTTP, as the settings below say\n"
         "       server <command>       run one of the operator's commands and exit\n"
         "       server --help | --version\n"
         "\n"
         "Commands (on the database the settings name; safe while the server runs):\n";
  size_t width = 0;
  for (const CommandGroup& group : commandGroups()) {
    for (const CommandUsage& usage : group.usage)
      width = std::max(width, usage.synopsis.size());
  }
  // Two leading spaces and a synopsis padded to width + 2 make width + 4 columns, the indent given
  // for later lines, so a wrapped summary stays in its own column.
  for (const CommandGroup& group : commandGroups()) {
    for (const CommandUsage& usage : group.usage)
      writeWrapped(out, "  " + padded(usage.synopsis, width + 2), usage.summary, width + 4);
  }
  out << "\n"
         "Settings (environment variables; each value is trimmed, and an unset or blank one takes "
         "the default):\n";
  width = 0;
  for (const Setting& setting : allSettings())
    width = std::max(width, setting.name.size());
  out << "  " << padded("NAME", width + 2) << "DEFAULT\n";
  for (const Setting& setting : allSettings()) {
    out << "  " << padded(setting.name, width + 2) << plain(defaultText(setting)) << "\n";
    writeWrapped(out, std::string(kMeaningIndent, ' '), plain(setting.meaning), kMeaningIndent);
  }
}

int usageError(Streams& io, std::string_view problem) {
  io.err << "server: " << problem << "\n\n";
  writeUsage(io.err);
  return kExitUsage;
}

int failure(Streams& io, std::string_view problem) {
  io.err << "server: " << problem << "\n";
  return kExitFailure;
}

}  // namespace norvel::server::admin
