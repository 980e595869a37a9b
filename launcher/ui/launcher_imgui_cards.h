// The Memory Card Manager: two card panes over the drafts of a card service
// that the host lends (VantraLauncherCCardService), the requests sent to it,
// the confirmed saves, the guard that keeps unsaved drafts from being
// dropped, and the window. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/launcher_ng_capi_exports.h"

struct LauncherModel;

namespace vui {

// The version a card service table declares (1 is the one served), 0 for none.
int card_service_version(const VantraLauncherCCardService* api);
// The manager's opening steps over the model's card service and card paths.
void card_manager_open(LauncherModel* model);

}  // namespace vui

namespace cardview {

using Path = std::filesystem::path;
using IconFrame = std::vector<uint32_t>;  // 256 pixels, alpha 24-31, blue 16-23, green 8-15, red 0-7

struct Save {
  std::string file_name, title, region, game_id, raw_title;
  uint64_t size_bytes = 0;
  std::vector<int32_t> blocks;  // one zero entry per block
  std::vector<IconFrame> icon_frames;
};

struct Card {
  std::vector<Save> saves;
  std::vector<std::string> errors, notes;
  bool used[15] = {};
  int32_t free_blocks = 0;
  bool valid = false;
  bool structure_ok = false;
};

struct View {
  Path file;
  bool read_only = false;
  Card card;
  std::string status;
  int32_t selected = -1;
  uint64_t revision = 0;
  bool loaded = false;
  bool unsaved = false;
  bool writable = false;
};

// A save dragged from one pane to the other (or named by a copy).
struct Drag {
  int32_t slot;
  uint64_t index;
  uint64_t revision;
};

std::string utf8_bytes(const Path& path);

}  // namespace cardview

namespace cardpicker {
enum Kind : int32_t { OpenCard = 0, SaveCardAs = 1, ImportSave = 2, ExportSave = 3 };
}

namespace card_manager_ui {

using cardview::Path;

struct SavePrompt {
  bool requested = false;
  bool popup_open = false;
  int32_t slot = 0;
  uint64_t revision = 0;
  Path target;
};

struct DeletePrompt {
  bool requested = false;
  bool popup_open = false;
  int32_t slot = -1;
  uint64_t index = 0;
  uint64_t revision = 0;
  std::string file_name, title;
};

struct Picker {
  bool pending = false;
  cardpicker::Kind kind = cardpicker::OpenCard;
  Path start;
  std::function<void(const Path&)> done;
};

struct Guard {
  int32_t kind = 0;  // 1 open into the pane, 2 read it again, 3 close the manager, 4 leave the launcher
  int32_t slot = 0;
  Path path;
  std::function<void()> then;
  bool popup_open = false;
};

struct State {
  cardview::View cards[2];
  const VantraLauncherCCardService* api = nullptr;
  void* service = nullptr;
  std::string notice;
  bool open = false;
  bool details = false;
  int32_t details_slot = 0;
  bool exit_ready = false;
  Guard guard;
  Picker picker;
  SavePrompt save_prompt;
  DeletePrompt delete_prompt;
};
// The manager's state, read by the frame loop (and tests).
State& state();

constexpr uint64_t kCurrentRevision = ~uint64_t(0);
constexpr char kPayloadType[] = "PS1_CARD_SAVE";
constexpr char kNoChooser[] = "No writable card service is available on this platform.";

std::string fit(std::string text, float width);

// Sends one request and refreshes both panes; throws std::runtime_error with
// the service's message when it is refused.
void command(VantraCardOp op, int32_t slot, uint64_t index, int32_t target, const Path& path, bool confirmed,
             uint64_t revision);
void pick(cardpicker::Kind kind, const Path& start, std::function<void(const Path&)> done);
// The pending pick, served after presenting: this platform has no card file
// chooser, so it ends with kNoChooser.
void serve_pick();

void open_manager(LauncherModel* model);
void request_open(int32_t slot, std::function<void()> then);
void refresh(int32_t slot);
void request_import(int32_t slot);
void request_export(int32_t slot);
void copy_selected(LauncherModel* model, int32_t slot);
void copy_entry(const cardview::Drag& drag, int32_t target);
// A dropped payload; one of another size is ignored. True when taken.
bool drop(const void* data, int size, int32_t target);
void ask_delete(int32_t slot);
void confirm_delete();
void request_save(int32_t slot, bool as);
// The confirmation's "Save".
void confirm_save();
bool save_now(int32_t slot, const Path& target);
void continue_guard();
// The "Unsaved card changes" choices.
void keep_editing();
void discard_and_continue();
void save_and_continue();
void save_as_and_continue();
// Either pane holds changes that are not on disk.
bool any_unsaved();
// The frame loop's close with unsaved drafts: the manager asks first.
void guard_leave();

void draw(LauncherModel* model);
void pane(LauncherModel* model, int32_t slot, ImVec2 size);
bool action(const char* label, bool enabled, bool& first, float max_width);
void dialogs();
void shutdown();

// Each action drawn in the last frame ("1/Save Card" for pane 0) and whether
// it was enabled.
const std::map<std::string, bool>& actions_drawn();

}  // namespace card_manager_ui
