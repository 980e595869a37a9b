// The game panel: cover art (one box or a disc gallery), the ROM verdict, the
// internal-header summary, the browse buttons and the notices under them.
#include "launcher/ui/launcher_imgui_game_panel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/util.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace fs = std::filesystem;

namespace launcher_artwork {

// Finds a disc's cover pictures, reads the internal header of a SNES ROM and draws the game panel
// from the results. draw_game_panel splits on whether the profile is disc based: a cartridge shows
// the box art and the cached header summary, while a disc goes through draw_gallery, which rescans
// the artwork folder when the disc's serial changes and collects decoded pictures frame by frame.
// The header cache and the gallery are globals without a lock, so the drawing functions must stay
// on one thread. The cover's height is settled before anything is drawn, from an estimate of the
// blocks below it.
int rank(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The tests run in order and match anywhere in the name, so "front_disc.png" ranks 0, not 2.
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

// Returns the pictures in folder/id in display order, or an empty list when the id is refused or
// the directory cannot be opened.
std::vector<std::string> scan(const std::string& folder, const std::string& id) {
  std::vector<std::string> out;
  // The id becomes one path component: with no leading dot and no separators among the accepted
  // characters, it cannot name a directory outside folder.
  if (id.empty() || id.size() > 64 || id[0] == '.') return out;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return out;
  // The error codes cover filesystem failures only; an allocation or path conversion can still
  // throw, and then the partial list is dropped.
  try {
    std::error_code ec;
    const fs::path dir = fs::absolute(fs::path(folder) / id, ec).lexically_normal();
    if (ec) return out;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
      // An error while advancing ends the walk but keeps the files found so far.
      if (ec) break;
      const fs::directory_entry& e = *it;
      std::error_code e2;
      // The link test is needed as well because is_regular_file follows links and would accept one
      // that points to a file.
      if (e.is_symlink(e2) || !e.is_regular_file(e2)) continue;
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
      const uintmax_t size = e.file_size(e2);
      // The limit is 32 MiB, and a file of exactly that size is still taken.
      if (e2 || size > 33554432u) continue;
      out.push_back(e.path().string());
    }
    // Directory order is unspecified, so ties in rank fall back to the path to give the same
    // sequence on each run.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      const int ra = rank(a), rb = rank(b);
      return ra != rb ? ra < rb : a < b;
    });
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace launcher_artwork

namespace vui {

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

bool present(const char* s) { return s && s[0]; }

const char* noun(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

// The header summary, made again only when the effective ROM path changes.
char s_cached_path[512];
SnesRomMeta s_meta;

// Returns a reference to the one shared summary, which the next call may overwrite. With no ROM
// path it is all zero, so valid is false.
const SnesRomMeta& get_snes_rom_meta(const LauncherModel* m) {
  const char* path = launcher_model_effective_rom_path(m);
  if (!present(path)) {
    s_cached_path[0] = '\0';
    std::memset(&s_meta, 0, sizeof s_meta);
    return s_meta;
  }
  if (std::strcmp(path, s_cached_path) == 0) return s_meta;
  // The path is stored before the read, so a file without a usable header is not opened again on
  // the next frame.
  std::snprintf(s_cached_path, sizeof s_cached_path, "%s", path);
  snes_rom_meta_read(path, &s_meta);
  return s_meta;
}

// The textures arrive over several frames while files is complete from the start, so selected
// indexes textures and has to be kept within their current count.
struct ArtworkGallery {
  std::string artwork_id;
  std::vector<std::string> files;
  std::vector<LauncherTexture> textures;
  // The pictures being weighed and decoded off the frame, and loads of
  // earlier discs left to end at their next step.
  std::unique_ptr<LauncherGalleryLoad> load;
  std::vector<std::unique_ptr<LauncherGalleryLoad>> leaving;
  size_t selected = 0;
  bool gallery_open = false;
};
ArtworkGallery g_artwork;

std::string artwork_folder(const LauncherModel* m) {
  if (present(m->cover_art_path)) return m->cover_art_path;
  fs::path base = fs::path(asset("")).lexically_normal();
  // A path ending in a separator has an empty file name, so "data/" is first reduced to "data" and
  // the result is "data/artwork".
  if (base.filename().empty()) base = base.parent_path();
  return (base / "artwork").string();
}

// Runs once per drawn frame: drops cancelled loads that have ended, restarts the gallery if the
// serial changed, then polls the current load.
void refresh_gallery(const LauncherModel* m) {
  auto& leaving = g_artwork.leaving;
  leaving.erase(std::remove_if(leaving.begin(), leaving.end(), [](const auto& l) { return l->done(); }), leaving.end());
  const std::string id = m->disc_info.disc_serial;
  if (id != g_artwork.artwork_id) {
    // The textures are released before the vector is cleared, since clearing it would lose the
    // handles needed to free them.
    for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
    g_artwork.textures.clear();
    g_artwork.files.clear();
    g_artwork.artwork_id = id;
    g_artwork.selected = 0;
    g_artwork.gallery_open = false;
    // Moving the old load out leaves the pointer null, so a disc without pictures has nothing to
    // poll, and the cancelled load stays alive until it reports done.
    if (g_artwork.load) {
      g_artwork.load->cancel();
      leaving.push_back(std::move(g_artwork.load));
    }
    g_artwork.files = launcher_artwork::scan(artwork_folder(m), id);
    if (!g_artwork.files.empty())
      g_artwork.load =
          std::make_unique<LauncherGalleryLoad>(g_artwork.files, launcher_artwork::kArtworkBudgetPixels);
  }
  // Each frame takes what the gallery's thread has decoded so far.
  if (g_artwork.load && g_artwork.load->poll(&g_artwork.textures)) g_artwork.load.reset();
}

ImTextureID tex_id(const LauncherTexture& t) { return (ImTextureID)(intptr_t)t.id; }

void draw_gallery(const LauncherModel* m, const LauncherTheme& th, float h, float w) {
  refresh_gallery(m);
  const LauncherTexture* tex = nullptr;
  // Decoded gallery pictures come first, then the general box art, which also fills in while a
  // load has delivered nothing yet.
  if (!g_artwork.textures.empty())
    tex = &g_artwork.textures[std::min(g_artwork.selected, g_artwork.textures.size() - 1)];
  else if (g_tex.boxart.id)
    tex = &g_tex.boxart;
  if (!tex) {
    hero_boxart_centered(LauncherTexture{}, h, w);
    ImGui::TextDisabled("%s", tr("No readable cover images in this folder."));
    return;
  }
  const size_t n = g_artwork.textures.size();
  // Room for the arrow buttons is kept on both sides only when there is more than one picture to
  // step through.
  const float margin = n >= 2 ? ImGui::GetFrameHeight() + 4 : 0.0f;
  const float box_w = std::max(1.0f, w - 2 * margin);
  const ImVec2 top = ImGui::GetCursorPos();
  ImVec2 size(0, 0);
  if (tex->width > 0 && tex->height > 0) {
    // The smaller ratio fits the picture inside the box without distortion. A 600x800 picture in a
    // box 200 wide and 300 high gets min(0.375, 0.333), so it is drawn about 200x267.
    const float s = std::min(h / tex->height, box_w / tex->width);
    size = ImVec2(tex->width * s, tex->height * s);
  }
  ImGui::SetCursorPos(ImVec2(top.x + margin + (box_w - size.x) / 2, top.y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddImage(tex_id(*tex), at, ImVec2(at.x + size.x, at.y + size.y));
  // The picture is only painted on the draw list, so this button over the same rectangle takes the
  // click. ImGui rejects a zero size, hence the minimum of 1.
  if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)))) {
    g_artwork.gallery_open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Click to enlarge"));
  if (n >= 2) {
    ImGui::SetCursorPos(ImVec2(top.x, top.y + h / 2));
    // n is added first because the index is unsigned: from 0 with three pictures, (0 + 3 - 1) % 3
    // gives 2.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_artwork.selected = (g_artwork.selected + n - 1) % n;
    ImGui::SetCursorPos(ImVec2(top.x + w - ImGui::GetFrameHeight(), top.y + h / 2));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.selected = (g_artwork.selected + 1) % n;
    // Placed by the full box height, not the picture's, so the counter stays put as pictures of
    // different shapes go by.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + h));
    ImGui::TextDisabled("%u / %u", unsigned(g_artwork.selected + 1), unsigned(n));
  } else {
    ImGui::SetCursorPos(ImVec2(top.x, top.y + std::max(size.y, 1.0f)));
  }

  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowSize(ImVec2(0.8f * io.DisplaySize.x, 0.85f * io.DisplaySize.y), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal("Cover gallery", &g_artwork.gallery_open, ImGuiWindowFlags_NoSavedSettings)) {
    // The modulo runs only when there are textures, so n is not zero here.
    const LauncherTexture* big = !g_artwork.textures.empty() ? &g_artwork.textures[g_artwork.selected % n] : tex;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float bh = std::max(1.0f, avail.y - 2 * ImGui::GetFrameHeightWithSpacing());
    if (big->width > 0 && big->height > 0) {
      const float s = std::min(bh / big->height, avail.x / big->width);
      const ImVec2 bs(big->width * s, big->height * s);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - bs.x) / 2);
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddImage(tex_id(*big), p, ImVec2(p.x + bs.x, p.y + bs.y));
      ImGui::InvisibleButton("##large_cover", bs);
    }
    if (ImGui::Button(tr("Close"))) {
      g_artwork.gallery_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

float wrapped_height(const char* text, float width) {
  return ImGui::CalcTextSize(text, nullptr, false, width).y;
}

// Both the height estimate and the button block ask this, so the space reserved matches what is
// drawn.
bool builtin_offered() {
  return !builtin_picker_forced() && (g_native_picker_failed || !launcher_native_file_picker_available());
}

void verdict_line(const LauncherModel* m, const LauncherTheme& th, float w) {
  const bool ok = launcher_model_rom_verified(m);
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  // The line is measured by hand to centre it: a mark as wide as a text line is high, the 6-pixel
  // gap, then the headline. The clamp keeps a line wider than the panel at the left edge.
  const float line_w = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(headline).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - line_w) / 2));
  state_mark(ok, th);
  ImGui::SameLine(0, 6);
  ImGui::TextColored(col(ok ? th.good : th.warn), "%s", headline);
}

