// soak-load: holds N event streams open on one server for D seconds while sending messages at a
// steady rate, and checks that the server held up: no answer of 500 or above, every message
// delivered once and in order to every stream, and the server's resident set flat once warm.
//
//   soak-load --port P --pid PID --streams N --seconds D [--rate MESSAGES_PER_SECOND]
//
// Two users share one conversation; every stream is opened by the receiving user, every message
// is sent by the other one, each on a fresh connection. The streams run on one client thread
// (Boost.Asio), the sender and the memory samples on the main thread. Prints a report of
// "key value" lines and "result pass" or "result fail"; exits 0 only on a pass.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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

// Memory is judged after this share of the run (the streams' buffers and the allocator's pools
// settle during it), and flat means the last sample is within this much of the first one after.
constexpr double kWarmUpShare = 0.2;
constexpr double kFlatGrowth = 0.10;
// How long the streams get, once the last message is sent, to receive what is still on its way.
constexpr auto kDrainTime = std::chrono::seconds(30);

struct Options {
  uint16_t port = 0;
  int pid = 0;
  size_t streams = 10000;
  int seconds = 600;
  double rate = 5;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "soak-load: %s\n", message.c_str());
  std::exit(2);
}

long rssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:"))
      return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Shared : load::StreamCounts {
  size_t refused = 0;              // streams answered with a status other than 200
  std::map<int, size_t> refusals;  // status -> streams
};

// One event stream. Counts the soak's messages it receives ("soak-<n>#" in a message.new frame)
// and the ones that came out of order or twice.
class Stream : public load::EventStream {
 public:
  Stream(asio::io_context& io, Shared& shared, uint16_t port, std::string target)
      : EventStream(io, shared, port, std::move(target)), shared_(shared) {}

  // Under shared.mutex.
  size_t received() const { return received_; }
  size_t outOfOrder() const { return outOfOrder_; }
  bool ended() const { return ended_; }

 private:
  bool onHead(int status) override {
    if (status != 200) {
      std::lock_guard lock(shared_.mutex);
      ++shared_.refused;
      ++shared_.refusals[status];
      return false;
    }
    opened();
    return true;
  }
  void onEnded() override { ended_ = true; }

  void onFrame(std::string_view frame) override {
    if (frame.find("event: message.new") == std::string_view::npos)
      return;
    const size_t at = frame.find("soak-");
    if (at == std::string_view::npos)
      return;
    const size_t number = std::strtoul(frame.data() + at + 5, nullptr, 10);
    std::lock_guard lock(shared_.mutex);
    if (number <= last_) {
      ++outOfOrder_;  // late or twice; a gap shows as a message not received
      return;
    }
    last_ = number;
    ++received_;
  }

