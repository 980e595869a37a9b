// Installed fonts for the characters the shipped faces lack: fontconfig
// names the fonts that have them, stb_truetype (the rasteriser ImGui builds
// its atlas with) confirms each glyph before the font joins the atlas.
#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/util.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace vui {

namespace {

// The largest font file read (Noto Serif CJK, the largest of the usual
// ones, is 26 MiB).
constexpr size_t kMostFontBytes = size_t(64) << 20;
// The widest and tallest glyph taken, in ems.
constexpr float kMostEms = 4.0f;

struct Fallback {
  std::string file;
  int index = 0;
  // The whole file: ImGui reads it at each build.
  std::unique_ptr<uint8_t, decltype(&std::free)> data{nullptr, std::free};
  size_t size = 0;
  stbtt_fontinfo info{};
  std::vector<ImWchar> glyphs;  // the characters it gives the atlas
  ImVector<ImWchar> ranges;     // the same, as ImGui's glyph ranges
};

std::vector<std::unique_ptr<Fallback>> s_fonts;
std::vector<std::string> s_unreadable;  // "<file>:<index>" that stb_truetype cannot read
std::vector<bool> s_seen(0x10000);      // characters looked up, or waiting to be
std::vector<ImWchar> s_wanted;          // waiting for the next build
size_t s_looked_up = 0;
bool s_fontconfig_ready = false, s_fontconfig_said = false;

std::string key_of(const std::string& file, int index) { return file + ":" + std::to_string(index); }

// The font `file`:`index` as the atlas will take it: found among those
// taken already, else read and checked; null when stb_truetype cannot read
// it or no more fonts are taken.
Fallback* font_for(const std::string& file, int index) {
  for (auto& f : s_fonts)
    if (f->file == file && f->index == index) return f.get();
  const std::string key = key_of(file, index);
  if (s_fonts.size() >= kMostFallbackFonts ||
      std::find(s_unreadable.begin(), s_unreadable.end(), key) != s_unreadable.end())
    return nullptr;
  auto f = std::make_unique<Fallback>();
  f->file = file;
  f->index = index;
  f->data.reset(ReadWholeFile(file.c_str(), &f->size, kMostFontBytes));
  const int offset = f->data && f->size > 0 ? stbtt_GetFontOffsetForIndex(f->data.get(), index) : -1;
  if (offset < 0 || !stbtt_InitFont(&f->info, f->data.get(), offset)) {
    s_unreadable.push_back(key);
    return nullptr;
  }
  s_fonts.push_back(std::move(f));
  return s_fonts.back().get();
}

// A glyph the font has, within a box of a few ems: the atlas rasterises
// each glyph in a rectangle of its box's size, which a broken font must not
// make huge.
bool drawable(const stbtt_fontinfo& info, int glyph) {
  if (glyph <= 0) return false;
  const float em = 1.0f / stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // A blank glyph (a space of the script) has no box.
  if (!stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1)) return true;
  return em > 0 && float(x1 - x0) <= kMostEms * em && float(y1 - y0) <= kMostEms * em;
}

// One query for every character wanted: the installed fonts in fontconfig's
// order for a sans-serif face holding them, each taking the characters still
// missing that it has.
void look_up() {
  std::vector<ImWchar> missing;
  missing.swap(s_wanted);
  if (!s_fontconfig_ready) s_fontconfig_ready = FcInit() == FcTrue;
  if (!s_fontconfig_ready) {
    if (!s_fontconfig_said)
      std::fprintf(stderr, "[vui] fontconfig could not be read: characters the launcher's fonts lack draw as '?'\n");
    s_fontconfig_said = true;
    return;
  }
  FcCharSet* chars = FcCharSetCreate();
  for (const ImWchar c : missing) FcCharSetAddChar(chars, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Not trimmed: a font fontconfig reads but stb_truetype does not leaves
  // its characters to the next one that has them.
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  for (int i = 0; fonts && i < fonts->nfont && !missing.empty(); ++i) {
    FcPattern* font = fonts->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* has = nullptr;
    int index = 0;
    FcBool colour = FcFalse;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch)
      continue;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // A colour face's pictures and a variable font's named instances are
    // not for the atlas's one-colour glyphs (the plain face is listed too).
    if ((FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) || index < 0 || (index >> 16) != 0)
      continue;
    if (std::none_of(missing.begin(), missing.end(), [&](ImWchar c) { return FcCharSetHasChar(has, c); })) continue;
    Fallback* f = font_for(reinterpret_cast<const char*>(file), index);
    if (!f) continue;
    const size_t before = f->glyphs.size();
    auto taken = [&](ImWchar c) {
      if (!FcCharSetHasChar(has, c) || !drawable(f->info, stbtt_FindGlyphIndex(&f->info, c))) return false;
      f->glyphs.push_back(c);
      return true;
    };
    missing.erase(std::remove_if(missing.begin(), missing.end(), taken), missing.end());
    if (f->glyphs.size() == before) continue;
    ImFontGlyphRangesBuilder ranges;
    for (const ImWchar c : f->glyphs) ranges.AddChar(c);
    f->ranges.clear();
    ranges.BuildRanges(&f->ranges);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(chars);
  // A font taken that gave nothing stays out of the atlas.
  s_fonts.erase(std::remove_if(s_fonts.begin(), s_fonts.end(), [](const auto& f) { return f->glyphs.empty(); }),
                s_fonts.end());
}

}  // namespace

void want_glyphs(std::string_view text) {
  if (!ImGui::GetCurrentContext()) return;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (!atlas->IsBuilt() || atlas->Fonts.empty()) return;
  const ImFont* font = atlas->Fonts[0];
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    unsigned int c = 0;
    p += std::max(1, ImTextCharFromUtf8(&c, p, end));
    // C1 controls, surrogates, the emoji sprites' private use and U+FFFD
    // (bytes that are not text, drawn as the fallback '?') are never looked
    // up; ImGui cannot name a character past U+FFFF.
    if (c < 0xA0 || c > 0xFFFF || (c >= 0xD800 && c <= 0xF8FF) || c == 0xFFFD || s_seen[c] ||
        font->FindGlyphNoFallback(ImWchar(c)))
      continue;
    s_seen[c] = true;
    if (s_looked_up >= kMostFallbackGlyphs) continue;
    ++s_looked_up;
    s_wanted.push_back(ImWchar(c));
    g_font_atlas_dirty = true;
  }
}

void merge_fallback_fonts(const ImFontConfig& base) {
  if (!s_wanted.empty()) look_up();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (const auto& f : s_fonts) {
    ImFontConfig cfg = base;
    cfg.MergeMode = true;
    cfg.FontNo = f->index;
    cfg.FontDataOwnedByAtlas = false;
    atlas->AddFontFromMemoryTTF(f->data.get(), int(f->size), base.SizePixels, &cfg, f->ranges.Data);
  }
}

std::string fallback_font_files() {
  std::string out;
  for (const auto& f : s_fonts) out += key_of(f->file, f->index) + "\n";
  return out;
}

void fallback_fonts_reset_for_test() {
  s_fonts.clear();
  s_unreadable.clear();
  s_seen.assign(0x10000, false);
  s_wanted.clear();
  s_looked_up = 0;
}

}  // namespace vui
