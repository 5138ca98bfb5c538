// Waiting for the other side of a conversation to write, without ever missing a message: the
// event stream is opened (as a watcher, so they see the agent listening) before the history is
// read, so nothing falls between the two; a stream that drops is opened again within the wait,
// asking for the events it missed (replay with Last-Event-ID), and the history is read again
// from the cursor each time, since no replay covers what a restarted server never saw. A
// message is returned once, never twice.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/api/records.hpp"
#include "cli/mcp/account.hpp"
#include "cli/mcp/event_source.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace norvel::mcp {

// Below the 60-second request limit that common MCP clients apply by default.
inline constexpr int64_t kDefaultWaitSeconds = 45;
inline constexpr int64_t kMaxWaitSeconds = 600;

struct ReplyWait {
  std::string conversationID;
  std::string otherUserID;
  // Messages newer than this one count, those already written included; without it, only
  // messages written once the wait has begun count.
  std::optional<std::string> afterMessageID;
  std::chrono::steady_clock::time_point deadline;
  // Called on a keeper thread after each watcher heartbeat (optional).
  std::function<void()> onRenewed;
};

struct ReplyOutcome {
  // The other side's messages, oldest first; empty when the deadline passed first.
  std::vector<api::Message> messages;
  // The newest message seen in the conversation (either side's), else the cursor: pass it as the
  // next wait's cursor. None only for an empty conversation.
  std::optional<std::string> lastMessageID;
};

// A ReplyWait::onRenewed that tells a client that asked for progress that the wait (begun at
// `start`, for `timeoutSeconds`) is alive, so it may keep waiting past its own request limit.
std::function<void()> waitProgress(const Context& context,
                                   std::chrono::steady_clock::time_point start,
                                   int64_t timeoutSeconds, std::string message);

// Waits until the other side has written or the deadline passes. Fails when the context is
// cancelled, when the server refuses (a bad token, a cursor outside the conversation), or when
// the server cannot be reached again before the deadline.
Result<ReplyOutcome> waitForReplies(const Context& context, const Account& account,
                                    const EventSourceOpener& openEvents, const ReplyWait& wait);

}  // namespace norvel::mcp
