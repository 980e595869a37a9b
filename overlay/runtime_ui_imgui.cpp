// The overlay's Dear ImGui front end, for hosts that already run ImGui: a
// centred window with a sections pane and an items pane (one pane on narrow
// displays), mouse and touch on top of the model's key and pad navigation,
// an inline text field, a footer with hints, the status line and a Resume
// button, and the toast. Colours and sizes come from the launcher's theme of
// the descriptor's system.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "overlay/vantra_runtime_ui_internal.h"

namespace {

// Only the alpha is scaled, so a theme colour that is already translucent keeps its share: alpha
// 0.5 with a scale of 0.9 gives 0.45.
ImVec4 colour(const LauncherColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

// Bit 0 of the layout flags selects the touch layout; the other bits are ignored here.
bool touch_layout(const VantraRuntimeUi* ui) { return ui->desc.layout_flags & 1; }

// Kinds beyond text behave as ranges.
bool is_range(uint32_t kind) { return kind == kVantraRuntimeUiRange || kind > kVantraRuntimeUiText; }

// The theme of the frame: in the touch layout every size follows the row
// height r = clamp(0.085 m, 92, 124).
LauncherTheme frame_theme(const VantraRuntimeUi* ui, float m) {
  // The theme is a local copy, so the scaling below starts from the theme's own sizes in each
  // frame and does not build up.
  LauncherTheme t = launcher_theme_by_name(ui->desc.system_name);
  if (touch_layout(ui)) {
    // At m = 1200 the row height is 102; at m = 1080 the product 91.8 is raised to 92, and from
    // about 1459 on it stays at 124. The ratio k must be taken before row_height is overwritten.
    const float r = std::clamp(0.085f * m, 92.0f, 124.0f), k = r / t.row_height;
    t.space_sm *= k;
    t.space_md *= k;
    t.space_lg *= k;
    t.radius_sm *= k;
    t.radius_lg *= k;
    t.row_height = r;
  }
  return t;
}

// The value text of an item row (at most 127 characters).
void value_text(const VantraRuntimeUi* ui, const VantraRuntimeUiItem* item, char* out, size_t cap) {
  // Actions and texts return before the integer lookup below, which is for the kinds that hold a
  // number.
  if (item->kind == kVantraRuntimeUiAction) {
    std::snprintf(out, cap, "OPEN");
    return;
  }
  if (item->kind == kVantraRuntimeUiText) {
    vantra_runtime_ui_current_text(ui, item, out, cap);
    if (!out[0]) std::snprintf(out, cap, "(not set)");
    return;
  }
  int v = 0;
  // A failed read gets its own wording, so that the initial 0 in v is not shown as if it were the
  // setting.
  if (!vantra_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(out, cap, "Unavailable");
  } else if (item->kind == kVantraRuntimeUiToggle) {
    std::snprintf(out, cap, "%s", v ? "On" : "Off");
  } else if (item->kind == kVantraRuntimeUiChoice && item->choice_labels) {
    char label[96];
    vantra_ui::format_value(ui, item, label, sizeof label);
    std::snprintf(out, cap, "%s", std::strcmp(label, "?") == 0 ? "Unavailable" : label);
  } else if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
    // The setting is stored in hundredths: 150 is shown as "1.50x".
    std::snprintf(out, cap, "%.2fx", double(v) / 100.0);
  } else {
    // Ranges end here, and so does a choice without labels, which shows its bare number.
    std::snprintf(out, cap, "%d", v);
  }
}

// The mouse acts differently in the two layouts. With two panes a click or a hover switches the
// page on the right; with one pane a click enters the section and a hover only moves the
// highlight.
void draw_sections(VantraRuntimeUi* ui, const LauncherTheme& t, bool two_panes) {
  for (size_t i = 0; i < ui->section_count; ++i) {
    // The index keeps the ImGui IDs apart even if two sections have the same name.
    ImGui::PushID(int(i));
    const bool current = i == ui->section;
    const bool clicked = ImGui::Selectable(ui->sections[i], current, 0, ImVec2(0, t.row_height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (two_panes) {
      // Its page shows on the right; the in-section flag stays as it was.
      if ((clicked || hovered) && !current) {
        // The flag is put back because draw_items highlights a row only while it is set: moving
        // over the section list must not carry the focus into the items.
        const int inside = ui->in_section;
        vantra_runtime_ui_enter_section(ui, i);
        ui->in_section = inside;
      }
    } else if (clicked) {
      // Here the flag is left as the call sets it, since with one pane the renderer chooses
      // between sections and items by it.
      vantra_runtime_ui_enter_section(ui, i);
    } else if (hovered && !current) {
      ui->section = i;
    }
  }
}

// Each setting row is one wide Selectable without visible text. Its label, value and description
// are painted over it through the draw list, and buttons or the text field are then placed on top
// by moving the cursor.
void draw_items(VantraRuntimeUi* ui, const LauncherTheme& t, bool touch) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const size_t rows = vantra_runtime_ui_page_entry_count(ui);
  const ImGuiStyle& style = ImGui::GetStyle();
  for (size_t r = 0; r < rows; ++r) {
    char folder[96];
    // A null item means a folder row, whose name has been written to the buffer.
    const VantraRuntimeUiItem* item = vantra_runtime_ui_page_entry(ui, r, folder, sizeof folder);
    const bool selected = ui->in_section && ui->selected == r;
    ImGui::PushID(int(r));
    if (!item) {
      char label[112];
      std::snprintf(label, sizeof label, "%s  >", folder);
      const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0, t.row_height));
      // Hovering moves the same selection that keys and pad use, so the inputs do not show two
      // competing highlights.
      if (ImGui::IsItemHovered()) ui->selected = r;
      // The ID is popped before the click is handled, because the return below would otherwise
      // leave the ID stack unbalanced.
      ImGui::PopID();
      if (clicked) {
        ui->selected = r;
        ui->in_section = 1;
        // The row count was read for the old page, so the loop must not go on with it once the
        // folder has opened.
        if (vantra_runtime_ui_enter_folder(ui, r)) return;  // the page changed
      }
      continue;
    }
    const bool enabled = vantra_runtime_ui_item_enabled(ui, item);
    const bool has_description = item->description && item->description[0];
    const float h = t.row_height + (has_description ? t.space_sm : 0.0f);
    char value[128];
    value_text(ui, item, value, sizeof value);
    // A disabled row is still drawn but takes no clicks or hover; the matching EndDisabled comes
    // after the buttons and the field, so it covers them too.
    ImGui::BeginDisabled(!enabled);
    // The cursor is read before the Selectable, which may grow its rectangle by part of the item
    // spacing; text heights are measured from this point.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // The overlap flag lets the buttons and the field laid over the row receive the mouse. The
    // fixed "##setting" ID is unique only because of the row's PushID.
    const bool clicked =
        ImGui::Selectable("##setting", selected, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, h));
    const ImVec2 row_min = ImGui::GetItemRectMin(), row_max = ImGui::GetItemRectMax();
    // This is where the next row starts; the overlaid widgets move the cursor away from it.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    if (ImGui::IsItemHovered()) ui->selected = r;
    if (clicked) {
      // The selection must be set before the adjust call, which is given no item and works on the
      // current one. A click on a range row only selects it, as its steps come from the two
      // buttons.
      ui->selected = r;
      ui->in_section = 1;
      if (!is_range(item->kind)) vantra_runtime_ui_adjust_current(ui, 1, 1, 0);
    }
    const bool range = enabled && is_range(item->kind);
    // In the touch layout a row 100 high gets buttons 90 wide and 72 high.
    const float button_w = touch ? std::max(0.9f * h, 76.0f) : 38.0f, gap = touch ? 12.0f : 6.0f;
    const float button_h = touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    // Label, value and description.
    const ImVec4 muted = colour(t.text_dim);
    ImVec4 label_colour = enabled ? colour(t.text) : ImVec4(muted.x, muted.y, muted.z, muted.w * 0.65f);
    const ImVec2 label_at(row_min.x + t.space_md, top.y + t.space_sm);
    draw->AddText(label_at, ImGui::GetColorU32(label_colour), item->label ? item->label : "");
    const bool editing = selected && ui->editing && enabled && item->kind == kVantraRuntimeUiText;
    // The value is right-aligned to this edge. A range row first gives up room for its buttons:
    // without touch that is 2 * 38 + 6 = 82, plus the small space.
    const float right = row_max.x - t.space_md - (range ? 2 * button_w + gap + t.space_sm : 0.0f);
    if (!editing) {
      const ImVec2 size = ImGui::CalcTextSize(value);
      draw->AddText(ImVec2(right - size.x, label_at.y),
                    ImGui::GetColorU32(selected && enabled ? colour(t.eyebrow) : muted), value);
    }
    if (has_description)
      draw->AddText(ImVec2(label_at.x, label_at.y + ImGui::GetTextLineHeight() + 2.0f), ImGui::GetColorU32(muted),
                    item->description);
    if (range) {
      const float y = row_min.y + (h - button_h) * 0.5f;
      const float x = row_max.x - t.space_sm - 2 * button_w - gap;
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      if (ImGui::Button("-", ImVec2(button_w, button_h))) {
        ui->selected = r;
        ui->in_section = 1;
        vantra_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(x + button_w + gap, y));
      if (ImGui::Button("+", ImVec2(button_w, button_h))) {
        ui->selected = r;
        ui->in_section = 1;
        vantra_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
    }
    if (editing) {
      const float row_w = row_max.x - row_min.x;
      // With touch the field takes 42% of the row within limits: a row of 1000 gives 420, one of
      // 500 gives 240 instead of 210.
      const float field_w = touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
      const float field_h = touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      ImGui::SetCursorScreenPos(ImVec2(row_max.x - t.space_md - field_w, row_min.y + (h - field_h) * 0.5f));
      ImGui::SetNextItemWidth(field_w);
      // A frame is as high as the font plus twice the vertical padding, so a 72 high field with a
      // 30 high font needs a padding of 21.
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          ImVec2(style.FramePadding.x, std::max(style.FramePadding.y, (field_h - ImGui::GetFontSize()) * 0.5f)));
      // Focus goes to the next widget submitted, so this must stand before InputText. It is asked
      // for only while nothing is active, or it would take the focus back from a widget the user
      // has just pressed.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      const bool entered = ImGui::InputText("##edit", ui->edit, sizeof ui->edit,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      // The ID belongs to the last item submitted, so it is read before another widget follows.
      const ImGuiID field = ImGui::GetItemID();
      ImGui::PopStyleVar();
      // Another widget made active ends the edit (one still held from the
      // click that started it does not).
      const ImGuiContext& g = *GImGui;
      const bool other = g.ActiveId != 0 && g.ActiveId != field && g.ActiveIdIsJustActivated;
      if (entered) {
        // Enter is the one way to commit here; Escape or a press elsewhere ends the edit and
        // leaves the setting as it was.
        vantra_runtime_ui_commit_text(ui, item, ui->edit);
        ui->editing = 0;
      } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) || other) {
        ui->editing = 0;
      }
    }
    ImGui::EndDisabled();
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
  }
}

