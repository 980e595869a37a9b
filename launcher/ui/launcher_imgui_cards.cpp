// The Memory Card Manager. The panes are display copies of what the card
// service last reported; every edit is a request to the service, and only a
// confirmed save (whose revision still matches) reaches the disk. Anything
// that would drop a draft with unsaved changes waits behind the guard.
#include "launcher/ui/launcher_imgui_cards.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace cardview {

std::string utf8_bytes(const Path& path) { return path.native(); }

}  // namespace cardview

namespace card_manager_ui {

using cardview::Drag;
using cardview::View;

namespace {

// The one shared state behind the panes, prompts, guard and picker. shutdown replaces it whole, so
// references into it are meant for short use within a call.
State s;
LauncherModel* s_model = nullptr;
// Whether each button was enabled when last drawn, keyed like "1/Export" with slots counted from
// 1. draw empties it at the start of a frame.
std::map<std::string, bool> s_actions;
// Work a click asked for, run once the pane's lists are no longer walked.
std::vector<std::function<void()>> s_later;

constexpr size_t kErrorBytes = 1024;

void note(const std::exception& e) { s.notice = e.what(); }

// Runs a step and turns an exception into the notice line. Without this an exception would leave
// ImGui's Begin and End calls unbalanced.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    note(e);
  }
}

const char* copy_label(int slot) { return slot == 0 ? "Copy to Card 2" : "Copy to Card 1"; }

// The disk file's read-only flag is left out on purpose of the test: such a card can still be
// edited and written with Save Card As.
bool editable(const View& v) { return v.loaded && v.card.structure_ok; }
bool has_selection(const View& v) { return v.selected >= 0 && size_t(v.selected) < v.card.saves.size(); }

std::string text_or_empty(const char* t) { return t ? t : ""; }

// A pane from the service's report; counts and sizes held to what a card
// can hold, whatever the report says.
void take_report(View& v, const VantraCardView& r) {
  // The strings and lists are copied here, so the view does not depend on the service's memory
  // after this call.
  v.file = r.path ? Path(r.path) : Path();
  v.read_only = r.writable == 0;
  v.writable = r.writable != 0;
  v.loaded = r.loaded != 0;
  v.unsaved = r.unsaved != 0;
  v.status = text_or_empty(r.status);
  v.revision = r.revision;
  cardview::Card c;
  c.valid = r.valid != 0;
  c.structure_ok = r.structure_ok != 0;
  c.free_blocks = std::clamp<int32_t>(r.free_blocks, 0, 15);
  if (r.error && r.error[0]) c.errors.push_back(r.error);
  // Bit i stands for block i + 1, so mask 5 marks blocks 1 and 3 as used.
  for (int i = 0; i < 15; ++i) c.used[i] = (r.used_mask >> i) & 1;
  // A null list counts as no saves, whatever number comes with it.
  const uint64_t count = r.saves ? std::min<uint64_t>(r.save_count, 15) : 0;
  for (uint64_t i = 0; i < count; ++i) {
    const VantraCardSaveInfo& in = r.saves[i];
    cardview::Save out;
    out.file_name = text_or_empty(in.file_name);
    out.title = text_or_empty(in.title);
    out.region = text_or_empty(in.region);
    out.game_id = text_or_empty(in.game_id);
    out.raw_title = text_or_empty(in.raw_title);
    out.size_bytes = in.size_bytes;
    // The report gives only a block count. The entries stay 0, and the drawing code uses just the
    // size of this list.
    out.blocks.assign(std::min<uint32_t>(in.block_count, 15), 0);
    // At most three frames, each 256 pixels, which is the 16 by 16 picture that draw_icon expects.
    for (uint32_t f = 0; f < std::min<uint32_t>(in.frame_count, 3); ++f)
      out.icon_frames.emplace_back(in.frames[f], in.frames[f] + 256);
    c.saves.push_back(std::move(out));
  }
  v.card = std::move(c);
  // The selection is an index and survives a report only while in range. With three saves and the
  // last one deleted, index 2 becomes -1, meaning none.
  if (v.selected >= 0 && size_t(v.selected) >= v.card.saves.size()) v.selected = -1;
}

// A save's PS1 name as a file name: no folder separators or control bytes.
std::string safe_file_name(const std::string& name) {
  std::string out = name;
  // The cast matters where char is signed: bytes from 0x80 up would look negative and be replaced,
  // breaking UTF-8 names. "A/B" becomes "A_B".
  for (char& c : out)
    if (c == '/' || c == '\\' || uint8_t(c) < 0x20 || c == 0x7F) c = '_';
  return out.empty() ? "save" : out;
}

// Opens a card file in a slot. On failure a slot with no card shows the error and the path tried,
// while a loaded card keeps its display. The exception is passed on because continue_guard must
// know that the step failed.
void open_slot(int slot, const Path& path) {
  try {
    command(VantraCardOp_Open, slot, 0, 0, path, false, kCurrentRevision);
  } catch (const std::exception& e) {
    s.notice = e.what();
    if (!s.cards[slot].loaded) {
      s.cards[slot].status = e.what();
      s.cards[slot].file = path;
    }
    throw;
  }
}

void mark_action(int slot, const char* label, bool enabled) {
  char key[96];
  std::snprintf(key, sizeof key, "%d/%s", slot + 1, label);
  s_actions[key] = enabled;
  vui::script_mark(key);
}

