#include "platform/x11_key_state.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <array>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace zorvane::platform {

namespace {

// The X libraries keep their extension records (XInput's) in lists shared by
// every display, which are not safe across threads even after XInitThreads:
// watchers and captures opening, polling and closing displays at the same time
// corrupted the heap. Every call on these displays takes this lock.
std::mutex& x_calls() {
  static std::mutex mutex;
  return mutex;
}

// Keycodes are the kernel's evdev codes plus 8, the X server's fixed offset.
constexpr std::uint8_t kc(int evdev) { return static_cast<std::uint8_t>(evdev + 8); }

struct Row {
  int vk;
  std::initializer_list<int> evdev;  // empty for a pointer button
  int button = 0;
};

std::array<X11Key, 256> build_table() {
  const Row rows[] = {
      // Pointer buttons.
      {1, {}, 1},
      {2, {}, 3},
      {4, {}, 2},
      {5, {}, 8},
      {6, {}, 9},
      // Editing and navigation.
      {8, {14}},
      {9, {15}},
      {12, {76}},  // keypad 5 without Num Lock: the same key as 101
      {13, {28, 96}},
      {19, {119}},
      {20, {58}},
      {27, {1}},
      {32, {57}},
      {33, {104}},
      {34, {109}},
      {35, {107}},
      {36, {102}},
      {37, {105}},
      {38, {103}},
      {39, {106}},
      {40, {108}},
      {44, {99}},
      {45, {110}},
      {46, {111}},
      // Modifiers: without side, then each side.
      {16, {42, 54}},
      {17, {29, 97}},
      {18, {56, 100}},
      {160, {42}},
      {161, {54}},
      {162, {29}},
      {163, {97}},
      {164, {56}},
      {165, {100}},
      {91, {125}},
      {92, {126}},
      {93, {127}},
      {95, {142}},
      // Digit row: '0' last on the keyboard.
      {48, {11}},
      {49, {2}},
      {50, {3}},
      {51, {4}},
      {52, {5}},
      {53, {6}},
      {54, {7}},
      {55, {8}},
      {56, {9}},
      {57, {10}},
      // Letters at their US positions.
      {65, {30}},
      {66, {48}},
      {67, {46}},
      {68, {32}},
      {69, {18}},
      {70, {33}},
      {71, {34}},
      {72, {35}},
      {73, {23}},
      {74, {36}},
      {75, {37}},
      {76, {38}},
      {77, {50}},
      {78, {49}},
      {79, {24}},
      {80, {25}},
      {81, {16}},
      {82, {19}},
      {83, {31}},
      {84, {20}},
      {85, {22}},
      {86, {47}},
      {87, {17}},
      {88, {45}},
      {89, {21}},
      {90, {44}},
      // Numeric keypad.
      {96, {82}},
      {97, {79}},
      {98, {80}},
      {99, {81}},
      {100, {75}},
      {101, {76}},
      {102, {77}},
      {103, {71}},
      {104, {72}},
      {105, {73}},
      {106, {55}},
      {107, {78}},
      {108, {121}},
      {109, {74}},
      {110, {83}},
      {111, {98}},
      {144, {69}},
      {145, {70}},
      // Function keys: F1..F10, F11, F12, F13..F24.
      {112, {59}},
      {113, {60}},
      {114, {61}},
      {115, {62}},
      {116, {63}},
      {117, {64}},
      {118, {65}},
      {119, {66}},
      {120, {67}},
      {121, {68}},
      {122, {87}},
      {123, {88}},
      {124, {183}},
      {125, {184}},
      {126, {185}},
      {127, {186}},
      {128, {187}},
      {129, {188}},
      {130, {189}},
      {131, {190}},
      {132, {191}},
      {133, {192}},
      {134, {193}},
      {135, {194}},
      // Browser and media keys.
      {166, {158}},
      {167, {159}},
      {168, {173}},
      {169, {128}},
      {170, {217}},
      {171, {156}},
      {172, {172}},
      {173, {113}},
      {174, {114}},
      {175, {115}},
      {176, {163}},
      {177, {165}},
      {178, {166}},
      {179, {164}},
      {180, {155}},
      {181, {226}},
      {182, {157}},
      {183, {140}},
      // Punctuation at its US positions.
      {186, {39}},
      {187, {13}},
      {188, {51}},
      {189, {12}},
      {190, {52}},
      {191, {53}},
      {192, {41}},
      {219, {26}},
      {220, {43}},
      {221, {27}},
      {222, {40}},
      {226, {86}},
  };
  std::array<X11Key, 256> table{};
  for (const Row& r : rows) {
    X11Key& k = table[r.vk];
    int i = 0;
    for (int code : r.evdev) k.keycodes[i++] = kc(code);
    k.button = static_cast<std::uint8_t>(r.button);
  }
  return table;
}

// How long a wait blocks for events before the loop looks at its flags again,
// and how long a reading is trusted without asking the server (a safety net
// for changes no event told of).
constexpr std::chrono::milliseconds kEventWait{100};
constexpr std::chrono::milliseconds kTrustReading{1000};

class X11KeyState : public KeyState {
 public:
  // Called with x_calls() held.
  explicit X11KeyState(Display* display) : display_(display) {
    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error) &&
        XIQueryVersion(display_, &major, &minor) == Success) {
      int count = 0;
      if (XIDeviceInfo* devices = XIQueryDevice(display_, XIAllMasterDevices, &count)) {
        for (int i = 0; i < count; ++i) {
          if (devices[i].use == XIMasterPointer) {
            pointer_ = devices[i].deviceid;
            break;
          }
        }
        XIFreeDeviceInfo(devices);
      }
      // From XInput 2.1 the root window hears every press and release, whoever
      // has the focus or a grab: the watcher then sleeps until one comes.
      if (major > 2 || (major == 2 && minor >= 1)) {
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawButtonRelease);
        XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
        hears_events_ = XISelectEvents(display_, DefaultRootWindow(display_), &events, 1) == Success;
        XFlush(display_);
      }
    }
  }
  ~X11KeyState() override {
    std::lock_guard lock(x_calls());
    XCloseDisplay(display_);
  }

  // The keymap and the pointer are each asked for once per refresh, and only
  // when a code of theirs is asked for: a watcher of one key makes one request.
  // While the server's events say nothing changed, the last reading stands and
  // no request is made.
  void refresh() override {
    const auto now = std::chrono::steady_clock::now();
    if (hears_events_) {
      drain_events();
      if (!changed_ && !answered_latched_ && now - read_at_ < kTrustReading) {
        latched_.reset();
        return;
      }
    }
    keymap_read_ = buttons_read_ = false;
    changed_ = answered_latched_ = false;
    read_at_ = now;
    latched_ = pressed_since_;
    pressed_since_.reset();
  }

  bool is_down(int vk) const override {
    const X11Key& k = x11_key(vk);
    if (k.button) {
      if (!buttons_read_) read_buttons();
      return buttons_[k.button];
    }
    if (!k.keycodes[0]) return false;
    if (!keymap_read_) {
      std::lock_guard lock(x_calls());
      XQueryKeymap(display_, keymap_);
      keymap_read_ = true;
    }
    for (std::uint8_t code : k.keycodes) {
      if (!code) continue;
      if ((keymap_[code / 8] >> (code % 8)) & 1) return true;
      // Pressed and released again before this reading: it counts as down once,
      // and the next reading comes a period later to see it up.
      if (latched_[code]) return answered_latched_ = true;
    }
    return false;
  }

  // Blocks until the server has an event for this display (read at the next
  // refresh) or kEventWait passes. A reading that answered a press already
  // released is followed by another a period later, to see the release.
  void wait(PollClock& clock, std::chrono::milliseconds period) override {
    if (!hears_events_ || answered_latched_) {
      clock.sleep(period);
      return;
    }
    {
      std::lock_guard lock(x_calls());
      if (XEventsQueued(display_, QueuedAlready) > 0) return;
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(kEventWait.count()));
  }

 private:
  void drain_events() {
    std::lock_guard lock(x_calls());
    drain_events_locked();
  }
  void drain_events_locked() {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      XGenericEventCookie& cookie = e.xcookie;
      if (cookie.type != GenericEvent || cookie.extension != xi_opcode_ || !XGetEventData(display_, &cookie)) continue;
      changed_ = true;
      if (cookie.evtype == XI_RawKeyPress) {
        const int code = static_cast<const XIRawEvent*>(cookie.data)->detail;
        if (code > 0 && code < 256) pressed_since_.set(code);
      }
      XFreeEventData(display_, &cookie);
    }
  }

  void read_buttons() const {
    std::lock_guard lock(x_calls());
    buttons_read_ = true;
    buttons_.fill(false);
    Window root = 0, child = 0;
    if (pointer_ != 0) {
      // XInput 2 reports every button; the core request only buttons 1 to 5.
      double rx, ry, wx, wy;
      XIButtonState b{};
      XIModifierState mods{};
      XIGroupState group{};
      if (XIQueryPointer(display_, pointer_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &b, &mods,
                         &group)) {
        for (int i = 1; i < static_cast<int>(buttons_.size()) && i < b.mask_len * 8; ++i)
          buttons_[i] = XIMaskIsSet(b.mask, i);
      }
      if (b.mask) XFree(b.mask);
      return;
    }
    int rx, ry, wx, wy;
    unsigned mask = 0;
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      buttons_[1] = mask & Button1Mask;
      buttons_[2] = mask & Button2Mask;
      buttons_[3] = mask & Button3Mask;
    }
  }

  Display* display_;
  int xi_opcode_ = 0;
  int pointer_ = 0;  // the master pointer's XInput 2 device, 0 without XInput 2
  bool hears_events_ = false;
  // An event came since the last reading; when the last reading was taken.
  bool changed_ = true;
  std::chrono::steady_clock::time_point read_at_{};
  // Keycodes pressed since the last reading, and those of the reading itself.
  std::bitset<256> pressed_since_, latched_;
  mutable bool answered_latched_ = false;
  mutable bool keymap_read_ = false, buttons_read_ = false;
  mutable char keymap_[32] = {};
  mutable std::array<bool, 16> buttons_{};
};

}  // namespace

const X11Key& x11_key(int vk) {
  static const std::array<X11Key, 256> table = build_table();
  static const X11Key none{};
  return vk >= 0 && vk < 256 ? table[vk] : none;
}

std::optional<std::string> x11_session_problem(const char* display, const char* wayland_display,
                                               const char* session_type) {
  if ((wayland_display && *wayland_display) || (session_type && std::strcmp(session_type, "wayland") == 0))
    return "this is a Wayland session, where other programs' keys cannot be read";
  if (!display || !*display) return "no X display (DISPLAY is not set)";
  return std::nullopt;
}

Result<std::unique_ptr<KeyState>> open_x11_key_state() {
  const char* display = std::getenv("DISPLAY");
  if (auto problem = x11_session_problem(display, std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")))
    return fail(*problem);
  std::lock_guard lock(x_calls());
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail(std::string("cannot open the X display ") + display);
  return std::unique_ptr<KeyState>(std::make_unique<X11KeyState>(d));
}

}  // namespace zorvane::platform
