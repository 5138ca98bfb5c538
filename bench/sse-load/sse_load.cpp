// sse-load: opens N Server-Sent Events streams to one server, measures the server's memory per
// idle stream, then publishes R events through the server's HTTP API, one at a time, and
// measures how long each takes to reach every stream.
//
//   sse-load --port P --mode norvel|nchan --streams N [--rounds R] [--pids 1,2,...]
//            [--publish-port Q]
//
// With --publish-port (norvel), events are published through another instance on the same
// database than the one serving the streams.
//
// norvel: registers two users, starts their conversation and opens every stream as one of them;
// an event is a new message in the conversation (or, where messages cannot be created, the
// other user's watcher coming online or going offline). nchan: streams subscribe to one channel
// (/sub?id=bench) and an event is a POST to /pub?id=bench. Memory is the proportional set size
// (Pss) of the given processes, before the streams and after they sat idle for two seconds.
// Everything runs on one client thread, the same for both servers. Over the rounds, the CPU time
// of the given processes and of this tool is reported per delivered event: the tool reads every
// event on its one thread, so its own time per event bounds how soon the median stream can be
// seen to have its event, whatever the server does.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/load_client.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using load::httpRequest;
using load::member;
using load::Reply;

struct Options {
  uint16_t port = 0;
  uint16_t publishPort = 0;  // 0: the streams' port
  std::string mode = "norvel";
  size_t streams = 1000;
  size_t rounds = 0;
  std::vector<int> pids;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "sse-load: %s\n", message.c_str());
  std::exit(1);
}

// --- memory ---

long pssKiB(const std::vector<int>& pids) {
  long total = 0;
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("Pss:"))
        total += std::atol(line.c_str() + 4);
    }
  }
  return total;
}

// --- CPU time ---

// User and system time of the given processes, all threads, in seconds.
double processCPUSeconds(const std::vector<int>& pids) {
  const double tick = double(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The name in parentheses may hold spaces; utime and stime are the 12th and 13th fields after.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
      if (index >= 12)
        total += std::stod(field) / tick;
    }
  }
  return total;
}

double ownCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// --- the streams ---

struct Round {
  std::string marker;  // a frame containing this is the round's event
  Clock::time_point sent;
  size_t number = 0;
};

struct Shared : load::StreamCounts {
  Round round;
  size_t received = 0;  // streams that saw the current round's event
  size_t expected = 0;  // streams that take part: the main thread is woken once all have it
  std::vector<double> latenciesMs;
};

class Stream : public load::EventStream {
 public:
  Stream(asio::io_context& io, Shared& shared, uint16_t port, std::string target)
      : EventStream(io, shared, port, std::move(target)), shared_(shared) {}

 private:
  bool onHead(int status) override {
    if (status != 200)
      return false;
    opened();
    return true;
  }

  void onFrame(std::string_view frame) override {
    const auto now = Clock::now();
    std::lock_guard lock(shared_.mutex);
    const Round& round = shared_.round;
    if (round.marker.empty() || seenRound_ == round.number ||
        frame.find(round.marker) == std::string_view::npos)
      return;
    seenRound_ = round.number;
    shared_.latenciesMs.push_back(
        std::chrono::duration<double, std::milli>(now - round.sent).count());
    // Waking the main thread for every event would cost the client thread a system call and
    // the waiting thread a turn on the CPU per stream, inside the time measured.
    if (++shared_.received == shared_.expected)
      shared_.changed.notify_all();
  }

  Shared& shared_;
  size_t seenRound_ = 0;
};

// --- the two servers ---

struct Target {
  std::string streamPath;
  // The text that round `number`'s event carries in its frame.
  std::function<std::string(size_t number)> marker;
  // Sends round `number`'s event through the API; false when the server refused.
  std::function<bool(size_t number)> publish;
};

// A watcher stream of the publishing user, held open by the client between rounds.
struct WatcherConnection {
  asio::io_context io;
  std::optional<tcp::socket> socket;
};

