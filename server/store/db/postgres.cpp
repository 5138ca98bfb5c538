#include "server/store/db/postgres.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file.hpp"
#include "common/text.hpp"
#include "server/store/db/postgres_dsn.hpp"

namespace norvel::store::db {

namespace {

struct ConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

// Notices ("relation already exists, skipping") are of no interest to the store.
void ignoreNotice(void*, const char*) {}

// The SQLSTATE of a broken unique index or primary key.
constexpr std::string_view kUniqueViolationState = "23505";

// How long a wait for the server's answer lasts before the request context is looked at again.
constexpr auto kAnswerPollInterval = std::chrono::milliseconds(50);
// Connecting never takes longer than this, whatever the caller's deadline.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Once the context is done and the server asked to cancel: how long its answer is awaited before
// the connection is given up. A server that took the cancel request is answering; one that did
// not even take it (stopped, unreachable) is given up soon, so the caller is not held past its
// deadline by more than a moment.
constexpr auto kUntakenCancelWait = std::chrono::seconds(1);
constexpr auto kTakenCancelWait = std::chrono::seconds(5);

int millisUntil(Context::Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Context::Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kAnswerPollInterval.count()));
}

int pollTimeoutMillis(const Context& ctx) {
  if (const auto deadline = ctx.deadline())
    return millisUntil(*deadline);
  return static_cast<int>(kAnswerPollInterval.count());
}

// Waits up to `millis` for the socket to be ready for `events`; EINTR counts as ready.
Result<void> waitSocket(int socket, short events, int millis) {
  pollfd entry{socket, events, 0};
  if (poll(&entry, 1, millis) < 0 && errno != EINTR)
    return fail("poll: " + errnoText(errno));
  return {};
}

// A cancel request in flight. libpq's cancel blocks until the server has taken it, which a
// stopped server never does, so it runs on a thread of its own; one per connection at most, and
// a connection whose server does not take it is given up, so their number stays bounded by the
// connections open.
struct CancelRequest {
  std::atomic<bool> taken{false};
};

