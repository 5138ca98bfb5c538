// Accounts from the operator's side: list them, add one under the rules of registration, set a
// password, lock and unlock, end sessions. Every change reaches the server on its next request,
// which looks its token up anew.
#include "server/admin/user.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "common/random.hpp"
#include "common/time.hpp"
#include "server/admin/arguments.hpp"
#include "server/admin/password_input.hpp"
#include "server/admin/tool_store.hpp"
#include "server/admin/usage.hpp"
#include "server/api/account_names.hpp"
#include "server/api/credentials.hpp"
#include "server/models/requests.hpp"
#include "server/models/validation.hpp"

namespace norvel::server::admin {

namespace {

// Text for writeUsage alone: runUser compares the command words itself, so a new command needs a
// row here and a branch there.
constexpr CommandUsage kUserUsage[] = {
    {"user list [--json]",
     "list the accounts: account ID, username, created, open sessions, locked"},
    {"user add <account-id>",
     "create an account under the rules of registration; the password is the first line of "
     "standard input"},
    {"user password <account-id>",
     "set a new password (the first line of standard input) and end every session"},
    {"user lock <account-id>", "end every session and refuse every login"},
    {"user unlock <account-id>", "allow logins again, with the password the account had"},
    {"user sessions end <account-id>", "end every session of the account"},
};

// The account, or the failure to report: "no account <id>" when there is none.
Result<models::User> findAccount(store::Store& store, const Context& ctx,
                                 const std::string& accountID) {
  auto user = store.getUserByAccountID(ctx, accountID);
  // Just the missing account gets wording of its own; other store errors pass through unchanged,
  // so a database failure is not mistaken for a mistyped ID.
  if (!user && user.error().is(store::kNotFound))
    return fail("no account " + accountID);
  return user;
}

// Measures all rows first, then prints, since a cell's padding depends on the widest cell in its
// column. Widths are in bytes. Under "ACCOUNT ID" (10 bytes) the cell "alice" gets 10 - 5 + 2 = 7
// spaces.
void writeTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell of a row gets no padding, so the table adds no trailing spaces.
      if (i + 1 < row.size())
        line.append(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << "\n";
  }
}

// Both forms carry the same five fields, so a field added to one belongs in the other. JSON keeps
// the session count a number and the lock a boolean, where the table has text. With no accounts,
// JSON is an empty array and the table is its header row.
int list(store::Store& store, const Context& ctx, bool asJSON, Streams& io) {
  auto accounts = store.listAccounts(ctx);
  if (!accounts)
    return failure(io, "list accounts: " + accounts.error().message());
  if (asJSON) {
    json::Writer w({.escapeHTML = false});
    w.beginArray();
    for (const models::AccountSummary& account : *accounts) {
      w.beginObject()
          .key("account_id")
          .string(account.user.accountID)
          .key("username")
          .string(models::effectiveUsername(account.user))
          .key("created_at")
          .string(formatRFC3339(account.user.createdAt))
          .key("sessions")
          .integer(account.sessions)
          .key("locked")
          .boolean(models::isLocked(account.user))
          .endObject();
    }
    w.endArray();
    io.out << w.text() << "\n";
    return kExitOK;
  }
  std::vector<std::vector<std::string>> rows{
      {"ACCOUNT ID", "USERNAME", "CREATED", "SESSIONS", "LOCKED"}};
  for (const models::AccountSummary& account : *accounts) {
    rows.push_back({account.user.accountID, models::effectiveUsername(account.user),
                    formatRFC3339(account.user.createdAt), std::to_string(account.sessions),
                    models::isLocked(account.user) ? "yes" : "no"});
  }
  writeTable(io.out, rows);
  return kExitOK;
}

// Creates the account as registration does, short of a session: the same rules, the same
// refusals of taken names, the same hash.
int add(store::Store& store, const Context& ctx, const std::string& accountID,
        const std::string& password, Streams& io) {
  // Passes the same models::validate as a registration over HTTP, so a rule changed there holds
  // for both. It comes first, so a refused ID or password costs neither a lookup nor a hash.
  const models::RegisterRequest request{.accountID = accountID, .password = password};
  if (auto valid = models::validate(request); !valid)
    return failure(io, valid.error().message());
  // The names are taken from the request through the models' functions, as the HTTP handler does,
  // and these values rather than the raw argument are checked and stored.
  const std::string id = models::accountIDValue(request);
  const std::string username = models::usernameValue(request);
  // Gives an exact refusal before the slow hash, but reserves nothing: a name can still be taken
  // before createUser runs, which the conflict branch below handles.
  if (auto free = api::checkNamesFree(store, ctx, id, username); !free)
    return failure(io, free.error().message());
  auto hash = api::hashPassword(password);
  if (!hash)
    return failure(io, hash.error().message());
  auto userID = randomUUIDv4();
  if (!userID)
    return failure(io, userID.error().message());
  // The fields are given by position, and several are plain strings: account ID and username could
  // change places without a compile error.
  auto user = store.createUser(ctx, {*userID, id, username, *hash, nowUTC()});
  if (!user) {
    // A registration that took a name since the check.
    if (user.error().is(store::kConflict)) {
      // The conflict does not tell this code which name was lost, so the check runs again to find
      // out. If both names are free by then, for instance because the other account was renamed,
      // the username is reported as taken.
      auto free = api::checkNamesFree(store, ctx, id, username);
      return failure(io, free ? api::kUsernameTaken.message() : free.error().message());
    }
    return failure(io, "create account: " + user.error().message());
  }
  io.out << "created account " << user->accountID << "\n";
  return kExitOK;
}

// Works on an account that findAccount has already read. No call here deletes sessions: the
// message about them rests on setPasswordHash ending them together with the change of hash.
int setPassword(store::Store& store, const Context& ctx, const models::User& user,
                const std::string& password, Streams& io) {
  if (auto valid = models::validateNewPassword(password); !valid)
    return failure(io, valid.error().message());
  auto hash = api::hashPassword(password);
  if (!hash)
    return failure(io, hash.error().message());
  if (auto set = store.setPasswordHash(ctx, {user.id, *hash}); !set)
    return failure(io, "set password: " + set.error().message());
  io.out << "new password for " << user.accountID << "; every session ended\n";
  return kExitOK;
}

int setLocked(store::Store& store, const Context& ctx, const models::User& user, bool locked,
              Streams& io) {
  // Two answers in one: the Result tells whether the store call worked, the bool inside whether
  // the lock state changed. Locking a locked account is therefore a success with exit code
  // kExitOK, reported as "already locked: ".
  auto changed = store.setUserLocked(ctx, {user.id, locked});
  if (!changed)
    return failure(io, (locked ? "lock: " : "unlock: ") + changed.error().message());
  if (locked) {
    io.out << (*changed ? "locked " : "already locked: ") << user.accountID
           << "; every session ended\n";
  } else {
    io.out << (*changed ? "unlocked " : "not locked: ") << user.accountID << "\n";
  }
  return kExitOK;
}

int endSessions(store::Store& store, const Context& ctx, const models::User& user, Streams& io) {
  // The store returns how many sessions it removed. None is no error: the command then prints
  // "ended 0 sessions of" and the account.
  auto ended = store.deleteSessionsByUser(ctx, user.id);
  if (!ended)
    return failure(io, "end sessions: " + ended.error().message());
  io.out << "ended " << *ended << (*ended == 1 ? " session" : " sessions") << " of "
         << user.accountID << "\n";
  return kExitOK;
}

// Checks the whole command line before it reads a password or opens the database, so a usage error
// neither waits for input nor touches the store. After that, list and add go their own way, and
// the remaining commands first look up the account they act on.
int runUser(std::span<const std::string> args, Streams& io) {
  if (args.empty())
    return usageError(io, "user: a command is required");
  std::string command = args.front();
  args = args.subspan(1);
  // Folds the two words into one command name, so the comparisons and messages below need no
  // special case: "sessions end alice" becomes the command "sessions end" with the one argument
  // "alice".
  if (command == "sessions") {
    if (args.empty() || args.front() != "end")
      return usageError(io, "user sessions: the command is end");
    command = "sessions end";
    args = args.subspan(1);
  }
  const bool isList = command == "list";
  const bool known = isList || command == "add" || command == "password" || command == "lock" ||
                     command == "unlock" || command == "sessions end";
  if (!known)
    return usageError(io, "user: unknown command " + command);
  static constexpr std::string_view kListSwitches[] = {"json"};
  // The list command alone names a switch, --json; the others hand over an empty set of switches.
  auto parsed = parseArguments(
      args, isList ? std::span(kListSwitches) : std::span<const std::string_view>(), {});
  if (!parsed)
    return usageError(io, "user " + command + ": " + parsed.error().message());
  const size_t wanted = isList ? 0 : 1;
  if (parsed->positional.size() != wanted) {
    return usageError(
        io, "user " + command + (isList ? ": takes no arguments" : ": takes one account ID"));
  }

  // The password is read before the database is opened, so a slow typist holds nothing open.
  std::string password;
  if (command == "add" || command == "password")
    password = readPassword(io);

  // Made after the password is read, so the time spent typing does not count against
  // kCommandTimeout.
  const Context ctx = commandContext();
  // Owns the store until runUser returns, and closes it on each return below. The first * in
  // **store opens the Result, the second reaches the store inside the ToolStore.
  auto store = openToolStore(ctx);
  if (!store)
    return failure(io, store.error().message());
  if (isList)
    return list(**store, ctx, parsed->has("json"), io);
  // There is exactly one positional argument here: the count was checked above, and list, which
  // takes none, has returned.
  const std::string& accountID = parsed->positional.front();
  // Must come before findAccount, which would refuse an ID that does not exist yet.
  if (command == "add")
    return add(**store, ctx, accountID, password, io);

  auto user = findAccount(**store, ctx, accountID);
  if (!user)
    return failure(io, user.error().message());
  if (command == "password")
    return setPassword(**store, ctx, *user, password, io);
  if (command == "lock" || command == "unlock")
    return setLocked(**store, ctx, *user, command == "lock", io);
  // Reached by "sessions end" alone, as unknown commands were refused above. A command added to
  // that check without a branch before this line would end the account's sessions.
  return endSessions(**store, ctx, *user, io);
}

}  // namespace

CommandGroup userCommands() {
  return {"user", kUserUsage, runUser};
}

}  // namespace norvel::server::admin
