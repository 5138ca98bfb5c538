#include "server/realtime/hub.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/text.hpp"

namespace norvel::realtime {

std::string normalizeClientKind(std::string_view kind) {
  const std::string_view trimmedKind = trimSpace(kind);
  if (trimmedKind == "web" || trimmedKind == "watcher")
    return std::string(trimmedKind);
  return "unknown";
}

std::vector<std::string> normalizeConversationSet(std::span<const std::string> ids) {
  std::vector<std::string> set;
  set.reserve(ids.size());
  for (const std::string& id : ids) {
    std::string_view trimmedID = trimSpace(id);
    if (!trimmedID.empty())
      set.emplace_back(trimmedID);
  }
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  set.shrink_to_fit();
  return set;
}

namespace {

// Removes `client` from the set under `key`, dropping the set once it is empty.
void eraseFromIndex(
    std::unordered_map<std::string, std::unordered_set<std::shared_ptr<Client>>>& index,
    const std::string& key, const std::shared_ptr<Client>& client) {
  auto found = index.find(key);
  if (found == index.end())
    return;
  found->second.erase(client);
  if (found->second.empty())
    index.erase(found);
}

}  // namespace

Result<void> Hub::registerClient(const std::shared_ptr<Client>& client,
                                 std::span<const std::string> conversationIDs) {
  if (!client)
    return fail(kClientNil);
  std::string userID = trimmed(client->userID);
  if (userID.empty())
    return fail(kClientUserIDRequired);
  ClientState state{std::move(userID), normalizeClientKind(client->kind),
                    normalizeConversationSet(conversationIDs)};

  WriterLock lock(mutex_);
  removeLocked(client);
  userClients_[state.userID].insert(client);
  for (const std::string& conversationID : state.conversations)
    conversationClients_[conversationID].insert(client);
  clients_.emplace(client, std::move(state));
  return {};
}

void Hub::unregisterClient(const std::shared_ptr<Client>& client) {
  if (!client)
    return;
  WriterLock lock(mutex_);
  removeLocked(client);
}

void Hub::removeLocked(const std::shared_ptr<Client>& client) {
  auto found = clients_.find(client);
  if (found == clients_.end())
    return;
  for (const std::string& conversationID : found->second.conversations)
    eraseFromIndex(conversationClients_, conversationID, client);
  eraseFromIndex(userClients_, found->second.userID, client);
  clients_.erase(found);
}

Result<void> Hub::subscribeUser(std::string_view userID, std::string_view conversationID) {
  const std::string user = trimmed(userID);
  const std::string conversation = trimmed(conversationID);
  if (user.empty())
    return fail(kClientUserIDRequired);
  if (conversation.empty())
    return fail(kConversationIDMissing);

  WriterLock lock(mutex_);
  auto owned = userClients_.find(user);
  if (owned == userClients_.end())
    return {};
  for (const std::shared_ptr<Client>& client : owned->second) {
    auto state = clients_.find(client);
    if (state == clients_.end())
      continue;
    std::vector<std::string>& followed = state->second.conversations;
    auto at = std::lower_bound(followed.begin(), followed.end(), conversation);
    if (at != followed.end() && *at == conversation)
      continue;
    followed.insert(at, conversation);
    conversationClients_[conversation].insert(client);
  }
  return {};
}

Result<BroadcastResult> Hub::broadcastToConversation(std::string_view conversationID, Event event) {
  std::string conversation = trimmed(conversationID);
  if (conversation.empty())
    return fail(kConversationIDMissing);
  if (trimSpace(event.type).empty())
    return fail(kEventTypeMissing);
  if (fanout_ != nullptr) {
    BroadcastResult result;
    if (!fanout_->publish(std::move(conversation), std::move(event)))
      result.dropped = 1;
    return counted(result);
  }
  MutexLock deliverLock(deliverMutex_);
  event.id = ++nextID_;
  return counted(deliverLocked(conversation, std::move(event)));
}

BroadcastResult Hub::counted(BroadcastResult result) {
  delivered_.fetch_add(result.delivered, std::memory_order_relaxed);
  dropped_.fetch_add(result.dropped, std::memory_order_relaxed);
  return result;
}

BroadcastResult Hub::deliver(std::string_view conversationID, Event event) {
  MutexLock deliverLock(deliverMutex_);
  if (event.id <= log_.latestID())
    return {};
  nextID_ = event.id;
  return counted(deliverLocked(std::string(conversationID), std::move(event)));
}

BroadcastResult Hub::deliverLocked(const std::string& conversationID, Event event) {
  event.dataHasLineBreak = event.data.find_first_of("\r\n") != std::string::npos;
  // One shared copy of the event for the log and every queue.
  auto shared = std::make_shared<const Event>(std::move(event));
  log_.append(conversationID, shared);
  std::vector<std::shared_ptr<Client>> followers;
  {
    ReaderLock lock(mutex_);
    auto found = conversationClients_.find(conversationID);
    if (found != conversationClients_.end())
      followers.assign(found->second.begin(), found->second.end());
  }
  BroadcastResult result;
  for (const std::shared_ptr<Client>& client : followers) {
    if (client->send.offer(shared)) {
      ++result.delivered;
    } else {
      ++result.dropped;
      client->missedEvents.store(true);
    }
  }
  return result;
}

void Hub::startLogAfter(uint64_t id) {
  MutexLock deliverLock(deliverMutex_);
  log_.startAfter(id);
  nextID_ = id;
}

ReplayOutcome Hub::replayFor(const std::shared_ptr<Client>& client, uint64_t afterID) {
  MutexLock deliverLock(deliverMutex_);
  std::vector<std::string> conversations;
  {
    ReaderLock lock(mutex_);
    if (auto found = clients_.find(client); found != clients_.end())
      conversations = found->second.conversations;
  }
  ReplayOutcome outcome;
  outcome.replay.through = log_.latestID();
  if (afterID > log_.latestID()) {
    outcome.kind = ReplayOutcome::Kind::kAhead;
    return outcome;
  }
  auto replay = log_.since(afterID, conversations);
  if (!replay)
    return outcome;
  outcome.kind = ReplayOutcome::Kind::kEvents;
  outcome.replay = std::move(*replay);
  return outcome;
}

uint64_t Hub::latestEventID() const {
  MutexLock deliverLock(deliverMutex_);
  return log_.latestID();
}

size_t Hub::clientCount() const {
  ReaderLock lock(mutex_);
  return clients_.size();
}

size_t Hub::followerCount(std::string_view conversationID) const {
  ReaderLock lock(mutex_);
  auto found = conversationClients_.find(std::string(conversationID));
  return found == conversationClients_.end() ? 0 : found->second.size();
}

}  // namespace norvel::realtime
