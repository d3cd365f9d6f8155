/* Prints the wall-clock time (ms since the epoch) at which the X server maps the first
   top-level window bigger than 200 × 200, then exits. Started before the program it
   watches; prints "ready" once it listens. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <sys/time.h>

static double now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != MapNotify || e.xmap.override_redirect) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, e.xmap.window, &a) || a.width < 200 || a.height < 200) continue;
    printf("%.1f\n", now_ms());
    fflush(stdout);
    return 0;
  }
}
