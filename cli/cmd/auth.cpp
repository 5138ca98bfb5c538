// Account commands: register, login, onboard, whoami, logout.
#include "cli/cmd/auth.hpp"

#include "cli/cmd/commands.hpp"
#include "cli/cmd/output.hpp"
#include "common/text.hpp"

namespace norvel::cmd {

namespace {

// What a successful register, login or onboard reports.
JSONValue statusWithUser(std::string status, api::UserProfile user) {
  return [status = std::move(status), user = std::move(user)](json::Writer& w) {
    w.beginObject().key("status").string(status);
    api::writeRecord(w.key("user"), user);
    w.endObject();
  };
}

// Account commands talk to the global server URL, whatever --server-url or the active profile
// says; only the URL actually used is stored with the profile.
Result<void> aimAtConfiguredServer(Runtime& runtime, std::string_view action) {
  if (auto set = runtime.client->setServerURL(runtime.config.serverURL); !set) {
    return wrapped(set.error(), "set " + std::string(action) + " server_url");
  }
  return {};
}

Result<void> runAuthenticate(Runtime& runtime, const RawPayloadFlags& flags,
                             std::string_view action, const std::vector<std::string>& args) {
  auto request = resolveAuthRequest(runtime.in, flags, action, args);
  if (!request)
    return fail(request.error());
  if (auto ready = ensureRuntime(&runtime); !ready)
    return ready;
  if (auto aimed = aimAtConfiguredServer(runtime, action); !aimed)
    return aimed;
  const bool registering = action == "register";
  auto answer = registering ? runtime.client->registerWithRequest(Context(), *request)
                            : runtime.client->loginWithRequest(Context(), *request);
  if (!answer)
    return fail(answer.error());
  if (auto activated = activateAuthenticatedProfile(runtime, answer->user.accountID,
                                                    runtime.client->serverURL(), answer->token);
      !activated) {
    return activated;
  }
  const std::string text = (registering ? "registered " : "logged in as ") + answer->user.accountID;
  return writeTextOrJSON(runtime, text,
                         statusWithUser(registering ? "registered" : "logged_in", answer->user));
}

Result<void> runOnboard(Runtime& runtime) {
  if (auto aimed = aimAtConfiguredServer(runtime, "onboard"); !aimed)
    return aimed;
  auto accountID = promptRequiredInput(*runtime.in, *runtime.out, "account_id");
  if (!accountID)
    return fail(accountID.error());
  auto password = promptRequiredInput(*runtime.in, *runtime.out, "password");
  if (!password)
    return fail(password.error());
  auto answer = loginOrRegister(*runtime.client, *accountID, *password);
  if (!answer)
    return fail(answer.error());
  if (auto activated = activateAuthenticatedProfile(runtime, answer->user.accountID,
                                                    runtime.client->serverURL(), answer->token);
      !activated) {
    return activated;
  }
  config::Config next = runtime.config;
  next.master = answer->user.username;
  if (auto saved = saveRuntimeConfig(runtime, std::move(next)); !saved)
    return saved;

  const std::string master = runtime.config.master;
  return writeTextOrJSON(runtime, "onboarded " + answer->user.accountID, [&](json::Writer& w) {
    w.beginObject().key("master").string(master);
    w.key("status").string("onboarded");
    api::writeRecord(w.key("user"), answer->user);
    w.endObject();
  });
}

Result<void> runWhoami(Runtime& runtime) {
  if (auto loggedIn = ensureLoggedIn(runtime); !loggedIn)
    return loggedIn;
  auto user = runtime.client->me(Context());
  if (!user)
    return fail(user.error());
  return writeTextOrJSON(runtime, user->username, [&](json::Writer& w) {
    w.beginObject().key("account_id").string(user->accountID);
    api::writeRecord(w.key("user"), *user);
    w.key("username").string(user->username).endObject();
  });
}

Result<void> runLogout(Runtime& runtime) {
  std::optional<Error> serverFailure;
  if (!trimSpace(runtime.config.token).empty()) {
    if (auto done = runtime.client->logout(Context()); !done)
      serverFailure = done.error();
  }
  config::Config next = runtime.config;
  next.token.clear();
  next.activeProfileServerURL = runtime.client->serverURL();
  next.readSessions.clear();
  next.lastReadConversationID.clear();
  if (auto saved = saveRuntimeConfig(runtime, std::move(next)); !saved)
    return saved;
  if (serverFailure) {
    // The local token is gone either way; the session may outlive it on the server.
    if (auto warned = writeText(
            *runtime.err, "warning: server logout failed: " + serverFailure->message() + "\n");
        !warned) {
      return warned;
    }
  }
  return writeTextOrJSON(runtime, "logged out", [](json::Writer& w) {
    w.beginObject().key("status").string("logged_out").endObject();
  });
}

std::unique_ptr<verbix::Command> makeAuthenticateCommand(std::shared_ptr<Runtime> runtime,
                                                         const std::string& action,
                                                         const std::string& use,
                                                         const std::string& shortText) {
  auto command = std::make_unique<verbix::Command>(use, shortText);
  auto flags = std::make_shared<RawPayloadFlags>();
  flags->declare(command->flags(), action);
  command->args = atMostArgs(2);
  command->run = [runtime, flags, action](verbix::Command&, const std::vector<std::string>& args) {
    return runAuthenticate(*runtime, *flags, action, args);
  };
  return command;
}

}  // namespace

Result<api::AuthRequest> resolveAuthRequest(std::istream* in, const RawPayloadFlags& flags,
                                            std::string_view action,
                                            const std::vector<std::string>& args) {
  auto raw = flags.resolve(in);
  if (!raw)
    return fail(raw.error());
  const std::string name(action);
  api::AuthRequest request;
  if (*raw) {
    if (!args.empty())
      return fail(name + " accepts no positional args when raw payload flags are used");
    json::Fields fields;
    api::bindFields(fields, request);
    if (auto decoded = decodeStrictJSONObject(**raw, name + " payload", fields); !decoded)
      return fail(decoded.error());
    return request;
  }
  if (args.size() != 2)
    return fail(name + " requires <account-id> <password>");
  request.accountID = args[0];
  request.password = args[1];
  return request;
}

Result<std::string> promptRequiredInput(std::istream& in, std::ostream& out,
                                        std::string_view label) {
  const std::string name = trimmed(label);
  if (name.empty())
    return fail("prompt label is required");
  while (true) {
    if (auto written = writeText(out, name + ": "); !written)
      return wrapped(written.error(), "write " + name + " prompt");
    std::string line;
    std::getline(in, line);
    if (in.bad())
      return fail("read " + name + ": read error");
    if (const std::string_view answer = trimSpace(line); !answer.empty())
      return std::string(answer);
    if (in.eof() || in.fail())
      return fail(name + " is required");
  }
}

Result<api::AuthResponse> loginOrRegister(const api::Client& client, std::string_view accountID,
                                          std::string_view password) {
  auto loggedIn = client.login(Context(), accountID, password);
  if (loggedIn || !api::isAPIStatus(loggedIn.error(), 401))
    return loggedIn;
  auto registered = client.registerAccount(Context(), accountID, password);
  if (!registered && api::isAPIStatus(registered.error(), 409))
    return loggedIn;
  return registered;
}

Result<void> activateAuthenticatedProfile(Runtime& runtime, std::string_view accountID,
                                          std::string_view serverURL, std::string_view token) {
  const std::string name = trimmed(accountID);
  if (name.empty())
    return fail("account_id is required");
  config::Config next = runtime.config;
  config::Profile stored;
  if (auto found = next.profiles.find(name); found != next.profiles.end())
    stored = found->second;
  next.activeProfile = name;
  config::loadWorkingCopy(next, stored);
  next.activeProfileServerURL = std::string(serverURL);
  next.token = trimmed(token);
  if (auto saved = saveRuntimeConfig(runtime, std::move(next)); !saved)
    return saved;
  runtime.client->setToken(runtime.config.token);
  return {};
}

std::unique_ptr<verbix::Command> makeRegisterCommand(std::shared_ptr<Runtime> runtime) {
  return makeAuthenticateCommand(std::move(runtime), "register", "register <account-id> <password>",
                                 "Register a new account");
}

std::unique_ptr<verbix::Command> makeLoginCommand(std::shared_ptr<Runtime> runtime) {
  return makeAuthenticateCommand(std::move(runtime), "login", "login <account-id> <password>",
                                 "Log in with account ID and password");
}

std::unique_ptr<verbix::Command> makeOnboardCommand(std::shared_ptr<Runtime> runtime) {
  auto command = std::make_unique<verbix::Command>(
      "onboard", "Interactively log in or create an account, then set that account as master");
  command->args = verbix::noArgs;
  command->run = withRuntime(runtime, [](Runtime& rt, const auto&) { return runOnboard(rt); });
  return command;
}

std::unique_ptr<verbix::Command> makeWhoamiCommand(std::shared_ptr<Runtime> runtime) {
  auto command =
      std::make_unique<verbix::Command>("whoami", "Print the currently authenticated user");
  command->args = verbix::noArgs;
  command->run = withRuntime(runtime, [](Runtime& rt, const auto&) { return runWhoami(rt); });
  return command;
}

std::unique_ptr<verbix::Command> makeLogoutCommand(std::shared_ptr<Runtime> runtime) {
  auto command = std::make_unique<verbix::Command>("logout", "Log out and clear local token");
  command->args = verbix::noArgs;
  command->run = withRuntime(runtime, [](Runtime& rt, const auto&) { return runLogout(rt); });
  return command;
}

}  // namespace norvel::cmd
