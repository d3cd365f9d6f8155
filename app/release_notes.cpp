/*
 * Fetches the changelog page when the interface calls `release_notes_page` and returns its body as
 * one JSON string. The command's closure shares ownership of the Config, so the address and roots
 * live as long as the command. A failed transfer or a status outside 200 to 299 comes back as an
 * error under the code "update".
 */
#include "app/release_notes.h"

#include <chrono>

#include "app/files/xdg_open.h"
#include "app/version.h"
#include "base/utf8.h"
#include "core/http/http_client.h"

namespace app::release_notes {

namespace {

CommandError failure(const std::string& text) { return CommandError::with_text("update", text); }

Result page(CommandContext& c, const Config& config) {
  auto proxy = c.args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  core::http::Request request;
  request.url = config.url;
  request.ca_file = config.ca_file;
  request.user_agent = "Kiv Zova/" + std::string(version::kVersion);
  // Unicode white space at both ends goes: a proxy pasted with a no-break space still works.
  request.proxy = std::string(base::trim_unicode_white_space(proxy->value_or("")));
  request.max_bytes = kMaxPageBytes;
  request.total_timeout = std::chrono::seconds(20);
  // An error status arrives as an ordinary answer, so that the check below can name it, as in
  // "changelog: 404 Not Found".
  request.accept_error_status = true;
  request.redirects = core::http::Redirects::KeepHttps;
  auto got = core::http::fetch(request);
  if (!got) {
    if (got.error().kind == core::http::ErrorKind::TooLarge) return std::unexpected(failure("changelog: page too large"));
    return std::unexpected(failure(got.error().text()));
  }
  if (got->status < 200 || got->status > 299)
    return std::unexpected(
        failure("changelog: " + std::to_string(got->status) + " " + std::string(core::http::reason_phrase(got->status))));
  // Invalid bytes are replaced, because a JSON string that is not UTF-8 makes dump() throw.
  return nlohmann::ordered_json(base::utf8_lossy(got->body));
}

}  // namespace

std::shared_ptr<Config> default_config() {
  auto config = std::make_shared<Config>();
  config->url = std::string(files::kSiteAddress) + "changelog/";
  return config;
}

std::vector<Command> commands(std::shared_ptr<const Config> config) {
  return {{"release_notes_page", CommandKind::Async, [config](CommandContext& c) { return page(c, *config); },
           WorkPool::Blocking}};
}

}  // namespace app::release_notes
