#include "app/lib/args.h"

namespace app {

namespace {

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + nlohmann::json(v.get<double>()).dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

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
  payload_ = nlohmann::json::parse(call.body_text(), nullptr, false);
  if (payload_.is_discarded()) payload_ = nlohmann::json::object();
}

ArgError Args::refusal(std::string_view name, std::string_view reason) const {
  return ArgError{"invalid args `" + std::string(name) + "` for command `" + call_.name + "`: " + std::string(reason)};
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

}  // namespace app
