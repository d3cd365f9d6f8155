// The bridge to the AI providers' HTTP APIs: which provider ids exist and where they answer,
// their keys in the keyring (never handed back), streamed chat requests with their cancel,
// model lists, image generation and the saving of generated images.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/lib/keyring.h"

namespace app::agent_api {

enum class Format { Anthropic, OpenAi };

struct ApiProvider {
  std::string base;  // without a trailing "/"
  Format format = Format::OpenAi;
};

// "ai/<id>/key" with every ":" of the id turned into "/".
std::string agent_key_entry_name(const std::string& provider_id);

std::expected<ApiProvider, CommandError> resolve_provider(const std::string& id, const std::optional<std::string>& base);
std::expected<std::string, CommandError> provider_key(Keyring& keyring, const std::string& id);

// What every request of one command call is sent with.
struct ProviderClient {
  std::string proxy;  // curl's proxy address; empty: the environment's
  std::optional<std::chrono::milliseconds> total;
};
std::expected<ProviderClient, CommandError> provider_client(const std::optional<std::string>& proxy,
                                                            std::optional<std::chrono::milliseconds> total);
CommandError provider_error(long status, const std::string& body);

struct ModelInfo {
  std::string id;
  std::string name;
  bool image = false;
};
nlohmann::ordered_json models_json(const std::vector<ModelInfo>& models);
std::expected<std::vector<ModelInfo>, CommandError> fetch_model_list(const std::string& id,
                                                                     const std::optional<std::string>& base,
                                                                     const std::optional<std::string>& proxy,
                                                                     const std::string& key);

// "image/png" unless the bytes say JPEG, WebP or GIF.
std::string_view sniff_image_mime(std::span<const std::uint8_t> bytes);
// Padded standard Base64 and nothing else; none otherwise.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
// The file stem a wished image name gives.
std::string image_stem(std::string_view name);

// Where images go when no folder is named: beside the program unless a test says otherwise.
struct ImageFolders {
  std::optional<std::string> program_dir;  // set: used instead of the program's own folder
};
ImageFolders& image_folders();

// `keyring` is read at every call, so a test may replace it.
std::vector<Command> commands(std::shared_ptr<Keyring>& keyring);

}  // namespace app::agent_api
