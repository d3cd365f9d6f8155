/*
 * Checks the window background rule twice under a locale whose decimal mark is a comma: first as
 * text, then as the colour GTK really paints. CSS needs a point in the alpha value, so a number
 * formatted by the locale would spoil the rule. The second test loads the generated rule into a
 * provider, draws an offscreen window into a cairo surface and reads one pixel back.
 */
#include "framework/window_css.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/tests/test_util.h"

namespace framework {
namespace {

using base::testing::kCommaLocale;
using base::testing::ScopedLocale;

TEST(WindowCss, NumbersAreTheSameInACommaLocale) {
  ScopedLocale locale(kCommaLocale);
  ASSERT_TRUE(locale.active()) << kCommaLocale << " is not installed (scripts/deps.sh makes it)";
  // Proves that printf-style formatting really yields a comma here; otherwise the cases below
  // could pass without testing anything.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.3f", 1.0);
  ASSERT_STREQ(probe, "1,000") << "the locale's decimal mark is a comma";
  struct Case {
    Rgba color;
    const char* css;
  };
  // Alpha goes from 0-255 to 0-1 with three decimals: 128 / 255 = 0.50196, written 0.502.
  for (const Case& c : {
           Case{{30, 31, 34, 255}, "window.kiv-window { background-color: rgba(30,31,34,1.000); }"},
           Case{{255, 255, 255, 128}, "window.kiv-window { background-color: rgba(255,255,255,0.502); }"},
           Case{{0, 0, 0, 0}, "window.kiv-window { background-color: rgba(0,0,0,0.000); }"},
       })
    EXPECT_EQ(window_background_css(c.color), c.css);
}

// Needs a display (the end-to-end runs give one); skipped without. The window is drawn into a
// picture of the test's own, without running the main loop.
TEST(WindowCss, GtkPaintsTheWindowInItsColourInACommaLocale) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ScopedLocale locale(kCommaLocale);
  ASSERT_TRUE(locale.active());
  GtkWidget* window = gtk_offscreen_window_new();
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, "kiv-window");
  GtkCssProvider* css = gtk_css_provider_new();
  GError* error = nullptr;
  const Rgba color{30, 31, 34, 255};
  EXPECT_TRUE(gtk_css_provider_load_from_data(css, window_background_css(color).c_str(), -1, &error))
      << (error ? error->message : "");
  g_clear_error(&error);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_show(window);
  // No main loop runs to lay the window out, so it gets its 40 by 40 size by hand before drawing.
  GtkAllocation size{0, 0, 40, 40};
  gtk_widget_size_allocate(window, &size);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  // RGB24 keeps each pixel as one native 32-bit word, 0x00RRGGBB.
  const auto* row = cairo_image_surface_get_data(picture) + 20 * cairo_image_surface_get_stride(picture);
  // Takes the pixel at column 20, row 20, four bytes per pixel; memcpy reads the word without
  // alignment or aliasing trouble.
  std::uint32_t word;
  std::memcpy(&word, row + 20 * 4, sizeof word);
  // For 30,31,34 the low 24 bits are 0x1E1F22: shifting by 16 leaves 0x1E = 30 after the cast.
  // RGB24 stores no alpha, so 255 is filled in.
  EXPECT_EQ((Rgba{std::uint8_t(word >> 16), std::uint8_t(word >> 8), std::uint8_t(word), 255}), color);
  cairo_surface_destroy(picture);
  gtk_widget_destroy(window);
  g_object_unref(css);
}

}  // namespace
}  // namespace framework
