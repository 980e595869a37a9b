// The colour emoji font back end: none yet, so every sequence but a flag
// from the sheet stays text.
#include "launcher/ui/vantra_emoji.h"

extern "C" {

const char* vantra_emoji_backend_name(void) { return "none"; }
int vantra_emoji_backend_available(void) { return 0; }
int vantra_emoji_render_freetype(const char*, int, int, EmojiBitmap* out) {
  if (out) *out = EmojiBitmap{0, 0, nullptr};
  return 0;
}
const char* vantra_emoji_freetype_name(void) { return "none"; }
void vantra_emoji_set_font_path(const char*) {}

}  // extern "C"
