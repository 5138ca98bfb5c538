#include "cli/cmd/runtime.hpp"

#include "common/quote.hpp"
#include "common/text.hpp"

namespace norvel::cmd {

namespace {

// Puts the active profile's own token and server URL back where --from replaced them, unless the
// command set new ones itself (login, switching profiles).
void restoreWorkingCopy(const fromProfileOverride& from, config::Config& configuration) {
  if (trimmed(configuration.ActiveProfile) != from.activeProfile)
    return;
  if (from.profile == from.activeProfile)
    return;
  const std::string token = trimmed(configuration.Token);
  const bool serverUnchanged = configuration.ActiveProfileServerURL == from.serverURL;
  if (token == from.token && serverUnchanged) {
    configuration.Token = from.ownToken;
    configuration.ActiveProfileServerURL = from.ownServerURL;
    return;
  }
  if (token.empty() && !from.token.empty()) {
    // The token was cleared on behalf of the --from profile: it loses its token, the active
    // profile keeps its own.
    configuration.Token = from.ownToken;
    configuration.ActiveProfileServerURL = from.ownServerURL;
    if (auto found = configuration.Profiles.find(from.profile);
        found != configuration.Profiles.end()) {
      found->second.Token.clear();
    }
  }
}

}  // namespace

Result<void> ensureRuntime(const Runtime* runtime) {
  if (runtime == nullptr)
    return fail("runtime is not initialized");
  if (!runtime->ConfigStore)
    return fail("config store is not initialized");
  if (!runtime->Client)
    return fail("api client is not initialized");
  if (runtime->Stdin == nullptr)
    return fail("stdin reader is not initialized");
  if (runtime->Stdout == nullptr)
    return fail("stdout writer is not initialized");
  if (runtime->Stderr == nullptr)
    return fail("stderr writer is not initialized");
  return {};
}

Result<void> ensureLoggedIn(const Runtime& runtime) {
  if (trimSpace(runtime.Config.Token).empty()) {
    return fail("not logged in; run `norvel login <account-id> <password>`");
  }
  return {};
}

Result<void> saveRuntimeConfig(Runtime& runtime, config::Config configuration) {
  if (!runtime.ConfigStore)
    return fail("config store is not initialized");
  if (runtime.fromOverride)
    restoreWorkingCopy(*runtime.fromOverride, configuration);
  if (auto saved = runtime.ConfigStore->Save(configuration); !saved) {
    return wrapped(saved.error(), "save config");
  }
  auto reloaded = runtime.ConfigStore->Load();
  if (!reloaded)
    return wrapped(reloaded.error(), "reload config");
  auto client = api::NewClient(config::ActiveServerURL(*reloaded), reloaded->Token);
  if (!client)
    return wrapped(client.error(), "initialize API client");
  runtime.Config = std::move(*reloaded);
  runtime.Client = std::make_shared<api::Client>(std::move(*client));
  runtime.fromOverride.reset();
  return {};
}

Result<std::pair<std::string, config::Profile>> resolveStoredProfile(
    std::string_view name, const config::Config& configuration) {
  const std::string wanted = trimmed(name);
  if (wanted.empty())
    return fail("profile name is required");
  if (auto exact = configuration.Profiles.find(wanted); exact != configuration.Profiles.end()) {
    return *exact;
  }
  for (const auto& entry : configuration.Profiles) {
    if (equalFoldASCII(entry.first, wanted))
      return entry;
  }
  return fail("profile " + quoteText(wanted) +
              " not found; run `norvel login <account-id> <password>` first");
}

}  // namespace norvel::cmd
