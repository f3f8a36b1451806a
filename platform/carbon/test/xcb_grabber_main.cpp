// Another X11 client that holds a key chord: grabs the key of a keysym with
// a modifier mask on the root window (also with CapsLock and NumLock), says
// "grabbed" on its output and keeps the grab until its input closes.
//   carbon_xcb_grabber <keysym, hex> <modifier mask, decimal>
// With "focus" instead, it maps a window of its own, gives it the input
// focus, says "focused" and keeps it until its input closes.
//   carbon_xcb_grabber focus
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void WaitForInputEnd() {
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
  }
}

int HoldFocus(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 400, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, w);
  xcb_flush(c);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (viewable) break;
  }
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
  xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool focused = f != nullptr && f->focus == w;
  std::free(f);
  if (!focused) return 7;
  std::printf("focused %u\n", w);
  std::fflush(stdout);
  WaitForInputEnd();
  xcb_disconnect(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "focus") == 0) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 3;
    return HoldFocus(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data);
  }
  if (argc != 3) return 2;
  const unsigned long keysym = std::strtoul(argv[1], nullptr, 16);
  const auto mask = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (map == nullptr) return 4;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  const int n = xcb_get_keyboard_mapping_keysyms_length(map);
  xcb_keycode_t keycode = 0;
  for (int i = 0; i < n && keycode == 0; ++i) {
    if (syms[i] == keysym) keycode = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
  }
  std::free(map);
  if (keycode == 0) return 5;
  const uint16_t extras[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  for (uint16_t extra : extras) {
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, mask | extra, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error != nullptr) {
      std::free(error);
      return 6;
    }
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  WaitForInputEnd();
  xcb_disconnect(c);
  return 0;
}
