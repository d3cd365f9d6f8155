// A status-notifier icon with a menu ("beside the clock"), through libayatana-appindicator3
// (or libappindicator3) loaded at run time: none installed means no icon, said as an error.
// The indicator takes icons by name from a folder, so each image is written as a PNG into a
// private runtime folder of its own. Indicators deliver no clicks on the icon itself; the menu
// is the way in. Main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

struct TrayItem {
  std::string id;  // empty: a separator
  std::string label;
};

// An RGBA image, rows without padding.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

RgbaImage rgba_from_pixbuf(GdkPixbuf* pixbuf);
// A new pixbuf that owns a copy of the pixels (the caller unrefs it).
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);
// The image with a red dot ringed in white in its top right corner.
RgbaImage badge_image(const RgbaImage& image);

class Tray {
 public:
  using OnItem = std::function<void(const std::string& id)>;

  // Fails when no indicator library can be loaded or the icon cannot be made.
  static std::expected<std::unique_ptr<Tray>, std::string> create(const std::string& id,
                                                                  const std::vector<TrayItem>& items,
                                                                  const std::string& tooltip, const RgbaImage* image,
                                                                  OnItem on_item);
  ~Tray();  // removes the icon
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_label(const std::string& id, const std::string& label);
  void set_tooltip(const std::string& tooltip);
  void set_image(const RgbaImage& image);
  // The folder the icon images are written to.
  const std::string& image_folder() const { return folder_; }

 private:
  Tray() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string folder_;
};

}  // namespace framework
