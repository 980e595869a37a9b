#include "launcher/ui/launcher_message_box.h"

#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_window_watch.h"
#include "host/message_box.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_scripts.h"
#include "launcher/ui/launcher_imgui_sdl2.h"

namespace {

using namespace vui;

// Pixels, at the theme's font size.
constexpr float kPad = 20.0f;           // around the text and the button
constexpr float kStripe = 5.0f;         // the kind's colour down the left edge
constexpr float kTextWidth = 560.0f;    // the widest line of text
constexpr float kButtonWidth = 96.0f, kButtonHeight = 30.0f;
constexpr float kScreenMargin = 48.0f;  // left free around the box on the screen
constexpr float kTitleBar = 40.0f;      // room for the window manager's title bar

// A character's width in the font as ImGui draws it.
double advance(const char* character, size_t bytes, void* user) {
  unsigned int c = 0;
  ImTextCharFromUtf8(&c, character, character + bytes);
  return double(static_cast<const ImFont*>(user)->GetCharAdvance(ImWchar(c))) * ImGui::GetIO().FontGlobalScale;
}

// The text's lines as the box draws them: each paragraph broken to the
// width in the order it is read, then each of its lines put in the order it
// is drawn in, in the paragraph's direction.
std::string box_lines(const std::string& text, float width, ImFont* font) {
  std::string out;
  for (size_t at = 0; at <= text.size();) {
    const size_t nl = std::min(text.find('\n', at), text.size());
    const std::string paragraph = text.substr(at, nl - at);
    const int level = paragraph_level(paragraph);
    const std::string wrapped = message_box_wrap(paragraph.c_str(), width, advance, font);
    for (size_t from = 0; from <= wrapped.size();) {
      const size_t end = std::min(wrapped.find('\n', from), wrapped.size());
      out += visual_order(std::string_view(wrapped).substr(from, end - from), level);
      if (end < wrapped.size()) out += '\n';
      from = end + 1;
    }
    if (nl < text.size()) out += '\n';
    at = nl + 1;
  }
  return out;
}

struct Window {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool imgui = false;
  ~Window() {
    if (imgui) {
      ImGui_ImplOpenGL3_Shutdown();
      vui_sdl2_shutdown();
      ImGui::DestroyContext();
    }
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

LauncherColor kind_colour(uint32_t flags, const LauncherTheme& th) {
  if (flags & SDL_MESSAGEBOX_ERROR) return {0.937f, 0.325f, 0.314f, 1.0f};
  if (flags & SDL_MESSAGEBOX_WARNING) return th.warn;
  return th.accent;
}

}  // namespace

int launcher_message_box_run(uint32_t sdl_flags, const char* title, const char* text) {
  SDL_SetMainReady();
  // A dialog to the window manager: kept above, not tiled, no task of its own.
  SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return -1;
  Window w;
  // Only a window a person sees: never one of the drivers that show none,
  // even where a test asks for them.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0) return -1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  // Hidden until its size is known from the text in its fonts.
  w.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 160,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP);
  if (!w.window) return -1;
  w.context = SDL_GL_CreateContext(w.window);
  if (!w.context) return -1;
  SDL_GL_MakeCurrent(w.window, w.context);
  SDL_GL_SetSwapInterval(1);
  host_watch_window(w.window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  w.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  vui_sdl2_init(w.window);
  ImGui_ImplOpenGL3_Init("#version 330");
  const LauncherTheme th = glass_theme_from(launcher_theme_by_name(nullptr));
  const std::string fonts[3] = {asset("assets/fonts/LatoLatin-Regular.ttf"),
                                asset("assets/fonts/NotoSansJP-Subset.ttf"),
                                asset("assets/fonts/NotoSansSymbols2-Regular.ttf")};
  auto build = [&] {
    build_fonts(th.font_size, 1.0f, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str());
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  };
  build();
  apply_style(th);
  // Emoji become glyphs of the atlas, and so do the characters the shipped
  // faces lack from installed fonts (Arabic in its joined forms): the atlas
  // is built again to hold them.
  const std::string plain = text ? text : "";
  std::vector<char> shown(plain.size() * 2 + 16);
  emoji_display(plain.c_str(), shown.data(), shown.size());
  const std::string joined = arabic_joined(shown.data());
  want_glyphs(joined);
  if (g_font_atlas_dirty) build();
  ImFont* font = io.Fonts->Fonts[0];
  const float size = font->FontSize * io.FontGlobalScale;

  // The box's size: the text's lines as wide as the screen leaves room for,
  // and as tall; a longer text scrolls above the button.
  SDL_Rect usable{0, 0, 1280, 720};
  SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(w.window)), &usable);
  const float room_w = float(usable.w) - 2 * kScreenMargin - 2 * kPad - kStripe;
  const float text_limit = std::max(120.0f, std::min(kTextWidth, room_w));
  const std::string lines = box_lines(joined, text_limit, font);
  const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, lines.c_str());
  // U+FFFD stands for bytes that were not text: drawn as the fallback '?'.
  for (const uint32_t c : glyphs_missing(font, lines.c_str(), 9))
    if (c != 0xFFFD) std::fprintf(stderr, "[msgbox] no glyph for U+%04X in the box's fonts\n", unsigned(c));
  const float room_h = float(usable.h) - 2 * kScreenMargin - kTitleBar - 3 * kPad - kButtonHeight;
  const bool scrolls = text_size.y > room_h && room_h > 0;
  const float text_h = scrolls ? room_h : text_size.y;
  const float scrollbar = scrolls ? ImGui::GetStyle().ScrollbarSize + 4.0f : 0.0f;
  const int box_w = int(std::max(kStripe + kPad + text_size.x + scrollbar + kPad, kButtonWidth * 3));
  const int box_h = int(kPad + text_h + kPad + kButtonHeight + kPad);
  SDL_SetWindowSize(w.window, box_w, box_h);
  SDL_SetWindowPosition(w.window, usable.x + (usable.w - box_w) / 2, usable.y + (usable.h - box_h) / 2);
  SDL_ShowWindow(w.window);
  SDL_RaiseWindow(w.window);

  const LauncherColor stripe = kind_colour(sdl_flags, th);
  // The box fills its window: no corner or border of its own.
  ImGui::GetStyle().WindowRounding = 0.0f;
  ImGui::GetStyle().WindowBorderSize = 0.0f;
  bool done = false;
  int frames_due = 3;
  while (!done && !host_window_lost(w.window)) {
    SDL_Event e;
    bool have = frames_due > 0 ? SDL_PollEvent(&e) != 0 : SDL_WaitEventTimeout(&e, 500) != 0;
    for (; have; have = SDL_PollEvent(&e) != 0) {
      frames_due = 3;
      vui_sdl2_process_event(&e);
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) done = true;
      if (e.type == SDL_KEYDOWN && !e.key.repeat) {
        const SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_RETURN || k == SDLK_KP_ENTER || k == SDLK_ESCAPE || k == SDLK_SPACE) done = true;
      }
    }
    if (done || frames_due <= 0) continue;
    // Input the back end still holds goes on into later frames.
    frames_due = vui_sdl2_pending_events() > 0 ? 3 : frames_due - 1;
    ImGui_ImplOpenGL3_NewFrame();
    vui_sdl2_new_frame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##message-box", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRectFullScreen();
    draw->AddRectFilled(ImVec2(0, 0), ImVec2(kStripe, io.DisplaySize.y), col32(stripe));
    draw->PopClipRect();
    ImGui::SetCursorPos(ImVec2(kStripe + kPad, kPad));
    if (scrolls) {
      ImGui::BeginChild("##text", ImVec2(text_size.x + scrollbar, text_h), false);
      ImGui::TextUnformatted(lines.c_str());
      ImGui::EndChild();
    } else {
      ImGui::TextUnformatted(lines.c_str());
    }
    ImGui::SetCursorPos(ImVec2(io.DisplaySize.x - kPad - kButtonWidth, io.DisplaySize.y - kPad - kButtonHeight));
    if (ImGui::Button("OK", ImVec2(kButtonWidth, kButtonHeight))) done = true;
    ImGui::End();
    ImGui::Render();
    int pw = 0, ph = 0;
    SDL_GL_GetDrawableSize(w.window, &pw, &ph);
    glViewport(0, 0, pw, ph);
    glClearColor(th.bg.r, th.bg.g, th.bg.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.window);
  }
  return 0;
}
