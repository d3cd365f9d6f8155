// The relay hub's REST calls: one JSON POST with one mapping of transport failures and
// refusals, the upload of sealed images, and the HTTP request every call starts from.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

#include "app/lib/error_json.h"
#include "core/http/http_client.h"

namespace app::remote {

struct Shared;

// "Kiv Zova/<version>", 30 s in all, no redirects (a bearer token never follows one), the
// system's roots, or SSL_CERT_FILE when it is set.
core::http::Request hub_request(const Shared& shared, std::string url);

// POSTs the body as JSON; the reply's JSON (null when it is not JSON) on a 2xx status,
// else "remote.refused" with the hub's code and message, or "remote.network".
std::expected<nlohmann::json, CommandError> hub_post_json(const Shared& shared, const std::string& url,
                                                          const std::optional<std::string>& authorization,
                                                          const nlohmann::json& body);

// The refusal of a reply outside 2xx.
CommandError hub_refusal(long status, const std::string& body);

// The hub base address with surrounding white space and trailing slashes removed.
std::string normalise_hub(std::string_view hub);

}  // namespace app::remote
