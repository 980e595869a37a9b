// The launcher's widget kit: small drawing routines every page shares.
#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace vui {

namespace {

// Holds the copied frame behind an open popup; 0 means it has not been created yet.
// capture_modal_backdrop_cb creates it on first use and refills it on each run,
// draw_modal_backdrop_blur samples it, and delete_modal_backdrop frees it.
GLuint s_modal_blur_tex = 0;

// The diagonals use 0.707 (about 1/√2) so that all eight samples sit at the same distance from the
// centre: radius 4 gives about (2.83, 2.83), not (4, 4).
const ImVec2 kDirs[8] = {{1, 0},          {-1, 0},         {0, 1},          {0, -1},
                         {0.707f, 0.707f}, {-0.707f, 0.707f}, {0.707f, -0.707f}, {-0.707f, -0.707f}};

// row_label_right finds a tip by comparing label byte for byte with the untranslated text its
// caller passes, so renaming a setting's label there without changing it here silently loses the
// tip.
struct HelpRow {
  const char* label;
  const char* tip;
};
const HelpRow kSettingsHelp[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game "
              "simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

ImTextureID tex_id(const LauncherTexture& t) { return (ImTextureID)(intptr_t)t.id; }

}  // namespace

// Call this right after the item it explains, because the hover test looks at the last item
// submitted. The flag lets the tip appear on greyed-out controls too.
void tooltip_wrapped(const char* text) {
  if (!text || !text[0] || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  // The wrap width follows the font: at 16 px the text wraps at 512 px.
  ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void row_label(const char* label, const LauncherTheme& th) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_dim), "%s", launcher_i18n_text(label));
  ImGui::SameLine(0.0f, th.space_md);
}

// Leaves the cursor where a control of control_width will end at the right edge, so the control
// must be submitted next.
void row_label_right(const char* label, const LauncherTheme& th, float control_width) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_dim), "%s", launcher_i18n_text(label));
  // The hover test has to come before anything else is submitted, while the label is still the
  // last item. Matching uses the raw label, so tips are found in every interface language.
  if (ImGui::IsItemHovered() && label) {
    for (const HelpRow& r : kSettingsHelp)
      if (std::strcmp(r.label, label) == 0) {
        ImGui::SetTooltip("%s", launcher_i18n_text(r.tip));
        break;
      }
  }
  ImGui::SameLine(0.0f, 0.0f);
  float avail = ImGui::GetContentRegionAvail().x;
  // With 300 px left and a 200 px control the cursor moves 100 px. When the space is too small,
  // the gap stays at space_md and the control starts right after the label.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th.space_md, avail - control_width));
}

// The tick and the cross are built from lines scaled to the text line height h, so they need no
// glyph from the font and grow with it.
void state_mark(bool ok, const LauncherTheme& th) {
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float x = p.x, c = p.y + h / 2;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ok) {
    ImU32 g = col32(th.good);
    dl->AddLine(ImVec2(x + 0.16f * h, c), ImVec2(x + 0.4f * h, c + 0.26f * h), g, 2.0f);
    dl->AddLine(ImVec2(x + 0.4f * h, c + 0.26f * h), ImVec2(x + 0.84f * h, c - 0.26f * h), g, 2.0f);
  } else {
    ImU32 w = col32(th.warn);
    dl->AddLine(ImVec2(x + 0.22f * h, c - 0.24f * h), ImVec2(x + 0.78f * h, c + 0.24f * h), w, 2.0f);
    dl->AddLine(ImVec2(x + 0.78f * h, c - 0.24f * h), ImVec2(x + 0.22f * h, c + 0.24f * h), w, 2.0f);
  }
  // Draw-list calls do not advance the layout; this reserves the square so that the next item does
  // not land on the mark.
  ImGui::Dummy(ImVec2(h, h));
}

// Needs an open table with at least three columns. The key is translated while the value is shown
// as given, and ok matters only when show_mark is set.
void kv_row(const char* key, const char* value, const LauncherTheme& th, bool show_mark, bool ok) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(col(th.text_dim), "%s", launcher_i18n_text(key));
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableSetColumnIndex(2);
  if (show_mark) state_mark(ok, th);
}