// Draws key and value rows. A row with a null key is skipped, which is how callers leave out an
// optional one, and a null value shows as empty text.
void meta_table(const char* id, float key_w, std::initializer_list<std::pair<const char*, const char*>> rows,
                const LauncherTheme& th) {
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) return;
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  for (const auto& r : rows) {
    if (!r.first) continue;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(col(th.text_dim), "%s", tr(r.first));
    ImGui::TableSetColumnIndex(1);
    // A file's name may hold emoji, drawn as the atlas's pictures, and any
    // script: drawn from installed fonts, right to left where it is.
    char shown[kEmojiPlainCap];
    emoji_display(r.second ? r.second : "", shown, sizeof shown);
    ImGui::TextUnformatted(display_text(shown).c_str());
  }
  ImGui::EndTable();
}

}  // namespace

// The model's own patterns take precedence over the profile's. With neither, the list and label
// are null and the count is 0, so callers always get defined outputs.
void rom_patterns(const LauncherModel* m, const char* const** list, int* count, const char** label) {
  *list = nullptr;
  *count = 0;
  *label = nullptr;
  if (m->rom_filter_patterns && m->rom_filter_count > 0) {
    *list = m->rom_filter_patterns;
    *count = m->rom_filter_count;
    *label = m->rom_filter_label;
  } else if (m->profile && m->profile->rom_patterns && m->profile->rom_pattern_count > 0) {
    *list = m->profile->rom_patterns;
    *count = m->profile->rom_pattern_count;
    *label = m->profile->rom_filter_label;
  }
}


