// One window: a GTK window holding one web view, its operations and queries, and the
// GTK signals it turns into window events. Main thread only. Knows nothing of how events
// reach the program or its pages: it reports them to the application that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/gobject_ptr.h"
#include "framework/window_state.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _WebKitWebView WebKitWebView;

namespace framework {

class Application;
class FileDrop;
class Outbox;

struct PhysicalSize {
  int width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  int x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// What happened to a window, as the program's window-event hook sees it. Sizes and
// positions are physical pixels.
struct WindowEvent {
  enum class Kind { Focused, Blurred, Resized, Moved, CloseRequested, Destroyed, ScaleFactorChanged, ThemeChanged,
                    FilesDropped, Created, TitleChanged, PageGone };
  WindowEvent(Kind k, std::string l) : kind(k), label(std::move(l)) {}
  Kind kind;
  std::string label;
  PhysicalSize size;              // Resized, ScaleFactorChanged
  PhysicalPosition position;      // Moved, FilesDropped
  double scale_factor = 1;        // ScaleFactorChanged
  bool dark = false;              // ThemeChanged
  std::vector<std::string> paths;  // FilesDropped
};

class Window {
 public:
  // Creates the GTK window around `view` (whose reference it takes) as `config` says;
  // nothing is shown yet.
  Window(Application& app, const WindowConfig& config, WebKitWebView* view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The page's life as the application follows it: deaths since the page last came up (its load
  // finished), whether it is up, whether a dead page is being loaded again (until it listens for
  // close requests), whether a close was asked that no page has settled yet (closed or kept the
  // window), whether its web process is being ended because it died as it started, whether the
  // page asked to stay quick while hidden.
  struct PageLife {
    int deaths_since_up = 0;
    bool up = false;
    bool down = false;
    bool close_asked = false;
    bool died_starting = false;
    bool kept_quick = false;
    // The page's own address, and whether a load of it committed since the page last died: a
    // view whose load never committed has nothing to reload.
    std::string uri;
    bool committed = false;
  };
  PageLife& page_life() { return page_life_; }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

  void show();
  void hide();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  void toggle_maximize();
  void set_focus();
  // As if the user closed it: the page may keep it open.
  void close();
  // Gone at once, without asking the page.
  void destroy();
  void set_title(const std::string& title);
  // Puts `content` (whose floating reference it takes) where the page was; the view is kept,
  // out of the window, until the window goes.
  void show_instead_of_page(GtkWidget* content);
  std::string title() const;
  void set_fullscreen(bool on);
  void set_background(const Rgba& color);
  // 1 critical, 2 informational; nothing withdraws the request. A focused window needs none.
  void request_user_attention(std::optional<int> kind);
  // Starts moving the window with the pointer button that went down last on the page.
  bool start_dragging();
  void toggle_devtools();
  void set_theme_override(std::optional<Theme> theme) { theme_override_ = theme; }
  bool dark_theme() const;

  bool is_visible() const;
  bool is_minimized() const { return iconified_; }
  // Whether the window was ever shown: one hidden since (to the tray) counts.
  bool ever_shown() const { return ever_shown_; }
  bool is_maximized() const;
  bool is_fullscreen() const { return fullscreen_; }
  bool is_focused() const;
  bool is_decorated() const;
  bool is_resizable() const;
  double scale_factor() const;
  PhysicalPosition inner_position() const;
  PhysicalPosition outer_position() const;
  PhysicalSize inner_size() const;
  PhysicalSize outer_size() const;

  // The state to keep (normal size and position, maximized, full screen, decorations,
  // visibility), and applying a kept state before the window is shown.
  WindowState state() const;
  void apply_state(const WindowState& state, const std::optional<std::pair<int, int>>& min_size);

 private:
  void connect_signals();
  void on_configure(int x, int y, int width, int height);
  void on_allocate();
  void on_state(unsigned changed, unsigned now);
  void report(WindowEvent event);

  Application& app_;
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::shared_ptr<Outbox> outbox_;
  std::unique_ptr<FileDrop> drop_;
  GObjectPtr<GtkCssProvider> css_;
  std::optional<Theme> theme_override_;
  bool resizable_;
  bool iconified_ = false, fullscreen_ = false, maximized_ = false;
  bool ever_shown_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  int normal_x_ = 0, normal_y_ = 0, normal_width_ = 0, normal_height_ = 0;
  bool placed_ = false;  // normal_x_/normal_y_ are known
  PageLife page_life_;
  // The last press of a pointer button on the page, for start_dragging.
  unsigned press_button_ = 0;
  int press_x_ = 0, press_y_ = 0;
  std::uint32_t press_time_ = 0;
};

}  // namespace framework
