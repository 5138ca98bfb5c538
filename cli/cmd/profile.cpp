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
  for (const auto& [name, profile] : configuration.Profiles)
    names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> runProfileList(Runtime& runtime) {
  const config::Config& configuration = runtime.Config;
  const std::vector<std::string> names = sortedProfileNames(configuration);
  const auto loggedIn = [&](const std::string& name) {
    return !trimSpace(configuration.Profiles.at(name).Token).empty();
  };
  if (runtime.JSONOutput) {
    return writeJSON(*runtime.Stdout, [&](json::Writer& w) {
      w.beginObject().key("profiles").beginArray();
      for (const std::string& name : names) {
        w.beginObject();
        w.key("active").boolean(name == configuration.ActiveProfile);
        w.key("logged_in").boolean(loggedIn(name));
        w.key("name").string(name);
        w.endObject();
      }
      w.endArray().endObject();
    });
  }
  std::string text;
  for (const std::string& name : names) {
    text += name == configuration.ActiveProfile ? "*" : " ";
    text += " " + name + (loggedIn(name) ? "" : " logged_out") + "\n";
  }
  return writeText(*runtime.Stdout, text);
}

Result<void> runProfileCurrent(Runtime& runtime) {
  const std::string name = trimmed(runtime.Config.ActiveProfile);
  if (name.empty())
    return fail("no active profile");
  return writeTextOrJSON(runtime, name, [&](json::Writer& w) {
    w.beginObject().key("profile").string(name).endObject();
  });
}

Result<void> runProfileSwitch(Runtime& runtime, std::string_view requested) {
  auto found = resolveStoredProfile(requested, runtime.Config);
  if (!found)
    return std::unexpected(found.error());
  const auto& [name, profile] = *found;

  config::Config next = runtime.Config;
  next.ActiveProfile = name;
  next.ActiveProfileServerURL = profile.ServerURL;
  next.Token = profile.Token;
  next.Master = profile.Master;
  next.ReadSessions = profile.ReadSessions;
  next.LastReadConversationID = profile.LastReadConversationID;
  if (auto saved = saveRuntimeConfig(runtime, std::move(next)); !saved)
    return saved;

  return writeTextOrJSON(runtime, "switched to " + name, [&](json::Writer& w) {
    w.beginObject().key("profile").string(name).key("status").string("switched").endObject();
  });
}

}  // namespace

std::unique_ptr<verbix::Command> newProfileCommand(std::shared_ptr<Runtime> runtime) {
  auto profile = std::make_unique<verbix::Command>("profile", "Manage saved login profiles");

  auto list = std::make_unique<verbix::Command>("list", "List saved profiles");
  list->Args = verbix::NoArgs;
  list->RunE = withRuntime(runtime, [](Runtime& rt, const auto&) { return runProfileList(rt); });

  auto current = std::make_unique<verbix::Command>("current", "Print the active profile name");
  current->Args = verbix::NoArgs;
  current->RunE =
      withRuntime(runtime, [](Runtime& rt, const auto&) { return runProfileCurrent(rt); });

  auto switchCommand =
      std::make_unique<verbix::Command>("switch <profile>", "Switch to a saved profile");
  switchCommand->Args = verbix::ExactArgs(1);
  switchCommand->RunE = withRuntime(runtime, [](Runtime& rt, const std::vector<std::string>& args) {
    return runProfileSwitch(rt, args.at(0));
  });

  profile->AddCommand(std::move(list), std::move(current), std::move(switchCommand));
  return profile;
}

}  // namespace norvel::cmd
