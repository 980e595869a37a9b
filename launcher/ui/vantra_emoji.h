// Emoji pictures and the regional-indicator flag sheet for the launcher UI.
#pragma once

struct VantraEmojiImage {
  int width;
  int height;
  unsigned char* rgba;  // width * height * 4 bytes, owned until vantra_emoji_free
};

int vantra_emoji_flags_load(const char* path);
int vantra_emoji_flags_available();
int vantra_emoji_render(const char* text, int length, int pixel_size, VantraEmojiImage* out);
void vantra_emoji_free(VantraEmojiImage* image);
const char* vantra_emoji_backend_name();
