// The stored forms of a message's attachments: the JSON array in attachments_json, and the
// first attachment alone in attachment_url and attachment_type for older readers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "server/models/message.hpp"

namespace norvel::store {

// The JSON array of {"url", "type"} objects, or nullopt (NULL) for an empty list.
Result<std::optional<std::string>> encodeMessageAttachments(
    const std::vector<models::MessageAttachment>& attachments);

// Fills the attachments of a message read from a row and makes both forms consistent.
Result<void> applyMessageAttachments(models::Message& message,
                                     const std::optional<std::string>& attachmentsJSON,
                                     const std::optional<std::string>& attachmentURL,
                                     const std::optional<std::string>& attachmentType);

}  // namespace norvel::store
