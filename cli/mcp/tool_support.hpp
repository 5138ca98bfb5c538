// Steps the tools share: naming the other user (the master when none is given), opening the
// conversation with them, and records in their JSON form.
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "cli/api/records.hpp"
#include "cli/mcp/account.hpp"
#include "cli/mcp/arguments.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace norvel::mcp {

// The username in argument `key`, or the account's master when it is absent. Fails when neither
// is set, with a hint on setting a master.
Result<std::string> otherUsername(const Arguments& arguments, std::string_view key,
                                  const Account& account);

// Refuses any recipient but the master when `toMasterOnly` is set, before anything is sent.
Result<void> checkRecipient(std::string_view username, const Account& account, bool toMasterOnly);

// The direct conversation with a user, and who is who in it.
struct ConversationPeer {
  std::string conversationID;
  std::string myID;
  std::string otherID;
};
Result<ConversationPeer> conversationPeer(const Context& context, const Account& account,
                                          std::string_view username);

// The direct conversation with the user (the server creates it on first use).
Result<api::ConversationDetails> openConversation(const Context& context, const Account& account,
                                                  std::string_view username);

// The record as the JSON value the server sent.
template <class Record>
boost::json::value jsonRecord(const Record& record) {
  return boost::json::parse(api::encodeRecord(record));
}

template <class Record>
boost::json::array jsonRecords(const std::vector<Record>& records) {
  boost::json::array list;
  list.reserve(records.size());
  for (const Record& record : records)
    list.push_back(jsonRecord(record));
  return list;
}

}  // namespace norvel::mcp