std::shared_ptr<CancelRequest> sendCancel(PGconn* conn) {
  std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> handle(PQgetCancel(conn), PQfreeCancel);
  if (handle == nullptr)
    return nullptr;
  auto request = std::make_shared<CancelRequest>();
  try {
    std::thread([handle = std::move(handle), request] {
      char message[256];
      if (PQcancel(handle.get(), message, sizeof message) != 0)
        request->taken.store(true, std::memory_order_release);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no thread to spare: the connection is given up instead
  }
  return request;
}

// libpq's messages span lines (a hint on a tab-indented second line); errors become one line
// so that a log entry stays one line.
std::string trimmedMessage(const char* message) {
  if (message == nullptr)
    return "unknown error";
  std::string line;
  for (const std::string& piece : split(trimSpace(message), "\n")) {
    const std::string_view part = trimSpace(piece);
    if (part.empty())
      continue;
    if (!line.empty())
      line += " ";
    line += part;
  }
  return line;
}

class PostgresConnection final : public NotificationConnection {
 public:
  explicit PostgresConnection(std::unique_ptr<PGconn, ConnectionCloser> conn)
      : conn_(std::move(conn)) {}

  Result<bool> awaitNotification(std::chrono::milliseconds wait) override {
    PGconn* conn = conn_.get();
    if (PQconsumeInput(conn) == 0)
      return fail(trimmedMessage(PQerrorMessage(conn)));
    if (!takeNotifications()) {
      const int millis = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60'000));
      if (auto ok = waitSocket(PQsocket(conn), POLLIN, millis); !ok)
        return fail(ok.error());
      if (PQconsumeInput(conn) == 0)
        return fail(trimmedMessage(PQerrorMessage(conn)));
      if (!takeNotifications()) {
        if (PQstatus(conn) != CONNECTION_OK)
          return fail("connection to the server was lost");
        return false;
      }
    }
    return true;
  }

  Result<int64_t> exec(const Context& ctx, std::string_view sql,
                       std::span<const Value> args) override {
    auto result = run(ctx, sql, args);
    if (!result)
      return fail(result.error());
    const std::string_view tuples = PQcmdTuples(result->get());
    int64_t count = 0;
    if (!tuples.empty()) {
      const auto [ptr, ec] = std::from_chars(tuples.data(), tuples.data() + tuples.size(), count);
      if (ec != std::errc() || ptr != tuples.data() + tuples.size()) {
        return fail("unreadable row count \"" + std::string(tuples) + "\"");
      }
    }
    return count;
  }

  Result<Rows> query(const Context& ctx, std::string_view sql,
                     std::span<const Value> args) override {
    auto result = run(ctx, sql, args);
    if (!result)
      return fail(result.error());
    PGresult* res = result->get();
    const int count = PQntuples(res);
    const int columns = PQnfields(res);
    Rows rows;
    rows.reserve(count);
    for (int r = 0; r < count; ++r) {
      std::vector<Cell> cells;
      cells.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(res, r, c)) {
          cells.emplace_back(std::nullopt);
        } else {
          cells.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        }
      }
      rows.emplace_back(std::move(cells));
    }
    return rows;
  }

  Result<void> execScript(const Context& ctx, std::string_view script) override {
    if (abandoned_)
      return fail(std::string(kAbandoned));
    const std::string text = rebindPostgresPlaceholders(script);
    if (PQsendQuery(conn_.get(), text.c_str()) == 0) {
      return fail(trimmedMessage(PQerrorMessage(conn_.get())));
    }
    auto result = collect(ctx);
    if (!result)
      return fail(result.error());
    return {};
  }

  std::string_view beginStatement() const override { return "BEGIN"; }

  bool healthy() const override {
    return !abandoned_ && PQstatus(conn_.get()) == CONNECTION_OK &&
           PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
  }

 private:
  static constexpr std::string_view kAbandoned =
      "connection given up after its server stopped answering";

  Result<ResultPtr> run(const Context& ctx, std::string_view sql, std::span<const Value> args) {
    if (abandoned_)
      return fail(std::string(kAbandoned));
    const std::string text = rebindPostgresPlaceholders(sql);
    std::vector<std::string> numbers;
    numbers.reserve(args.size());
    std::vector<const char*> values;
    values.reserve(args.size());
    // Text for every argument but binary data, which is sent as it is.
    std::vector<int> lengths(args.size(), 0);
    std::vector<int> formats(args.size(), 0);
    for (const Value& arg : args) {
      if (const auto* textValue = std::get_if<std::string>(&arg)) {
        // libpq reads text arguments up to their first NUL: the rest would be dropped silently.
        if (textValue->find('\0') != std::string::npos)
          return fail(kTextWithNUL);
        values.push_back(textValue->c_str());
      } else if (const auto* number = std::get_if<int64_t>(&arg)) {
        numbers.push_back(std::to_string(*number));
        values.push_back(numbers.back().c_str());
      } else if (const auto* bytes = std::get_if<Bytes>(&arg)) {
        if (bytes->data.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
          return fail("binary argument too large");
        lengths[values.size()] = static_cast<int>(bytes->data.size());
        formats[values.size()] = 1;
        values.push_back(bytes->data.empty() ? "" : bytes->data.data());  // never NULL
      } else {
        values.push_back(nullptr);
      }
    }
    if (PQsendQueryParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), lengths.data(), formats.data(), 0) == 0) {
      return fail(trimmedMessage(PQerrorMessage(conn_.get())));
    }
    return collect(ctx);
  }

  // Reads every result of the statement sent last, asking the server to cancel it once the
  // request context is done. The first failure is reported; a statement that failed once the
  // context was done (cancelled, or stopped by the statement timeout set from the deadline)
  // reports the context's error.
  Result<ResultPtr> collect(const Context& ctx) {
    ResultPtr last;
    std::optional<Error> failure;
    if (auto sent = flush(ctx); !sent) {
      failure = sent.error();
      abandoned_ = true;  // a statement half sent leaves nothing to read
      return fail(*failure);
    }
    for (;;) {
      if (auto ok = awaitResult(ctx); !ok) {
        if (!failure)
          failure = ok.error();
        if (abandoned_ || PQstatus(conn_.get()) == CONNECTION_BAD)
          break;
      }
      ResultPtr result(PQgetResult(conn_.get()));
      if (result == nullptr)
        break;
      if (auto ok = check(result.get()); !ok && !failure)
        failure = ok.error();
      last = std::move(result);
    }
    if (failure) {
      if (auto done = checkContext(ctx); !done)
        return fail(done.error());
      return fail(*failure);
    }
    if (last == nullptr)
      return fail("no result from the server");
    return last;
  }

  // Sends what libpq holds of the statement (the connection does not block), bounded by the
  // context.
  Result<void> flush(const Context& ctx) {
    for (;;) {
      const int left = PQflush(conn_.get());
      if (left == 0)
        return {};
      if (left < 0)
        return fail(trimmedMessage(PQerrorMessage(conn_.get())));
      if (auto done = checkContext(ctx); !done)
        return fail(done.error());
      if (auto ok = waitSocket(PQsocket(conn_.get()), POLLIN | POLLOUT, pollTimeoutMillis(ctx));
          !ok) {
        return ok;
      }
      if (PQconsumeInput(conn_.get()) == 0)
        return fail(trimmedMessage(PQerrorMessage(conn_.get())));
    }
  }

  // Waits until libpq holds the next result, so reading it does not block. Once the context is
  // done the server is asked to cancel the statement; a server that does not answer soon after
  // costs the connection (given up), never the caller's time.
  Result<void> awaitResult(const Context& ctx) {
    std::shared_ptr<CancelRequest> cancel;
    Context::Clock::time_point doneAt;
    while (PQisBusy(conn_.get()) != 0) {
      const auto now = Context::Clock::now();
      int wait = pollTimeoutMillis(ctx);
      if (ctx.done()) {
        if (doneAt == Context::Clock::time_point()) {
          doneAt = now;
          cancel = sendCancel(conn_.get());
        }
        const bool taken = cancel && cancel->taken.load(std::memory_order_acquire);
        const auto giveUpAt = doneAt + (taken ? kTakenCancelWait : kUntakenCancelWait);
        if (now >= giveUpAt) {
          abandoned_ = true;
          return checkContext(ctx);
        }
        wait = millisUntil(giveUpAt);
      }
      if (auto ok = waitSocket(PQsocket(conn_.get()), POLLIN, wait); !ok)
        return ok;
      if (PQconsumeInput(conn_.get()) == 0) {
        return fail(trimmedMessage(PQerrorMessage(conn_.get())));
      }
    }
    return {};
  }

  // Frees every notification libpq holds; true when there was one.
  bool takeNotifications() {
    bool any = false;
    while (PGnotify* notification = PQnotifies(conn_.get())) {
      any = true;
      PQfreemem(notification);
    }
    return any;
  }

  Result<void> check(PGresult* result) const {
    if (result == nullptr)
      return fail(trimmedMessage(PQerrorMessage(conn_.get())));
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
      return {};
    }
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (primary == nullptr)
      return fail(trimmedMessage(PQresultErrorMessage(result)));
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string message = severity != nullptr ? std::string(severity) + ": " : std::string();
    message += primary;
    if (state != nullptr)
      message += std::string(" (SQLSTATE ") + state + ")";
    if (state != nullptr && std::string_view(state) == kUniqueViolationState)
      return fail(Error(std::move(message), kUniqueViolation.detail()));
    return fail(std::move(message));
  }

  std::unique_ptr<PGconn, ConnectionCloser> conn_;
  // Set once the server stopped answering within the limits; the pool then discards it.
  bool abandoned_ = false;
};

