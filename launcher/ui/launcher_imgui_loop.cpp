// The launcher's frame loop: events, pads, fonts, one page a frame, the UI
// script, the music fade and an orderly teardown.
#include <GL/gl.h>
#include <SDL.h>
#include <signal.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_lines.h"
#include "host/host_stop.h"
#include "host/host_window_watch.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_jobs.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/ui/launcher_frame_change.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_cards.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_dancer.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_sdl2.h"
#include "launcher/ui/vantra_emoji.h"
#include "launcher/ui/vantra_moderation.h"

namespace vui {

const LauncherTheme* g_th = nullptr;
ModBindingCapture s_mod_binding_capture;
ShellTextures g_tex;
LauncherPad g_pads[kLauncherMaxPads];
int g_pad_count = 0;

LauncherTheme glass_theme_from(const LauncherTheme& theme) {
  LauncherTheme t = theme;
  const LauncherColor bg{0.157f, 0.165f, 0.212f, 1.0f};
  t.bg = t.bg_glow = bg;
  t.panel = {0.192f, 0.200f, 0.255f, 0.96f};
  t.card = {0.231f, 0.243f, 0.314f, 0.98f};
  t.control = {0.267f, 0.278f, 0.353f, 1.0f};
  t.control_hover = {0.318f, 0.333f, 0.420f, 1.0f};
  t.border = {0.337f, 0.353f, 0.459f, 0.85f};
  t.accent = {0.741f, 0.576f, 0.976f, 1.0f};
  t.accent_deep = {0.557f, 0.388f, 0.831f, 1.0f};
  t.accent_text = {0.118f, 0.122f, 0.161f, 1.0f};
  t.eyebrow = t.focus = {0.545f, 0.914f, 0.992f, 1.0f};
  t.text = {0.973f, 0.973f, 0.949f, 1.0f};
  t.text_dim = {0.608f, 0.651f, 0.788f, 1.0f};
  t.good = {0.314f, 0.980f, 0.482f, 1.0f};
  t.warn = {1.0f, 0.722f, 0.424f, 1.0f};
  t.crt_lines = 0;
  return t;
}

// ---- what the UI script looks at ----

namespace {
std::string s_script_text;  // the last frame's marked items and texts, a line each
std::vector<std::pair<std::string, ImVec2>> s_marks, s_marks_next;  // marked items' centres
bool s_script_watch = false;

std::string s_script_text_next;

bool script_text_seen(const char* text) { return text && s_script_text.find(text) != std::string::npos; }
bool script_item_center(const char* name, float* x, float* y) {
  for (const auto& [n, c] : s_marks)
    if (n == name) {
      *x = c.x;
      *y = c.y;
      return true;
    }
  return false;
}
const LauncherDebugProbe kScriptProbe = {script_text_seen, script_item_center};
}  // namespace

void script_mark(const char* name) {
  if (!s_script_watch || !name) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  // A window in its first frames is not yet where it will be drawn.
  const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
  if (!ImGui::IsItemVisible() || !w || w->Hidden || w->Appearing || w->HiddenFramesCannotSkipItems > 0 ||
      w->HiddenFramesCanSkipItems > 0)
    return;
  s_marks_next.emplace_back(name, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f));
  script_text(name);
}

void script_text(const char* text) {
  if (!s_script_watch || !text) return;
  s_script_text_next += text;
  s_script_text_next += '\n';
}

}  // namespace vui

using namespace vui;

namespace {

bool s_pad_nav_armed = false;
LauncherFrameProbe s_probe = nullptr;
void* s_probe_user = nullptr;

const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};

LauncherTexture load_img(const std::string& name) {
  return launcher_texture_load(asset(("assets/img/" + name).c_str()).c_str());
}

// Pad art: a 32-bit TGA has its own alpha; anything else is colour keyed.
LauncherTexture load_pad_art(const std::string& path) {
  unsigned char header[18] = {};
  bool alpha = false;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    alpha = std::fread(header, 1, sizeof header, f) == sizeof header && header[16] == 32;
    std::fclose(f);
  }
  return alpha ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

