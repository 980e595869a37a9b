// Stand-in until the emoji and flag rendering lands: no flag sheet, no
// emoji back end, so no emoji picture is ever produced.
#include "launcher/ui/vantra_emoji.h"

int vantra_emoji_flags_load(const char*) { return 0; }
int vantra_emoji_flags_available() { return 0; }
int vantra_emoji_render(const char*, int, int, VantraEmojiImage* out) {
  if (out) *out = VantraEmojiImage{0, 0, nullptr};
  return 0;
}
void vantra_emoji_free(VantraEmojiImage* image) {
  if (image) *image = VantraEmojiImage{0, 0, nullptr};
}
const char* vantra_emoji_backend_name() { return "none"; }
