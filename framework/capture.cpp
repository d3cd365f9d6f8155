/*
 * Takes a snapshot of a web view and turns it into PNG or JPEG bytes. capture_view starts the
 * asynchronous snapshot and passes a heap-allocated Pending to on_snapshot, which takes ownership
 * back, runs encode and reports the outcome through the callback. encode crops first, then scales,
 * then compresses, and returns a text for whichever step fails.
 */
#include "framework/capture.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace framework {

namespace {

struct Pending {
  CaptureClip clip;
  CaptureDone done;
};

std::expected<std::vector<std::uint8_t>, std::string> encode(cairo_surface_t* surface, const CaptureClip& clip) {
  double dpr_x = 1, dpr_y = 1;
  // Read before the reset below, which sets both factors to 1; the clip is in CSS pixels and still
  // needs the original ones.
  cairo_surface_get_device_scale(surface, &dpr_x, &dpr_y);
  const int surface_w = cairo_image_surface_get_width(surface), surface_h = cairo_image_surface_get_height(surface);
  // Work in the surface's own pixels.
  cairo_surface_set_device_scale(surface, 1, 1);
  // Rounds outwards so that partly covered pixels are kept: at a device scale of 1.5, x = 1 and
  // width = 1 span 1.5 to 3, which gives pixels 1 up to 3.
  int x = static_cast<int>(std::floor(clip.x * dpr_x)), y = static_cast<int>(std::floor(clip.y * dpr_y));
  int right = static_cast<int>(std::ceil((clip.x + clip.width) * dpr_x));
  int bottom = static_cast<int>(std::ceil((clip.y + clip.height) * dpr_y));
  x = std::clamp(x, 0, surface_w);
  y = std::clamp(y, 0, surface_h);
  // Using x as the lower bound keeps right from falling below it, even for a negative width. An
  // area wholly outside the surface shrinks to zero and is refused below.
  right = std::clamp(right, x, surface_w);
  bottom = std::clamp(bottom, y, surface_h);
  if (right - x < 1 || bottom - y < 1) return std::unexpected(std::string("the area is outside the view"));
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> cut(gdk_pixbuf_get_from_surface(surface, x, y, right - x, bottom - y),
                                                             g_object_unref);
  if (!cut) return std::unexpected(std::string("the picture could not be read"));
  // At least one pixel remains: 10 pixels at scale 0.01 would otherwise round to 0.
  const int out_w = std::max(1, static_cast<int>(std::lround((right - x) * clip.scale)));
  const int out_h = std::max(1, static_cast<int>(std::lround((bottom - y) * clip.scale)));
  // When the size is unchanged, an extra reference is taken, because cut and sized each release
  // one.
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> sized(
      out_w == right - x && out_h == bottom - y ? GDK_PIXBUF(g_object_ref(cut.get()))
                                                : gdk_pixbuf_scale_simple(cut.get(), out_w, out_h, GDK_INTERP_BILINEAR),
      g_object_unref);
  if (!sized) return std::unexpected(std::string("the picture could not be scaled"));
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  gboolean saved;
  if (clip.png) {
    saved = gdk_pixbuf_save_to_buffer(sized.get(), &buffer, &size, "png", &error, nullptr);
  } else {
    // JPEG has no alpha: flatten onto the pixels as they are.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> opaque(
        gdk_pixbuf_get_has_alpha(sized.get())
            ? gdk_pixbuf_composite_color_simple(sized.get(), out_w, out_h, GDK_INTERP_NEAREST, 255, 8, 0xffffff, 0xffffff)
            : GDK_PIXBUF(g_object_ref(sized.get())),
        g_object_unref);
    std::string quality = std::to_string(std::clamp(clip.quality, 0, 100));
    saved = gdk_pixbuf_save_to_buffer(opaque.get(), &buffer, &size, "jpeg", &error, "quality", quality.c_str(), nullptr);
  }
  if (!saved) {
    std::string text = error ? error->message : "the picture could not be encoded";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  // The encoder's buffer belongs to GLib and needs g_free, so the bytes are copied into a vector
  // first.
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return bytes;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::string text = error ? error->message : "no snapshot";
    if (error) g_error_free(error);
    pending->done(std::unexpected(text));
    return;
  }
  // The width and height queries in encode work only on image surfaces, so other types are turned
  // away here.
  auto encoded = cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE
                     ? encode(surface, pending->clip)
                     : std::unexpected(std::string("the snapshot is not an image"));
  cairo_surface_destroy(surface);
  pending->done(std::move(encoded));
}

}  // namespace

void capture_view(WebKitWebView* view, const CaptureClip& clip, CaptureDone done) {
  // Without a view, done runs before this function returns; otherwise it runs later, from
  // on_snapshot.
  if (!view) {
    done(std::unexpected(std::string("no view")));
    return;
  }
  auto* pending = new Pending{clip, std::move(done)};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               pending);
}

}  // namespace framework