// Letter spacing is made by drawing each byte as its own string and adding 2.2 px after it, so the
// text has to consist of single-byte characters.
void eyebrow_tracked(const char* text) {
  const LauncherTheme& th = *g_th;
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImU32 c = col32(th.eyebrow);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
  float x0 = p.x + 10, x = x0;
  for (const char* s = text ? text : ""; *s; ++s) {
    char one[2] = {*s, 0};
    dl->AddText(ImVec2(x, p.y), c, one);
    x += ImGui::CalcTextSize(one).x + 2.2f;
  }
  ImGui::Dummy(ImVec2(x - x0, h));
  ImGui::Spacing();
}

void hero_boxart_centered(const LauncherTexture& tex, float height, float width) {
  const LauncherTheme& th = *g_th;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (launcher_texture_usable(tex)) {
    // Height decides first, then width caps it with the proportions kept: a 200x100 texture at
    // height 300 would be 600x300, and a width of 400 turns that into 400x200.
    ImVec2 size(height * tex.width / tex.height, height);
    if (size.x > width) size = ImVec2(width, width * tex.height / tex.width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - size.x) / 2);
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddImageRounded(tex_id(tex), p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(p, q, col32(th.border), 4.0f, 0, 1.0f);
    ImGui::Dummy(size);
    return;
  }
  // Without usable art a drawn placeholder takes the place, 0.72 times as wide as high (216 px for
  // a height of 300). A narrow column reduces its width but not its height.
  float w = std::min(width, 0.72f * height);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - w) / 2);
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 q(p.x + w, p.y + height);
  dl->AddRectFilled(p, q, col32(th.card), 6.0f);
  dl->AddRect(p, q, col32(th.border), 6.0f, 0, 1.0f);
  float bw = 0.52f * w, bh = bw * 1.04f;
  ImVec2 b0(p.x + (w - bw) / 2, p.y + (height - bh) / 2);
  ImVec2 b1(b0.x + bw, b0.y + bh);
  dl->AddRectFilled(b0, b1, col32(th.accent_deep), 0.1f * bw);
  // The three tabs start at 0.2, 0.44 and 0.68 of the block's width and are 0.12 wide, which
  // leaves 0.2 free on both sides. Each sits half above and half below the top edge.
  for (int i = 0; i < 3; ++i) {
    ImVec2 c0(b0.x + (0.2f + 0.24f * i) * bw, b0.y - 0.05f * bh);
    dl->AddRectFilled(c0, ImVec2(c0.x + 0.12f * bw, c0.y + 0.1f * bh), col32(th.accent), 0.03f * bw);
  }
  dl->AddRectFilled(ImVec2(b0.x + 0.16f * bw, b0.y + 0.3f * bh), ImVec2(b1.x - 0.16f * bw, b1.y - 0.16f * bh),
                    col32(th.panel), 0.04f * bw);
  ImGui::Dummy(ImVec2(w, height));
}

// The fill goes to the background list, behind every window, and the scanlines go to the
// foreground list, so they also cover the widgets.
void draw_crt_background(ImVec2 pos, ImVec2 size) {
  const LauncherTheme& th = *g_th;
  ImVec2 end(pos.x + size.x, pos.y + size.y);
  ImGui::GetBackgroundDrawList()->AddRectFilled(pos, end, col32(th.bg));
  if (!th.crt_lines) return;
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  // One line every 3 px, so an area 720 px high adds 240 lines per frame.
  for (float y = pos.y; y < end.y; y += 3.0f)
    fg->AddLine(ImVec2(pos.x, y), ImVec2(end.x, y), col32(th.scanline), 1.0f);
}

