// Invites from the operator's side: make a code, list the invites, revoke one. The code is shown
// once, when it is made; the database keeps only its digest, and the list names each invite by
// the digest's first characters.
#include "server/admin/invite.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string>

#include "common/base64.hpp"
#include "common/random.hpp"
#include "common/time.hpp"
#include "server/admin/arguments.hpp"
#include "server/admin/tool_store.hpp"
#include "server/admin/usage.hpp"
#include "server/models/invite.hpp"
#include "server/settings.hpp"

namespace norvel::server::admin {

namespace {

constexpr CommandUsage kInviteUsage[] = {
    {"invite create [--uses N] [--expires DURATION]",
     "make an invite code good for N registrations (default 1) until DURATION from now (s, m, h "
     "or d; default 7d); the code is the last line printed"},
    {"invite list", "list the invites: ID, uses, created, expires, state"},
    {"invite revoke <code or ID>", "delete an invite; its code registers nobody any more"},
};

// 192 bits from the kernel's source, in the URL-safe alphabet.
constexpr size_t kCodeBytes = 24;
constexpr int64_t kMaxUses = 1'000'000;

// A whole number of seconds, minutes, hours or days, at most ten years.
Result<std::chrono::seconds> parseExpiry(std::string_view text) {
  int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  const std::string_view unit(end, text.data() + text.size());
  const std::string refused = "invalid duration " + std::string(text) + " (use s, m, h or d)";
  if (error != std::errc() || end == text.data() || count <= 0 || count > 315'360'000)
    return fail(refused);
  int64_t seconds = 0;
  if (unit == "s")
    seconds = count;
  else if (unit == "m")
    seconds = count * 60;
  else if (unit == "h")
    seconds = count * 3600;
  else if (unit == "d")
    seconds = count * 86400;
  else
    return fail(refused);
  if (seconds > 315'360'000)
    return fail(refused);
  return std::chrono::seconds(seconds);
}

std::string stateOf(const models::Invite& invite, Time now) {
  if (invite.used >= invite.uses)
    return "used up";
  if (now >= invite.expiresAt)
    return "expired";
  return "usable";
}

int create(const Arguments& args, Streams& io) {
  int64_t uses = 1;
  if (auto text = args.value("uses")) {
    auto parsed = parseCount(*text, kMaxUses);
    if (!parsed)
      return usageError(io, "invite create: --uses: " + parsed.error().message());
    uses = static_cast<int64_t>(*parsed);
  }
  auto expiry = parseExpiry(args.value("expires").value_or("7d"));
  if (!expiry)
    return usageError(io, "invite create: --expires: " + expiry.error().message());
  auto bytes = secureRandomBytes(kCodeBytes);
  if (!bytes)
    return failure(io, "make code: " + bytes.error().message());
  const std::string code = base64URLEncode(*bytes);

  const Context ctx = commandContext();
  auto store = openToolStore(ctx);
  if (!store)
    return failure(io, store.error().message());
  const Time now = nowUTC();
  const models::CreateInviteParams params{.digest = models::inviteDigest(code),
                                          .uses = uses,
                                          .createdAt = now,
                                          .expiresAt = now + *expiry};
  if (auto made = (*store)->createInvite(ctx, params); !made)
    return failure(io, "create invite: " + made.error().message());
  io.out << "invite " << models::inviteID({.digest = params.digest}) << ": " << uses
         << (uses == 1 ? " registration" : " registrations") << " until "
         << formatRFC3339(params.expiresAt) << "\n"
         << code << "\n";
  return kExitOK;
}

int list(store::Store& store, const Context& ctx, Streams& io) {
  auto invites = store.listInvites(ctx);
  if (!invites)
    return failure(io, "list invites: " + invites.error().message());
  const Time now = nowUTC();
  io.out << "ID            USES        CREATED                         EXPIRES"
            "                         STATE\n";
  for (const models::Invite& invite : *invites) {
    std::string uses = std::to_string(invite.used) + "/" + std::to_string(invite.uses);
    std::string created = formatRFC3339(invite.createdAt);
    std::string expires = formatRFC3339(invite.expiresAt);
    uses.resize(std::max<size_t>(uses.size() + 2, 12), ' ');
    created.resize(std::max<size_t>(created.size() + 2, 32), ' ');
    expires.resize(std::max<size_t>(expires.size() + 2, 32), ' ');
    io.out << models::inviteID(invite) << "  " << uses << created << expires << stateOf(invite, now)
           << "\n";
  }
  return kExitOK;
}

bool looksLikeID(std::string_view text) {
  return text.size() == models::kInviteIDLength &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

int revoke(store::Store& store, const Context& ctx, const std::string& given, Streams& io) {
  // A code is far longer than an ID, so the one cannot be taken for the other.
  std::string digest = models::inviteDigest(given);
  if (looksLikeID(given)) {
    auto invites = store.listInvites(ctx);
    if (!invites)
      return failure(io, "list invites: " + invites.error().message());
    for (const models::Invite& invite : *invites) {
      if (models::inviteID(invite) == given)
        digest = invite.digest;
    }
  }
  auto deleted = store.deleteInvite(ctx, digest);
  if (!deleted && deleted.error().is(store::kNotFound))
    return failure(io, "no invite " + given);
  if (!deleted)
    return failure(io, "revoke invite: " + deleted.error().message());
  io.out << "revoked invite " << models::inviteID({.digest = digest}) << "\n";
  return kExitOK;
}

int runInvite(std::span<const std::string> args, Streams& io) {
  if (args.empty())
    return usageError(io, "invite: a command is required");
  const std::string command = args.front();
  args = args.subspan(1);
  if (command != "create" && command != "list" && command != "revoke")
    return usageError(io, "invite: unknown command " + command);
  static constexpr std::string_view kCreateFlags[] = {"uses", "expires"};
  auto parsed = parseArguments(
      args, {},
      command == "create" ? std::span(kCreateFlags) : std::span<const std::string_view>());
  if (!parsed)
    return usageError(io, "invite " + command + ": " + parsed.error().message());
  if (command == "create") {
    if (!parsed->positional.empty())
      return usageError(io, "invite create: takes no arguments");
    return create(*parsed, io);
  }
  const size_t wanted = command == "revoke" ? 1 : 0;
  if (parsed->positional.size() != wanted) {
    return usageError(
        io, "invite " + command + (wanted ? ": takes one code or ID" : ": takes no arguments"));
  }
  const Context ctx = commandContext();
  auto store = openToolStore(ctx);
  if (!store)
    return failure(io, store.error().message());
  if (command == "list")
    return list(**store, ctx, io);
  return revoke(**store, ctx, parsed->positional.front(), io);
}

}  // namespace

CommandGroup inviteCommands() {
  return {"invite", kInviteUsage, runInvite};
}

}  // namespace norvel::server::admin
