#include "core/ssh/keys/key_places.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/io.h"

namespace core::ssh {

namespace fs = std::filesystem;

namespace {

// Reads the events of the strict parser into places, refusing any shape but the store's.
class PlacesSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  KeyPlaces places;
  bool failed = false;

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return scalar(Kind::Number);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    text_ = v;
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }

  bool start_object(std::size_t) override {
    if (skip_ > 0 || (depth_ == 3)) return open_skipped();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 2) {
      depth_ = 3;
      place_ = KeyPlace{};
      seen_.fill(false);
      return true;
    }
    return fail();
  }
  bool end_object() override {
    if (skip_ > 0) return close_skipped();
    if (depth_ == 3) {
      if (!seen_[0]) return fail();
      places[fingerprint_].push_back(std::move(place_));
      depth_ = 2;
      return true;
    }
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || depth_ == 3) return open_skipped();
    if (depth_ != 1) return fail();
    depth_ = 2;
    places[fingerprint_].clear();  // the later array wins
    return true;
  }
  bool end_array() override {
    if (skip_ > 0) return close_skipped();
    depth_ = 1;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      fingerprint_ = k;
      return true;
    }
    member_ = -1;
    static constexpr std::array<std::string_view, 5> kNames = {"connection", "host", "user", "since", "checked"};
    for (size_t i = 0; i < kNames.size(); ++i)
      if (k == kNames[i]) member_ = static_cast<int>(i);
    if (member_ >= 0) {
      if (seen_[member_]) return fail();
      seen_[member_] = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  enum class Kind { String, Number, Other };

  bool scalar(Kind kind) {
    if (skip_ > 0) return true;
    if (depth_ != 3) return fail();
    switch (member_) {
      case -1: return true;  // an unknown member, whatever its value
      case 0: case 1: case 2:
        if (kind != Kind::String) return fail();
        (member_ == 0 ? place_.connection : member_ == 1 ? place_.host : place_.user) = text_;
        return true;
      default:
        if (kind != Kind::Number) return fail();
        (member_ == 3 ? place_.since : place_.checked) = number_;
        return true;
    }
  }
  bool open_skipped() {
    if (skip_ == 0 && member_ != -1) return fail();  // a known member holding a structure
    ++skip_;
    return true;
  }
  bool close_skipped() {
    --skip_;
    return true;
  }
  bool fail() {
    failed = true;
    return false;
  }

  int depth_ = 0;  // 1 in the top object, 2 in a list, 3 in a place
  int skip_ = 0;   // depth inside an unknown member's value
  int member_ = -1;
  std::array<bool, 5> seen_{};
  std::string fingerprint_, text_;
  std::uint64_t number_ = 0;
  KeyPlace place_;
};

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<KeyPlaces> parse_key_places(std::string_view text) {
  PlacesSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || sax.failed) return std::nullopt;
  return std::move(sax.places);
}

nlohmann::ordered_json key_places_json(const KeyPlaces& places) {
  nlohmann::ordered_json top = nlohmann::ordered_json::object();
  for (const auto& [fingerprint, list] : places) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& p : list) {
      nlohmann::ordered_json o;
      o["connection"] = p.connection;
      o["host"] = p.host;
      o["user"] = p.user;
      o["since"] = p.since;
      o["checked"] = p.checked;
      array.push_back(std::move(o));
    }
    top[fingerprint] = std::move(array);
  }
  return top;
}

std::string serialize_key_places(const KeyPlaces& places) {
  return key_places_json(places).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

KeyPlaces read_key_places(const fs::path& path) {
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return {};
  auto places = parse_key_places(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return places ? std::move(*places) : KeyPlaces{};
}

void apply_key_place(KeyPlaces& places, const std::string& fingerprint, const std::optional<KeyPlace>& place,
                     const std::string& connection) {
  auto& list = places[fingerprint];
  auto found = std::find_if(list.begin(), list.end(), [&](const KeyPlace& p) { return p.connection == connection; });
  if (place) {
    if (found != list.end()) {
      KeyPlace next = *place;
      next.since = std::max<std::uint64_t>(std::min(found->since, place->since), 1);
      if (place->host.empty()) {
        next.host = found->host;
        next.user = found->user;
      }
      *found = std::move(next);
    } else {
      list.push_back(*place);
    }
  } else if (found != list.end()) {
    list.erase(found);
  }
  std::erase_if(places, [](const auto& entry) { return entry.second.empty(); });
}

std::expected<void, std::string> record_key_place(const fs::path& path, const std::string& fingerprint,
                                                  const std::optional<KeyPlace>& place, const std::string& connection) {
  std::lock_guard lock(store_mutex());
  KeyPlaces places = read_key_places(path);
  apply_key_place(places, fingerprint, place, connection);
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  const std::string text = serialize_key_places(places);
  fs::path tmp = path;
  tmp.replace_extension(".json.tmp");
  {
    auto fd = base::open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(fd.error().display());
    auto written = base::write_all(fd->get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(written.error().display());
    if (auto synced = base::fsync_fd(fd->get()); !synced) return std::unexpected(synced.error().display());
  }
  fs::rename(tmp, path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace core::ssh
