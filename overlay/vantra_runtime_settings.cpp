// The standard settings pages: a fixed catalogue of common game-port
// settings chosen by a bit mask, plus the host's own items after them.
#include <cstdlib>
#include <cstring>

#include "overlay/vantra_runtime_ui_internal.h"

namespace {

// Builds an overlay model from a bit mask. Each catalogue entry whose mask bit is set becomes one
// item, in table order, with its upper limit taken from the host's descriptor where the entry asks
// for it. The host's extra items follow, and the finished array replaces the items of the base
// descriptor passed to vantra_runtime_ui_create. The item array, the view mode lists and the
// confirmation prompts are heap blocks made here. They are freed here on failure and belong to the
// new overlay on success, so its destroy frees them.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells the build loop which descriptor field replaces max. kFixed keeps the table's own max, and
// the entries of the other three kinds carry 0 there as a placeholder.
enum Range { kFixed, kWindowScale, kResolutionScale, kStateSlot };

struct Entry {
  // The bit tested in items_mask. It need not be unique: bit 19 switches on both the dimming and
  // the opacity item, so the array size has to allow for the pair.
  int bit;
  const char* id;
  const char* section;
  const char* label;
  const char* description;
  uint32_t kind;
  int32_t min, max, step;
  Range range;  // where max comes from the descriptor
  const char* const* labels;
  size_t label_count;
  // Prompt for actions that need a second press; null lets the action run on the first.
  const char* confirm;
};

constexpr uint32_t kToggle = kVantraRuntimeUiToggle, kRangeKind = kVantraRuntimeUiRange,
                   kChoice = kVantraRuntimeUiChoice, kAction = kVantraRuntimeUiAction;

// In placement order, which also orders the sections Display, Graphics,
// Audio, System. The view mode's labels and values are built per overlay.
const Entry kCatalogue[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kChoice, 0, 2, 1,
     kFixed, kFullscreenChoices, 3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", kRangeKind, 1,
     0, 1, kWindowScale, nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", kChoice, 0, 2,
     1, kFixed, nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", kToggle, 0, 1, 1,
     kFixed, nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", kRangeKind, 0, 100,
     10, kFixed, nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", kRangeKind, 0,
     100, 10, kFixed, nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", kToggle, 0, 1, 1, kFixed,
     nullptr, 0, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", kChoice, 0, 1,
     1, kFixed, kTextureFilterChoices, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", kChoice, 0,
     3, 1, kFixed, kFmvFilterChoices, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
     kRangeKind, 1, 0, 1, kResolutionScale, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     kToggle, 0, 1, 1, kFixed, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", kToggle, 0, 1, 1,
     kFixed, nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", kRangeKind, 0, 100, 5, kFixed, nullptr, 0,
     nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", kAction, 0, 0, 0, kFixed,
     nullptr, 0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", kRangeKind, 1, 0, 1,
     kStateSlot, nullptr, 0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", kAction, 0, 0, 0, kFixed, nullptr, 0,
     nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", kAction, 0, 0, 0, kFixed, nullptr,
     0, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", kToggle, 0, 1, 1,
     kFixed, nullptr, 0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", kAction, 0, 0, 0, kFixed, nullptr, 0,
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     kAction, 0, 0, 0, kFixed, nullptr, 0, "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", kAction, 0, 0, 0, kFixed, nullptr, 0,
     "Press again to quit"},
};

// Zero and negative limits both count as not set, so a zeroed descriptor gets the fallback: a
// state_slot_count of 0 gives slots 1 to 10.
int32_t or_default(int32_t v, int32_t fallback) { return v > 0 ? v : fallback; }

}  // namespace

