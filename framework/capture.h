// A picture of what a window's web view shows: the visible region, clipped to a rectangle of
// the page, scaled, and encoded as JPEG or PNG. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace framework {

struct CaptureClip {
  double x = 0, y = 0, width = 0, height = 0;  // CSS pixels
  double scale = 1;                            // applied on top of the device pixel ratio
  bool png = false;
  int quality = 82;  // JPEG only
};

using CaptureDone = std::function<void(std::expected<std::vector<std::uint8_t>, std::string>)>;

// Answers `done` once, on the main thread, with the encoded picture or why there is none.
void capture_view(WebKitWebView* view, const CaptureClip& clip, CaptureDone done);

}  // namespace framework
