/*
 * Turns text such as "select+r3" into two masks, one of SNES buttons and one of stick presses, and
 * enables the gesture. PadGestureConfigure lower-cases the text, handles "none" and passes the
 * rest to PadGestureParse, which matches lower-case names only. The default text takes the same
 * path when the given one is rejected. Both global gestures start zeroed, so disabled.
 */
#include "host/pad_gesture.h"

#include <cstdio>
#include <cstring>

PadGesture g_rewind_gesture;
PadGesture g_launcher_gesture;

namespace {

struct Name {
  const char* name;
  uint32_t bit;
};
const Name kNames[] = {{"b", 1},    {"y", 2},     {"select", 4}, {"back", 4}, {"start", 8},
                       {"up", 16},  {"down", 32}, {"left", 64},  {"right", 128}, {"a", 256},
                       {"x", 512},  {"l", 1024},  {"r", 2048}};

void lower_copy(char (&out)[64], const char* text) {
  size_t n = 0;
  for (; text[n] && n + 1 < sizeof out; ++n) {
    char c = text[n];
    out[n] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  out[n] = 0;
}

}  // namespace

int PadGestureParse(const char* text, uint32_t* gesture, uint32_t* extra_mask, const char* tag, const char* key) {
  *gesture = 0;
  *extra_mask = 0;
  int count = 0;
  bool unknown = false;
  const char* p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == '+') ++p;
    if (!*p) break;
    char name[24];
    size_t n = 0;
    // Characters past the 23rd are consumed but not stored, so an overlong name is cut.
    for (; *p && *p != ' ' && *p != '+'; ++p)
      if (n + 1 < sizeof name) name[n++] = *p;
    name[n] = 0;
    // Whatever follows the name up to the next '+' is ignored.
    while (*p && *p != '+') ++p;
    if (std::strcmp(name, "l3") == 0) {
      *extra_mask |= 0x80;
      ++count;
      continue;
    }
    if (std::strcmp(name, "r3") == 0) {
      *extra_mask |= 0x100;
      ++count;
      continue;
    }
    bool found = false;
    for (const Name& e : kNames) {
      if (std::strcmp(name, e.name) == 0) {
        *gesture |= e.bit;
        ++count;
        found = true;
        break;
      }
    }
    // Parsing goes on after an unknown name, so each bad one is printed before the result becomes
    // -1.
    if (!found) {
      std::printf("[%s] unknown button \"%s\" in [Controller] %s\n", tag, name, key);
      unknown = true;
    }
  }
  return unknown ? -1 : count;
}

void PadGestureConfigure(PadGesture* gesture, const char* text, const char* default_text, const char* tag,
                         const char* key) {
  *gesture = PadGesture{};
  char buf[64];
  lower_copy(buf, (text && *text) ? text : default_text);
  if (std::strcmp(buf, "none") == 0) {
    std::printf("[%s] pad gesture disabled ([Controller] %s = none)\n", tag, key);
    return;
  }
  // The result -1 is also below 2, so one unknown name rejects the whole text. The second parse
  // clears both masks first, leaving no bits of the rejected text.
  if (PadGestureParse(buf, &gesture->buttons, &gesture->extra, tag, key) < 2) {
    std::printf("[%s] \"%s\" is not a usable gesture; using %s\n", tag, buf, default_text);
    lower_copy(buf, default_text);
    PadGestureParse(buf, &gesture->buttons, &gesture->extra, tag, key);
  }
  gesture->enabled = 1;
}
