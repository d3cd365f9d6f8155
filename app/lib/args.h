// Typed reading of a command's arguments from its call, with the exact refusal texts
// the interface expects. Arguments are read in the command's order; the first failure
// wins and the command does not run.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/lib/error_json.h"
#include "framework/channel.h"
#include "framework/ipc.h"

namespace app {

// A refusal found while taking arguments or routing a call: the interface receives the
// text as a plain JSON string, not as a command error. A value of the right type that no
// command may use (a path holding a NUL) is refused with `error`, a command error, instead.
struct ArgError {
  std::string text;
  std::optional<CommandError> error;
  bool operator==(const ArgError&) const = default;
};

// The reader's words for a value, the one description every refusal uses: "integer `5`",
// "floating point `1000000000000000.0`", "string \"x\"", "boolean `true`", "null", "map",
// "sequence".
std::string describe_json_value(const nlohmann::json& value);

// How deep a call's arguments may nest; a deeper body has no members.
inline constexpr std::size_t kMaxArgumentDepth = 128;
// Whether the JSON text nests arrays and objects more than `limit` deep (strings skipped).
bool nesting_exceeds(std::string_view text, std::size_t limit);

inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Converts JSON values into argument types; a failure is the reader's reason
// ("invalid type: string \"x\", expected u16"). Specialise `ArgReader<T>` for records.
template <typename T, typename = void>
struct ArgReader;

std::expected<std::string, std::string> read_string(const nlohmann::json& v);
std::expected<bool, std::string> read_bool(const nlohmann::json& v);
std::expected<double, std::string> read_double(const nlohmann::json& v);
std::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& v, std::uint64_t max, std::string_view name);
std::expected<std::int64_t, std::string> read_signed(const nlohmann::json& v, std::int64_t min, std::int64_t max,
                                                     std::string_view name);

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const nlohmann::json& v) { return read_string(v); }
};
template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const nlohmann::json& v) { return read_bool(v); }
};
template <>
struct ArgReader<double> {
  static std::expected<double, std::string> read(const nlohmann::json& v) { return read_double(v); }
};
template <>
struct ArgReader<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> read(const nlohmann::json& v) { return v; }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <typename T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> read(const nlohmann::json& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto r = read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>());
      if (!r) return std::unexpected(r.error());
      return static_cast<T>(*r);
    } else {
      auto r = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>());
      if (!r) return std::unexpected(r.error());
      return static_cast<T>(*r);
    }
  }
};

template <typename T>
struct ArgReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = ArgReader<T>::read(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A [first, second] pair, as `env` lists send theirs.
template <typename A, typename B>
struct ArgReader<std::pair<A, B>> {
  static std::expected<std::pair<A, B>, std::string> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a tuple of size 2");
    if (v.size() != 2) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
    auto first = ArgReader<A>::read(v[0]);
    if (!first) return std::unexpected(first.error());
    auto second = ArgReader<B>::read(v[1]);
    if (!second) return std::unexpected(second.error());
    return std::pair<A, B>{std::move(*first), std::move(*second)};
  }
};

template <typename T>
struct ArgReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = ArgReader<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};

// A path from the page, read like a string. One that holds a NUL is refused with "io" and
// "the path holds a NUL character" before any system call sees it: the call would cut it
// there and act on another file.
struct Path : std::string {};
struct PathList : std::vector<std::string> {};

// Values that read well but cannot be used: ArgReader<T>::check answers the command error.
// Records that hold paths give their reader a check too.
template <typename T>
concept CheckedArg = requires(const T& v) {
  { ArgReader<T>::check(v) } -> std::same_as<std::optional<CommandError>>;
};

template <>
struct ArgReader<Path> {
  static std::expected<Path, std::string> read(const nlohmann::json& v);
  static std::optional<CommandError> check(const Path& p);
};
template <>
struct ArgReader<PathList> {
  static std::expected<PathList, std::string> read(const nlohmann::json& v);
  static std::optional<CommandError> check(const PathList& p);
};

// The "io" refusal of a path holding a NUL, or none.
std::optional<CommandError> nul_path_error(std::string_view path);

// The bytes of a text of lower-case hex digit pairs (names that are not UTF-8 come from the
// page so); none for any other text.
std::optional<std::string> bytes_of_hex(std::string_view digits);

// The other way: the lower-case hex of a name's bytes when they are no UTF-8 text, or none.
std::optional<std::string> hex_if_not_text(std::string_view bytes);

