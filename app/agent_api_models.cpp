// The provider bridge's keys and model lists: which providers have a key, setting one after a
// list proves it, and the paged model list. Knows nothing of chat streams or images.
#include <cctype>

#include "app/agent_api_parts.h"
#include "base/utf8.h"

namespace app::agent_api {

namespace {

// Answers which providers have a key, stores and deletes keys, and lists a provider's models.
// api_key_set and api_models share fetch_model_list: the first tries a new key with it before
// storing, the second uses the stored key. The list is gathered page by page, reduced to id, name
// and an image flag by model_of, and written out by models_json. Keys go into the keyring and out
// to the provider, but no answer holds one.
constexpr auto kListTimeout = std::chrono::seconds(30);
// With 1000 models asked for per page, at most 10,000 are requested. When the pages run out, the
// list gathered so far is returned.
constexpr int kMaxListPages = 10;
// What a whole answer may hold in memory.
constexpr std::uint64_t kMaxListBytes = 64u << 20;

bool image_id(std::string id) {
  // The id arrives by value, so lowering its case here leaves the caller's text alone;
  // "GPT-Image-1" matches like "gpt-image-1".
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id.starts_with("gpt-image") || id.starts_with("dall-e") || id.starts_with("imagen") || id.starts_with("imagem-") ||
         (id.starts_with("grok") && id.find("image") != std::string::npos);
}

// The element must be an object with a string "id"; fetch_model_list checks this before calling.
ModelInfo model_of(const nlohmann::json& element) {
  ModelInfo m;
  std::string id = element["id"].get<std::string>();
  while (id.starts_with("models/")) id.erase(0, 7);
  m.id = id;
  auto name = element.find("display_name");
  // Without a usable display name the id serves, already stripped of "models/".
  m.name = name != element.end() && name->is_string() ? name->get<std::string>() : id;
  const nlohmann::json::json_pointer caps("/capabilities/image_generation");
  // A flag from the provider beats the guess from the id, even when it says false.
  if (element.contains(caps) && element.at(caps).is_boolean()) m.image = element.at(caps).get<bool>();
  else m.image = image_id(id);
  return m;
}

}  // namespace

Result api_keys(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto custom = c.args.optional<std::vector<std::string>>("custom");
  if (!custom) return std::unexpected(custom.error());
  std::vector<std::string> ids = {"anthropic", "openai", "gemini", "xai"};
  // Only ids starting with "custom:" are added, so the answer holds the four built-in providers
  // plus the caller's own. An id given twice just sets the same field again.
  if (*custom)
    for (auto& id : **custom)
      if (id.starts_with("custom:")) ids.push_back(std::move(id));
  Json map = Json::object();
  for (const auto& id : ids) {
    const auto text = keyring->get(agent_key_entry_name(id));
    // Only whether a key exists is reported, with an empty entry counted as none.
    map[id] = text && !text->empty();
  }
  return map;
}

Result api_key_delete(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto id = c.args.required<std::string>("providerId");
  if (!id) return std::unexpected(id.error());
  // The id is not resolved first, so the key of a custom provider can be deleted without its base
  // address.
  keyring->remove(agent_key_entry_name(*id));
  return null_result();
}

Result api_key_set(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto key = c.args.required<std::string>("key");
  if (!key) return std::unexpected(key.error());
  const std::string trimmed(trim(*key));
  // The ends are already trimmed, so this catches white space inside the key, such as two pasted
  // lines, before it is sent.
  if (trimmed.empty() || holds_space(trimmed))
    return std::unexpected(CommandError::with_text("agent.api.badKey", "empty or with spaces"));
  auto models = fetch_model_list(p->id, p->base, p->proxy, trimmed);
  if (!models) {
    // A custom server may have no model list at all, which says nothing against the key. Only that
    // error is forgiven, and only for custom ids; the key is then stored with an empty list. A
    // refused key or a network error leaves the stored entry untouched.
    if (!(p->id.starts_with("custom:") && models.error().zova == "agent.api.noList")) return std::unexpected(models.error());
    models = std::vector<ModelInfo>{};
  }
  keyring->set(agent_key_entry_name(p->id), trimmed);
  return models_json(*models);
}

Result api_models(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto key = provider_key(*keyring, p->id);
  if (!key) return std::unexpected(key.error());
  // Unlike api_key_set, this passes a missing list on as an error for custom providers too.
  auto models = fetch_model_list(p->id, p->base, p->proxy, *key);
  if (!models) return std::unexpected(models.error());
  return models_json(*models);
}

Json models_json(const std::vector<ModelInfo>& models) {
  // Starts as an array so that no models gives [] and not null.
  Json out = Json::array();
  for (const auto& m : models) {
    Json entry;
    entry["id"] = m.id;
    entry["name"] = m.name;
    entry["image"] = m.image;
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<std::vector<ModelInfo>, CommandError> fetch_model_list(const std::string& id,
                                                                     const std::optional<std::string>& base,
                                                                     const std::optional<std::string>& proxy,
                                                                     const std::string& key) {
  auto provider = resolve_provider(id, base);
  if (!provider) return std::unexpected(provider.error());
  auto client = provider_client(proxy, std::chrono::milliseconds(kListTimeout));
  if (!client) return std::unexpected(client.error());
  auto headers = auth_headers(provider->format, key);
  if (!headers) return std::unexpected(headers.error());
  std::vector<ModelInfo> models;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxListPages; ++page) {
    std::string url = provider->base + "/models";
    if (provider->format == Format::Anthropic) {
      url += "?limit=1000";
      if (cursor) {
        // The cursor is the provider's own id; it goes into the query escaped.
        std::string escaped;
        for (unsigned char ch : *cursor) {
          // Unreserved characters stay and every other byte becomes % and two hex digits: a space
          // is 0x20, so "a b" turns into "a%20b". Left raw, an "&" in the cursor would start a new
          // parameter.
          if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') escaped += static_cast<char>(ch);
          else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += kHex[ch >> 4];
            escaped += kHex[ch & 15];
          }
        }
        url += "&after_id=" + escaped;
      }
    }
    http::Request request = base_request(*client, url);
    // Copied, not moved, because the next page needs the same headers.
    request.headers = *headers;
    request.max_bytes = kMaxListBytes;
    auto answer = http::fetch(request);
    if (!answer) return std::unexpected(network(answer.error().text()));
    const long status = answer->status;
    // These statuses mean the address offers no list. They are sorted out before provider_error so
    // that api_key_set can tell them from a refused key.
    if (status == 404 || status == 405 || status == 501)
      return std::unexpected(CommandError::with_text("agent.api.noList", "HTTP " + std::to_string(status)));
    if (!success(status)) return std::unexpected(provider_error(status, base::utf8_lossy(answer->body)));
    const auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(CommandError::with_text("agent.api.noList", "not JSON"));
    // Valid JSON that is not an object ends the paging without an error and keeps what was
    // gathered.
    if (!parsed.is_object()) break;
    if (auto data = parsed.find("data"); data != parsed.end() && data->is_array())
      for (const auto& element : *data)
        if (element.is_object() && element.contains("id") && element["id"].is_string()) models.push_back(model_of(element));
    // Another page needs "has_more" to be true and "last_id" to be a string; both are tested for
    // presence before they are read.
    auto more = parsed.find("has_more");
    auto last = parsed.find("last_id");
    // Only Anthropic pages; another provider is not asked for the same page again.
    if (provider->format != Format::Anthropic || more == parsed.end() || *more != true || last == parsed.end() ||
        !last->is_string())
      break;
    // Sent as "after_id" on the next round, so the provider continues after the last model of this
    // page.
    cursor = last->get<std::string>();
  }
  return models;
}

}  // namespace app::agent_api
