/*
 * Builds the message a window shows when its page cannot start. The texts come from a JSON table
 * among the assets, chosen by the user's language, with built-in defaults wherever the table gives
 * nothing; the view then turns them into GTK labels. The two steps share no state beyond the texts
 * passed between them.
 */
#include "framework/page_failed.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string_view>

#include "framework/assets.h"

namespace framework {

namespace {

// The language the page would choose: its web view takes the first of these.
std::string user_language() {
  // GLib's list runs from the most to the least preferred name and ends in null. The first real
  // language decides alone: de_DE gives pt-BR even if an English name follows.
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    std::string_view tag = *name;
    if (tag == "C" || tag == "POSIX") continue;
    return tag.size() >= 2 && std::tolower(tag[0]) == 'e' && std::tolower(tag[1]) == 'n' ? "en" : "pt-BR";
  }
  return "en";
}

}  // namespace

PageFailedTexts page_failed_texts(const Assets* assets, int deaths) {
  // An interface served by the development server carries no texts here.
  PageFailedTexts texts{"The page could not start.", ""};
  if (auto bytes = assets ? assets->get("/native-texts.json") : std::nullopt) {
    // With exceptions turned off, broken JSON yields a discarded value that fails the object test,
    // and the defaults stay.
    auto tables = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (tables.is_object()) {
      auto table = tables.value(user_language(), nlohmann::json::object());
      if (table.is_object()) {
        texts.title = table.value("native.pageFailed.title", texts.title);
        texts.body = table.value("native.pageFailed.body", texts.body);
      }
    }
  }
  const std::string count = std::to_string(deaths), mark = "{count}";
  // The search goes on behind the inserted digits, so each mark is replaced once and the loop
  // ends.
  for (auto at = texts.body.find(mark); at != std::string::npos; at = texts.body.find(mark, at + count.size()))
    texts.body.replace(at, mark.size(), count);
  return texts;
}

GtkWidget* page_failed_view(const PageFailedTexts& texts) {
  // The theme's own colours: the window's background is the page's, which may not suit them.
  GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "box { background-color: @theme_bg_color; color: @theme_fg_color; }", -1, nullptr);
  // The provider applies to this one widget's style context, so the inner box and other boxes keep
  // their styles.
  gtk_style_context_add_provider(gtk_widget_get_style_context(area), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so the local one can go.
  g_object_unref(css);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(box, TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(box), 32);
  GtkWidget* title = gtk_label_new(nullptr);
  // Escapes the title, so that characters such as & or < in it are shown and not read as markup.
  char* heading = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>", texts.title.c_str());
  gtk_label_set_markup(GTK_LABEL(title), heading);
  g_free(heading);
  gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
  GtkWidget* body = gtk_label_new(texts.body.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(body), 72);
  gtk_label_set_xalign(GTK_LABEL(body), 0);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), body, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), box, TRUE, TRUE, 0);
  gtk_widget_show_all(area);
  // The widget comes back with a floating reference, which the container it is added to takes
  // over.
  return area;
}

}  // namespace framework
