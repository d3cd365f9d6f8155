/*
 * Turns window states into JSON and back, and keeps a map of them by label that is loaded from and
 * saved to one file. An empty optional means "not known" throughout: selection leaves it empty,
 * writing skips it and reading produces it for a bad value. Changes to the map stay in memory
 * until a save, which writes a temporary sibling file, syncs it and renames it over the real one.
 * Loading replaces the whole map, so unsaved changes are lost by it.
 */
#include "framework/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace framework {

namespace sf = state_flags;

// Starts from an empty state and copies group by group, so a part that is not selected is empty in
// the result even if this state has it. Flags of 5 (1 + 4) carry over size and maximized only.
WindowState WindowState::select(std::uint32_t flags) const {
  WindowState out;
  if (flags & sf::kSize) out.width = width, out.height = height;
  if (flags & sf::kPosition) out.x = x, out.y = y;
  if (flags & sf::kMaximized) out.maximized = maximized;
  if (flags & sf::kVisible) out.visible = visible;
  if (flags & sf::kDecorations) out.decorated = decorated;
  if (flags & sf::kFullscreen) out.fullscreen = fullscreen;
  return out;
}

nlohmann::json WindowState::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  auto put = [&](const char* key, const auto& value) {
    // Tests whether the optional holds something, not what it holds: a `maximized` of false is
    // still written as false.
    if (value) j[key] = *value;
  };
  put("width", width);
  put("height", height);
  put("x", x);
  put("y", y);
  put("maximized", maximized);
  put("visible", visible);
  put("decorated", decorated);
  put("fullscreen", fullscreen);
  return j;
}

WindowState WindowState::from_json(const nlohmann::json& value) {
  WindowState s;
  if (!value.is_object()) return s;
  // Geometry far outside any screen is a damaged file, not a window.
  constexpr std::int64_t kLimit = 1 << 20;
  // The range check comes before the cast, so the narrowing to int loses nothing. A width of 0 or
  // a fractional 800.5 leaves the field empty, while an x of -200 is kept, for a window partly off
  // the screen.
  auto integer = [&](const char* key, std::optional<int>& out, std::int64_t min) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return;
    std::int64_t v = it->get<std::int64_t>();
    if (v >= min && v <= kLimit) out = static_cast<int>(v);
  };
  auto boolean = [&](const char* key, std::optional<bool>& out) {
    auto it = value.find(key);
    if (it != value.end() && it->is_boolean()) out = it->get<bool>();
  };
  integer("width", s.width, 1);
  integer("height", s.height, 1);
  integer("x", s.x, -kLimit);
  integer("y", s.y, -kLimit);
  boolean("maximized", s.maximized);
  boolean("visible", s.visible);
  boolean("decorated", s.decorated);
  boolean("fullscreen", s.fullscreen);
  // A size is kept whole or not at all, as is a position.
  if (!s.width || !s.height) s.width.reset(), s.height.reset();
  // An x of 40 with a missing y ends as no position, so a reader never finds half a pair.
  if (!s.x || !s.y) s.x.reset(), s.y.reset();
  return s;
}

void WindowStateStore::load() {
  // Cleared before the file is opened, so each early return below leaves an empty map rather than
  // the earlier states.
  states_.clear();
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // fails the next test.
  nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return;
  for (const auto& [label, value] : j.items()) states_[label] = WindowState::from_json(value);
}

// An unknown label gives nothing; a label whose entry was damaged gives a state with its fields
// empty. Callers have to handle both.
std::optional<WindowState> WindowStateStore::get(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// The new entry is not merged with the old one: parts left out of `flags` are forgotten for this
// label.
void WindowStateStore::put(const std::string& label, const WindowState& state, std::uint32_t flags) {
  states_[label] = state.select(flags);
}

std::expected<void, std::string> WindowStateStore::save() const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [label, state] : states_) j[label] = state.to_json();
  std::string text = j.dump(2) + "\n";

  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + file_.parent_path().string() + ": " + ec.message());
  std::filesystem::path temp = file_;
  // Added to the full name, "a.json" becoming "a.json.tmp", which keeps the file in the same
  // folder so that the rename stays within one file system.
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot write " + temp.string() + ": " + std::strerror(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected("cannot write " + temp.string() + ": " + std::strerror(e));
    }
    // A write may take only part of the text; the loop goes on from the first byte not yet
    // written.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that the real name does not come to stand for contents that have
  // not reached the disk. The descriptor is closed even when the sync fails, and the sync's error
  // is the one reported.
  int synced = ::fsync(fd) == 0 ? 0 : errno;
  int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced || closed) {
    ::unlink(temp.c_str());
    return std::unexpected("cannot write " + temp.string() + ": " + std::strerror(synced ? synced : closed));
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected("cannot replace " + file_.string() + ": " + std::strerror(e));
  }
  return {};
}

}  // namespace framework
