/*
 * Turns SDL events into ImGui input through a queue held in file-level state.
 * vui_sdl2_process_event translates an event and appends it, and vui_sdl2_new_frame later drains
 * as much of the queue as one frame may show, then updates cursor and gamepad navigation. Whatever
 * apply_queue leaves behind stays at the front in its order for the next frame. ImGui's context
 * must exist for init, the frame call and shutdown, since they write to its IO.
 */
#include "launcher/ui/launcher_imgui_sdl2.h"

#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <deque>
#include <string>

#include "launcher/ui/launcher_imgui_emoji.h"

namespace {

// One flat record for every kind of input; kind decides which fields mean something. Code is
// range-checked before an event is queued, so apply_queue indexes its arrays with it unchecked.
struct QueuedInput {
  enum Kind { MousePos, MouseButton, Wheel, Key, Text, Focus, PadButton, MouseLeave } kind;
  int code;     // scancode, mouse button 0..4 or pad button
  bool down;
  float x, y;   // position or wheel amounts
  Uint16 mods;  // key modifiers at the time of a key event
  char text[SDL_TEXTINPUTEVENT_TEXT_SIZE];
};

SDL_Window* s_window = nullptr;
// Performance counter at the previous frame; 0 means there was none, which gives the first frame a
// step of 1/60 s.
Uint64 s_time = 0;
std::deque<QueuedInput> s_queue;
// Button state as told by events. It lasts across frames until a release event is applied, and is
// kept apart from what SDL reports when the pad is polled.
bool s_pad_event_down[SDL_CONTROLLER_BUTTON_MAX] = {};
std::string s_typed_sprites;  // this frame's typed text holding sprite characters
bool s_pad_pressed[SDL_CONTROLLER_BUTTON_MAX] = {};  // went down in this frame
SDL_Cursor* s_cursors[ImGuiMouseCursor_COUNT] = {};
char* s_clipboard = nullptr;

// ImGui reads the returned pointer after this call and does not free it, so SDL's buffer is kept
// until the next read or until shutdown.
const char* get_clipboard(void*) {
  if (s_clipboard) SDL_free(s_clipboard);
  s_clipboard = SDL_GetClipboardText();
  return vui::emoji_paste_text(s_clipboard);
}
void set_clipboard(void*, const char* text) { SDL_SetClipboardText(vui::emoji_copy_text(text)); }

// SDL numbers the middle button before the right one, while ImGui wants right as 1 and middle as
// 2. A button outside these five gives -1.
int mouse_index(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

// Applies queued events in order, stopping before the second transition of
// any key or button in this frame; a pointer move after a button change also
// waits, so that a click lands where it was made.
void apply_queue(ImGuiIO& io) {
  // These flags are local, so the one-transition limit starts afresh with each call.
  bool key_changed[SDL_NUM_SCANCODES] = {};
  bool mouse_changed[5] = {};
  bool pad_changed[SDL_CONTROLLER_BUTTON_MAX] = {};
  // A press counts for one frame only, so the flags are cleared even when the queue is empty.
  std::memset(s_pad_pressed, 0, sizeof s_pad_pressed);
  bool button_changed = false;
  bool text_added = false;
  while (!s_queue.empty()) {
    const QueuedInput& e = s_queue.front();
    switch (e.kind) {
      case QueuedInput::MousePos:
        // Returning without the pop keeps this event at the front, and all those behind it wait
        // too; skipping ahead would reorder input.
        if (button_changed) return;
        io.MousePos = ImVec2(e.x, e.y);
        break;
      case QueuedInput::MouseLeave:
        if (button_changed) return;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        break;
      case QueuedInput::MouseButton:
        if (mouse_changed[e.code]) return;
        mouse_changed[e.code] = true;
        button_changed = true;
        io.MouseDown[e.code] = e.down;
        break;
      case QueuedInput::Wheel:
        // Several wheel events may add up in one frame, which relies on vui_sdl2_new_frame having
        // zeroed both amounts.
        io.MouseWheelH += e.x;
        io.MouseWheel += e.y;
        break;
      case QueuedInput::Key:
        if (key_changed[e.code]) return;
        // A key that follows typed text in the same frame waits (Enter after text).
        if (text_added && e.down) return;
        key_changed[e.code] = true;
        io.KeysDown[e.code] = e.down;
        // The modifiers come from the event and not from the keyboard as it is now, so a key that
        // waited a frame keeps the Shift or Ctrl it was pressed with.
        io.KeyShift = (e.mods & KMOD_SHIFT) != 0;
        io.KeyCtrl = (e.mods & KMOD_CTRL) != 0;
        io.KeyAlt = (e.mods & KMOD_ALT) != 0;
        io.KeySuper = (e.mods & KMOD_GUI) != 0;
        break;
      case QueuedInput::Text: {
        // ImGui's characters are 16-bit here, so an emoji typed as UTF-8
        // would reach the field as U+FFFD, and its fields drop the sprite's
        // private-use character: text holding sprites waits for the focused
        // emoji field's callback, which inserts it.
        char shown[sizeof e.text * 2];
        vui::emoji_display(e.text, shown, sizeof shown);
        // Unchanged text holds nothing to convert and can go straight to ImGui.
        if (std::strcmp(shown, e.text) == 0)
          io.AddInputCharactersUTF8(e.text);
        else
          s_typed_sprites += shown;
        text_added = true;
        break;
      }
      case QueuedInput::Focus:
        io.AddFocusEvent(e.down);
        break;
      case QueuedInput::PadButton:
        if (pad_changed[e.code]) return;
        pad_changed[e.code] = true;
        // Only a change from up to down is a press; a repeated down event for a held button is
        // not. The old state must be read before the next line overwrites it.
        if (e.down && !s_pad_event_down[e.code]) s_pad_pressed[e.code] = true;
        s_pad_event_down[e.code] = e.down;
        break;
    }
    // The reference e points into the queue's front entry, so the pop comes after its last use.
    s_queue.pop_front();
  }
}

// A button is down when either the events or the polled pad say so, so events alone work with no
// pad open. This only ever sets the input; releasing relies on update_gamepad zeroing NavInputs
// first.
void map_nav(ImGuiIO& io, ImGuiNavInput nav, int button, SDL_GameController* pad) {
  bool down = s_pad_event_down[button];
  if (pad && SDL_GameControllerGetButton(pad, SDL_GameControllerButton(button))) down = true;
  if (down) io.NavInputs[nav] = 1.0f;
}

// Scales the axis so that from gives 0 and to gives 1, in either direction. With from -8000 and to
// -32768, an axis at -20384 gives -12384 / -24768 = 0.5. A stick inside the dead zone or pushed
// the other way comes out at 0 or below and is ignored.
void map_stick(ImGuiIO& io, ImGuiNavInput nav, SDL_GameController* pad, SDL_GameControllerAxis axis,
               float from, float to) {
  if (!pad) return;
  float v = (SDL_GameControllerGetAxis(pad, axis) - from) / (to - from);
  if (v > 1.0f) v = 1.0f;
  if (v > 0.0f && io.NavInputs[nav] < v) io.NavInputs[nav] = v;
}

// The first open game controller (the launcher's pad layer opens them).
SDL_GameController* first_pad() {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // SDL finds a controller by instance id only once it is open, so a connected pad nobody opened
    // is passed over.
    if (SDL_GameController* c = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i)))
      return c;
  }
  return nullptr;
}

