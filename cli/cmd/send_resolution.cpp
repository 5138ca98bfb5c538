#include "cli/cmd/send_resolution.hpp"

#include <iterator>

#include "cli/cmd/inline_json.hpp"
#include "common/file.hpp"
#include "common/text.hpp"

namespace norvel::cmd {

namespace {

constexpr std::string_view kUsernameRequired =
    "username is required; set one with `norvel config set master <username>` or pass --to "
    "<username>";

bool present(std::string_view value) {
  return !trimSpace(value).empty();
}

// The recipient when the content comes from flags or a raw body: --to, one positional, or the
// master.
Result<std::string> resolveExplicitRecipient(std::string_view to, std::string_view master,
                                             const std::vector<std::string>& args) {
  if (!to.empty()) {
    if (!args.empty())
      return fail("send accepts only a recipient via --to when explicit content flags are used");
    return std::string(to);
  }
  if (args.size() == 1)
    return args[0];
  if (args.size() == 2)
    return fail("send accepts at most 1 username arg when explicit content flags are used");
  if (master.empty())
    return fail(std::string(kUsernameRequired));
  return std::string(master);
}

Result<std::string> readAll(std::istream* in) {
  if (in == nullptr)
    return fail("stdin reader is not initialized");
  std::string content{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
  if (in->bad())
    return fail("read stdin: read error");
  return content;
}

enum class ContentSource { kNone, kText, kJSONRender, kJSONRenderFile, kStdin };

struct ExplicitContent {
  ContentSource source = ContentSource::kNone;
  std::string content;
  std::string kind;
};

// The one content flag given, if any. Every source given is read before they are counted.
Result<ExplicitContent> resolveExplicitSendContent(std::istream* in,
                                                   const SendMessageOptions& options,
                                                   const std::string& resolvedKind) {
  ExplicitContent found;
  found.kind = resolvedKind;
  int count = 0;
  if (present(options.text)) {
    found = {ContentSource::kText, options.text, "text"};
    ++count;
  }
  if (present(options.jsonRender)) {
    found = {ContentSource::kJSONRender, options.jsonRender, "json_render"};
    ++count;
  }
  if (const std::string path = trimmed(options.jsonRenderFile); !path.empty()) {
    auto content = readWholeFile(path);
    if (!content)
      return wrapped(content.error(), "read json-render file");
    found = {ContentSource::kJSONRenderFile, std::move(*content), "json_render"};
    ++count;
  }
  if (options.readStdin) {
    auto content = readAll(in);
    if (!content)
      return fail(content.error());
    found.source = ContentSource::kStdin;
    found.content = std::move(*content);
    ++count;
  }
  if (count > 1) {
    return fail(
        "send accepts only one explicit content source among --text, --json-render, "
        "--json-render-file, and --stdin");
  }
  if (found.source == ContentSource::kText && resolvedKind == "json_render")
    return fail("--text cannot be used with --kind json_render");
  const bool jsonRenderFlag =
      found.source == ContentSource::kJSONRender || found.source == ContentSource::kJSONRenderFile;
  if (jsonRenderFlag && options.kindExplicit && trimSpace(options.kind) == "text") {
    return fail(
        "--json-render and --json-render-file require --kind json_render or no explicit --kind");
  }
  return found;
}

struct PositionalInput {
  std::string username;
  std::string content;
};

// Recipient and content from the positionals when no content flag is given.
Result<PositionalInput> resolvePositionalInput(const SendMessageOptions& options,
                                               std::string_view to, std::string_view master,
                                               const std::string& kind,
                                               const std::vector<std::string>& args) {
  if (!to.empty()) {
    if (args.size() == 2)
      return fail("send accepts at most 1 text-or-inline-json arg when --to is set");
    return PositionalInput{std::string(to), args.empty() ? "" : args[0]};
  }
  if (!master.empty()) {
    if (args.empty()) {
      if (present(options.attachmentPath))
        return PositionalInput{std::string(master), ""};
      return fail(kind == "json_render" ? "json_render inline JSON object is required"
                                        : "message text is required");
    }
    if (args.size() == 1)
      return PositionalInput{std::string(master), args[0]};
    return PositionalInput{args[0], args[1]};
  }
  if (args.empty())
    return fail(std::string(kUsernameRequired));
  return PositionalInput{args[0], args.size() == 2 ? args[1] : ""};
}

}  // namespace

Result<api::SendMessageRequest> buildSendMessageRequest(std::string_view content,
                                                        std::string_view kind) {
  api::SendMessageRequest request;
  if (kind == "text") {
    const std::string_view text = trimSpace(content);
    if (text.empty())
      return fail("message text is required");
    request.content = std::string(text);
    return request;
  }
  if (kind == "json_render") {
    auto spec = parseInlineJSONObject(content);
    if (!spec)
      return fail(spec.error());
    request.kind = "json_render";
    request.jsonRenderSpec = std::move(*spec);
    return request;
  }
  return fail("kind must be text or json_render");
}

Result<ResolvedSendMessageInput> resolveSendMessageInput(std::istream* in,
                                                         const SendMessageOptions& options,
                                                         std::string_view master,
                                                         const std::vector<std::string>& args) {
  if (args.size() > 2)
    return fail("accepts at most 2 arg(s), received " + std::to_string(args.size()));
  const std::string to = trimmed(options.toUsername);
  const std::string defaultRecipient = trimmed(master);
  const std::string attachment = trimmed(options.attachmentPath);

  auto raw = options.payload.resolve(in);
  if (!raw)
    return fail(raw.error());
  if (*raw) {
    if (!attachment.empty())
      return fail("raw send payload cannot be combined with --attach");
    if (present(options.text) || present(options.jsonRender) || present(options.jsonRenderFile) ||
        options.readStdin) {
      return fail(
          "raw send payload cannot be combined with --text, --json-render, --json-render-file, "
          "or --stdin");
    }
    ResolvedSendMessageInput resolved;
    json::Fields fields;
    api::bindFields(fields, resolved.request);
    if (auto decoded = decodeStrictJSONObject(**raw, "send payload", fields); !decoded)
      return fail(decoded.error());
    auto recipient = resolveExplicitRecipient(to, defaultRecipient, args);
    if (!recipient)
      return fail(recipient.error());
    resolved.username = std::move(*recipient);
    return resolved;
  }

  std::string kind = trimmed(options.kind);
  if (kind.empty())
    kind = "text";
  auto explicitContent = resolveExplicitSendContent(in, options, kind);
  if (!explicitContent)
    return fail(explicitContent.error());

  ResolvedSendMessageInput resolved;
  if (explicitContent->source != ContentSource::kNone) {
    auto recipient = resolveExplicitRecipient(to, defaultRecipient, args);
    if (!recipient)
      return fail(recipient.error());
    resolved.username = std::move(*recipient);
    resolved.text = std::move(explicitContent->content);
    kind = explicitContent->kind;
  } else {
    auto positional = resolvePositionalInput(options, to, defaultRecipient, kind, args);
    if (!positional)
      return fail(positional.error());
    resolved.username = std::move(positional->username);
    resolved.text = std::move(positional->content);
  }

  if (!attachment.empty()) {
    resolved.attachmentPath = attachment;
    return resolved;
  }
  auto request = buildSendMessageRequest(resolved.text, kind);
  if (!request)
    return fail(request.error());
  resolved.request = std::move(*request);
  return resolved;
}

}  // namespace norvel::cmd