void run_later() {
  std::vector<std::function<void()>> work;
  // The list is taken over before it is walked. A job that queues more work then adds to an empty
  // list and does not disturb this loop.
  work.swap(s_later);
  for (auto& f : work) f();
}

}  // namespace

State& state() { return s; }
const std::map<std::string, bool>& actions_drawn() { return s_actions; }

// Shortens text from the end until it fits with "..." after it. Text that already fits is returned
// unchanged, and if no character fits the dots alone are returned.
std::string fit(std::string text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  while (!text.empty()) {
    const std::string candidate = text + "...";
    if (ImGui::CalcTextSize(candidate.c_str()).x <= width) return candidate;
    // Steps back over UTF-8 continuation bytes (10xxxxxx), so a two-byte letter is removed whole
    // and no broken half is drawn.
    size_t cut = text.size() - 1;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return "...";
}

// The single way to ask the service for a change. It throws when the service is absent or refuses,
// so code after a call runs only on success and the views then show the new state.
void command(VantraCardOp op, int32_t slot, uint64_t index, int32_t target, const Path& path, bool confirmed,
             uint64_t revision) {
  if (!s.service || !s.api || !s.api->command) throw std::runtime_error("No card service");
  const std::string text = cardview::utf8_bytes(path);
  VantraCardRequest r{};
  r.op = op;
  r.slot = slot;
  r.target = target;
  r.confirmed = confirmed ? 1 : 0;
  r.index = index;
  // kCurrentRevision means "whatever the slot shows now". Callers that recorded a revision earlier
  // pass it on, so the service receives the state the user acted on.
  r.revision = revision == kCurrentRevision && slot >= 0 && slot <= 1 ? s.cards[slot].revision : revision;
  // Points into text, which must stay alive until the service call has returned.
  r.path = text.c_str();
  char error[kErrorBytes] = {};
  if (!s.api->command(s.service, &r, error, int32_t(sizeof error))) {
    error[sizeof error - 1] = 0;
    throw std::runtime_error(error[0] ? error : "The card service refused the request.");
  }
  // Both cards are read again, since a copy made from one changes the other. A card without a
  // report keeps its old view.
  for (int i = 0; i < 2; ++i)
    if (const VantraCardView* v = s.api->view ? s.api->view(s.service, i) : nullptr) take_report(s.cards[i], *v);
}

// Holds one file request at a time and throws if another is waiting, so callers reached from a
// click are wrapped in guarded.
void pick(cardpicker::Kind kind, const Path& start, std::function<void(const Path&)> done) {
  if (s.picker.pending) throw std::runtime_error("A file selection is already pending");
  s.picker.pending = true;
  s.picker.kind = kind;
  s.picker.start = start;
  s.picker.done = std::move(done);
}

void serve_pick() {
  if (!s.picker.pending) return;
  s.picker = Picker{};
  s.notice = kNoChooser;
}

void open_manager(LauncherModel* model) {
  if (s.open || !model || !model->memcard_api || model->memcard_api->version != 1 || model->in_game) return;
  // Closing the window leaves the service and state in place. They are cleared here so that a new
  // session does not begin with old drafts or leak the old service.
  shutdown();
  s.api = model->memcard_api;
  s.service = s.api->create ? s.api->create() : nullptr;
  if (!s.service) {
    s.api = nullptr;
    s.notice = "Cannot create card service";
    return;
  }
  for (int slot = 0; slot < 2; ++slot) {
    try {
      open_slot(slot, Path(model->settings.MemcardPath[slot]));
    } catch (const std::exception&) {
    }
    s.cards[slot].selected = -1;
  }
  s.open = true;
}

// Asks for a file and then records the open as a guarded step. With no unsaved changes it goes
// ahead at once; otherwise the guard waits for unsaved_dialog. The callback then runs after the
// card has opened.
void request_open(int32_t slot, std::function<void()> then) {
  pick(cardpicker::OpenCard, s.cards[slot].file, [slot, then](const Path& path) {
    s.guard = Guard{1, slot, path, then, false};
    if (!s.cards[slot].unsaved) continue_guard();
  });
}

void refresh(int32_t slot) {
  // Reading the card again would drop the draft just as opening another would, so it takes the
  // same guarded way with the current path.
  s.guard = Guard{2, slot, s.cards[slot].file, {}, false};
  if (!s.cards[slot].unsaved) continue_guard();
}

void request_import(int32_t slot) {
  pick(cardpicker::ImportSave, s.cards[slot].file.parent_path(), [slot](const Path& path) {
    command(VantraCardOp_Import, slot, 0, 0, path, false, kCurrentRevision);
    s.notice = "Save imported into the draft. Use Save Card to write changes.";
  });
}

void request_export(int32_t slot) {
  // A copy of the view is enough here. The index and revision go into the callback by value, so a
  // later change of selection cannot redirect the export to another save.
  const View v = s.cards[slot];
  if (!has_selection(v)) return;
  const uint64_t index = uint64_t(v.selected);
  // Proposes a name beside the card file: a save called "A/B" is offered as "A_B.mcs".
  const Path proposed = v.file.parent_path() / (safe_file_name(v.card.saves[index].file_name) + ".mcs");
  const uint64_t revision = v.revision;
  pick(cardpicker::ExportSave, proposed, [slot, index, revision](const Path& path) {
    command(VantraCardOp_Export, slot, index, 0, path, false, revision);
    s.notice = "MCS exported. No card changed and no backup created.";
  });
}

// Passes the revision recorded when the drag or copy began, so the index is sent together with the
// draft it was read from.
void copy_entry(const Drag& drag, int32_t target) {
  guarded([&] {
    command(VantraCardOp_Copy, drag.slot, drag.index, target, Path(), false, drag.revision);
    s.notice = "Save copied to the other card draft. Use Save Card to write it.";
  });
}

void copy_selected(LauncherModel*, int32_t slot) {
  const View& v = s.cards[slot];
  if (!has_selection(v)) return;
  // Recorded before any card is opened, so the same save is meant even if the copy has to wait for
  // the user to pick a file.
  const Drag drag{slot, uint64_t(v.selected), v.revision};
  const int dest = slot == 0 ? 1 : 0;
  if (s.cards[dest].loaded) {
    copy_entry(drag, dest);
    return;
  }
  // The other slot is empty, so a card is requested for it first and the copy runs as the step
  // after opening.
  guarded([&] { request_open(dest, [drag, dest] { copy_entry(drag, dest); }); });
}

// Takes untyped bytes, so the size is compared before they are copied into a Drag. Returns true
// once the copy was attempted; a refusal by the service shows only in the notice.
bool drop(const void* data, int size, int32_t target) {
  if (!data || size != int(sizeof(Drag)) || target < 0 || target > 1 || !editable(s.cards[target])) return false;
  Drag d;
  std::memcpy(&d, data, sizeof d);
  copy_entry(d, target);
  return true;
}

void ask_delete(int32_t slot) {
  const View& v = s.cards[slot];
  if (!has_selection(v)) return;
  const cardview::Save& sv = v.card.saves[size_t(v.selected)];
  // The names are stored with the prompt, so the dialog shows the save that was asked about even
  // if the view changes meanwhile.
  s.delete_prompt = DeletePrompt{true, false, slot, uint64_t(v.selected), v.revision, sv.file_name, sv.title};
}

void confirm_delete() {
  DeletePrompt& p = s.delete_prompt;
  guarded([&] {
    // An index means something only in the draft it came from. If the card changed since the
    // question, the same number could name another save.
    if (p.slot < 0 || p.slot > 1 || s.cards[p.slot].revision != p.revision)
      throw std::runtime_error("Save selection changed; select it again");
    command(VantraCardOp_Delete, p.slot, p.index, 0, Path(), true, p.revision);
    s.notice = "Save removed from the draft. Use Save Card to write changes.";
  });
  // Cleared after a failure too: the dialog closes and the notice explains what happened.
  p.requested = false;
}

// Writes nothing yet, but prepares the confirmation. An empty path in the prompt stands for the
// card's own file; Save As fills in the chosen one.
void request_save(int32_t slot, bool as) {
  if (!as) {
    s.save_prompt = SavePrompt{true, false, slot, s.cards[slot].revision, Path()};
    return;
  }
  pick(cardpicker::SaveCardAs, s.cards[slot].file, [slot](const Path& path) {
    s.save_prompt = SavePrompt{true, false, slot, s.cards[slot].revision, path};
  });
}

void confirm_save() {
  SavePrompt& p = s.save_prompt;
  // What was confirmed must be what is written. If the draft changed while the dialog was up,
  // nothing is saved and the user has to ask again.
  if (p.slot >= 0 && p.slot <= 1 && s.cards[p.slot].revision == p.revision)
    save_now(p.slot, p.target);
  else
    s.notice = "Draft changed after confirmation was opened; review and save again.";
  p.requested = false;
}

// Sends a confirmed save with no further question. An empty target means the card's own file. The
// result lets the guard steps stop on failure, since going on would lose the draft.
bool save_now(int32_t slot, const Path& target) {
  try {
    command(target.empty() ? VantraCardOp_Save : VantraCardOp_SaveAs, slot, 0, 0, target, true, kCurrentRevision);
    s.notice = "Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.";
    return true;
  } catch (const std::exception& e) {
    note(e);
    return false;
  }
}

// Carries out the guarded step if it may go ahead. Kind 1 opens a file, 2 rereads the card, 3
// closes the manager and 4 closes it for leaving. Callers first make sure that the draft concerned
// was saved, discarded or unchanged.
void continue_guard() {
  Guard& g = s.guard;
  if (g.kind == 3 || g.kind == 4) {
    // Closing needs both cards settled. With two unsaved drafts this first stops at slot 0; once
    // that is answered, the next call stops at slot 1, and the one after that closes.
    for (int slot = 0; slot < 2; ++slot)
      if (s.cards[slot].unsaved) {
        g.slot = slot;
        return;
      }
    // Set only when leaving, so that an ordinary close is not taken for an exit.
    s.exit_ready = g.kind == 4;
    s.open = false;
    s.details = false;
    g.kind = 0;
    return;
  }
  if (g.kind != 1 && g.kind != 2) return;
  // Copied out because the guard's own copy is cleared before the call, and the callback may
  // itself set up a new guard.
  const std::function<void()> then = g.then;
  const int slot = g.slot;
  try {
    open_slot(slot, g.path);
  } catch (const std::exception&) {
    // The question stays only while there is still a draft to protect.
    if (!s.cards[slot].unsaved) g.kind = 0;
    return;
  }
  // The guard is released before the callback runs; otherwise this line would wipe out a question
  // raised by it.
  g.kind = 0;
  g.then = nullptr;
  s.cards[slot].selected = -1;
  if (then) then();
}

// Abandons the waiting step and leaves both drafts as they are.
void keep_editing() {
  s.guard.kind = 0;
  s.guard.then = nullptr;
}

void discard_and_continue() {
  const int slot = s.guard.slot;
  guarded([&] {
    command(VantraCardOp_Discard, slot, 0, 0, Path(), true, kCurrentRevision);
    s.cards[slot].selected = -1;
    // Inside guarded, so a refused discard skips it and the question stays on screen.
    continue_guard();
  });
}

void save_and_continue() {
  if (save_now(s.guard.slot, Path())) continue_guard();
}

void save_as_and_continue() {
  guarded([&] {
    pick(cardpicker::SaveCardAs, s.cards[s.guard.slot].file, [](const Path& path) {
      // The slot is read when the path arrives. A failed save keeps the guard, so the user can
      // choose again.
      if (save_now(s.guard.slot, path)) continue_guard();
    });
  });
}

bool any_unsaved() { return s.cards[0].unsaved || s.cards[1].unsaved; }

// Starts a guarded exit. The manager is opened because its dialogs are drawn only then; with
// nothing unsaved, continue_guard closes it again at once and sets exit_ready.
void guard_leave() {
  s.guard = Guard{4, 0, Path(), {}, false};
  s.open = true;
  continue_guard();
}

void shutdown() {
  // The service goes first, while the state still holds its pointer. Queued work is dropped below,
  // as it refers to cards that no longer exist.
  if (s.service && s.api && s.api->destroy) s.api->destroy(s.service);
  s = State{};
  s_later.clear();
}

// ---- the window ----

bool action(const char* label, bool enabled, bool& first, float max_width) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = std::min(ImGui::CalcTextSize(label).x + 2 * st.FramePadding.x, max_width);
  // Places the button on the current line if it fits. SameLine comes first because the width left
  // over can be measured only from there; NewLine then undoes it. The row's calls share first, so
  // its opening button skips this.
  if (!first) {
    ImGui::SameLine();
    if (w > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
  }
  first = false;
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(w, 0));
  ImGui::EndDisabled();
  return pressed;
}