void update_gamepad(ImGuiIO& io) {
  // Cleared before the early return, so switching gamepad navigation off leaves no input held.
  std::memset(io.NavInputs, 0, sizeof io.NavInputs);
  if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad)) return;
  SDL_GameController* pad = first_pad();
  bool any_event = false;
  // A button held through events counts as a gamepad even when no device is open.
  for (bool b : s_pad_event_down) any_event = any_event || b;
  if (pad || any_event)
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  else
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  map_nav(io, ImGuiNavInput_Activate, SDL_CONTROLLER_BUTTON_A, pad);
  map_nav(io, ImGuiNavInput_Cancel, SDL_CONTROLLER_BUTTON_B, pad);
  map_nav(io, ImGuiNavInput_Menu, SDL_CONTROLLER_BUTTON_X, pad);
  map_nav(io, ImGuiNavInput_Input, SDL_CONTROLLER_BUTTON_Y, pad);
  map_nav(io, ImGuiNavInput_DpadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT, pad);
  map_nav(io, ImGuiNavInput_DpadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, pad);
  map_nav(io, ImGuiNavInput_DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP, pad);
  map_nav(io, ImGuiNavInput_DpadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN, pad);
  // The shoulder buttons feed two inputs each: moving focus here, and slower or faster value
  // changes below.
  map_nav(io, ImGuiNavInput_FocusPrev, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad);
  map_nav(io, ImGuiNavInput_FocusNext, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad);
  map_nav(io, ImGuiNavInput_TweakSlow, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad);
  map_nav(io, ImGuiNavInput_TweakFast, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad);
  const float dead = 8000.0f;
  map_stick(io, ImGuiNavInput_LStickLeft, pad, SDL_CONTROLLER_AXIS_LEFTX, -dead, -32768);
  map_stick(io, ImGuiNavInput_LStickRight, pad, SDL_CONTROLLER_AXIS_LEFTX, dead, 32767);
  map_stick(io, ImGuiNavInput_LStickUp, pad, SDL_CONTROLLER_AXIS_LEFTY, -dead, -32768);
  map_stick(io, ImGuiNavInput_LStickDown, pad, SDL_CONTROLLER_AXIS_LEFTY, dead, 32767);
}

