/*
 * Turns the sync state into JSON text and back, and loads and saves it as a file. parse_sync_state
 * peeks at the first value to choose between a positional array and an object, and read_seen does
 * the same for each entry; both forms fill the same types. sync_state_json writes the object form.
 * load_sync_state answers a failed read or parse with an empty state, while save_sync_state passes
 * a failed write on to its caller.
 */
#include "core/sync/state_file.h"

#include <unistd.h>

#include "base/io.h"
#include "base/utf8.h"
#include "core/sync/strict_json.h"
#include "core/sync/temp_write.h"

namespace core::sync {

namespace {

using base::JsonReader;
using strict::Result;

constexpr uint64_t kStateFileLimit = 256ull << 20;

Result<Seen> read_seen(JsonReader& r) {
  Seen s;
  // Field i of hash, updated, device, deleted.
  auto field = [&](size_t i) -> Result<void> {
    if (i == 1) {
      auto v = strict::read_u64(r);
      if (!v) return std::unexpected(v.error());
      s.updated = *v;
    } else if (i == 3) {
      auto v = strict::read_boolean(r);
      if (!v) return std::unexpected(v.error());
      s.deleted = *v;
    } else {
      auto v = strict::read_text(r);
      if (!v) return std::unexpected(v.error());
      (i == 0 ? s.hash : s.device) = std::move(*v);
    }
    return {};
  };
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k == base::JsonKind::Array) {
    // [hash, updated, device] or [hash, updated, device, deleted].
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    // i is the number of elements read so far. ["h",5,"d"] ends at i = 3 and is accepted with
    // deleted left false; two elements fail the length check, and a fifth is refused before it is
    // read.
    for (size_t i = 0;; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (i < 3) return std::unexpected(r.error_here("invalid length " + std::to_string(i) + ", expected struct Seen"));
        break;
      }
      if (i >= 4) return std::unexpected(r.error_here("trailing characters"));
      if (auto f = field(i); !f) return std::unexpected(f.error());
    }
    if (auto e = r.end_array(); !e) return std::unexpected(e.error());
    return s;
  }
  // The names stand in the order of the array form, so field serves both. The fourth is optional
  // because sync_state_json writes deleted only when it is true.
  auto ok = strict::read_struct(r, "Seen", {"hash", "updated", "device", "deleted"}, {false, false, false, true}, field);
  if (!ok) return std::unexpected(ok.error());
  return s;
}

Result<SyncStateItems> read_items(JsonReader& r) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != base::JsonKind::Object) return strict::type_error(r, "a map");
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  SyncStateItems items;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    // An empty optional from next_key marks the end of the object and is not an error. For a real
    // key the colon must be consumed before the value is read.
    if (!*key) break;
    if (auto c = r.colon(); !c) return std::unexpected(c.error());
    auto seen = read_seen(r);
    if (!seen) return std::unexpected(seen.error());
    items[std::move(**key)] = std::move(*seen);  // the later of a repeated key stays
  }
  if (auto e = r.end_object(); !e) return std::unexpected(e.error());
  return items;
}

}  // namespace

std::string sync_state_json(const State& state) {
  std::string out;
  out.reserve(128);
  out += "{\"items\":{";
  bool first = true;
  // The map is walked in key order, so equal states produce identical text.
  for (const auto& [key, s] : state.items) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out += ":{\"hash\":";
    append_json_string(out, s.hash);
    out += ",\"updated\":" + std::to_string(s.updated) + ",\"device\":";
    append_json_string(out, s.device);
    if (s.deleted) out += ",\"deleted\":true";
    out.push_back('}');
  }
  out += "}}";
  return out;
}

std::expected<State, base::JsonTextError> parse_sync_state(std::string_view text) {
  JsonReader r(text);
  State state;
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k == base::JsonKind::Array) {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.error_here("invalid length 0, expected struct State with 1 element"));
    auto items = read_items(r);
    if (!items) return std::unexpected(items.error());
    state.items = std::move(*items);
    if (auto e = r.end_array(); !e) return std::unexpected(e.error());
  } else {
    auto ok = strict::read_struct(r, "State", {"items"}, {}, [&](size_t) -> Result<void> {
      auto items = read_items(r);
      if (!items) return std::unexpected(items.error());
      state.items = std::move(*items);
      return {};
    });
    if (!ok) return std::unexpected(ok.error());
  }
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return state;
}

State load_sync_state(const std::filesystem::path& path) {
  auto bytes = base::read_file_bytes(path, kStateFileLimit);
  // The size is checked again here, so more than 256 MiB is not parsed whatever the read returned.
  // With the empty state merge_sync_records treats local items as new or changed and finds no
  // local deletions.
  if (!bytes || bytes->size() > kStateFileLimit) return {};
  auto state = parse_sync_state(base::as_chars(*bytes));
  return state ? std::move(*state) : State{};
}

std::expected<void, CommandError> save_sync_state(const std::filesystem::path& path, const std::optional<State>& state) {
  // No state and an empty State differ: the first removes the file, the second writes
  // {"items":{}}.
  if (!state) {
    ::unlink(path.c_str());
    return {};
  }
  return write_file_via_temp(path, sync_state_json(*state));
}

}  // namespace core::sync
