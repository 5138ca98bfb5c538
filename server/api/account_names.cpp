#include "server/api/account_names.hpp"

namespace norvel::api {

Result<void> checkNamesFree(store::Store& store, const Context& ctx, const std::string& accountID,
                            const std::string& username) {
  // The username is looked up before the account ID: a registration of the same account ID that
  // commits between the two lookups is then always reported as the account ID it took, as it
  // would be had it come first.
  auto byUsername = store.getUserByUsername(ctx, username);
  if (!byUsername && !byUsername.error().is(store::kNotFound))
    return fail(byUsername.error());
  auto byAccountID = store.getUserByAccountID(ctx, accountID);
  if (byAccountID)
    return fail(kAccountIDTaken);
  if (!byAccountID.error().is(store::kNotFound))
    return fail(byAccountID.error());
  if (byUsername)
    return fail(kUsernameTaken);
  return {};
}

}  // namespace norvel::api
