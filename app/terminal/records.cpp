#include "app/terminal/records.h"

namespace app {

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::expected<Env, std::string> read_env(const nlohmann::json& v) {
  if (v.is_null()) return Env{};
  if (!v.is_object()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a map");
  Env env;
  for (const auto& [name, value] : v.items()) {
    auto text = read_string(value);
    if (!text) return std::unexpected(text.error());
    env.emplace_back(name, std::move(*text));
  }
  return env;
}

std::string too_short(size_t got, std::string_view record, size_t fields) {
  return "invalid length " + std::to_string(got) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + " elements";
}

std::string too_long(size_t got) { return "invalid length " + std::to_string(got) + ", expected fewer elements in array"; }

}  // namespace

std::expected<terminal::CustomProfile, std::string> ArgReader<terminal::CustomProfile>::read(const nlohmann::json& v) {
  terminal::CustomProfile p;
  if (v.is_array()) {
    if (v.empty()) return std::unexpected(too_short(0, "CustomProfile", 3));
    if (v.size() > 3) return std::unexpected(too_long(v.size()));
    auto program = read_string(v[0]);
    if (!program) return std::unexpected(program.error());
    p.program = std::move(*program);
    if (v.size() > 1) {
      auto args = ArgReader<std::vector<std::string>>::read(v[1]);
      if (!args) return std::unexpected(args.error());
      p.args = std::move(*args);
    }
    if (v.size() > 2) {
      auto env = read_env(v[2]);
      if (!env) return std::unexpected(env.error());
      p.env = std::move(*env);
    }
    return p;
  }
  RecordReader r(v, "CustomProfile");
  p.program = r.field<std::string>("program");
  p.args = r.field<std::optional<std::vector<std::string>>>("args").value_or(std::vector<std::string>{});
  if (r.error()) return std::unexpected(*r.error());
  if (auto it = v.find("env"); it != v.end()) {
    auto env = read_env(*it);
    if (!env) return std::unexpected(env.error());
    p.env = std::move(*env);
  }
  return p;
}

std::expected<terminal::PersistSpec, std::string> ArgReader<terminal::PersistSpec>::read(const nlohmann::json& v) {
  terminal::PersistSpec p;
  if (v.is_array()) {
    if (v.size() < 2) return std::unexpected(too_short(v.size(), "PersistSpec", 2));
    if (v.size() > 2) return std::unexpected(too_long(v.size()));
    auto tool = read_string(v[0]);
    if (!tool) return std::unexpected(tool.error());
    auto name = read_string(v[1]);
    if (!name) return std::unexpected(name.error());
    return terminal::PersistSpec{std::move(*tool), std::move(*name)};
  }
  RecordReader r(v, "PersistSpec");
  p.tool = r.field<std::string>("tool");
  p.name = r.field<std::string>("name");
  if (r.error()) return std::unexpected(*r.error());
  return p;
}

}  // namespace app
