/*
 * Builds GTK's native open and save choosers from the given options and reports the outcome
 * through a callback. Each public function sets up its chooser and passes it to run(), which shows
 * it and returns at once. The response handler later calls the stored function, which reads the
 * paths from the chooser, and then frees everything.
 */
#include "framework/dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "framework/gobject_ptr.h"

namespace framework {

namespace {

struct Pending {
  std::function<void(GtkFileChooser*, bool accepted)> done;
};

void run(GtkFileChooserNative* native, std::function<void(GtkFileChooser*, bool)> done) {
  // The state is on the heap because run() returns long before the user responds.
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(native, "response", as_callback([](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // The callback must come before the two releases below, because it still
                     // reads the chosen names from the dialog.
                     p->done(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
                     delete p;
                     // Drops the reference that gtk_file_chooser_native_new gave to its caller;
                     // until the response, it keeps the dialog alive.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::string take(gchar* text) {
  // GTK gives null for a choice without a local path, and a std::string must not be built from
  // null.
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

void run_open_dialog(GtkWindow* parent, const OpenOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.default_path) {
    std::error_code ec;
    std::filesystem::path p(*options.default_path);
    // An existing folder is opened itself; any other path is taken as a file to preselect. The
    // error code keeps an unreadable path from throwing.
    if (std::filesystem::is_directory(p, ec))
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    else
      gtk_file_chooser_set_filename(chooser, p.c_str());
  }
  run(native, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
    if (!accepted) return done(std::nullopt);
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(c);
    // take() frees each name after copying it, so only the list's links are left to free below.
    for (GSList* f = files; f; f = f->next) paths.push_back(take(static_cast<gchar*>(f->data)));
    g_slist_free(files);
    done(std::move(paths));
  });
}

void run_save_dialog(GtkWindow* parent, const SaveOptions& options,
                     std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.default_path) {
    std::error_code ec;
    std::filesystem::path p(*options.default_path);
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // The folder and the proposed name are set separately because the file need not exist yet.
      // "/home/me/a.txt" opens /home/me with "a.txt" filled in; if /home/me is missing, only the
      // name is set.
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  run(native, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
    if (!accepted) return done(std::nullopt);
    std::string path = take(gtk_file_chooser_get_filename(c));
    if (path.empty()) return done(std::nullopt);
    done(std::move(path));
  });
}

}  // namespace framework