namespace {

bool pane_action(int slot, const char* label, bool enabled, bool& first, float max_width) {
  ImGui::PushID(label);
  const bool pressed = action(label, enabled, first, max_width);
  mark_action(slot, label, enabled);
  ImGui::PopID();
  return pressed;
}

void refresh_button(int slot, float max_width, bool& first) {
  // The leading spaces leave room for the arrow drawn over the button below.
  const char* label = "   Refresh";
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = std::min(ImGui::CalcTextSize(label).x + 2 * st.FramePadding.x, max_width);
  if (!first) {
    ImGui::SameLine();
    if (w > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
  }
  first = false;
  const bool pressed = ImGui::Button(label);
  mark_action(slot, "Refresh", true);
  const ImVec2 min = ImGui::GetItemRectMin();
  const float fs = ImGui::GetFontSize(), r = 0.27f * fs;
  const ImVec2 c(min.x + st.FramePadding.x + r, min.y + ImGui::GetFrameHeight() * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  // ImGui's y axis points down, so the arc from -2.1 to 2.5 radians runs clockwise. The arrowhead
  // is placed at the same end angle, 2.5, and both must change together.
  dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
  dl->PathStroke(colour, 0, 1.5f);
  const ImVec2 tip(c.x + r * std::cos(2.5f), c.y + r * std::sin(2.5f));
  dl->AddTriangleFilled(ImVec2(tip.x - 0.22f * fs, tip.y - 0.05f * fs), ImVec2(tip.x + 0.12f * fs, tip.y - 0.2f * fs),
                        ImVec2(tip.x + 0.02f * fs, tip.y + 0.16f * fs), colour);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
  if (pressed) s_later.push_back([slot] { refresh(slot); });
}

void draw_icon(int slot, const cardview::Save& sv) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(p, ImVec2(p.x + 32, p.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
  const size_t n = sv.icon_frames.size();
  if (n > 0 && ImGui::IsRectVisible(p, ImVec2(p.x + 32, p.y + 32))) {
    // Two-frame icons change more slowly. At 1.0 second a two-frame icon is on count 3, which
    // modulo 2 shows frame 1.
    const double period = n == 2 ? 0.32 : 0.22;
    const size_t f = size_t(std::floor(ImGui::GetTime() / period)) % n;
    // The row loop checks the pixel count, so a picture with too few pixels is drawn up to its
    // last full row.
    const cardview::IconFrame& px = sv.icon_frames[f];
    // Each pixel a 2x2 square; a run of one colour along a row is one rect.
    for (size_t row = 0; row < 16 && row * 16 + 15 < px.size(); ++row) {
      const uint32_t* line = &px[row * 16];
      for (size_t x = 0; x < 16;) {
        size_t end = x + 1;
        while (end < 16 && line[end] == line[x]) ++end;
        // The top byte of ImGui's packed colour is alpha; a run with alpha 0 is left out and shows
        // the background.
        if (line[x] >> 24) {
          const float y = p.y + 2.0f * float(row);
          dl->AddRectFilled(ImVec2(p.x + 2.0f * float(x), y), ImVec2(p.x + 2.0f * float(end), y + 2), line[x]);
        }
        x = end;
      }
    }
  }
  // Drawing through the draw list does not move the cursor. This reserves the space and gives
  // script_item an item to refer to.
  ImGui::Dummy(ImVec2(32, 32));
  if (launcher_debug_active()) vui::script_item((std::to_string(slot + 1) + "/icon:" + sv.file_name).c_str());
}

void saves_table(int slot) {
  View& v = s.cards[slot];
  // Leaves one line under the table for the hint about an empty card, but keeps the table at least
  // 90 high.
  const float h = std::max(90.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("saves", 3, flags, ImVec2(ImGui::GetContentRegionAvail().x, h))) return;
  ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38);
  ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  const bool edit = editable(v);
  const float row_h = std::max(36.0f, 2 * ImGui::GetTextLineHeightWithSpacing());
  for (size_t i = 0; i < v.card.saves.size(); ++i) {
    const cardview::Save& sv = v.card.saves[i];
    ImGui::PushID(int(i));
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    draw_icon(slot, sv);
    ImGui::TableSetColumnIndex(1);
    // Saved before the selectable moves the cursor, because the two text lines are drawn over it
    // from this point.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float col_w = ImGui::GetContentRegionAvail().x;
    // The selectable has no visible label and spans the columns, so a click anywhere in the row
    // selects the save.
    if (ImGui::Selectable("##save", v.selected == int32_t(i), ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, row_h)))
      v.selected = int32_t(i);
    if (launcher_debug_active()) vui::script_mark((std::to_string(slot + 1) + "/save:" + sv.file_name).c_str());
    if (edit && ImGui::BeginDragDropSource()) {
      // Carries the revision as well as the index, so a drop after the draft has changed can be
      // told from a current one.
      const Drag d{slot, uint64_t(i), v.revision};
      ImGui::SetDragDropPayload(kPayloadType, &d, sizeof d);
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 20);
      ImGui::TextWrapped("%s", sv.title.c_str());
      ImGui::PopTextWrapPos();
      ImGui::Text("Copy %zu block(s)", sv.blocks.size());
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("save_actions")) {
      // The menu's actions work on the selected save, so a right click has to select its row
      // first.
      v.selected = int32_t(i);
      if (ImGui::MenuItem(copy_label(slot), nullptr, false, edit)) s_later.push_back([slot] { copy_selected(s_model, slot); });
      if (ImGui::MenuItem("Export", nullptr, false, edit))
        s_later.push_back([slot] { guarded([slot] { request_export(slot); }); });
      if (ImGui::MenuItem("Delete from draft", nullptr, false, edit)) s_later.push_back([slot] { ask_delete(slot); });
      if (ImGui::MenuItem("Details")) {
        s.details = true;
        s.details_slot = slot;
      }
      ImGui::EndPopup();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::string title = fit(sv.title, col_w), name = fit(sv.file_name, col_w);
    dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), title.c_str());
    dl->AddText(ImVec2(at.x, at.y + ImGui::GetTextLineHeight()), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                name.c_str());
    vui::script_text(title.c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%d", int(sv.blocks.size()));
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void card_body(int slot) {
  View& v = s.cards[slot];
  char head[64];
  std::snprintf(head, sizeof head, "Memory Card %d%s", slot + 1, v.unsaved ? "  * Unsaved changes" : "");
  ImGui::TextUnformatted(head);
  vui::script_text(head);
  const std::string whole = cardview::utf8_bytes(v.file);
  const std::string name = v.file.empty() ? "No card selected" : cardview::utf8_bytes(v.file.filename());
  ImGui::TextUnformatted(fit(name, ImGui::GetContentRegionAvail().x).c_str());
  if (!whole.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", whole.c_str());
  bool first = true;
  const float max_w = ImGui::GetContentRegionAvail().x;
  if (pane_action(slot, "Open Card", true, first, max_w))
    s_later.push_back([slot] { guarded([slot] { request_open(slot, {}); }); });
  refresh_button(slot, max_w, first);
  // Writing in place needs changes, an intact structure and a writable file. Save Card As below
  // needs only the structure, which makes it the way out for read-only files.
  if (pane_action(slot, "Save Card", v.unsaved && editable(v) && v.writable, first, max_w))
    s_later.push_back([slot] { request_save(slot, false); });
  if (pane_action(slot, "Save Card As", editable(v), first, max_w))
    s_later.push_back([slot] { guarded([slot] { request_save(slot, true); }); });
  if (!v.status.empty()) {
    ImGui::TextWrapped("Unavailable: %s", v.status.c_str());
    vui::script_text(("Unavailable: " + v.status).c_str());
    // A status means that the card could not be used, so the blocks and saves are not drawn.
    return;
  }
  if (!v.loaded) return;
  const ImVec4 good(0.35f, 0.85f, 0.55f, 1), bad(1, 0.40f, 0.35f, 1);
  ImGui::TextColored(v.card.valid ? good : bad, "%s", v.card.valid ? "Valid card" : "Damaged card");
  ImGui::SameLine(0, 0);
  ImGui::Text(" | %d / 15 blocks free", v.card.free_blocks);
  char line[96];
  std::snprintf(line, sizeof line, "%d: %s | %d / 15 blocks free", slot + 1, v.card.valid ? "Valid card" : "Damaged card",
                v.card.free_blocks);
  vui::script_text(line);
  if (v.read_only) {
    ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
    vui::script_text("Disk file is read-only: use Save Card As.");
  }
  for (const std::string& e : v.card.errors) {
    ImGui::TextWrapped("%s", e.c_str());
    vui::script_text(e.c_str());
  }
  for (const std::string& n : v.card.notes) ImGui::TextWrapped("%s", n.c_str());
  // Fifteen cells with 14 gaps of 3 make 42 of spacing: 342 available gives cells 20 wide. The
  // size is held between 2 and 22.
  const float cell = std::clamp((ImGui::GetContentRegionAvail().x - 42) / 15, 2.0f, 22.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 15; ++i) {
    if (i) ImGui::SameLine(0, 3);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + cell, p.y + cell),
                      v.card.used[i] ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg), 3);
    ImGui::Dummy(ImVec2(cell, cell));
    if (launcher_debug_active())
      vui::script_item((std::to_string(slot + 1) + "/block:" + std::to_string(i + 1)).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Block %d: %s", i + 1, v.card.used[i] ? "Used" : "Free / deleted");
  }
  saves_table(slot);
  if (v.card.saves.empty() && v.card.valid) ImGui::TextDisabled("No saves. Drop a save from the other card here.");
}

}  // namespace

void pane(LauncherModel*, int32_t slot, ImVec2 size) {
  ImGui::PushID(slot);
  ImGui::BeginChild("card_pane", size, true, ImGuiWindowFlags_NoScrollbar);
  const ImGuiStyle& st = ImGui::GetStyle();
  const float pane_w = ImGui::GetContentRegionAvail().x;
  // Must match the buttons drawn at the end, since their text widths decide how much height is
  // reserved for them.
  const char* labels[5] = {"Export", "Import", copy_label(slot), "Delete", "Details"};
  int lines = 1;
  float x = 0;
  for (const char* l : labels) {
    const float w = ImGui::CalcTextSize(l).x + 2 * st.FramePadding.x;
    // Repeats the wrapping of action in advance. With width 300, five buttons of 80 and spacing 8,
    // three fill 256 and the fourth would reach 344, so there are two lines.
    if (x > 0 && x + st.ItemSpacing.x + w > pane_w) {
      ++lines;
      x = w;
    } else {
      x += (x > 0 ? st.ItemSpacing.x : 0) + w;
    }
  }
  const float row_h = float(lines) * ImGui::GetFrameHeightWithSpacing() + 2 * st.WindowPadding.y;
  ImGui::BeginChild("card_body", ImVec2(0, std::max(1.0f, ImGui::GetContentRegionAvail().y - row_h)));
  card_body(slot);
  ImGui::EndChild();
  View& v = s.cards[slot];
  // After EndChild the card body is the last item, so the whole body accepts a drop and not just a
  // row.
  if (editable(v) && ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayloadType)) {
      Drag d{};
      const bool whole = p->DataSize == int(sizeof d);
      if (whole) std::memcpy(&d, p->Data, sizeof d);
      // The drag is captured by value because ImGui owns the payload memory and may reuse it
      // before the job runs.
      if (whole) s_later.push_back([d, slot] { drop(&d, int(sizeof d), slot); });
    }
    ImGui::EndDragDropTarget();
  }
  // Read after the body was drawn, so a row clicked in this frame already enables the buttons.
  const bool sel = has_selection(v), edit = editable(v);
  bool first = true;
  if (pane_action(slot, "Export", sel && edit, first, pane_w))
    s_later.push_back([slot] { guarded([slot] { request_export(slot); }); });
  if (pane_action(slot, "Import", edit, first, pane_w))
    s_later.push_back([slot] { guarded([slot] { request_import(slot); }); });
  if (pane_action(slot, copy_label(slot), sel && edit, first, pane_w))
    s_later.push_back([slot] { copy_selected(s_model, slot); });
  if (pane_action(slot, "Delete", sel && edit, first, pane_w)) s_later.push_back([slot] { ask_delete(slot); });
  if (pane_action(slot, "Details", sel, first, pane_w)) {
    s.details = true;
    s.details_slot = slot;
  }
  ImGui::EndChild();
  ImGui::PopID();
  // The queue runs once this pane's windows are closed, so the second pane is already drawn with
  // the changes made in the first.
  run_later();
}