  Shared& shared_;
  // Under shared_.mutex:
  size_t last_ = 0;
  size_t received_ = 0;
  size_t outOfOrder_ = 0;
  bool ended_ = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port")
      options.port = static_cast<uint16_t>(std::stoi(value));
    else if (flag == "--pid")
      options.pid = std::stoi(value);
    else if (flag == "--streams")
      options.streams = std::stoul(value);
    else if (flag == "--seconds")
      options.seconds = std::stoi(value);
    else if (flag == "--rate")
      options.rate = std::stod(value);
    else
      die("unknown flag " + flag);
  }
  if (options.port == 0 || options.pid <= 0 || options.streams == 0 || options.seconds <= 0 ||
      options.rate <= 0) {
    die("usage: soak-load --port P --pid PID --streams N --seconds D [--rate R]");
  }
  return options;
}

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < options.streams + 100)
    die("open-file limit " + std::to_string(files.rlim_cur) + " is below the streams");

  const std::string suffix = std::to_string(::getpid());
  const load::Conversation pair =
      load::startConversation(options.port, "soaksend" + suffix, "soakread" + suffix, "soak-test");
  if (!pair.error.empty())
    die(pair.error);
  const std::string tokens[2] = {pair.senderToken, pair.readerToken};
  const std::string messages = "/api/conversations/" + pair.id + "/messages";

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread client([&] { io.run(); });
  Shared shared;
  std::vector<std::shared_ptr<Stream>> streams;
  streams.reserve(options.streams);
  const auto openStart = Clock::now();
  const std::string failed =
      load::openStreams(io, shared, options.streams, std::chrono::seconds(60), streams, [&] {
        return std::make_shared<Stream>(io, shared, options.port, "/api/events?token=" + tokens[1]);
      });
  if (!failed.empty())
    die(failed);
  const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
  std::printf("streams %zu\nstreams_open_seconds %.1f\n", options.streams, openSeconds);
  std::fflush(stdout);

  // The sender: one message every 1/rate seconds on a fixed schedule, so a slow answer does not
  // lower the rate that follows; memory sampled every few seconds meanwhile.
  std::map<int, size_t> statuses;
  size_t sent = 0;
  std::vector<std::pair<double, long>> samples;  // (seconds into the run, VmRSS KiB)
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options.rate));
  const auto sampleEvery = std::chrono::seconds(std::clamp(options.seconds / 60, 1, 10));
  auto nextSend = start;
  auto nextSample = start;
  size_t number = 0;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= nextSample) {
      samples.emplace_back(std::chrono::duration<double>(now - start).count(), rssKiB(options.pid));
      nextSample += sampleEvery;
    }
    if (now >= nextSend) {
      ++number;
      const Reply reply =
          httpRequest(options.port, "POST", messages,
                      R"({"content":"soak-)" + std::to_string(number) + "#\"}", tokens[0]);
      ++statuses[reply.status];
      if (reply.status == 201)
        ++sent;
      else
        std::fprintf(stderr, "message %zu: status %d %s\n", number, reply.status,
                     reply.body.c_str());
      nextSend += interval;
      continue;
    }
    std::this_thread::sleep_until(std::min(nextSend, nextSample));
  }
  const double sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  samples.emplace_back(sendSeconds, rssKiB(options.pid));

  // Every acknowledged message must reach every stream that is still open.
  const auto allDelivered = [&] {
    std::lock_guard lock(shared.mutex);
    for (const auto& stream : streams) {
      if (!stream->ended() && stream->received() < sent)
        return false;
    }
    return true;
  };
  for (const auto drainEnd = Clock::now() + kDrainTime;
       !allDelivered() && Clock::now() < drainEnd;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  size_t complete = 0, short_ = 0, ended = 0, outOfOrder = 0, missingEvents = 0;
  {
    std::lock_guard lock(shared.mutex);
    for (const auto& stream : streams) {
      if (stream->ended())
        ++ended;
      if (stream->received() >= sent) {
        ++complete;
      } else {
        ++short_;
        missingEvents += sent - stream->received();
      }
      outOfOrder += stream->outOfOrder();
    }
  }
  size_t serverErrors = 0, noAnswer = 0;
  // One message at a time keeps the order checkable; a server slower than the schedule lowers
  // the rate reached, which is reported beside the one asked for.
  std::printf(
      "seconds %.1f\nmessages_attempted %zu\nmessages_sent %zu\nrate_per_second %.2f (asked "
      "%.2f)\n",
      sendSeconds, number, sent, double(number) / sendSeconds, options.rate);
  for (const auto& [status, count] : statuses) {
    std::printf("status_%d %zu\n", status, count);
    if (status >= 500)
      serverErrors += count;
    if (status == 0)
      noAnswer += count;
  }
  std::printf("events_expected %zu\n", sent * options.streams);
  std::printf("streams_complete %zu\nstreams_short %zu\nstreams_ended %zu\n", complete, short_,
              ended);
  std::printf("events_missing %zu\nevents_out_of_order %zu\n", missingEvents, outOfOrder);

  // Memory: the first sample after the warm-up share of the run, the last, and the highest.
  const double warm = kWarmUpShare * sendSeconds;
  long first = -1, last = samples.back().second, highest = 0;
  for (const auto& [at, kib] : samples) {
    if (first < 0 && at >= warm)
      first = kib;
    highest = std::max(highest, kib);
  }
  if (first < 0)
    first = last;
  const double growth = first > 0 ? double(last - first) / double(first) : 0;
  std::printf("rss_kib_start %ld\nrss_kib_after_warm_up %ld\nrss_kib_last %ld\nrss_kib_max %ld\n",
              samples.front().second, first, last, highest);
  std::printf("rss_growth_after_warm_up %.1f%%\nrss_samples %zu\n", growth * 100, samples.size());

  const bool pass = serverErrors == 0 && noAnswer == 0 && sent > 0 && short_ == 0 && ended == 0 &&
                    outOfOrder == 0 && growth <= kFlatGrowth;
  std::printf("result %s\n", pass ? "pass" : "fail");
  if (!pass) {
    if (serverErrors + noAnswer > 0)
      std::printf("why: %zu answers of 500 or above, %zu without an answer\n", serverErrors,
                  noAnswer);
    if (short_ + ended + outOfOrder > 0)
      std::printf("why: %zu streams short, %zu ended, %zu events out of order\n", short_, ended,
                  outOfOrder);
    if (growth > kFlatGrowth)
      std::printf("why: resident set grew %.1f%% after the warm-up (limit %.0f%%)\n", growth * 100,
                  kFlatGrowth * 100);
  }
  std::fflush(stdout);
  std::_Exit(pass ? 0 : 1);  // the streams end with the process
}
