#include "tests/server/e2e/server_threads.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/text.hpp"

namespace norvel::testing {

long bcryptTicks(pid_t pid) {
  long ticks = 0;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "bcrypt")
      continue;
    std::ifstream statFile(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The fields after the parenthesised name start with the third; utime and stime are the
    // 14th and 15th.
    const auto fields = split(trimmed(stat.substr(stat.rfind(')') + 2)), " ");
    if (fields.size() > 12)
      ticks += std::stol(fields[11]) + std::stol(fields[12]);
  }
  return ticks;
}

}  // namespace norvel::testing
