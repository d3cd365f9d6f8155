#include "framework/file_drag.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Fontconfig keeps its font cache until the process ends; the leak checker would call the
// cache that the window's first drawing fills a leak of this test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace framework {
namespace {

// Handlers connected to `signal` (each is blocked while counted, then unblocked).
guint handlers(GtkWidget* widget, const char* signal) {
  guint id = g_signal_lookup(signal, G_OBJECT_TYPE(widget));
  guint count = 0;
  const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  while (gulong h = g_signal_handler_find(widget, match, id, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(widget, h);
    ++count;
  }
  g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr, nullptr);
  return count;
}

void drain() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Needs a display (the end-to-end runs give one); skipped without.
TEST(DragOut, TheWindowIsADragSourceOnlyWhileTheDragLasts) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  drain();
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);

  GdkDragContext* started = nullptr;
  gulong watch = g_signal_connect(window, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer out) {
                                    *static_cast<GdkDragContext**>(out) = c;
                                  }),
                                  &started);
  ASSERT_TRUE(begin_file_drag(window, {"file:///tmp/a.txt"}, icon));
  ASSERT_NE(started, nullptr);
  EXPECT_NE(gtk_drag_get_source_widget(started), nullptr);
  g_signal_handler_disconnect(window, watch);
  EXPECT_EQ(handlers(window, "drag-data-get"), 1u);

  gtk_drag_cancel(started);
  drain();
  EXPECT_EQ(handlers(window, "drag-data-get"), 0u);
  EXPECT_EQ(handlers(window, "drag-end"), 0u);
  EXPECT_EQ(handlers(window, "drag-begin"), 0u);
  g_object_unref(icon);
  gtk_widget_destroy(window);
  drain();
}

}  // namespace
}  // namespace framework