void load_textures(const LauncherModel* m) {
  g_tex = ShellTextures{};
  const LauncherSystemProfile* prof = m->profile;
  const char* box = (m->boxart_path && *m->boxart_path) ? m->boxart_path : "assets/img/boxart.tga";
  g_tex.boxart = launcher_texture_load(asset(box).c_str());
  std::string pad = (prof && prof->pad_art && *prof->pad_art) ? prof->pad_art : "pad.tga";
  g_tex.pad = load_pad_art(asset(("assets/img/" + pad).c_str()));
  if (prof && prof->pad_art_analog) g_tex.pad_analog = load_img(prof->pad_art_analog);
  if (prof && prof->pad_art_digital) g_tex.pad_digital = load_img(prof->pad_art_digital);
  g_tex.brand = load_img("brand_game.tga");
  if (!launcher_texture_usable(g_tex.brand)) {
    if (!prof || !prof->brand_art)
      g_tex.brand = load_img("brand_mark.tga");
    else if (*prof->brand_art)
      g_tex.brand = load_img(prof->brand_art);
  }
  if (prof && prof->wordmark_art && *prof->wordmark_art) g_tex.wordmark = load_img(prof->wordmark_art);
  if (m->pak_ports >= 1) {
    for (int i = 0; i < 5; ++i) g_tex.cart[i] = load_img(kCartFiles[i]);
    g_tex.tpak = load_img("tpak_empty.tga");
  }
  g_tex.verdict_ok = load_img("verdict_ok.tga");
  g_tex.verdict_warn = load_img("verdict_warn.tga");
  g_tex.verdict_bad = load_img("verdict_bad.tga");
  g_tex.verdict_none = load_img("verdict_none.tga");
  g_tex.memcard = load_img("memcard.tga");
  vantra_emoji_flags_load_or_say(asset("assets/img/flags.png").c_str());
}

void free_textures() {
  LauncherTexture* all[] = {&g_tex.boxart,     &g_tex.pad,          &g_tex.pad_analog,  &g_tex.pad_digital,
                            &g_tex.brand,      &g_tex.wordmark,     &g_tex.cart[0],     &g_tex.cart[1],
                            &g_tex.cart[2],    &g_tex.cart[3],      &g_tex.cart[4],     &g_tex.tpak,
                            &g_tex.verdict_ok, &g_tex.verdict_warn, &g_tex.verdict_bad, &g_tex.verdict_none,
                            &g_tex.memcard};
  for (LauncherTexture* t : all) launcher_texture_free(t);
}

void scale_event_coords(SDL_Event& e, float density) {
  if (density == 1.0f || density <= 0.0f) return;
  switch (e.type) {
    case SDL_MOUSEMOTION:
      e.motion.x = int(e.motion.x / density);
      e.motion.y = int(e.motion.y / density);
      e.motion.xrel = int(e.motion.xrel / density);
      e.motion.yrel = int(e.motion.yrel / density);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e.button.x = int(e.button.x / density);
      e.button.y = int(e.button.y / density);
      break;
    case SDL_MOUSEWHEEL:
      // SDL2 wheel events carry no pointer position; ImGui keeps the last one.
      break;
    default:
      break;
  }
}

}  // namespace

bool vui::mod_capture_event(const SDL_Event& e) {
  ModBindingCapture& c = s_mod_binding_capture;
  if (c.widget == 0) return false;
  switch (e.type) {
    case SDL_KEYDOWN:
      if (e.key.repeat) return false;
      if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        c.clear();
      } else if (e.key.keysym.scancode >= 1 && e.key.keysym.scancode <= 511) {
        c.captured = "key:" + std::to_string(int(e.key.keysym.scancode));
      }
      return true;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button >= 1 && e.button.button <= 5) c.captured = "mouse:" + std::to_string(int(e.button.button));
      return true;
    case SDL_MOUSEWHEEL: {
      int y = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      if (y != 0 && c.allow_wheel) c.captured = y > 0 ? "wheel:up" : "wheel:down";
      return true;
    }
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
      return true;
    default:
      return false;
  }
}

