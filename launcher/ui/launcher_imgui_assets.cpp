// Asset paths, the font atlas and the ImGui style.
#include <SDL.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/util.h"
#include "launcher/launcher_gl.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_scripts.h"
#include "launcher/ui/vantra_emoji.h"

namespace vui {

namespace {

bool s_logged_backend = false;

// The Latin face's scripts: Latin with its extensions (Vietnamese too),
// Greek and Cyrillic, dashes and quotes, currency signs.
const ImWchar kRanges[] = {0x20, 0x24F, 0x370, 0x3FF, 0x400, 0x52F, 0x1E00, 0x1EFF, 0x2010, 0x2027, 0x20A0, 0x20CF, 0};
// Inclusive first/last pairs ended by a zero. The atlas keeps only the pointer until it is built,
// so these arrays need static lifetime.
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                 0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

// Set at the end of the font loading in build_fonts(), not at the first message, so one pass can
// name several missing files and later rebuilds stay quiet.
bool s_logged_missing_fonts = false;

// A shipped font file that is there to load; a missing one is named once,
// since the launcher then draws with less than it should.
bool font_file(const char* path, const char* fallback) {
  // A null or empty path means no such face was asked for, so it is refused without a message.
  if (!path || !*path) return false;
  if (IsRegularFile(path)) return true;
  if (!s_logged_missing_fonts) std::fprintf(stderr, "[vui] font file missing: %s (%s)\n", path, fallback);
  return false;
}

}  // namespace

// Turns a path into one with forward slashes, placed under the program's directory unless it is
// already absolute. "C:\fonts\a.ttf" comes back as "C:/fonts/a.ttf", while "fonts/a.ttf" gets the
// base directory in front. "C:a.ttf" has no slash after the colon, so it counts as relative.
std::string asset(const char* path) {
  std::string p = path ? path : "";
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && p[0] == '/') return p;
  if (p.size() > 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':' && p[2] == '/') return p;
  std::string base;
  // SDL hands over an allocated string that has to be freed here. When it returns null the base
  // stays empty and the path remains relative to the working directory.
  if (char* b = SDL_GetBasePath()) {
    base = b;
    SDL_free(b);
  }
  std::replace(base.begin(), base.end(), '\\', '/');
  if (!base.empty() && !p.empty() && base.back() != '/') base += '/';
  return base + p;
}

// Rebuilds the whole atlas in a fixed order: faces first, then room for the emoji, then Build(),
// then the emoji pixels. Rectangles must be reserved before Build() packs them, and their
// positions are known only after it.
void build_fonts(float size, float scale, const char* latin, const char* japanese, const char* symbols) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float base = size;
  const float density = scale > 0.0f ? scale : 1.0f;

  // ImGui 1.86 has no rasteriser density: glyphs are rasterised at
  // base x density pixels and drawn at 1/density, so layout stays logical.
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  cfg.SizePixels = base * density;
  ImFont* font = nullptr;
  if (font_file(latin, "drawing with ImGui's built-in font"))
    font = io.Fonts->AddFontFromFileTTF(latin, base * density, &cfg, kRanges);
  // Covers both a missing file and one that ImGui could not load. Some base font has to exist at
  // this point, because the merged faces below add their glyphs to the font before them.
  if (!font) {
    ImFontConfig def;
    def.SizePixels = base * density;
    font = io.Fonts->AddFontDefault(&def);
  }
  ImFontConfig merge = cfg;
  merge.MergeMode = true;
  if (font_file(japanese, "Japanese text is left out"))
    io.Fonts->AddFontFromFileTTF(japanese, base * density, &merge, io.Fonts->GetGlyphRangesJapanese());
  if (font_file(symbols, "symbols are left out")) {
    ImFontConfig sym = merge;
    sym.PixelSnapH = true;
    io.Fonts->AddFontFromFileTTF(symbols, base * density, &sym, kSymbolRanges);
  }
  merge_fallback_fonts(merge);
  s_logged_missing_fonts = true;

  // Emoji pictures as custom glyphs, re-rendered only when the size changes.
  int emoji_px = int(base + 0.5f);
  if (emoji_px != g_emoji_px) {
    g_emoji_px = emoji_px;
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite& s : g_emoji_sprites) {
      s.rgba.clear();
      s.ready = false;
      // The budget is tested before rendering, so the sprite that crosses it is still kept and the
      // ones after it stay not ready. The loop goes on in order to clear their old pixels.
      if (g_emoji_sprite_bytes > 8388607) continue;
      EmojiBitmap img{0, 0, nullptr};
      if (vantra_emoji_render(s.text.c_str(), int(s.text.size()), emoji_px, &img) && img.pixels &&
          img.width > 0 && img.height > 0) {
        s.width = img.width;
        s.height = img.height;
        s.rgba.assign(img.pixels, img.pixels + size_t(img.width) * img.height * 4);
        s.ready = true;
        g_emoji_sprite_bytes += s.rgba.size();
      }
      vantra_emoji_free(&img);
    }
  }
  for (EmojiSprite& s : g_emoji_sprites) {
    // Clear() dropped the earlier rectangles, so old ids mean nothing now. The value -1 tells the
    // copy loop below to skip this sprite.
    s.rect_id = -1;
    if (s.ready && font && s.codepoint <= 0xFFFF)
      s.rect_id = io.Fonts->AddCustomRectFontGlyph(font, ImWchar(s.codepoint), s.width, s.height,
                                                   float(s.width + 1),
                                                   ImVec2(0, (base - s.height) / 2));
  }
  io.Fonts->Build();
  unsigned char* tex = nullptr;
  int tw = 0, thh = 0;
  // The returned pointer is the atlas's own pixel buffer, so what is copied into it below is what
  // the back end later uploads.
  io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &thh);
  for (const EmojiSprite& s : g_emoji_sprites) {
    if (s.rect_id < 0 || !tex) continue;
    const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(s.rect_id);
    int rows = std::min<int>(s.height, r->Height), cols = std::min<int>(s.width, r->Width);
    // Copies row by row, since a sprite's rows are s.width pixels apart and the atlas's are tw
    // apart. With tw 512 and a rectangle at X 10, Y 20, the first row starts at byte (20 * 512 +
    // 10) * 4 = 41000.
    for (int y = 0; y < rows; ++y)
      std::memcpy(tex + (size_t(r->Y + y) * tw + r->X) * 4, s.rgba.data() + size_t(y) * s.width * 4,
                  size_t(cols) * 4);
  }
  // Undoes the enlarged rasterising: size 16 at density 2 is rasterised at 32 pixels and drawn at
  // scale 0.5, which is 16 again.
  io.FontGlobalScale = 1.0f / density;
  g_font_atlas_dirty = false;
}

