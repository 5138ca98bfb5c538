// The names a new account takes, as registration checks them (and the operator's `server user
// add`): its account ID, and its first username, which is the account ID too.
#pragma once

#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "server/store/store.hpp"

namespace norvel::api {

inline const Error kAccountIDTaken = Error::sentinel("account_id already exists");
inline const Error kUsernameTaken = Error::sentinel("username already exists");

// Succeeds when both names are free: kAccountIDTaken when another account has the account ID,
// else kUsernameTaken when another user goes by the username; or the store's error.
Result<void> checkNamesFree(store::Store& store, const Context& ctx, const std::string& accountID,
                            const std::string& username);

}  // namespace norvel::api