void byte_size_text(uint64_t bytes, char* out, size_t size) {
  // KiB below a MiB, so that a small ROM is not "0.0 MB"; whole numbers
  // without a fraction.
  const bool mib = bytes >= 1048576;
  const double value = double(bytes) / (mib ? 1048576.0 : 1024.0);
  const char* unit = mib ? "MiB" : "KiB";
  // Tested on the integer, so the fraction is dropped only for exact multiples: 3145728 gives "3
  // MiB", 1572864 gives "1.5 MiB" and 2048 gives "2 KiB".
  if (bytes % (mib ? 1048576 : 1024) == 0)
    std::snprintf(out, size, "%.0f %s", value, unit);
  else
    std::snprintf(out, size, "%.1f %s", value, unit);
}

// Reads the 64-byte header block at three possible places, scores each and formats the best. On
// true the text fields are filled; on false valid is false and the texts are empty, though
// headered may already be set.
bool snes_rom_meta_read(const char* path, SnesRomMeta* meta) {
  std::memset(meta, 0, sizeof *meta);
  FILE* f = (path && IsRegularFile(path)) ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 1) {
    std::fclose(f);
    return false;
  }
  // A copier header adds 512 bytes to a ROM made of whole KiB: 524800 % 1024 is 512, so the
  // offsets below shift by 512 and the first block is read at 0x81C0 instead of 0x7FC0.
  meta->headered = size % 1024 == 512;
  const long h = meta->headered ? 512 : 0;
  // The header's file offsets for LoROM, HiROM and ExHiROM; kMapLow holds, in the same order, the
  // low digit of the map mode expected at each.
  static const uint64_t kBases[3] = {0x7FC0, 0xFFC0, 0x40FFC0};
  static const unsigned kMapLow[3] = {0, 1, 5};
  // Lower than any score, so the first block read is always kept. If none can be read, it stays
  // below the threshold and kept is never used.
  int best = -999;
  uint8_t kept[64];
  uint64_t kept_base = 0;
  for (int b = 0; b < 3; ++b) {
    uint8_t blk[64];
    if (uint64_t(size) < h + kBases[b] + 64 || std::fseek(f, long(h + kBases[b]), SEEK_SET) != 0 ||
        std::fread(blk, 1, 64, f) != 64)
      continue;
    int score = 0;
    const unsigned checksum = blk[0x1E] | blk[0x1F] << 8, complement = blk[0x1C] | blk[0x1D] << 8;
    // The two little-endian words must be bitwise complements, as 0x1234 and 0xEDCB are. A zero
    // checksum earns nothing, although 0 and 0xFFFF would also pass the sum.
    if (checksum != 0 && ((checksum + complement) & 0xFFFF) == 0xFFFF) score += 8;
    // Masking removes the speed bit, so map modes 0x21 and 0x31 both count as 1.
    if ((blk[0x15] & 0x0F) == kMapLow[b]) score += 3;
    int printable = 0;
    for (int i = 0; i < 21; ++i) printable += blk[i] >= 32 && blk[i] <= 126;
    if (printable > 15) score += 3;
    // This word is the reset vector, which has to point into the upper half of bank 0, where the
    // ROM is mapped.
    if ((blk[0x3C] | blk[0x3D] << 8) >= 0x8000) score += 2;
    // Strictly greater, so on a tie the earlier layout in the table is kept.
    if (score > best) {
      best = score;
      std::memcpy(kept, blk, 64);
      kept_base = kBases[b];
    }
  }
  std::fclose(f);
  // None of the weaker signs, worth 3, 3 and 2, is enough alone, but two together are, and so is a
  // matching checksum with its 8.
  if (best < 4) {
    meta->valid = false;
    return false;
  }
  meta->valid = true;
  // The title is 21 bytes padded at the end, so trailing spaces and zeros are cut. Unprintable
  // bytes inside it become spaces, and rom_title needs room for 22 characters.
  int end = 21;
  while (end > 0 && (kept[end - 1] == 0 || kept[end - 1] == 32)) --end;
  for (int i = 0; i < end; ++i) meta->rom_title[i] = (kept[i] >= 32 && kept[i] <= 126) ? char(kept[i]) : ' ';
  meta->rom_title[end] = '\0';
  const uint8_t map = kept[0x15];
  // ExHiROM is recognised by where the block was found, the other two by bit 0 of the map mode. A
  // block at 0xFFC0 with mode 0x31 gives "HiROM (FastROM)".
  const char* layout = kept_base == 0x40FFC0 ? "ExHiROM" : (map & 1) ? "HiROM" : "LoROM";
  std::snprintf(meta->format, sizeof meta->format, "%s (%s)", layout, (map & 0x10) ? "FastROM" : "SlowROM");
  static const char* const kCountries[18] = {
      "Japan (NTSC)",      "USA (NTSC)",      "Europe (PAL)",    "Sweden (PAL)",      "Finland (PAL)",
      "Denmark (PAL)",     "France (PAL)",    "Netherlands (PAL)", "Spain (PAL)",     "Germany (PAL)",
      "Italy (PAL)",       "China (PAL)",     "Indonesia (PAL)", "South Korea (NTSC)", "Unknown",
      "Canada (NTSC)",     "Brazil (PAL-M)",  "Australia (PAL)"};
  const uint8_t country = kept[0x19];
  std::snprintf(meta->country, sizeof meta->country, "%s", country < 18 ? kCountries[country] : "Unknown");
  char rom_size[16], sram_size[12] = "None";
  // Taken from the file's length without the copier header, not from the size the ROM declares.
  byte_size_text(uint64_t(size - h), rom_size, sizeof rom_size);
  const uint8_t sram = kept[0x18];
  // The byte is a power of two in KiB: 3 gives 1024 << 3 = 8192, shown as "8 KiB". Zero and values
  // above 10 leave "None".
  if (sram >= 1 && sram <= 10) byte_size_text(uint64_t(1024) << sram, sram_size, sizeof sram_size);
  std::snprintf(meta->size_sram, sizeof meta->size_sram, "%s / %s", rom_size, sram_size);
  std::snprintf(meta->revision, sizeof meta->revision, "v1.%u (0x%04X)", unsigned(kept[0x1B]),
                unsigned(kept[0x1E] | kept[0x1F] << 8));
  return true;
}

