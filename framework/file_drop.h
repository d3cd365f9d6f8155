// Files dragged from outside the program onto a web view: reported as enter (with the
// paths), over, drop (with the paths) and leave, in the view's physical pixels. The view's
// own handling of such drops (opening the file as a page) never runs; drags that start
// inside the program stay the page's business. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;

namespace framework {

struct DropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind;
  std::vector<std::string> paths;  // Enter and Drop
  int x = 0, y = 0;                // physical pixels of the view; not for Leave
};

// The local paths of a "text/uri-list": file URIs decoded, comments and other schemes skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

class FileDrop {
 public:
  FileDrop(GtkWidget* view, std::function<void(DropEvent)> sink);
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

 private:
  static int on_motion(GtkWidget*, GdkDragContext*, int x, int y, unsigned time, void* self);
  static int on_drop(GtkWidget*, GdkDragContext*, int x, int y, unsigned time, void* self);
  static void on_leave(GtkWidget*, GdkDragContext*, unsigned time, void* self);
  static void on_data(GtkWidget*, GdkDragContext*, int x, int y, void* data, unsigned info, unsigned time,
                      void* self);
  static int flush_leave(void* self);
  bool external(GdkDragContext* context) const;
  int scale() const;

  GtkWidget* view_;
  std::function<void(DropEvent)> sink_;
  GdkDragContext* context_ = nullptr;  // the drag now over the view, not owned
  bool entered_ = false;
  bool dropping_ = false;
  int x_ = 0, y_ = 0;
  unsigned leave_source_ = 0;
  std::vector<unsigned long> handlers_;
};

}  // namespace framework
