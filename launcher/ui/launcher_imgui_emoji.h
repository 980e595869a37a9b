// Emoji in the launcher's text. Text is kept in two forms: the plain form
// (UTF-8 as typed, stored, compared and sent) and the display form, where
// each emoji sequence that rendered is one private-use character U+E000 + n
// standing for sprite n, drawn as a custom glyph of the main font. UI thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

struct ImGuiInputTextCallbackData;
struct LauncherTheme;

namespace vui {

// Sprite n is drawn as U+E000 + n (three bytes of UTF-8), n below 1024.
constexpr uint32_t kEmojiFirstCodepoint = 0xE000;
constexpr int kEmojiMaxSprites = 1024;
// The plain form's buffer: emoji_restore writes at most 1,023 bytes and a NUL.
constexpr size_t kEmojiPlainCap = 1024;

// The display form of plain `text` into `out` (`cap` >= 1 bytes, always
// terminated, cut at a character boundary). Sequences that render become
// their sprite's character; a private-use character of the sprite range
// already in the text (peer text) becomes U+FFFD, so it is never taken for
// a sprite. Characters the atlas has no glyph for are wanted from the
// installed fonts (want_glyphs), drawn from the atlas's next build.
void emoji_display(const char* text, char* out, size_t cap);

// The plain form of display text into `out` (kEmojiPlainCap bytes). Returns
// false when the plain form did not fit and was cut (sprites of long
// sequences grow many times over): such a text must not be sent or stored.
bool emoji_restore(const char* text, char* out);

// Text-input callback for fields that take emoji (ImGuiInputTextFlags_CallbackEdit):
// converts what was typed or pasted to the display form, keeping the cursor
// after the same characters. Always returns 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// The display form of a two-letter region code's flag into `out` (32 bytes)
// when its sprite renders (flag sheet or emoji font); false otherwise
// (no letters, no sprite), with `out` empty.
bool np_country_flag_display(const char* code, char* out);
// Draws the region's flag inline (its letters as tooltip), or "[XY]" in the
// muted colour when no sprite renders; nothing for a code without two
// letters. The next item follows on the same line, 6 pixels further.
void np_draw_country_flag(const LauncherTheme& theme, const char* code);

// The field being edited takes emoji (its callback calls this each frame
// it is active), so text pasted into it arrives in its display form.
void emoji_field_active_note();
// Clipboard text as a paste gives it to ImGui: the display form while an
// emoji field is the active item (ImGui's 16-bit characters would turn each
// emoji into U+FFFD), else `text` itself. Valid until the next call.
const char* emoji_paste_text(const char* text);
// Text copied out of a field, for the clipboard: its plain form, so other
// programs get the emoji rather than private-use characters; `text` itself
// when its plain form would not fit. Valid until the next call.
const char* emoji_copy_text(const char* text);

// Forgets every sprite and the sprite size (tests).
void emoji_registry_reset_for_test();

}  // namespace vui
