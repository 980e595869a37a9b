// Shared pieces of the launcher UI: asset paths, fonts and style, the widget
// kit, the palette every page reads, and the page entry points the frame
// loop calls. UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_gl.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;
struct LauncherPlatform;

namespace vui {

// --- assets and fonts ---

// A path of the shipped data ("assets/...") placed beside the executable;
// absolute paths come back with backslashes turned into slashes.
std::string asset(const char* path);

// Builds the font atlas (Latin face with the Japanese and symbol faces
// merged in, then installed fonts for characters they lack, emoji sprites as
// custom glyphs) for a display scale and the ImGui style from the theme.
// Paths may be null or empty.
void apply_scale(const LauncherTheme& theme, float scale, const char* latin, const char* japanese,
                 const char* symbols);
// The ImGui style from the theme, as apply_scale sets it.
void apply_style(const LauncherTheme& theme);
// The atlas alone, its glyphs `size` pixels high (no texture, no style): what
// apply_scale builds before it uploads the texture.
void build_fonts(float size, float scale, const char* latin, const char* japanese, const char* symbols);
// The characters of `text` (UTF-8) that `font` has no glyph for, which it
// draws as its fallback '?': each once, at most `most` of them. Line breaks
// and tabs draw nothing and count as drawn.
std::vector<uint32_t> glyphs_missing(const ImFont* font, const char* text, size_t most);

// One emoji sequence met since start (launcher_imgui_emoji.h): its plain
// bytes, its character in the display form, and its picture at g_emoji_px.
struct EmojiSprite {
  std::string text;  // plain UTF-8, the registry's key
  uint32_t codepoint = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4, straight alpha
  bool ready = false;         // rgba holds the rendered picture
  int rect_id = -1;           // its glyph in the current atlas, -1 none
};
extern std::vector<EmojiSprite> g_emoji_sprites;
// Looked up by string_view, so drawing a known emoji allocates nothing.
struct EmojiKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
extern std::unordered_map<std::string, uint32_t, EmojiKeyHash, std::equal_to<>> g_emoji_lookup;
// The height sprites render at: 0 until the fonts are first built.
extern int g_emoji_px;
// Pixel bytes held by all sprites (new sprites stop at 8 MiB).
extern size_t g_emoji_sprite_bytes;
// A glyph the atlas does not hold yet: a sprite rendered, a character wanted
// from an installed font (launcher_imgui_scripts.h).
extern bool g_font_atlas_dirty;

inline ImVec4 col(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Through the style alpha, so a disabled block dims what it draws.
inline ImU32 col32(const LauncherColor& c, float alpha_scale = 1.0f) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

// --- the palette on screen ---

// The frame loop's copy of the theme with the fixed palette (every page reads it).
extern const LauncherTheme* g_th;
LauncherTheme glass_theme_from(const LauncherTheme& theme);

// --- widget kit ---

void row_label(const char* label, const LauncherTheme& th);
void row_label_right(const char* label, const LauncherTheme& th, float control_width);
void state_mark(bool ok, const LauncherTheme& th);
void kv_row(const char* key, const char* value, const LauncherTheme& th, bool show_mark, bool ok);
void eyebrow_tracked(const char* text);
void hero_boxart_centered(const LauncherTexture& tex, float height, float width);
void draw_crt_background(ImVec2 pos, ImVec2 size);
void draw_modal_backdrop_blur(const LauncherTheme& th);
void capture_modal_backdrop_cb(const ImDrawList* list, const ImDrawCmd* cmd);
void delete_modal_backdrop();
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow);
void elide_left(const char* text, float max_width, char* out, size_t out_size);
bool begin_container(const char* id, ImVec2 size, bool border, ImGuiWindowFlags window_flags);
void image_fit(const LauncherTexture& tex, float box_width, float box_height);
// A button in the accent colours (a capture waiting for input, the current
// choice): four colours pushed, popped with ImGui::PopStyleColor(4).
void push_accent_button(const LauncherTheme& th);
// One line naming a page that is not built yet.
void page_placeholder(const LauncherTheme& th, const char* name);
// A child window whose height follows its content (as measured in the frame
// before; the first frame fills the space left). Pair with end_child_auto_height.
bool begin_child_auto_height(const char* id, float width, bool border, ImGuiWindowFlags flags);
void end_child_auto_height();

// What the UI script can see (nothing is kept unless a script runs): the
// last item under a name it can click (click-item:, also a text for
// wait-text:), and a text the frame showed (wait-text:, wait-gone:).
void script_mark(const char* name);
void script_text(const char* text);

// --- pages (the page router and the setup wizard come with their own pages) ---

void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& th);

// The one key or mouse binding capture of the mods page's binding widgets:
// the widget waiting for input (0: none), its slot (0..2), the frame it was
// last drawn in, whether a wheel movement counts, and the input the frame
// loop captured for it ("key:N", "mouse:N", "wheel:up" or "wheel:down").
struct ModBindingCapture {
  ImGuiID widget = 0;
  int slot = 0;
  int last_frame = 0;
  bool allow_wheel = false;
  std::string captured;
  void clear() {
    widget = 0;
    slot = 0;
    last_frame = 0;
    allow_wheel = false;
    captured.clear();
  }
};
extern ModBindingCapture s_mod_binding_capture;

// Shell textures the pages draw.
struct ShellTextures {
  LauncherTexture boxart, pad, pad_analog, pad_digital, brand, wordmark;
  LauncherTexture cart[5];
  LauncherTexture tpak;
  LauncherTexture verdict_ok, verdict_warn, verdict_bad, verdict_none, memcard;
};
extern ShellTextures g_tex;

}  // namespace vui
