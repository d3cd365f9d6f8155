// The local text commands as plain functions the dispatcher registers: text_open (a raw text
// reply), text_save (a text request with its SaveMeta) and text_changed. Argument objects are
// read here with the command layer's error texts; threads and replies belong to the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/fingerprint.h"
#include "core/text/raw_body.h"

namespace core::text {

inline constexpr uint64_t kDefaultMaxBytes = 33'554'432;
inline constexpr uint64_t kDefaultMaxLine = 50'000;

// "invalid args `{key}` for command `{command}`: {reason}": the framework's plain-text failure.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

struct TextOpenArgs {
  std::string path;
  std::optional<uint64_t> max_bytes;
  std::optional<uint64_t> max_line;
  std::optional<std::string> encoding;
  std::optional<bool> force_text;
};
std::expected<TextOpenArgs, std::string> parse_text_open_args(const nlohmann::json& args);

// Reply bytes of a text reply, or the failure.
std::expected<std::vector<uint8_t>, CommandError> text_open(const TextOpenArgs& args);
std::expected<std::vector<uint8_t>, CommandError> open_text_file(const std::filesystem::path& absolute,
                                                                 uint64_t max_bytes, uint64_t max_line,
                                                                 const std::optional<std::string>& encoding,
                                                                 bool force_text);

// Every U+0000 becomes U+2400.
std::string mark_nul_characters(std::string_view text);

struct SaveMeta {
  std::string path;
  std::string encoding;
  bool bom = false;
  std::string line_ending;
  std::optional<FingerprintDto> expected;
  bool overwrite = false;
  bool atomic = true;
};
// Fails "io" with the reader's message and position, detail null.
std::expected<SaveMeta, CommandError> parse_save_meta(std::string_view json);

struct SavedFile {
  std::filesystem::path path;  // absolute, not resolved through links
  Fingerprint fingerprint;
};
std::expected<SavedFile, CommandError> save_text_file(std::string_view text, const SaveMeta& meta);

// Raw form: body and the request's "x-meta" header (none when absent). Answers
// {path, name, fingerprint}.
std::expected<nlohmann::ordered_json, CommandError> text_save(std::span<const uint8_t> body,
                                                              std::optional<std::string_view> x_meta);
// JSON form: {"text": ..., "x-meta": ...}.
std::expected<nlohmann::ordered_json, CommandError> text_save_json(const nlohmann::json& args);

struct TextChangedArgs {
  std::string path;
  FingerprintDto expected;
};
std::expected<TextChangedArgs, std::string> parse_text_changed_args(const nlohmann::json& args);
// True when the file differs from the fingerprint or is gone.
std::expected<bool, CommandError> text_changed(const TextChangedArgs& args);
std::expected<bool, CommandError> text_file_changed(const std::filesystem::path& absolute, const FingerprintDto& dto);

}  // namespace core::text