// Runs while the renderer walks the draw lists, not while the interface is being built. The
// framebuffer then holds what was drawn before the backdrop window, which is what gets copied.
void capture_modal_backdrop_cb(const ImDrawList*, const ImDrawCmd*) {
  ImGuiIO& io = ImGui::GetIO();
  // DisplaySize is in interface units while the copy needs framebuffer pixels: 1280 at scale 2 is
  // 2560. A minimised window can give 0, and then the GL calls are skipped.
  int w = int(io.DisplaySize.x * io.DisplayFramebufferScale.x);
  int h = int(io.DisplaySize.y * io.DisplayFramebufferScale.y);
  if (w <= 0 || h <= 0) return;
  if (!s_modal_blur_tex) {
    glGenTextures(1, &s_modal_blur_tex);
    glBindTexture(GL_TEXTURE_2D, s_modal_blur_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The blur samples slightly outside 0..1 at the borders. Clamping repeats the edge pixels
    // there; wrapping would bleed in the opposite side of the screen.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, s_modal_blur_tex);
  // Sets the texture's size anew on each copy, so a resized window needs no handling of its own.
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, w, h, 0);
}

// Needs the GL context current. Clearing the name makes a second call do nothing and lets the next
// capture create a fresh texture.
void delete_modal_backdrop() {
  if (s_modal_blur_tex) glDeleteTextures(1, &s_modal_blur_tex);
  s_modal_blur_tex = 0;
}

// The full-viewport window is submitted every frame but draws only while a popup is open. Its
// flags keep it from taking mouse input, focus or navigation from the page.
void draw_modal_backdrop_blur(const LauncherTheme& th) {
  // With these two flags the id is ignored and the question becomes whether any popup is open at
  // any level.
  bool open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  bool visible = ImGui::Begin("##modal_blur_backdrop", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                  ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                  ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus);
  if (open && visible && vp->Size.x > 0 && vp->Size.y > 0) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Only queued here; the order of the list matters. The copy runs first, then the reset
    // restores the renderer state that the copy's texture binding disturbed, and then the images
    // are drawn.
    dl->AddCallback(capture_modal_backdrop_cb, nullptr);
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    // On the first frame with a popup the callback has not run yet, so there is no texture and the
    // blur and dimming start one frame later.
    if (s_modal_blur_tex) {
      ImTextureID id = (ImTextureID)(intptr_t)s_modal_blur_tex;
      ImVec2 a = vp->Pos, b(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
      // V is flipped because a copied framebuffer has its first row at the bottom, while ImGui
      // puts V 0 at the top.
      dl->AddImage(id, a, b, ImVec2(0, 1), ImVec2(1, 0), IM_COL32_WHITE);
      const struct { float radius; int alpha; } passes[2] = {{4.0f, 58}, {8.5f, 42}};
      for (const auto& pass : passes)
        for (const ImVec2& d : kDirs) {
          // Turns a pixel offset into texture units: 4 px on a viewport 1280 wide is 0.003125. dv
          // is subtracted because V is flipped.
          float du = pass.radius * d.x / vp->Size.x, dv = pass.radius * d.y / vp->Size.y;
          dl->AddImage(id, a, b, ImVec2(du, 1 - dv), ImVec2(1 + du, -dv), IM_COL32(255, 255, 255, pass.alpha));
        }
      dl->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(ImVec4(th.bg.r * 0.25f, th.bg.g * 0.25f,
                                                                     th.bg.b * 0.25f, 0.35f)));
    }
  }
  // End and the style pop stay outside the conditions, since ImGui wants them even when Begin
  // returns false.
  ImGui::End();
  ImGui::PopStyleVar();
}

// True only on the frame in which an enabled button is activated. Neither side of size may be 0,
// which InvisibleButton does not accept.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow) {
  const LauncherTheme& th = *g_th;
  const float r = th.radius_sm;
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 q(p.x + size.x, p.y + size.y);
  bool pressed = false, hovered = false;
  if (enabled) {
    pressed = ImGui::InvisibleButton(id, size);
    hovered = ImGui::IsItemHovered();
  } else {
    // The button is still submitted when disabled, so the layout is the same in both states. The
    // disabled scope stays open until the drawing is done.
    ImGui::BeginDisabled();
    ImGui::InvisibleButton(id, size);
  }
  bool focused = ImGui::IsItemFocused();
  float g = hovered ? 0.16f : 0.10f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Six rectangles from the widest to the narrowest build the glow: the one 12 px out has alpha
  // g/6, the one 2 px out has the full g, and the overlaps brighten toward the edge.
  for (int n = 6; n >= 1; --n) {
    float o = 2.0f * n;
    dl->AddRectFilled(ImVec2(p.x - o, p.y - o), ImVec2(q.x + o, q.y + o),
                      col32(th.accent, (7 - n) * g / 6.0f), o + r);
  }
  dl->AddRectFilled(p, q, col32(th.accent_deep), r);
  dl->PushClipRect(p, q, true);
  ImU32 top = col32(th.accent), bottom = col32(th.accent_deep);
  dl->AddRectFilledMultiColor(p, q, top, top, bottom, bottom);
  dl->PopClipRect();
  dl->AddRect(p, q, col32(th.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
  if (focused)
    dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), col32(th.focus), r + 2, 0, th.focus_thickness);
  float k = size.y >= 64.0f ? 1.35f : 1.0f;
  float fs = ImGui::GetFontSize() * k;
  const char* text = launcher_i18n_text(label);
  // Measured at the scaled size fs; ImGui::CalcTextSize would use the current font size and put
  // the label of a tall button off centre.
  ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0.0f, text);
  // The arrow takes 11 units and the gap 10, hence the text offset of 21 * k below. At k = 1 a 79
  // px text makes 100 px of content, which starts 100 px into a 300 px button.
  float content = arrow ? 11 * k + 10 * k + ts.x : ts.x;
  float x0 = p.x + (size.x - content) / 2, cy = p.y + size.y / 2;
  ImU32 tc = col32(th.accent_text);
  if (arrow) {
    dl->AddTriangleFilled(ImVec2(x0, cy - 6.05f * k), ImVec2(x0, cy + 6.05f * k), ImVec2(x0 + 11 * k, cy), tc);
    dl->AddText(ImGui::GetFont(), fs, ImVec2(x0 + 21 * k, cy - ts.y / 2), tc, text);
  } else {
    dl->AddText(ImGui::GetFont(), fs, ImVec2(x0, cy - ts.y / 2), tc, text);
  }
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