// Drives libpq's asynchronous connect until it is done or `deadline` passes.
Result<void> completeConnect(PGconn* conn, Context::Clock::time_point deadline) {
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  for (;;) {
    if (status == PGRES_POLLING_OK)
      return {};
    if (status == PGRES_POLLING_FAILED)
      return fail(trimmedMessage(PQerrorMessage(conn)));
    if (Context::Clock::now() >= deadline)
      return fail("timeout expired");
    const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (auto ok = waitSocket(PQsocket(conn), events, millisUntil(deadline)); !ok)
      return ok;
    status = PQconnectPoll(conn);
  }
}

}  // namespace

Result<void> parsePostgresDSN(std::string_view dsn) {
  const std::string text(dsn);
  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(text.c_str(), &message), &PQconninfoFree);
  if (options == nullptr) {
    // libpq quotes the piece it could not read, which may be the password.
    std::string error = describeDSNParseError(message != nullptr ? message : "out of memory");
    PQfreemem(message);
    return fail(std::move(error));
  }
  return {};
}

namespace {

Result<std::unique_ptr<PostgresConnection>> openPostgres(const Context& ctx, std::string_view dsn) {
  if (auto parsed = parsePostgresDSN(dsn); !parsed)
    return fail(parsed.error());
  if (auto ok = checkContext(ctx); !ok)
    return fail(ok.error());
  auto deadline = Context::Clock::now() + kConnectTimeout;
  if (const auto until = ctx.deadline(); until && *until < deadline)
    deadline = *until;
  const std::string text(dsn);
  // The client encoding is part of the start-up packet: no round trip of its own.
  const char* keywords[] = {"dbname", "client_encoding", nullptr};
  const char* values[] = {text.c_str(), "UTF8", nullptr};
  std::unique_ptr<PGconn, ConnectionCloser> conn(PQconnectStartParams(keywords, values, 1));
  if (conn == nullptr)
    return fail("out of memory");
  // Errors of connecting name the user, and more; they reach the log.
  if (PQstatus(conn.get()) == CONNECTION_BAD)
    return fail(redactDSN(trimmedMessage(PQerrorMessage(conn.get())), dsn));
  if (auto ok = completeConnect(conn.get(), deadline); !ok)
    return fail(redactDSN(ok.error().message(), dsn));
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  // Statements are sent and awaited without blocking, so every wait is bounded by its context.
  if (PQsetnonblocking(conn.get(), 1) != 0)
    return fail(redactDSN(trimmedMessage(PQerrorMessage(conn.get())), dsn));
  return std::make_unique<PostgresConnection>(std::move(conn));
}

}  // namespace

Result<std::unique_ptr<Connection>> connectPostgres(const Context& ctx, std::string_view dsn) {
  auto opened = openPostgres(ctx, dsn);
  if (!opened)
    return fail(opened.error());
  return std::unique_ptr<Connection>(std::move(*opened));
}

Result<std::unique_ptr<NotificationConnection>> connectPostgresForNotifications(
    const Context& ctx, std::string_view dsn) {
  auto opened = openPostgres(ctx, dsn);
  if (!opened)
    return fail(opened.error());
  return std::unique_ptr<NotificationConnection>(std::move(*opened));
}

std::string rebindPostgresPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 12);
  int next = 1;
  for (const char c : sql) {
    if (c == '?') {
      out.push_back('$');
      out += std::to_string(next++);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace norvel::store::db
