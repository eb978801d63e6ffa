// Key-to-paint of a real window under X: for each character of TEXT, `xdotool type` sends it to
// the focused window and the time until the window's first drawing wider than a caret is taken
// from the X server's damage events. Prints one line per key and the median, 90th percentile and
// largest time, in milliseconds.
//   key_paint_probe WINDOW_ID TEXT [GAP_MS]
// GAP_MS (default 250) passes between keys, so that each key's drawing stands alone.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A caret blink draws a rectangle a few pixels wide and an overlay scrollbar fading in or out a
// strip some 20 pixels wide (every frame, whatever the keys); a typed key draws its field or more.
constexpr int kMinWidth = 24;

bool run_xdotool_type(const std::string& text) {
  std::string type = "type", delay = "--delay", zero = "0", dash = "--";
  std::string tool = "xdotool";
  char* argv[] = {tool.data(), type.data(), delay.data(), zero.data(), dash.data(), const_cast<char*>(text.c_str()),
                  nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for a drawing wider than a caret until `deadline`; true when one came, its rectangle in `drawn`.
bool wait_for_paint(Display* display, int damage_event, Clock::time_point deadline, XRectangle& drawn) {
  const int fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      if (damage.area.width >= kMinWidth) {
        drawn = damage.area;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    select(fd + 1, &fds, nullptr, nullptr, &timeout);
  }
}

void drain(Display* display) {
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: key_paint_probe WINDOW_ID TEXT [GAP_MS]\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const std::string text = argv[2];
  const int gap_ms = argc > 3 ? std::atoi(argv[3]) : 250;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "key_paint_probe: no X display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "key_paint_probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  XDamageCreate(display, window, XDamageReportRawRectangles);
  std::vector<double> times;
  int unseen = 0;
  for (char c : text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    drain(display);
    const auto start = Clock::now();
    if (!run_xdotool_type(std::string(1, c))) {
      std::fprintf(stderr, "key_paint_probe: xdotool failed\n");
      return 1;
    }
    XRectangle drawn{};
    if (!wait_for_paint(display, damage_event, start + std::chrono::seconds(2), drawn)) {
      std::printf("key %c: no paint within 2 s\n", c);
      ++unseen;
      continue;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    times.push_back(ms);
    if (std::getenv("PROBE_ALL") != nullptr) {
      XRectangle more{};
      while (wait_for_paint(display, damage_event, Clock::now() + std::chrono::milliseconds(300), more)) {
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("  then at %.1f ms %dx%d at %d,%d\n", at, more.width, more.height, more.x, more.y);
      }
    }
    std::printf("key %c: %.1f ms, first drawn %dx%d at %d,%d\n", c, ms, drawn.width, drawn.height, drawn.x, drawn.y);
  }
  XCloseDisplay(display);
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))]; };
  std::printf("key to paint: median %.1f ms, p90 %.1f ms, max %.1f ms (%zu keys, %d without paint)\n", at(0.5), at(0.9),
              times.back(), times.size(), unseen);
  return unseen == 0 ? 0 : 1;
}