void panel_game_draw(LauncherModel* m, const LauncherTheme& th) { draw_game_panel(m, th, g_game_fill_h); }

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill) {
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NavFlattened;
  const bool visible = fill ? ImGui::BeginChild("game", ImVec2(0, 0), true, flags)
                            : begin_child_auto_height("game", 0, true, flags);
  // The child must be ended even when it is not visible, and with the call that matches how it was
  // begun.
  if (!visible) {
    if (fill)
      ImGui::EndChild();
    else
      end_child_auto_height();
    return;
  }
  const float w = ImGui::GetContentRegionAvail().x;
  const bool disc = m->profile && m->profile->disc_based;
  const ImGuiStyle& style = ImGui::GetStyle();

  const SnesRomMeta* meta = nullptr;
  if (disc) {
    // Forgetting the path makes a later cartridge profile read its header afresh. meta stays null
    // for a disc, so its uses below are guarded.
    s_cached_path[0] = '\0';
    std::memset(&s_meta, 0, sizeof s_meta);
  } else {
    meta = &get_snes_rom_meta(m);
  }

  // Estimated pixels for everything under the cover. Each optional block drawn below has its share
  // here, so a block added or resized there needs the same change here, or the cover pushes the
  // controls out of view.
  float reserved = disc ? 372.0f : (meta->valid ? (meta->rom_title[0] ? 382.0f : 366.0f) : 240.0f);
  if (launcher_model_disc_count(m) > 1) reserved += 62;
  if (m->has_sram) reserved += 96;
  if (present(m->password_text_path) || present(m->password_record_path)) reserved += 96;
  if (present(m->bios_name) && launcher_model_bios_missing(m)) reserved += 110;
  if (m->msu1_patch_offer) reserved += 198;
  if (builtin_offered()) reserved += 84;
  if (m->prep_error[0]) reserved += wrapped_height(m->prep_error, w) + style.ItemSpacing.y;
  if (!disc && m->rom_message[0]) reserved += wrapped_height(m->rom_message, w) + 40;
  if (m->unwritable_notice) reserved += wrapped_height(m->unwritable_notice, w) + 8 + style.ItemSpacing.y;
  // With 800 visible, 16 of padding, a titled header (382) and SRAM (96), the cover gets 800 - 32
  // - 478 = 290. Under 96 it is left out altogether.
  const float cover_h = std::min(368.0f, g_game_visible_h - 2 * style.WindowPadding.y - reserved);

  if (!disc) {
    if (cover_h >= 96) {
      hero_boxart_centered(g_tex.boxart, cover_h, w);
      ImGui::Dummy(ImVec2(0, 10));
    }
    verdict_line(m, th, w);
    if (m->rom_message[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
      ImGui::TextColored(col(th.text_dim), "%s", m->rom_message);
      ImGui::PopTextWrapPos();
      if (ImGui::SmallButton(tr("Copy details"))) {
        char report[2048];
        launcher_model_rom_report(m, report, sizeof report);
        ImGui::SetClipboardText(report);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
    }
    ImGui::Dummy(ImVec2(0, 10));
    // The region is the header's of the ROM read (the country below too);
    // none before one is: the game's own release would pass for the ROM's.
    const char* region = meta->valid ? meta->country : "";
    meta_table("meta", 76, {{region[0] ? "Region" : nullptr, region}, {"File", m->rom_file_name}}, th);
  } else {
    if (cover_h >= 96) {
      draw_gallery(m, th, cover_h, w);
      ImGui::Dummy(ImVec2(0, 10));
    }
    draw_verdict_block(m, th, w);
    ImGui::Dummy(ImVec2(0, 10));
    meta_table("meta", 76, {{"File", m->rom_file_name}}, th);
  }

  ImGui::Dummy(ImVec2(0, 12));
  if (m->rom_locked) {
    ImGui::TextDisabled("%s",
                        tr("This disc was chosen before the game started. To change it, quit and start again."));
  } else {
    // Zero means the label carries no number, as when the model has fewer than two discs.
    const int d = launcher_model_disc_count(m) >= 2
                      ? launcher_model_disc_number(m, launcher_model_disc_selected(m))
                      : 0;
    const char* sbi = m->resolve_sbi ? " / SBI" : "";
    char label[48], title[64];
    if (d > 0) {
      std::snprintf(label, sizeof label, "%s %s %d%s", tr("Browse For"), tr(noun(m)), d, sbi);
      std::snprintf(title, sizeof title, "Select %s %d", noun(m), d);
    } else {
      std::snprintf(label, sizeof label, "%s %s%s", tr("Browse For"), tr(noun(m)), sbi);
      std::snprintf(title, sizeof title, "Select %s%s", noun(m), sbi);
    }
    const char* const* patterns;
    int count;
    const char* filter;
    rom_patterns(m, &patterns, &count, &filter);
    const bool browse = ImGui::Button(label, ImVec2(w, 34));
    script_item("browse-rom");
    if (browse) request_rom_picker(m, title, patterns, count, filter, false);
    if (builtin_offered()) {
      ImGui::TextColored(col(th.text_dim), "%s",
                         tr(g_native_picker_failed ? "The desktop file picker could not run."
                                                   : "No desktop file picker (zenity/kdialog) found."));
      char builtin[64], builtin_title[64];
      std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", tr("Browse For"), tr(noun(m)));
      std::snprintf(builtin_title, sizeof builtin_title, "Select %s", noun(m));
      const bool browse_builtin = ImGui::Button(builtin, ImVec2(w, 28));
      script_item("browse-rom-builtin");
      if (browse_builtin) {
        PickRequest r = rom_pick_request(m, builtin_title, patterns, count, filter, false);
        // The callback runs later and holds only the model's pointer, so the model must outlive
        // the picker. A null path leaves the current ROM alone.
        r.on_done = [m](const char* path) {
          if (path) launcher_model_set_rom(m, path);
        };
        open_builtin_picker(m, std::move(r));
      }
    }
    if (meta && meta->valid) {
      ImGui::Dummy(ImVec2(0, 8));
      meta_table("rom_meta", 84,
                 {{meta->rom_title[0] ? "ROM Title" : nullptr, meta->rom_title},
                  {"Header", meta->headered ? "Yes (512B SMC)" : "No (Unheadered)"},
                  {"Country", meta->country},
                  {"Format", meta->format},
                  {"Size / SRAM", meta->size_sram},
                  {"Rev / Csum", meta->revision}},
                 th);
    }
  }

  if (present(m->bios_name) && launcher_model_bios_missing(m)) {
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    char required[192];
    std::snprintf(required, sizeof required, "%s %s", m->bios_name, tr("required"));
    ImGui::TextColored(col(th.warn), "%s", required);
    if (m->bios_status[0]) ImGui::TextColored(col(th.text_dim), "%s", m->bios_status);
    ImGui::TextColored(col(th.text_dim), "%s", tr("Select it in Settings > System."));
    ImGui::PopTextWrapPos();
  }
  if (m->prep_error[0]) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(col(th.warn), "%s", m->prep_error);
    ImGui::PopTextWrapPos();
  }
  if (m->msu1_patch_offer) {
    ImGui::Dummy(ImVec2(0, 10));
    // The card's two colours stay pushed until its child has ended and are popped together, so a
    // return added in between would leave the style stack unbalanced.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th.card));
    ImGui::PushStyleColor(ImGuiCol_Border, col(th.warn));
    begin_child_auto_height("msu1_patch_block", w, true, ImGuiWindowFlags_NoScrollWithMouse);
    const float cw = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(col(th.warn), "%s", tr("MSU-1 patch available"));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + cw);
    ImGui::TextColored(col(th.text_dim), "%s",
                       present(m->msu1_help) ? m->msu1_help
                                             : tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                                                  "(the original is never modified)?"));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button(tr("Patch ROM"), ImVec2(cw, 32))) launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0, th.space_xs));
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(cw, 32))) launcher_model_skip_msu1_patch(m);
    end_child_auto_height();
    ImGui::PopStyleColor(2);
  }
  if (m->has_sram || present(m->password_text_path) || present(m->password_record_path)) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleColor(ImGuiCol_Separator, col(th.border));
    ImGui::Separator();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));
    draw_save_row(m, th);
  }
  // Said from the first frame, before anything is played that cannot be kept.
  if (m->unwritable_notice) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextColored(col(th.warn), "%s", m->unwritable_notice);
    ImGui::PopTextWrapPos();
    script_text(m->unwritable_notice);
  }
  if (fill)
    ImGui::EndChild();
  else
    end_child_auto_height();
}

}  // namespace vui