void draw_toast(VantraRuntimeUi* ui, const LauncherTheme& t) {
  if (!vantra_runtime_ui_toast_visible(ui)) return;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, t.space_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  // This replaces the alpha of the window background colour pushed below, so the panel colour
  // supplies only its red, green and blue.
  ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_lg, t.space_md));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t.eyebrow, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.panel));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
  // The toast takes neither mouse input nor focus, so a click on it reaches what lies beneath.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoInputs |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar;
  if (ImGui::Begin("##vantra-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(colour(t.eyebrow), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  // ImGui requires End even when Begin returned false.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// The status line's ticks run on the frame's time: 60 a second, the
// fraction carried to the next frame.
void count_down(VantraRuntimeUi* ui) {
  // At 144 frames a second each frame adds about 0.417 ticks: the third frame reaches 1.25, takes
  // off one tick and carries 0.25.
  float e = 60.0f * ImGui::GetIO().DeltaTime;
  if (!(e > 0.0f)) return;
  e += ui->status_carry;
  // Stopping here also keeps the unsigned subtraction below from wrapping, and clearing the carry
  // lets the next status start from zero.
  if (e >= float(ui->status_ticks)) {
    ui->status_ticks = 0;
    ui->status_carry = 0.0f;
  } else {
    const float whole = std::floor(e);
    ui->status_ticks -= uint32_t(whole);
    ui->status_carry = e - whole;
  }
}

}  // namespace

// Draws one frame of the overlay inside the host's own ImGui frame. It should run once per frame,
// because it also counts down the status line.
void vantra_runtime_ui_render_imgui(VantraRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  const ImGuiIO& io = ImGui::GetIO();
  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  // Written as negations, the tests reject a NaN as well as the zero size of a minimised window.
  if (!(W > 0.0f) || !(H > 0.0f)) return;
  const float m = std::min(W, H);
  const bool touch = touch_layout(ui);
  const LauncherTheme t = frame_theme(ui, m);
  if (!ui->open) {
    draw_toast(ui, t);
    return;
  }
  // Backdrop.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H),
                                                IM_COL32(0, 0, 0, int(std::lround(255.0f * ui->dim))));
  // Geometry.
  const float margin = touch ? (0.025f * m > 20.0f ? 0.05f * m : 40.0f) : 48.0f;
  // Without touch, a 1280 x 720 display gives a window of 780 x 672: the width meets its cap, the
  // height is the display less the margin of 48.
  const ImVec2 max_size = touch ? ImVec2(W, H) : ImVec2(780.0f, 680.0f);
  const ImVec2 size(std::min(W - margin, max_size.x), std::min(H - margin, max_size.y));
  ImGui::SetNextWindowPos(ImVec2(W * 0.5f, H * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  // Style: seven values, eleven colours.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float grab = touch ? std::max(30.0f, 1.5f * t.space_lg) : 0.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_lg, t.space_lg));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.space_sm, t.space_sm));
  // Without touch the current value is pushed again, which changes nothing but keeps the number of
  // pushes, and so the pops at the end, the same.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, touch ? grab : style.ScrollbarSize);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, touch ? grab : style.GrabMinSize);
  const float opacity = ui->opacity;
  // The opacity setting fades only the window and pane backgrounds; text, borders and buttons keep
  // their theme alpha and stay readable.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.bg, 0.98f * opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t.panel, 0.96f * opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t.border));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(t.text_dim));
  ImGui::PushStyleColor(ImGuiCol_Header, colour(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(t.card));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(t.accent_deep));
  ImGui::PushStyleColor(ImGuiCol_Button, colour(t.control));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t.accent_deep));
  // The host drives navigation through the model; ImGui's own only while
  // a text field is being edited.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  if (!ui->editing) flags |= ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##vantra-runtime-ui", nullptr, flags)) {
    if (touch) {
      const float target = std::clamp(0.036f * m, 34.0f, 48.0f);
      const float base = ImGui::GetFont()->FontSize * ImGui::GetIO().FontGlobalScale;
      // The scale must be set before the text and frame measurements below. With a target of 43.2
      // (m = 1200) and a base font of 16 it is 2.7; it never shrinks the font.
      ImGui::SetWindowFontScale(std::clamp(target / base, 1.0f, 4.0f));
    }
    // Header.
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    ImGui::TextColored(colour(t.eyebrow), "%s", title);
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
      ImGui::SameLine();
      const float w = ImGui::CalcTextSize(ui->desc.subtitle).x;
      // Right-aligns the subtitle; space_lg is the window padding pushed above.
      ImGui::SetCursorPosX(ImGui::GetWindowWidth() - t.space_lg - w);
      ImGui::TextColored(colour(t.text_dim), "%s", ui->desc.subtitle);
    }
    ImGui::Separator();
    // Sizes.
    const float frame_h = ImGui::GetFrameHeight();
    // A height of 0 lets the Resume button take ImGui's default height.
    const float control_h = touch ? std::max(0.82f * t.row_height, frame_h) : 0.0f;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    float b = 2.0f * t.space_lg + ImGui::CalcTextSize("Resume").x;
    if (touch) b = std::max(b, 320.0f);
    // The cap of 40% wins over the touch minimum: with 700 available the button is 280 wide, not
    // 320.
    const float resume_w = std::min(0.4f * avail.x, b);
    // The floor of 1 matters because ImGui reads a child size of zero or less as relative to the
    // remaining space.
    const float footer_w = std::max(avail.x - resume_w - t.space_sm, 1.0f);
    char footer[384];
    if (touch)
      std::snprintf(footer, sizeof footer, "Tap a section or setting");
    else
      std::snprintf(footer, sizeof footer, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                    ui->desc.accept_label ? ui->desc.accept_label : "Select",
                    ui->desc.back_label ? ui->desc.back_label : "Back");
    // The text is measured with the width it will later wrap at, so a narrow window gets a taller
    // footer and a shorter body.
    float text_h = ImGui::CalcTextSize(footer, nullptr, false, footer_w).y;
    if (ui->status_ticks) text_h += t.space_sm + ImGui::CalcTextSize(ui->status, nullptr, false, footer_w).y;
    const float footer_h = std::max(touch ? control_h : frame_h, text_h);
    const float body_h = std::max(avail.y - footer_h - t.space_lg - 2.0f, 1.0f);
    // Body.
    const float window_w = ImGui::GetWindowWidth();
    char page[kVantraUiPageBytes];
    // Without touch the window is 48 narrower than the display, so two panes need a display at
    // least 688 wide.
    if (window_w >= (touch ? 900.0f : 640.0f)) {
      const float sections_w = touch ? std::clamp(0.2f * window_w, 280.0f, 520.0f) : 190.0f;
      ImGui::BeginChild("##sections", ImVec2(sections_w, body_h), true);
      draw_sections(ui, t, true);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0, body_h), true);
      // The button exists only inside a folder. It is handled before the title and items are
      // drawn, so both already show the page gone back to.
      if (ui->folder[0] && ImGui::SmallButton("< Back")) vantra_runtime_ui_leave_folder(ui);
      vantra_runtime_ui_page_title(ui, page, sizeof page);
      ImGui::TextColored(colour(t.eyebrow), "%s", page);
      ImGui::Separator();
      draw_items(ui, t, touch);
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0, body_h), true);
      if (ui->in_section) {
        // Back climbs one level at a time: it leaves the section only when there was no folder to
        // leave.
        if (ImGui::SmallButton("< Back") && !vantra_runtime_ui_leave_folder(ui)) vantra_runtime_ui_leave_section(ui);
        vantra_runtime_ui_page_title(ui, page, sizeof page);
        ImGui::TextColored(colour(t.text), "%s", page);
        ImGui::Separator();
        // The flag is tested again because Back may have cleared it a moment ago in this same
        // frame.
        if (ui->in_section) draw_items(ui, t, touch);
      } else {
        draw_sections(ui, t, false);
      }
      ImGui::EndChild();
    }
    // Footer.
    ImGui::Separator();
    ImGui::BeginChild("##footer", ImVec2(footer_w, footer_h), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Position 0 wraps at the right edge of the footer's content area.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(t.text_dim), "%s", footer);
    if (ui->status_ticks) {
      ImGui::TextColored(colour(t.eyebrow), "%s", ui->status);
      // The time runs only in frames that draw the status line, so a closed overlay does not use
      // it up.
      count_down(ui);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(resume_w, control_h))) vantra_runtime_ui_close(ui);
  }
  ImGui::End();
  // The counts must match the pushes above, which is why the pops stand outside the Begin block.
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(7);
  draw_toast(ui, t);
}
