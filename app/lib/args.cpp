#include "app/lib/args.h"

#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "base/user_file.h"

namespace app {

namespace {

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

}  // namespace

bool nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string describe_json_value(const nlohmann::json& v) { return base::describe_json_value(v); }

std::expected<std::string, std::string> read_string(const nlohmann::json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> read_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<double, std::string> read_double(const nlohmann::json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

std::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected("invalid value: " + describe_json_value(v) + ", expected " + std::string(name));
    return n;
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max)
      return std::unexpected("invalid value: " + describe_json_value(v) + ", expected " + std::string(name));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(v, name));
}

std::expected<std::int64_t, std::string> read_signed(const nlohmann::json& v, std::int64_t min, std::int64_t max,
                                                     std::string_view name) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max))
      return std::unexpected("invalid value: " + describe_json_value(v) + ", expected " + std::string(name));
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < min || n > max)
      return std::unexpected("invalid value: " + describe_json_value(v) + ", expected " + std::string(name));
    return n;
  }
  return std::unexpected(invalid_type(v, name));
}

RecordReader::RecordReader(const nlohmann::json& value, std::string_view record_name) {
  if (value.is_object()) object_ = &value;
  else error_ = invalid_type(value, "struct " + std::string(record_name));
}

Args::Args(const framework::Call& call) : call_(call) {
  // Raw bodies are not named values; a JSON body that is not an object has no members.
  const std::string& type = call.content_type;
  bool json_body = type.empty() || type.starts_with("application/json");
  if (!json_body) {
    bytes_payload_ = true;
    return;
  }
  if (call.body.empty()) {
    payload_ = nlohmann::json::object();
    return;
  }
  // Arguments are a few levels deep; a body nested past that is refused like one that is no
  // JSON, before a tree of it is built (copying or printing such a tree recurses per level).
  if (nesting_exceeds(call.body_text(), kMaxArgumentDepth)) {
    payload_ = nlohmann::json::object();
    return;
  }
  payload_ = nlohmann::json::parse(call.body_text(), nullptr, false);
  if (payload_.is_discarded()) payload_ = nlohmann::json::object();
}

ArgError Args::refusal(std::string_view name, std::string_view reason) const {
  return ArgError{"invalid args `" + std::string(name) + "` for command `" + call_.name + "`: " + std::string(reason), {}};
}

ArgError Args::unusable(std::string_view name, CommandError error) const {
  ArgError out = refusal(name, error.message);
  out.error = std::move(error);
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view digits) {
  const auto value = [](char d) { return d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1; };
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = value(digits[i]), lo = value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

std::optional<std::string> hex_if_not_text(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char ch : bytes) {
    hex.push_back(kDigits[ch >> 4]);
    hex.push_back(kDigits[ch & 15]);
  }
  return hex;
}

std::optional<CommandError> nul_path_error(std::string_view path) {
  if (auto c = base::check_path_text(path); !c) return core::io_error_to_command_error(c.error());
  return std::nullopt;
}

std::expected<Path, std::string> ArgReader<Path>::read(const nlohmann::json& v) {
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  Path p;
  static_cast<std::string&>(p) = std::move(*s);
  return p;
}

std::optional<CommandError> ArgReader<Path>::check(const Path& p) { return nul_path_error(p); }

std::expected<PathList, std::string> ArgReader<PathList>::read(const nlohmann::json& v) {
  auto list = ArgReader<std::vector<std::string>>::read(v);
  if (!list) return std::unexpected(list.error());
  PathList out;
  static_cast<std::vector<std::string>&>(out) = std::move(*list);
  return out;
}

std::optional<CommandError> ArgReader<PathList>::check(const PathList& paths) {
  for (const auto& p : paths)
    if (auto bad = nul_path_error(p)) return bad;
  return std::nullopt;
}

std::expected<framework::Channel, ArgError> Args::channel(std::string_view name) const {
  auto value = member(name, true);
  if (!value) return std::unexpected(value.error());
  auto channel = framework::Channel::from_arg(call_, **value);
  if (!channel) return std::unexpected(refusal(name, channel.error()));
  return std::move(*channel);
}

std::expected<const nlohmann::json*, ArgError> Args::member(std::string_view name, bool required) const {
  if (bytes_payload_) {
    return std::unexpected(refusal(name, "command " + call_.name + " expected a value for key " + std::string(name) +
                                             " but the IPC call used a bytes payload"));
  }
  if (payload_.is_object()) {
    auto it = payload_.find(std::string(name));
    if (it != payload_.end()) return &*it;
  }
  if (required) return std::unexpected(refusal(name, "command " + call_.name + " missing required key " + std::string(name)));
  return nullptr;
}

std::optional<std::string> Args::duplicate_in(std::string_view name) const {
  // The body parsed as a tree already, so its syntax is known to be sound here.
  base::JsonReader reader(call_.body_text(), {base::kJsonNestingLimit, false});
  if (!reader.begin_object()) return std::nullopt;
  for (;;) {
    auto key = reader.next_key();
    if (!key || !*key || !reader.colon()) return std::nullopt;
    if (**key == name) {
      if (auto value = reader.skip_value(base::JsonDuplicates::Reject); !value) return value.error().message;
    } else if (!reader.skip_value(base::JsonDuplicates::KeepLast)) {
      return std::nullopt;
    }
  }
}

}  // namespace app