namespace {

void details_dialog() {
  const char* id = "Save details";
  if (!s.details) return;
  // OpenPopup is called only while the popup is closed, as calling it each frame would keep
  // reopening it.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(std::min(d.x - 40, 700.0f), std::min(d.y - 40, 570.0f)), ImGuiCond_Appearing);
  bool keep = true;
  if (ImGui::BeginPopupModal(id, &keep)) {
    const int slot = s.details_slot == 1 ? 1 : 0;
    const View& v = s.cards[slot];
    // If the selection disappears while the dialog is up, it stays open with just the Close
    // button.
    if (has_selection(v)) {
      const cardview::Save& sv = v.card.saves[size_t(v.selected)];
      ImGui::TextWrapped("%s", sv.title.c_str());
      ImGui::Separator();
      ImGui::Text("Memory Card: %d", slot + 1);
      ImGui::TextWrapped("Path: %s", cardview::utf8_bytes(v.file).c_str());
      ImGui::Text("PS1 file: %s", sv.file_name.c_str());
      ImGui::Text("Game ID: %s", sv.game_id.c_str());
      ImGui::Text("Region: %s", sv.region.c_str());
      ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", size_t(sv.size_bytes), sv.blocks.size(),
                  sv.icon_frames.size());
      ImGui::Text("Structure: %s",
                  v.card.structure_ok ? "Valid chain and directory" : "Card has errors / unsupported features");
      ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
      if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", sv.raw_title.c_str());
      vui::script_text(("PS1 file: " + sv.file_name).c_str());
    }
    if (ImGui::Button("Close")) s.details = false;
    if (!s.details) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Checked outside the block because BeginPopupModal returns false on the frame in which the
  // title bar's close box is clicked.
  if (!keep) s.details = false;
}

void save_dialog() {
  SavePrompt& p = s.save_prompt;
  const char* id = "Save Card confirmation";
  // requested says that an answer is wanted; popup_open says that ImGui was told to open the
  // window. Two flags make OpenPopup run once and let the popup close in the frame of the answer.
  if (p.requested && !p.popup_open) {
    ImGui::OpenPopup(id);
    p.popup_open = true;
  }
  if (!p.requested && !p.popup_open) return;
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(std::min(d.x - 32, 600.0f), 0), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    const int slot = p.slot == 1 ? 1 : 0;
    char q[64];
    std::snprintf(q, sizeof q, "Save Memory Card %d?", slot + 1);
    ImGui::TextUnformatted(q);
    vui::script_text(q);
    ImGui::TextWrapped("%s", cardview::utf8_bytes(p.target.empty() ? s.cards[slot].file : p.target).c_str());
    ImGui::TextWrapped(
        "Write this complete card draft after validation and verified backups? Existing Save As targets are never "
        "overwritten.");
    if (ImGui::Button("Cancel")) p.requested = false;
    vui::script_mark("confirm/Cancel");
    ImGui::SameLine();
    if (ImGui::Button("Save")) confirm_save();
    vui::script_mark("confirm/Save");
    // Cancel and Save both clear requested, and confirm_save does so even when it refuses or
    // fails. One check therefore closes the popup in all these cases.
    if (!p.requested) {
      p.popup_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else {
    // ImGui has closed the popup by itself. If no answer was given, requested is still set and the
    // question opens again on the next frame.
    p.popup_open = false;
  }
}

void delete_dialog() {
  DeletePrompt& p = s.delete_prompt;
  const char* id = "Delete save from draft";
  // Works with the same pair of flags as save_dialog.
  if (p.requested && !p.popup_open) {
    ImGui::OpenPopup(id);
    p.popup_open = true;
  }
  if (!p.requested && !p.popup_open) return;
  if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    char q[64];
    std::snprintf(q, sizeof q, "Delete from Memory Card %d draft?", p.slot + 1);
    ImGui::TextUnformatted(q);
    vui::script_text(q);
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
    ImGui::TextWrapped("%s\n%s", p.title.c_str(), p.file_name.c_str());
    ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Cancel")) p.requested = false;
    vui::script_mark("delete/Cancel");
    ImGui::SameLine();
    if (ImGui::Button("Delete")) confirm_delete();
    vui::script_mark("delete/Delete");
    if (!p.requested) {
      p.popup_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else {
    p.popup_open = false;
  }
}

void unsaved_dialog() {
  Guard& g = s.guard;
  const char* id = "Unsaved card changes";
  // The guard's kind takes the part of a requested flag: nonzero means that a step is waiting for
  // an answer.
  if (g.kind != 0 && !g.popup_open) {
    ImGui::OpenPopup(id);
    g.popup_open = true;
  }
  if (g.kind == 0 && !g.popup_open) return;
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(std::min(d.x - 32, 650.0f), 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    g.popup_open = false;
    return;
  }
  // The guard can be settled outside this dialog, for example when a Save As path arrives, so the
  // open popup has to close itself here.
  if (g.kind == 0) {
    g.popup_open = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const int slot = g.slot == 1 ? 1 : 0;
  const View& v = s.cards[slot];
  char q[64];
  std::snprintf(q, sizeof q, "Memory Card %d has unsaved changes.", slot + 1);
  ImGui::TextUnformatted(q);
  vui::script_text(q);
  ImGui::TextWrapped("%s", cardview::utf8_bytes(v.file).c_str());
  ImGui::TextWrapped("Save the draft before closing or opening another card?");
  int choice = 0;
  if (ImGui::Button("Keep Editing")) choice = 1;
  vui::script_mark("guard/Keep Editing");
  ImGui::SameLine();
  if (ImGui::Button("Discard Changes")) choice = 2;
  vui::script_mark("guard/Discard Changes");
  ImGui::SameLine();
  // Saving in place is possible only for an intact card whose file can be written; Save As and
  // Continue stays available.
  ImGui::BeginDisabled(!(editable(v) && v.writable));
  if (ImGui::Button("Save and Continue")) choice = 3;
  ImGui::EndDisabled();
  s_actions["guard/Save and Continue"] = editable(v) && v.writable;
  vui::script_mark("guard/Save and Continue");
  if (ImGui::Button("Save As and Continue")) choice = 4;
  // Acted on after the buttons are drawn, because these calls change the guard and the card that
  // the dialog has just shown.
  switch (choice) {
    case 1: keep_editing(); break;
    case 2: discard_and_continue(); break;
    case 3: save_and_continue(); break;
    case 4: save_as_and_continue(); break;
    default: break;
  }
  // A kind still set means that the step failed, was kept waiting, or moved on to the other card.
  // The popup then stays and names the right card on the next frame.
  if (g.kind == 0) {
    g.popup_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void backup_lines() {
  const bool shown = ImGui::CollapsingHeader("Backup locations (required before Save)");
  vui::script_mark("backup/header");
  if (!shown) return;
  ImGui::TextWrapped(
      "Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. Existing backup versions "
      "are verified and reused.");
  for (int i = 0; i < 2; ++i) {
    // Null when there is no service or it has no such call; the line then reads "Not configured",
    // as for an empty folder.
    const char* folder = s.api && s.api->backup_folder && s.service ? s.api->backup_folder(s.service, i) : nullptr;
    char line[1200];
    std::snprintf(line, sizeof line, "%s: %s", i == 0 ? "Primary" : "Secondary",
                  folder && folder[0] ? folder : "Not configured");
    ImGui::TextWrapped("%s", line);
    vui::script_text(line);
    ImGui::PushID(i);
    if (ImGui::Button("Choose backup folder") && s_model) {
      vui::ui_pick_folder(s_model, "Memory card backup folder", [i](const char* chosen) {
        if (!chosen) return;
        guarded([&] {
          // The operation tells the two folders apart. The slot is 0 for both and picks no card.
          command(i == 0 ? VantraCardOp_SetPrimaryBackup : VantraCardOp_SetSecondaryBackup, 0, 0, 0, Path(chosen),
                  false, kCurrentRevision);
        });
      });
    }
    vui::script_mark(i == 0 ? "backup/Primary" : "backup/Secondary");
    ImGui::PopID();
  }
}

}  // namespace

// Has to run inside the manager's own modal, so that ImGui stacks these popups on top of it. With
// no prompt waiting, each call returns without drawing.
void dialogs() {
  details_dialog();
  save_dialog();
  delete_dialog();
  unsaved_dialog();
}

void draw(LauncherModel* model) {
  s_model = model;
  // Cleared before the check for an open manager, so a closed one reports no buttons.
  s_actions.clear();
  if (!s.open) return;
  // Sizes are given for a 16 pixel font. A 24 pixel font gives 1.5, so the preferred width of 1280
  // becomes 1920 before it is limited to the display.
  const float sc = ImGui::GetFontSize() / 16.0f;
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& st = ImGui::GetStyle();
  const char* id = "Memory Card Manager";
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImVec2 avail(std::max(1.0f, io.DisplaySize.x - 24), std::max(1.0f, io.DisplaySize.y - 24));
  // The minimum is cut down to the available space; on a small display it could otherwise exceed
  // the maximum.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(avail.x, 620 * sc), std::min(avail.y, 330 * sc)), avail);
  ImGui::SetNextWindowSize(ImVec2(std::min(avail.x, 1280 * sc), std::min(avail.y, 840 * sc)), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  bool keep = true;
  if (!ImGui::BeginPopupModal(id, &keep, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
    if (!keep) {
      // The close box only asks to close. With unsaved changes s.open stays true, so the manager
      // opens again on the next frame with the question over it.
      s.guard = Guard{3, 0, Path(), {}, false};
      continue_guard();
    }
    return;
  }
  vui::script_text("Memory Card Manager");
  {
    // Where the title bar's close box is, for the UI script.
    const ImRect bar = ImGui::GetCurrentWindow()->TitleBarRect();
    const float fs = ImGui::GetFontSize();
    const ImVec2 at(bar.Max.x - 2 * st.FramePadding.x - fs + fs * 0.5f + st.FramePadding.x,
                    bar.Min.y + fs * 0.5f + st.FramePadding.y);
    char xy[48];
    std::snprintf(xy, sizeof xy, "%d,%d", int(at.x), int(at.y));
    vui::script_state_set("item:manager/close", xy);
  }
  ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
  backup_lines();
  // Keeps one line free below the panes for the notice.
  const float canvas_h = std::max(70.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() -
                                             st.ItemSpacing.y);
  ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
  const float min_w = 560 * sc + st.ItemSpacing.x;
  ImVec2 area = ImGui::GetContentRegionAvail();
  // Below this width the panes stop shrinking and the canvas scrolls sideways; the scrollbar's
  // height is taken off so that it does not cover the panes.
  if (area.x < min_w) area = ImVec2(min_w, area.y - st.ScrollbarSize);
  const ImVec2 pane_size((area.x - st.ItemSpacing.x) * 0.5f, std::max(60.0f, area.y));
  pane(model, 0, pane_size);
  ImGui::SameLine(0, st.ItemSpacing.x);
  pane(model, 1, pane_size);
  ImGui::EndChild();
  if (!s.notice.empty()) {
    // Cut to one line so that a long error does not push the layout; the tooltip holds the full
    // text.
    ImGui::TextUnformatted(fit(s.notice, ImGui::GetContentRegionAvail().x).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.notice.c_str());
    vui::script_text(s.notice.c_str());
  }
  // The launcher's own file browser, when a backup folder pick opened it,
  // is drawn over the manager.
  if (vui::g_picker.open && !vui::g_picker.embedded && model) {
    const char* pid = "##builtin_picker_modal";
    if (!ImGui::IsPopupOpen(pid)) ImGui::OpenPopup(pid);
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
    if (ImGui::BeginPopupModal(pid, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      if (vui::g_th) vui::draw_builtin_rom_picker_contents(model, *vui::g_th, true);
      ImGui::EndPopup();
    }
  }
  dialogs();
  // A guarded step may have closed the manager during this frame. CloseCurrentPopup must be called
  // before EndPopup, so the check stands here.
  if (!s.open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace card_manager_ui

namespace vui {

// Returns 0 for a missing service; open_manager accepts version 1 only.
int card_service_version(const VantraLauncherCCardService* api) { return api ? api->version : 0; }

void card_manager_open(LauncherModel* model) { card_manager_ui::open_manager(model); }

}  // namespace vui