// Records whose members may not be given twice: their reader sets kRejectDuplicates, and the
// argument holding one is refused with "duplicate field `{name}`" (the tree the body was
// parsed into keeps only the last of them, so the raw text is read again for it).
template <typename T>
concept RejectsDuplicates = requires { requires ArgReader<T>::kRejectDuplicates; };
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads members of a nested record, for `ArgReader` specialisations of records:
// a missing member fails with "missing field `name`"; absent optionals are fine.
class RecordReader {
 public:
  RecordReader(const nlohmann::json& value, std::string_view record_name);
  const std::string* error() const { return error_ ? &*error_ : nullptr; }

  template <typename T>
  T field(std::string_view name) {
    if (error_) return T{};
    auto it = object_ ? object_->find(std::string(name)) : nlohmann::json::const_iterator();
    bool present = object_ && it != object_->end();
    if (!present) {
      if constexpr (IsOptional<T>::value) return T{};
      error_ = missing_field(name);
      return T{};
    }
    auto r = ArgReader<T>::read(*it);
    if (!r) {
      error_ = r.error();
      return T{};
    }
    return std::move(*r);
  }

 private:
  const nlohmann::json* object_ = nullptr;
  std::optional<std::string> error_;
};

// The arguments of one call of one command.
class Args {
 public:
  explicit Args(const framework::Call& call);

  template <typename T>
  std::expected<T, ArgError> required(std::string_view name) const {
    auto value = member(name, true);
    if (!value) return std::unexpected(value.error());
    if constexpr (RejectsDuplicates<T>) {
      if (auto twice = duplicate_in(name)) return std::unexpected(refusal(name, *twice));
    }
    auto r = ArgReader<T>::read(**value);
    if (!r) return std::unexpected(refusal(name, r.error()));
    if constexpr (CheckedArg<T>) {
      if (auto bad = ArgReader<T>::check(*r)) return std::unexpected(unusable(name, std::move(*bad)));
    }
    return std::move(*r);
  }

  // Absent, and JSON null, give nothing.
  template <typename T>
  std::expected<std::optional<T>, ArgError> optional(std::string_view name) const {
    auto value = member(name, false);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>();
    if constexpr (RejectsDuplicates<T>) {
      if (auto twice = duplicate_in(name)) return std::unexpected(refusal(name, *twice));
    }
    auto r = ArgReader<T>::read(**value);
    if (!r) return std::unexpected(refusal(name, r.error()));
    if constexpr (CheckedArg<T>) {
      if (auto bad = ArgReader<T>::check(*r)) return std::unexpected(unusable(name, std::move(*bad)));
    }
    return std::optional<T>(std::move(*r));
  }

  // A channel the calling page passed, refused like an argument of the wrong type.
  std::expected<framework::Channel, ArgError> channel(std::string_view name) const;

  const framework::Call& call() const { return call_; }
  const nlohmann::json& payload() const { return payload_; }
  // "invalid args `{name}` for command `{command}`: {reason}".
  ArgError refusal(std::string_view name, std::string_view reason) const;
  // A value of the right type that the command cannot use, answered as `error`.
  ArgError unusable(std::string_view name, CommandError error) const;

 private:
  // The member's value, nothing when absent (optional), or the refusal.
  std::expected<const nlohmann::json*, ArgError> member(std::string_view name, bool required) const;
  // "duplicate field `{key}`" for the first key given twice in one object of the member's
  // value, as the body's text has it; none when each is given once.
  std::optional<std::string> duplicate_in(std::string_view name) const;

  const framework::Call& call_;
  nlohmann::json payload_;
  bool bytes_payload_ = false;
};

// A required argument `name` of type T, and an optional one (absent or null gives nothing).
template <typename T>
struct Req {
  std::string_view name;
  using type = T;
  std::expected<T, ArgError> read(const Args& args) const { return args.required<T>(name); }
};
template <typename T>
struct Opt {
  std::string_view name;
  using type = std::optional<T>;
  std::expected<std::optional<T>, ArgError> read(const Args& args) const { return args.optional<T>(name); }
};

// The arguments in the order given, or the refusal of the first that fails: a command names
// its arguments once and answers the same refusal as reading them one by one.
template <typename... A>
std::expected<std::tuple<typename A::type...>, ArgError> read_args(const Args& args, const A&... wanted) {
  std::optional<ArgError> failed;
  auto one = [&]<typename D>(const D& d) -> typename D::type {
    if (failed) return {};
    auto r = d.read(args);
    if (!r) {
      failed = r.error();
      return {};
    }
    return std::move(*r);
  };
  // A braced list runs its elements left to right.
  std::tuple<typename A::type...> values{one(wanted)...};
  if (failed) return std::unexpected(std::move(*failed));
  return values;
}

}  // namespace app
