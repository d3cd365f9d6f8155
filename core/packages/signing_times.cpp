#include "core/packages/signing_times.h"

#include <nlohmann/json.hpp>
#include <time.h>

#include <charconv>
#include <cstdio>
#include <system_error>

#include "core/packages/installed.h"

namespace core::packages {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxTimesBytes = 1ull << 20;

std::string utc_text(uint64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  char text[64] = "";
  if (!gmtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return std::to_string(seconds) + " s";
  return text;
}

std::string older_text(uint64_t signed_at, uint64_t newest) {
  const std::string seen = "this source gave a list signed " + utc_text(newest) + " before";
  if (signed_at == 0) return "this list carries no signing time, and " + seen + ": an older list is refused";
  return "this list was signed " + utc_text(signed_at) + ", and " + seen + ": an older list is refused";
}

}  // namespace

uint64_t trusted_comment_time(std::string_view comment) {
  constexpr std::string_view kWord = "timestamp:";
  size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
    size_t end = at;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view word = comment.substr(at, end - at);
    if (word.starts_with(kWord) && word.size() > kWord.size()) {
      const std::string_view digits = word.substr(kWord.size());
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && ptr == digits.data() + digits.size()) return value;
      return 0;
    }
    at = end;
  }
  return 0;
}

std::string signing_source_key(std::string_view source) {
  if (source.starts_with("file://")) source.remove_prefix(7);
  while (!source.empty() && source.back() == '/') source.remove_suffix(1);
  return std::string(source);
}

std::expected<void, CommandError> SigningTimes::admit(const fs::path& file, std::string_view source,
                                                      uint64_t signed_at) {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json times = nlohmann::ordered_json::object();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    auto text = read_whole(file, kMaxTimesBytes);
    if (!text) return std::unexpected(text.error());
    auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (parsed.is_object()) times = std::move(parsed);
  }
  const std::string key = signing_source_key(source);
  uint64_t newest = 0;
  if (auto it = times.find(key); it != times.end() && it->is_number_unsigned()) newest = it->get<uint64_t>();
  if (signed_at < newest) return std::unexpected(CommandError("packages.signature", older_text(signed_at, newest)));
  if (signed_at == newest && times.contains(key)) return {};
  times[key] = signed_at;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return io_failure(ec.value());
  const fs::path temp = file.string() + ".new";
  if (auto wrote = write_whole(temp, times.dump(2)); !wrote) return std::unexpected(wrote.error());
  if (::rename(temp.c_str(), file.c_str()) != 0) return io_failure(errno);
  return {};
}

}  // namespace core::packages