void elide_left(const char* text, float max_width, char* out, size_t out_size) {
  // A width of 0 or less keeps nothing but the "…".
  const std::string shown = fitted_label(text ? text : "", std::max(max_width, 0.5f), true);
  copy_whole_characters(out, out_size, shown);
}

// Leaves a style colour pushed and a child open. The caller must call EndChild and pop one colour,
// even when this returns false.
bool begin_container(const char* id, ImVec2 size, bool border, ImGuiWindowFlags window_flags) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  return ImGui::BeginChild(id, size, border, window_flags | ImGuiWindowFlags_NavFlattened);
}

namespace {

// Remembers where a child's measured height belongs: the storage of the window around it and the
// key computed there.
struct AutoChild {
  ImGuiStorage* storage;
  ImGuiID key;
};
// A stack, because these children can nest: the one begun last is the first to end.
ImVector<AutoChild> s_auto_children;

}  // namespace

// Storage and key are taken before BeginChild, while the surrounding window is still current. Each
// call needs its end_child_auto_height, whatever it returns, or the stack gets out of step.
bool begin_child_auto_height(const char* id, float width, bool border, ImGuiWindowFlags flags) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  // The content height of the frame before; the first frame fills the space.
  const float height = storage->GetFloat(key, 0.0f);
  s_auto_children.push_back({storage, key});
  return ImGui::BeginChild(id, ImVec2(width, height), border, flags | ImGuiWindowFlags_NoScrollbar);
}

void end_child_auto_height() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Has to be read before EndChild makes the outer window current again. A child at y 100 whose
  // content reaches 340, with padding 8, gets 248.
  const float height = w->DC.CursorMaxPos.y - w->Pos.y + w->WindowPadding.y;
  ImGui::EndChild();
  if (s_auto_children.empty()) return;
  AutoChild c = s_auto_children.back();
  s_auto_children.pop_back();
  // Never stores less than 1, because BeginChild takes 0 as "fill the remaining space".
  c.storage->SetFloat(c.key, height > 1.0f ? height : 1.0f);
}

// Pushes four colours that the caller must pop after the button. The three button states share one
// colour, so hovering does not change it.
void push_accent_button(const LauncherTheme& th) {
  ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.accent));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent_text));
}

void page_placeholder(const LauncherTheme& th, const char* name) {
  ImGui::TextColored(col(th.text_dim), "%s", launcher_i18n_text(name));
}

void image_fit(const LauncherTexture& tex, float box_width, float box_height) {
  if (!launcher_texture_usable(tex)) {
    ImGui::Dummy(ImVec2(box_width, box_height));
    return;
  }
  // The smaller ratio keeps both sides inside the box: 256x128 in a 128x128 box gives 0.5, so
  // 128x64. The image takes up only its scaled size, while an unusable texture reserves the whole
  // box.
  float s = std::min(box_width / tex.width, box_height / tex.height);
  ImGui::Image(tex_id(tex), ImVec2(tex.width * s, tex.height * s), ImVec2(0, 0), ImVec2(1, 1));
}

}  // namespace vui
