// Text of every script in the launcher's fonts and in its boxes. The shipped
// faces cover Latin, Greek, Cyrillic, Japanese and symbols; a character they
// lack (Korean, Chinese-only Han, Arabic, Hebrew, Thai, Devanagari...) is
// found among the fonts installed on the system through fontconfig, and just
// the glyphs the text uses are merged into the atlas. Right-to-left text is
// turned into the order it is drawn in (ImGui draws left to right), Arabic
// letters into their joined forms. UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vui {

// Notes the characters of `text` (UTF-8) that the current atlas's font has
// no glyph for, to be looked up among the installed fonts when the atlas is
// next built (g_font_atlas_dirty is set when there are new ones). Each
// character is looked up once in a process, and at most
// kMostFallbackGlyphs of them; characters past U+FFFF (ImGui's characters
// are 16-bit), private-use ones and U+FFFD are never. Nothing happens before
// the atlas is first built.
void want_glyphs(std::string_view text);
constexpr size_t kMostFallbackGlyphs = 2048;
// In build_fonts, after the shipped faces: looks up the characters wanted
// since the last build (one fontconfig query) and merges every installed
// font that has some of them into the atlas's font, each with just those
// glyphs, sized as `base` says. At most kMostFallbackFonts fonts, each read
// once (a file past 64 MiB, or one ImGui's rasteriser cannot read, is
// passed over, and so is a glyph wider or taller than 4 ems).
void merge_fallback_fonts(const ImFontConfig& base);
constexpr size_t kMostFallbackFonts = 8;
// The installed fonts merged so far, "<file>:<face index>" each on a line
// (what a test or a log names).
std::string fallback_font_files();
// Forgets the fonts found and the characters tried (tests).
void fallback_fonts_reset_for_test();

// Whether `text` (UTF-8) holds a character of a right-to-left script
// (Hebrew, Arabic and the scripts beside them): the only text the functions
// below change.
bool has_right_to_left(std::string_view text);
// Arabic letters of `text` (UTF-8, in the order it is read) in the forms
// they take joined to their neighbours, lam and alef as one ligature: the
// presentation forms a font draws without shaping. Marks stay marks; other
// text stays as it is; bytes that are not UTF-8 become U+FFFD.
std::string arabic_joined(std::string_view text);
// The direction of a paragraph by its first strong character: 1 (right to
// left) when that is Hebrew or Arabic, else 0.
int paragraph_level(std::string_view text);
// One line of text (no line break; in the order it is read) in the order
// ImGui draws it, left to right, in a paragraph of direction `level`:
// right-to-left runs reversed (a mark before its letter, where a
// right-to-left font draws it from), brackets in them mirrored, the
// invisible direction marks dropped.
std::string visual_order(std::string_view line, int level);
// A label's text as it is drawn: Arabic joined and each line in visual
// order, its direction by its own first strong character (`text` itself
// when it holds no right-to-left character); the glyphs it lacks wanted.
std::string display_text(std::string_view text);
// `text` (UTF-8, as it is read) as a one-line label at most `width` wide
// draws it in the current font: whole when it fits (or `width` is 0 or
// less), else its start, or with `keep_end` its end, with "…" for the rest,
// cut between characters. Emoji become their pictures (emoji_display), and
// the rest is as display_text makes it. Linear in its length.
std::string fitted_label(std::string_view text, float width, bool keep_end);
// `text` into `out` (`size` bytes, terminated; nothing when 0), cut before
// the first character that does not fit whole.
void copy_whole_characters(char* out, size_t size, std::string_view text);

}  // namespace vui
