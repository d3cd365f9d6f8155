// What the parts of the provider bridge share: text trimming, the errors they answer, the
// request every provider call starts from and the provider arguments. Private to app/agent_api*.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_api.h"
#include "core/http/http_client.h"

namespace app::agent_api {

using Json = nlohmann::ordered_json;
namespace http = core::http;

std::span<const std::uint8_t> bytes_of(std::string_view s);
// White space as Unicode counts it, taken off the start, or both ends.
std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);
bool holds_space(std::string_view s);

CommandError network(const std::string& text);
CommandError refused(const std::string& text);

// The key's headers in the provider's format; fails on a key a header cannot carry.
std::expected<std::vector<std::string>, CommandError> auth_headers(Format format, const std::string& key);
// A request to `url` with the client's proxy and total time, sent only to the same origin.
http::Request base_request(const ProviderClient& client, std::string url);
bool success(long status);

// The provider, its base address and proxy: the arguments every provider command starts with.
struct ProviderArgs {
  std::string id;
  std::optional<std::string> base;
  std::optional<std::string> proxy;
};
std::expected<ProviderArgs, ArgError> read_provider_args(CommandContext& c);

// The commands, each in the part that owns its job.
Result api_request(CommandContext& c, std::shared_ptr<Keyring>& keyring);
Result api_cancel(CommandContext& c);
Result api_keys(CommandContext& c, std::shared_ptr<Keyring>& keyring);
Result api_key_delete(CommandContext& c, std::shared_ptr<Keyring>& keyring);
Result api_key_set(CommandContext& c, std::shared_ptr<Keyring>& keyring);
Result api_models(CommandContext& c, std::shared_ptr<Keyring>& keyring);
Result api_image(CommandContext& c, std::shared_ptr<Keyring>& keyring);
Result save_image(CommandContext& c);

}  // namespace app::agent_api