void update_cursor(ImGuiIO& io) {
  if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
  // Called ahead of NewFrame, this still gives the cursor the previous frame asked for.
  ImGuiMouseCursor c = ImGui::GetMouseCursor();
  if (io.MouseDrawCursor || c == ImGuiMouseCursor_None) {
    SDL_ShowCursor(SDL_FALSE);
    return;
  }
  SDL_SetCursor(s_cursors[c] ? s_cursors[c] : s_cursors[ImGuiMouseCursor_Arrow]);
  SDL_ShowCursor(SDL_TRUE);
}

}  // namespace

bool vui_sdl2_pad_pressed(int button) {
  return button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX && s_pad_pressed[button];
}

bool vui_sdl2_init(SDL_Window* window) {
  ImGuiIO& io = ImGui::GetIO();
  s_window = window;
  // Time from an earlier window must not count as the first frame's step.
  s_time = 0;
  s_queue.clear();
  std::memset(s_pad_event_down, 0, sizeof s_pad_event_down);
  io.BackendPlatformName = "launcher_sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // Pairs of ImGui key and SDL scancode. KeysDown is indexed by scancode, and KeyMap tells ImGui
  // where to find the keys it handles itself.
  const int keys[][2] = {
      {ImGuiKey_Tab, SDL_SCANCODE_TAB},          {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
      {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
      {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
      {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
      {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
      {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
      {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
      {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
      {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
      {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z},
  };
  for (const auto& k : keys) io.KeyMap[k[0]] = k[1];
  io.SetClipboardTextFn = set_clipboard;
  io.GetClipboardTextFn = get_clipboard;
  io.ClipboardUserData = nullptr;
  // The order must follow the ImGuiMouseCursor_ values, since update_cursor indexes s_cursors with
  // them.
  const SDL_SystemCursor sys[ImGuiMouseCursor_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL,
      SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_NO};
  for (int i = 0; i < ImGuiMouseCursor_COUNT; ++i) s_cursors[i] = SDL_CreateSystemCursor(sys[i]);
  return true;
}

void vui_sdl2_shutdown() {
  for (SDL_Cursor*& c : s_cursors) {
    if (c) SDL_FreeCursor(c);
    c = nullptr;
  }
  if (s_clipboard) SDL_free(s_clipboard);
  s_clipboard = nullptr;
  s_queue.clear();
  s_window = nullptr;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = nullptr;
}

bool vui_sdl2_process_event(const SDL_Event* ev) {
  if (!ev) return false;
  QueuedInput q{};
  switch (ev->type) {
    case SDL_MOUSEMOTION:
      q.kind = QueuedInput::MousePos;
      q.x = float(ev->motion.x);
      q.y = float(ev->motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int b = mouse_index(ev->button.button);
      if (b < 0) return false;
      // The press position first, then the button.
      q.kind = QueuedInput::MousePos;
      q.x = float(ev->button.x);
      q.y = float(ev->button.y);
      // A press and release within one frame queue as position, down, position, up. The first
      // frame applies position and down and stops at the second position; the next frame applies
      // the other two.
      s_queue.push_back(q);
      q.kind = QueuedInput::MouseButton;
      q.code = b;
      q.down = ev->type == SDL_MOUSEBUTTONDOWN;
      break;
    }
    case SDL_MOUSEWHEEL: {
      float dir = ev->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      q.kind = QueuedInput::Wheel;
      // Each axis is reduced to its sign, so an event of 3 notches scrolls one step, and a flipped
      // wheel is turned back.
      q.x = dir * (ev->wheel.x > 0 ? 1.0f : ev->wheel.x < 0 ? -1.0f : 0.0f);
      q.y = dir * (ev->wheel.y > 0 ? 1.0f : ev->wheel.y < 0 ? -1.0f : 0.0f);
      break;
    }
    case SDL_TEXTINPUT:
      q.kind = QueuedInput::Text;
      std::memcpy(q.text, ev->text.text, sizeof q.text);
      q.text[sizeof q.text - 1] = 0;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int sc = ev->key.keysym.scancode;
      // Scancode 0 is SDL's unknown key. The upper bounds cover both key_changed and ImGui's
      // KeysDown, which apply_queue indexes with this value.
      if (sc <= 0 || sc >= SDL_NUM_SCANCODES || sc >= int(IM_ARRAYSIZE(ImGuiIO().KeysDown))) return false;
      q.kind = QueuedInput::Key;
      q.code = sc;
      q.down = ev->type == SDL_KEYDOWN;
      // The modifier state after this event, so Ctrl is down together with C.
      Uint16 bit = 0;
      switch (ev->key.keysym.sym) {
        case SDLK_LSHIFT: bit = KMOD_LSHIFT; break;
        case SDLK_RSHIFT: bit = KMOD_RSHIFT; break;
        case SDLK_LCTRL: bit = KMOD_LCTRL; break;
        case SDLK_RCTRL: bit = KMOD_RCTRL; break;
        case SDLK_LALT: bit = KMOD_LALT; break;
        case SDLK_RALT: bit = KMOD_RALT; break;
        case SDLK_LGUI: bit = KMOD_LGUI; break;
        case SDLK_RGUI: bit = KMOD_RGUI; break;
        default: break;
      }
      q.mods = ev->key.keysym.mod;
      // Only the bit of this very key changes: releasing left Ctrl while right Ctrl is held leaves
      // KMOD_RCTRL set, so Ctrl still counts as down.
      if (bit) q.mods = q.down ? (q.mods | bit) : (q.mods & ~bit);
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      // Keeps the code within the pad arrays that apply_queue indexes.
      if (ev->cbutton.button >= SDL_CONTROLLER_BUTTON_MAX) return false;
      q.kind = QueuedInput::PadButton;
      q.code = ev->cbutton.button;
      q.down = ev->type == SDL_CONTROLLERBUTTONDOWN;
      break;
    case SDL_WINDOWEVENT:
      if (ev->window.event == SDL_WINDOWEVENT_LEAVE) {
        q.kind = QueuedInput::MouseLeave;
      } else if (ev->window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                 ev->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        q.kind = QueuedInput::Focus;
        q.down = ev->window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
      } else {
        return false;
      }
      break;
    default:
      return false;
  }
  s_queue.push_back(q);
  return true;
}

void vui_sdl2_new_frame() {
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0, dw = 0, dh = 0;
  if (s_window) {
    SDL_GetWindowSize(s_window, &w, &h);
    // A minimised window is given a display size of zero, and the framebuffer scale below then
    // keeps its last value instead of dividing by zero.
    if (SDL_GetWindowFlags(s_window) & SDL_WINDOW_MINIMIZED) w = h = 0;
    SDL_GL_GetDrawableSize(s_window, &dw, &dh);
  }
  io.DisplaySize = ImVec2(float(w), float(h));
  // Drawable pixels per window unit: a 1280x720 window with a 2560x1440 drawable gives 2 by 2.
  if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2(float(dw) / w, float(dh) / h);
  Uint64 freq = SDL_GetPerformanceFrequency();
  Uint64 now = SDL_GetPerformanceCounter();
  // ImGui needs a step above zero, so the first frame, or a counter that has not moved, counts as
  // 1/60 s.
  io.DeltaTime = s_time > 0 && now > s_time ? float(double(now - s_time) / double(freq)) : 1.0f / 60.0f;
  if (io.DeltaTime <= 0.0f) io.DeltaTime = 1.0f / 60.0f;
  s_time = now;
  io.MouseWheel = io.MouseWheelH = 0.0f;
  s_typed_sprites.clear();  // no emoji field took it last frame
  // Runs after the wheel and typed sprites are reset, because it adds to both, and before
  // update_gamepad, which reads the button state it leaves.
  apply_queue(io);
  update_cursor(io);
  update_gamepad(io);
}

// Above zero after a frame means apply_queue stopped early; it takes further frames to drain the
// rest.
int vui_sdl2_pending_events() { return int(s_queue.size()); }

// This is the live buffer, not a copy: the reader empties it to mark the text as taken, and the
// next vui_sdl2_new_frame clears what is left.
std::string& vui_sdl2_typed_sprites() { return s_typed_sprites; }