void launcher_backend_set_frame_probe(LauncherFrameProbe probe, void* user) {
  s_probe = probe;
  s_probe_user = user;
}

const LauncherPad* launcher_backend_pads(int* count) {
  if (count) *count = g_pad_count;
  return g_pads;
}

bool launcher_backend_pad_nav_armed() { return s_pad_nav_armed; }

void launcher_ui_install() { launcher_set_ui_run(launcher_backend_run); }

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  launcher_boot_timing_mark("vui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  s_mod_binding_capture.clear();
  // The mod commit and preparation job of this window, published for PLAY.
  LauncherModPreparation prep;
  s_launch_commit = &prep;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  s_pad_nav_armed = true;
  const char* nav_always = std::getenv("ZEV_NAV_ALWAYS");
  const bool nav_cursor_always = nav_always && nav_always[0] == '1';

  static LauncherTheme glass_th;
  glass_th = glass_theme_from(*theme);
  g_th = &glass_th;
  vui_sdl2_init(p->window);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("vui:imgui_gl_ready");

  load_textures(m);
  launcher_boot_timing_mark("vui:textures_loaded");
  const std::string fonts[3] = {asset("assets/fonts/LatoLatin-Regular.ttf"),
                                asset("assets/fonts/NotoSansJP-Subset.ttf"),
                                asset("assets/fonts/NotoSansSymbols2-Regular.ttf")};
  launcher_debug_init();
  s_script_watch = launcher_debug_active();
  s_script_text.clear();  // what another window of this process drew last
  s_script_text_next.clear();
  s_marks.clear();
  s_marks_next.clear();
  if (s_script_watch) launcher_debug_set_probe(&kScriptProbe);
  script_state_register();
  vantra_moderation_load(asset("").c_str());
  int frame_limit = 0;
  if (const char* s = std::getenv("ZEV_SMOKE_FRAMES")) frame_limit = std::atoi(s);

  int frame = 0;
  float fonts_scale = -1.0f;
  bool fonts_built = false, first_swap = false;
  bool fade_pending = false;
  int pending_action = 0;
  // A stop (SIGTERM, SIGINT, SIGHUP) while the launcher runs, or its window
  // destroyed by another program: never a question, and never a game
  // started afterwards. In the game the stops are the game's (SDL makes a
  // quit of SIGINT and SIGTERM).
  std::optional<HostStopSignals> stops;
  if (m->in_game)
    stops.emplace({SIGTERM, SIGINT}, HostStopSignals::kOverHandlers);
  else
    stops.emplace({SIGTERM, SIGINT, SIGHUP});
  bool stop_seen = false, forced_stop = false;
  LauncherFrameChange frame_change;
  int frames_unshown = 0;
  // The window never waits for the settings lock: a key another program
  // keeps busy is saved on a later frame, and shown as unsaved meanwhile.
  auto no_wait = std::make_unique<SettingsWriteLockNoWait>();
  close_settings_reset();
  for (;;) {
    if (!stop_seen && (host_stop_signal() || host_window_lost(p->window))) {
      stop_seen = true;
      launcher_model_stop_setup_job(m, false);
      m->setup_stop_ms = SDL_GetTicks();
    }
    if (m->setup_stop_requested) {
      p->quit_requested = true;
      // A step that ignores the stop is ended at once after five seconds.
      if (m->prep_busy && !forced_stop && SDL_GetTicks() - m->setup_stop_ms > 5000) {
        forced_stop = true;
        launcher_model_stop_setup_job(m, true);
      }
    }
    // 1. Exit check: a running setup or mod job, a music fade, or changed
    // settings that another program keeps out of config.ini keep the
    // window open.
    const bool leaving = (m->exit_action != 0 || p->quit_requested) && !m->prep_busy && !prep.job.busy && !fade_pending;
    if (leaving && !close_settings_hold(m)) break;
    // 2. Frame limit.
    ++frame;
    if (frame_limit > 0 && frame > frame_limit) {
      p->quit_requested = true;
      if (!m->prep_busy && !prep.job.busy) break;
    }
    // 3. Events.
    SDL_Event e;
    bool have = SDL_WaitEventTimeout(&e, 16) != 0;
    while (have) {
      // An exposed, resized or refocused window is drawn again even when
      // its pages look the same.
      if (e.type == SDL_WINDOWEVENT) frame_change.invalidate();
      scale_event_coords(e, p->pixel_density);
      bool close = e.type == SDL_QUIT ||
                   (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
      if (close) {
        // During "Generate & rebuild" a close asks whether to stop it; a
        // running export keeps the window (its worker writes into Extract/
        // and the modal reports how it ended); unsaved card drafts are
        // asked about, card by card, before the window may close.
        if (m->prep_busy && m->cancel_setup_job && !m->setup_stop_requested)
          m->setup_close_asked = true;
        else if (card_manager_ui::any_unsaved() && !export_flags_busy())
          card_manager_ui::guard_leave();
        else if (!export_flags_busy())
          p->quit_requested = true;
      }
      // The binding captures see raw events first, so a consumed key or
      // click cannot also press something on the page; the mods page's
      // waits while a mod job runs.
      if (!(!prep.job.busy && mod_capture_event(e)) && !try_capture(m, e)) {
        if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN) s_pad_nav_armed = true;
        vui_sdl2_process_event(&e);
      }
      have = SDL_PollEvent(&e) != 0;
    }
    // A close asked for while a mod job runs waits for it (and cancels one
    // that can be cancelled).
    if (p->quit_requested && prep.job.busy && !prep.close_requested) {
      prep.close_requested = true;
      if (prep.job.commit_with_progress) prep.job.cancel.store(true);
    }
    // 4. Settings the lock kept out so far.
    launcher_ini_kv_pump();
    // 5. Metrics and fonts.
    launcher_platform_refresh_metrics(p);
    if (p->display_scale != fonts_scale || g_font_atlas_dirty) {
      apply_scale(glass_th, p->display_scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str());
      fonts_scale = p->display_scale;
      if (!fonts_built) launcher_boot_timing_mark("vui:fonts_built");
      fonts_built = true;
    }
    // 6. Pads.
    g_pad_count = launcher_input_poll(g_pads, kLauncherMaxPads, m->offers_gyro);
    launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
    launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
    pad_capture(m);
    // 7. ImGui frame.
    ImGui_ImplOpenGL3_NewFrame();
    bool capture = m->capturing || m->camera_capture || m->hk_capture || m->map_all || s_automap_i >= 0;
    if (!m->prep_busy && !prep.job.busy && !capture && s_pad_nav_armed)
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    vui_sdl2_new_frame();
    if (p->window && p->pixel_density != 1.0f && p->logical_w > 0) {
      if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
      } else {
        io.DisplaySize = ImVec2(float(p->logical_w), float(p->logical_h));
        io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
      }
    }
    ImGui::NewFrame();
    if (s_script_watch) script_items_forget();
    if (nav_cursor_always) ImGui::GetCurrentContext()->NavDisableHighlight = false;
    if (s_probe) s_probe(frame, m, s_probe_user);
    // 8. One page.
    if (m->prep_busy)
      draw_setup_wizard_modal(m, glass_th);
    else if (prep.job.busy)
      draw_mod_preparation_modal(&prep, glass_th);
    else {
      draw_ui(m, glass_th, float(p->logical_w));
      card_manager_ui::draw(m);
      close_settings_draw(m, p);
    }
    const bool ui_idle = !ImGui::IsAnyItemActive() &&
                         !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (s_script_watch) {
      s_script_text.swap(s_script_text_next);
      s_script_text_next.clear();
      s_marks.swap(s_marks_next);
      s_marks_next.clear();
    }
    ImGui::Render();
    // 10. Render, when the picture changed: an unchanged one stays on the
    // screen. A shot of the script reads this frame back, so it is drawn;
    // once a second the window is drawn whatever happened.
    const float clear[4] = {glass_th.bg.r, glass_th.bg.g, glass_th.bg.b, glass_th.bg.a};
    const bool changed = frame_change.differs(ImGui::GetDrawData(), clear, launcher_texture_generation());
    const bool draw = changed || !first_swap || frames_unshown >= 60 || launcher_debug_reads_pixels();
    if (draw) {
      glViewport(0, 0, p->pixel_w, p->pixel_h);
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    // 11. UI script, after drawing and before presenting.
    if (m->prep_busy || prep.job.busy) {
      if (launcher_debug_step_pending(p, m)) p->quit_requested = true;
    } else {
      launcher_debug_step(p, m);
    }
    // 12. Present.
    launcher_model_start_pending_mod_import(m);
    if (draw) {
      launcher_platform_present(p);
      if (!first_swap) launcher_boot_timing_mark("vui:first_swap");
      first_swap = true;
      frames_unshown = 0;
    } else {
      ++frames_unshown;
    }
    card_manager_ui::serve_pick();
    if (card_manager_ui::state().exit_ready) {
      card_manager_ui::state().exit_ready = false;
      p->quit_requested = true;
    }
    // 13/14. The mod job: start a queued one, collect a finished one, or,
    // idle, check whether the selection needs a preparation.
    if (prep.job.start_pending) {
      prep.job.start_pending = false;
      if (p->quit_requested) prep.close_requested = true;
      prep.job.start();
    }
    if (mod_collect_finished(m, &prep, p->quit_requested)) p->quit_requested = true;
    if (!prep.job.busy) mod_idle_check(m, &prep, p->quit_requested, ui_idle);
    // 15/16. Fade the music out before playing or relaunching.
    const VantraLauncherCSpcPlayer* spc = vantra_launcher_get_spc_player();
    if (!p->quit_requested && (m->exit_action == 1 || m->exit_action == 3) && !fade_pending && spc &&
        spc->get_state && spc->get_state() == 1 && spc->begin_fadeout) {
      spc->begin_fadeout(500);
      pending_action = m->exit_action;
      m->exit_action = 0;
      fade_pending = true;
    }
    if (fade_pending) {
      if (p->quit_requested) {
        fade_pending = false;
        pending_action = 0;
      } else if (!(spc && spc->is_fading && spc->is_fading())) {
        m->exit_action = pending_action;
        fade_pending = false;
      }
    }
  }

  // Leaving.
  no_wait.reset();
  launcher_debug_set_probe(nullptr);
  s_script_watch = false;
  s_launch_commit = nullptr;
  if (prep.job.commit_with_progress) prep.job.cancel.store(true);
  prep.job.join();
  if (const VantraLauncherCSpcPlayer* spc = vantra_launcher_get_spc_player(); spc && spc->shutdown) spc->shutdown();
  launcher_boot_timing_mark("vui:action_requested");
  delete_modal_backdrop();
  jukebox_dancer_free();
  launcher_input_shutdown();
  launcher_boot_timing_mark("vui:input_closed");
  free_textures();
  card_manager_ui::shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  vui_sdl2_shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  launcher_boot_timing_mark("vui:backend_closed");

  if (p->quit_requested && m->exit_action == 0) {
    if (m->in_game) {
      mod_commit_launch(m);
      m->exit_action = 1;
    } else if (!m->prep_busy) {
      m->exit_action = 2;
    }
  }
  if (m->prep_busy) m->exit_action = 0;
  // A launcher the player closed (or SIGTERM ended) never starts the game.
  if (m->setup_stop_requested && (m->exit_action == kLauncherExitPlay || m->exit_action == kLauncherExitRelaunch))
    m->exit_action = kLauncherExitClose;
  stops.reset();
  // Every gamepad player's controller keeps a profile for the game.
  if (m->exit_action == kLauncherExitPlay || m->exit_action == kLauncherExitRelaunch)
    launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  return m->exit_action;
}