// Lists the code points of a UTF-8 text that the font has no glyph for, each once and in order of
// appearance, stopping after `most` of them.
std::vector<uint32_t> glyphs_missing(const ImFont* font, const char* text, size_t most) {
  std::vector<uint32_t> missing;
  if (!font || !text) return missing;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p && missing.size() < most) {
    // The code point itself, also past U+FFFF, which ImGui's 16-bit
    // characters cannot name.
    uint32_t c = *p;
    size_t n = 1;
    // Each following byte must be a continuation byte before it is used, so the terminating zero
    // ends the test and nothing beyond it is read. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. A
    // byte that fits no form is taken alone as its own value.
    if (c >= 0xF0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
      c = (c & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      c = (c & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && (p[1] & 0xC0) == 0x80) {
      c = (c & 0x1F) << 6 | (p[1] & 0x3F);
      n = 2;
    }
    p += n;
    if (c == '\n' || c == '\t' || c == '\r') continue;
    // The plain lookup would return the fallback glyph and hide the gap. The range test must come
    // first, because the cast would cut a larger code point down to an unrelated character.
    const bool drawn = c <= 0xFFFF && font->FindGlyphNoFallback(ImWchar(c));
    if (!drawn && std::find(missing.begin(), missing.end(), c) == missing.end()) missing.push_back(c);
  }
  return missing;
}

void apply_scale(const LauncherTheme& th, float scale, const char* latin, const char* japanese,
                 const char* symbols) {
  build_fonts(th.font_size, scale, latin, japanese, symbols);
  if (!s_logged_backend) {
    s_logged_backend = true;
    std::fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n", vantra_emoji_backend_name(),
                 vantra_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  // The texture on the GPU still holds the old atlas, so it is dropped and made again from the one
  // just built. This needs the GL context to be current.
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  launcher_texture_note_upload();
  apply_style(th);
}

void apply_style(const LauncherTheme& th) {
  // Starts from a fresh style instead of the current one, so repeated calls give the same result
  // and whatever is not set here returns to ImGui's defaults.
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(th.space_lg, th.space_lg);
  style.WindowRounding = th.radius_lg;
  style.ChildRounding = th.radius_lg;
  style.ChildBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.FramePadding = ImVec2(th.space_md, th.space_sm);
  style.ItemSpacing = ImVec2(th.space_md, th.space_sm);
  style.FrameRounding = th.radius_sm;
  style.GrabRounding = th.radius_sm;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = col(th.text);
  c[ImGuiCol_TextDisabled] = col(th.text_dim);
  c[ImGuiCol_WindowBg] = col(th.bg);
  c[ImGuiCol_ChildBg] = col(th.panel);
  ImVec4 popup = col(th.panel);
  // Popups lie over other content, so a translucent panel colour is made nearly solid: an alpha of
  // 0.5 becomes 0.92.
  popup.w = std::clamp(popup.w, 0.92f, 1.0f);
  c[ImGuiCol_PopupBg] = popup;
  c[ImGuiCol_Border] = col(th.border);
  c[ImGuiCol_FrameBg] = col(th.control);
  c[ImGuiCol_FrameBgHovered] = col(th.control_hover);
  c[ImGuiCol_FrameBgActive] = col(th.control_hover);
  c[ImGuiCol_ScrollbarBg] = col(th.panel);
  c[ImGuiCol_ScrollbarGrab] = col(th.border);
  c[ImGuiCol_ScrollbarGrabHovered] = col(th.control_hover);
  c[ImGuiCol_CheckMark] = col(th.accent);
  c[ImGuiCol_Button] = col(th.control);
  c[ImGuiCol_ButtonHovered] = col(th.control_hover);
  c[ImGuiCol_ButtonActive] = col(th.accent);
  c[ImGuiCol_Header] = col(th.control_hover);
  c[ImGuiCol_HeaderHovered] = col(th.control_hover);
  c[ImGuiCol_HeaderActive] = col(th.accent);
  c[ImGuiCol_Separator] = col(th.border);
  c[ImGuiCol_NavHighlight] = col(th.focus);  // ImGui 1.91's NavCursor
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(th.bg.r * 0.3f, th.bg.g * 0.3f, th.bg.b * 0.3f, 0.55f);
  ImGui::GetStyle() = style;
}

}  // namespace vui
