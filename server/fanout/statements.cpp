#include "server/fanout/statements.hpp"

#include <algorithm>

namespace norvel::fanout {

Context statementContext() {
  return Context().withDeadline(Context::Clock::now() + std::chrono::seconds(10));
}

std::chrono::milliseconds nextBackoff(std::chrono::milliseconds backoff) {
  return std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
}

Result<void> execOn(store::db::Connection& connection, std::string_view sql, store::db::Args args) {
  store::db::Executor executor(connection);
  auto done = executor.exec(statementContext(), sql, args);
  if (!done)
    return fail(done.error());
  return {};
}

Result<void> inLockedTransaction(store::db::Connection& connection, std::string_view script) {
  if (auto ok = execOn(connection, "BEGIN"); !ok)
    return ok;
  auto ok = execOn(connection, "SELECT pg_advisory_xact_lock(?)", {kFanoutLockKey});
  if (ok) {
    store::db::Executor executor(connection);
    ok = executor.execScript(statementContext(), script);
  }
  if (ok)
    ok = execOn(connection, "COMMIT");
  if (!ok)
    (void)execOn(connection, "ROLLBACK");
  return ok;
}

}  // namespace norvel::fanout
