/*
 * Turns the JSON the interface sends into a ConnSpec, given either as an array read by position or
 * as a record read by key. Both forms fill the same optional locals for port, auth, jump and
 * unattended, and the defaults are applied once at the end, so a missing value means the same in
 * either form. A nested jump goes through this same reader again.
 */
#include "app/ssh/conn_spec.h"

namespace app {

namespace {

// The array order is id, name, host, port, user, auth, keyPath, keepalive, jump, unattended; a new
// field belongs at the end, or older arrays shift.
constexpr size_t kFields = 10;

std::string too_short(size_t got) {
  return "invalid length " + std::to_string(got) + ", expected struct ConnSpec with " + std::to_string(kFields) +
         " elements";
}

// On failure `out` keeps its value and `error` is set, so a chain of calls joined by || stops at
// the first bad element.
template <typename T>
bool take(const nlohmann::json& v, T& out, std::string& error) {
  auto r = ArgReader<T>::read(v);
  if (!r) {
    error = r.error();
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace

std::expected<ssh::ConnSpec, std::string> ArgReader<ssh::ConnSpec>::read(const nlohmann::json& v) {
  ssh::ConnSpec spec;
  std::string error;
  std::optional<std::uint16_t> port;
  std::optional<std::string> auth;
  std::optional<ssh::ConnSpec> jump;
  std::optional<bool> unattended;
  if (v.is_array()) {
    // The first five elements must be there, though port among them may be null.
    if (v.size() < 5) return std::unexpected(too_short(v.size()));
    if (v.size() > kFields)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    // A missing tail reads as null: five elements leave auth to unattended at their defaults. The
    // null is static because a reference to it is returned.
    const auto at = [&](size_t i) -> const nlohmann::json& {
      static const nlohmann::json absent;  // null: the default
      return i < v.size() ? v[i] : absent;
    };
    if (!take(at(0), spec.id, error) || !take(at(1), spec.name, error) || !take(at(2), spec.host, error) ||
        !take(at(3), port, error) || !take(at(4), spec.user, error) || !take(at(5), auth, error) ||
        !take(at(6), spec.key_path, error) || !take(at(7), spec.keepalive, error) || !take(at(8), jump, error) ||
        !take(at(9), unattended, error))
      return std::unexpected(error);
  } else {
    RecordReader r(v, "ConnSpec");
    spec.id = r.field<std::string>("id");
    spec.name = r.field<std::string>("name");
    spec.host = r.field<std::string>("host");
    port = r.field<std::optional<std::uint16_t>>("port");
    spec.user = r.field<std::string>("user");
    auth = r.field<std::optional<std::string>>("auth");
    spec.key_path = r.field<std::optional<std::string>>("keyPath");
    spec.keepalive = r.field<std::optional<std::uint64_t>>("keepalive");
    jump = r.field<std::optional<ssh::ConnSpec>>("jump");
    unattended = r.field<std::optional<bool>>("unattended");
    if (r.error()) return std::unexpected(*r.error());
  }
  spec.port = port.value_or(22);
  spec.auth = auth.value_or("");
  if (jump) spec.jump = std::make_shared<ssh::ConnSpec>(std::move(*jump));
  spec.unattended = unattended.value_or(false);
  return spec;
}

}  // namespace app