// Returns null for a null descriptor, for a mask and extras that yield no item, and when an
// allocation or the base creation fails. Only the item structs are copied. The host's label
// strings and whatever its extra items point to are kept as pointers, so they must outlive the
// overlay.
VantraRuntimeUi* vantra_runtime_ui_create_standard(const VantraRuntimeUiStandardDesc* desc) {
  if (!desc) return nullptr;
  const uint64_t mask = desc->items_mask;
  const size_t extras = desc->extra_items ? desc->extra_item_count : 0;
  // An upper bound on the items, not the exact number. Bit 19 is added a second time because it
  // makes two entries, and unknown high bits are counted too, which only leaves unused slots at
  // the end. A new entry that shares a bit needs the same correction here, or the fill loop would
  // write past the array.
  const size_t count = size_t(__builtin_popcountll(mask)) + ((mask >> 19) & 1) + extras;
  // Mask bits 22 to 63 name no item: a mask of only those and no extras
  // makes no item at all.
  size_t catalogue = 0;
  for (const Entry& e : kCatalogue) catalogue += (mask >> e.bit) & 1;
  if (count == 0 || catalogue + extras == 0) return nullptr;
  auto* items = static_cast<VantraRuntimeUiItem*>(std::calloc(count, sizeof(VantraRuntimeUiItem)));
  const bool confirms = mask & (kVantraUiReturnToLauncher | kVantraUiQuit);
  // Parallel to items, one prompt slot per item index, and allocated only when one of the two
  // confirmed actions is selected. calloc leaves the slots of all other items null.
  auto* texts = confirms ? static_cast<const char**>(std::calloc(count, sizeof(const char*))) : nullptr;
  const char** view_labels = nullptr;
  int* view_values = nullptr;
  size_t views = 0;
  if (mask & kVantraUiViewMode) {
    // Native is always offered; bits 1 and 2 of view_modes add the fixed and adaptive modes. This
    // count must match the number of entries written below.
    views = 1 + ((desc->view_modes >> 1) & 1) + ((desc->view_modes >> 2) & 1);
    view_labels = static_cast<const char**>(std::calloc(views, sizeof(const char*)));
    view_values = static_cast<int*>(std::calloc(views, sizeof(int)));
  }
  // Usable at any point after the allocations, because free ignores the pointers that are still
  // null. It must not run once the overlay owns the blocks.
  auto release = [&] {
    std::free(items);
    std::free(texts);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  };
  if (!items || (confirms && !texts) || ((mask & kVantraUiViewMode) && (!view_labels || !view_values)))
    return release();
  // The values are kept apart from the positions because a mode can be absent. With view_modes 4
  // the lists are Native and Adaptive with values 0 and 2, so position 1 stands for value 2.
  if (views) {
    size_t v = 0;
    view_labels[v] = desc->native_label ? desc->native_label : "Native";
    view_values[v++] = 0;
    if (desc->view_modes & 2) {
      view_labels[v] = desc->fixed_label ? desc->fixed_label : "16:9 fixed";
      view_values[v++] = 1;
    }
    if (desc->view_modes & 4) {
      view_labels[v] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
      view_values[v++] = 2;
    }
  }
  size_t n = 0;
  for (const Entry& e : kCatalogue) {
    if (!((mask >> e.bit) & 1)) continue;
    VantraRuntimeUiItem& it = items[n];
    it.id = e.id;
    it.section = e.section;
    it.label = e.label;
    it.description = e.description;
    it.kind = e.kind;
    it.min = e.min;
    it.max = e.max;
    it.step = e.step;
    it.choice_labels = e.labels;
    it.choice_count = e.label_count;
    if (e.range == kWindowScale) it.max = or_default(desc->window_scale_max, 8);
    if (e.range == kResolutionScale) it.max = or_default(desc->resolution_scale_max, 8);
    if (e.range == kStateSlot) it.max = or_default(desc->state_slot_count, 10);
    // The view mode entry has no labels in the table; its lists come from the ones built for this
    // overlay.
    if (e.bit == 2) {
      it.choice_labels = view_labels;
      it.choice_values = view_values;
      it.choice_count = views;
    }
    // Stored at the item's own index, since confirm_text finds the prompt by the item's position
    // in the array.
    if (e.confirm) texts[n] = e.confirm;
    ++n;
  }
  // Extras get no prompt, so their actions run on the first press.
  for (size_t i = 0; i < extras; ++i) items[n++] = desc->extra_items[i];
  VantraRuntimeUiDesc base = desc->base;
  base.items = items;
  // The number actually filled, which can be below the allocated count when the mask has unknown
  // bits.
  base.item_count = n;
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&base);
  if (!ui) return release();
  // From here the overlay owns all four blocks.
  ui->owned_items = items;
  ui->view_labels = view_labels;
  ui->view_values = view_values;
  ui->confirm_texts = texts;
  return ui;
}