Target norvelTarget(uint16_t port, uint16_t publishPort) {
  const std::string suffix = std::to_string(::getpid());
  const load::Conversation pair =
      load::startConversation(port, "benchpub" + suffix, "benchsub" + suffix, "benchmark");
  if (!pair.error.empty())
    die(pair.error);
  const std::string tokens[2] = {pair.senderToken, pair.readerToken};
  const std::string publisher = tokens[0];
  const std::string conversation = pair.id;
  const std::string messages = "/api/conversations/" + conversation + "/messages";

  // Messages where the server creates them; else the publisher's watcher coming and going.
  const bool withMessages =
      httpRequest(port, "POST", messages, R"({"content":"warm-up"})", publisher).status == 201;
  std::fprintf(stderr, "norvel events: %s\n", withMessages ? "message.new" : "presence.updated");
  Target target;
  target.streamPath = "/api/events?token=" + tokens[1];
  if (withMessages) {
    target.marker = [](size_t number) { return "bench-" + std::to_string(number) + "#"; };
    target.publish = [=](size_t number) {
      const std::string body = R"({"content":"bench-)" + std::to_string(number) + "#\"}";
      return httpRequest(publishPort, "POST", messages, body, publisher).status == 201;
    };
    return target;
  }
  // Odd rounds: a watcher stream opens (online); even rounds: its session is deleted (offline).
  target.marker = [](size_t number) {
    return std::string(number % 2 == 1 ? "\"online\":true" : "\"online\":false");
  };
  auto watcher = std::make_shared<WatcherConnection>();
  target.publish = [=](size_t number) {
    // A new session ID each time: the closing stream of the last one must not end this one.
    const std::string session = "bench-" + std::to_string((number + 1) / 2);
    if (number % 2 == 0)
      return httpRequest(port, "DELETE", "/api/watchers/sessions/" + session, "", publisher)
                 .status == 204;
    watcher->socket.emplace(watcher->io);  // the previous one closes, announcing nothing
    boost::system::error_code ec;
    watcher->socket->connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    const std::string request =
        "GET /api/events?client_kind=watcher&watcher_session_id=" + session +
        "&token=" + publisher + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!ec)
      asio::write(*watcher->socket, asio::buffer(request), ec);
    return !ec;
  };
  return target;
}

Target nchanTarget(uint16_t port) {
  Target target;
  target.streamPath = "/sub?id=bench";
  target.marker = [](size_t number) { return "bench-" + std::to_string(number) + "#"; };
  target.publish = [port](size_t number) {
    const Reply reply =
        httpRequest(port, "POST", "/pub?id=bench", "bench-" + std::to_string(number) + "#");
    return reply.status >= 200 && reply.status < 300;
  };
  return target;
}

// --- main ---

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--publish-port")
      options.publishPort = static_cast<uint16_t>(std::stoul(value));
    else if (flag == "--port")
      options.port = static_cast<uint16_t>(std::stoi(value));
    else if (flag == "--mode")
      options.mode = value;
    else if (flag == "--streams")
      options.streams = std::stoul(value);
    else if (flag == "--rounds")
      options.rounds = std::stoul(value);
    else if (flag == "--pids") {
      std::stringstream list(value);
      std::string pid;
      while (std::getline(list, pid, ','))
        options.pids.push_back(std::stoi(pid));
    } else
      die("unknown flag " + flag);
  }
  if (options.port == 0 || (options.mode != "norvel" && options.mode != "nchan"))
    die("usage: sse-load --port P --mode norvel|nchan --streams N [--rounds R] [--pids 1,2]");
  return options;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const uint16_t publishPort = options.publishPort != 0 ? options.publishPort : options.port;
  Target target = options.mode == "norvel" ? norvelTarget(options.port, publishPort)
                                           : nchanTarget(options.port);
  const long before = pssKiB(options.pids);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread client([&] { io.run(); });
  Shared shared;
  std::vector<std::shared_ptr<Stream>> streams;
  const std::string failed = load::openStreams(
      io, shared, options.streams, std::chrono::seconds(30), streams,
      [&] { return std::make_shared<Stream>(io, shared, options.port, target.streamPath); });
  if (!failed.empty())
    die(failed);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = pssKiB(options.pids);
  std::printf("streams %zu\n", options.streams);
  if (!options.pids.empty()) {
    std::printf("memory_kib_before %ld\nmemory_kib_after %ld\nmemory_per_stream_kib %.2f\n", before,
                after, double(after - before) / double(options.streams));
  }

  {
    std::lock_guard lock(shared.mutex);
    shared.expected = options.streams;
  }
  size_t missing = 0;
  const double serverCPUBefore = processCPUSeconds(options.pids);
  const double clientCPUBefore = ownCPUSeconds();
  for (size_t number = 1; number <= options.rounds; ++number) {
    {
      std::lock_guard lock(shared.mutex);
      shared.received = 0;
      shared.round = {target.marker(number), Clock::now(), number};
    }
    if (!target.publish(number))
      die("publish failed in round " + std::to_string(number));
    std::unique_lock lock(shared.mutex);
    if (!shared.changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return shared.received >= shared.expected; }))
      missing += shared.expected - shared.received;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (options.rounds > 0) {
    std::lock_guard lock(shared.mutex);
    std::printf("rounds %zu\nmissing %zu\n", options.rounds, missing);
    std::printf("latency_ms_p50 %.3f\nlatency_ms_p99 %.3f\nlatency_ms_max %.3f\n",
                percentile(shared.latenciesMs, 0.50), percentile(shared.latenciesMs, 0.99),
                percentile(shared.latenciesMs, 1.0));
    const double events = double(options.rounds * options.streams - missing);
    if (!options.pids.empty() && events > 0) {
      std::printf("server_cpu_us_per_event %.2f\n",
                  (processCPUSeconds(options.pids) - serverCPUBefore) * 1e6 / events);
    }
    if (events > 0) {
      std::printf("client_cpu_us_per_event %.2f\n",
                  (ownCPUSeconds() - clientCPUBefore) * 1e6 / events);
    }
  }
  std::fflush(stdout);
  std::_Exit(0);  // the streams end with the process
}
