// profile: list the saved login profiles, name the active one, switch between them.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/cmd/commands.hpp"
#include "cli/cmd/output.hpp"
#include "common/text.hpp"

namespace norvel::cmd {

namespace {

std::vector<std::string> sortedProfileNames(const config::Config& configuration) {
  std::vector<std::string> names;
  for (const auto& [name, profile] : configuration.profiles)
    names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> runProfileList(Runtime& runtime) {
  const config::Config& configuration = runtime.config;
  const std::vector<std::string> names = sortedProfileNames(configuration);
  const auto loggedIn = [&](const std::string& name) {
    return !trimSpace(configuration.profiles.at(name).token).empty();
  };
  if (runtime.jsonOutput) {
    return writeJSON(*runtime.out, [&](json::Writer& w) {
      w.beginObject().key("profiles").beginArray();
      for (const std::string& name : names) {
        w.beginObject();
        w.key("active").boolean(name == configuration.activeProfile);
        w.key("logged_in").boolean(loggedIn(name));
        w.key("name").string(name);
        w.endObject();
      }
      w.endArray().endObject();
    });
  }
  std::string text;
  for (const std::string& name : names) {
    text += name == configuration.activeProfile ? "*" : " ";
    text += " " + name + (loggedIn(name) ? "" : " logged_out") + "\n";
  }
  return writeText(*runtime.out, text);
}

Result<void> runProfileCurrent(Runtime& runtime) {
  const std::string name = trimmed(runtime.config.activeProfile);
  if (name.empty())
    return fail("no active profile");
  return writeTextOrJSON(runtime, name, [&](json::Writer& w) {
    w.beginObject().key("profile").string(name).endObject();
  });
}

Result<void> runProfileSwitch(Runtime& runtime, std::string_view requested) {
  auto found = resolveStoredProfile(requested, runtime.config);
  if (!found)
    return fail(found.error());
  const auto& [name, profile] = *found;

  config::Config next = runtime.config;
  next.activeProfile = name;
  config::loadWorkingCopy(next, profile);
  if (auto saved = saveRuntimeConfig(runtime, std::move(next)); !saved)
    return saved;

  return writeTextOrJSON(runtime, "switched to " + name, [&](json::Writer& w) {
    w.beginObject().key("profile").string(name).key("status").string("switched").endObject();
  });
}

}  // namespace

std::unique_ptr<verbix::Command> makeProfileCommand(std::shared_ptr<Runtime> runtime) {
  auto profile = std::make_unique<verbix::Command>("profile", "Manage saved login profiles");

  auto list = std::make_unique<verbix::Command>("list", "List saved profiles");
  list->args = verbix::noArgs;
  list->run = withRuntime(runtime, [](Runtime& rt, const auto&) { return runProfileList(rt); });

  auto current = std::make_unique<verbix::Command>("current", "Print the active profile name");
  current->args = verbix::noArgs;
  current->run =
      withRuntime(runtime, [](Runtime& rt, const auto&) { return runProfileCurrent(rt); });

  auto switchCommand =
      std::make_unique<verbix::Command>("switch <profile>", "Switch to a saved profile");
  switchCommand->args = verbix::exactArgs(1);
  switchCommand->run = withRuntime(runtime, [](Runtime& rt, const std::vector<std::string>& args) {
    return runProfileSwitch(rt, args.at(0));
  });

  profile->addCommand(std::move(list), std::move(current), std::move(switchCommand));
  return profile;
}

}  // namespace norvel::cmd
