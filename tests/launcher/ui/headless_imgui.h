// Pages drawn headless: an ImGui context with its font atlas built and no
// renderer, and the text a frame drew, caught through ImGui's log (which
// hands it over as clipboard text when the frame's logging ends).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

inline void headless_imgui_create(float width, float height) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

// Runs `frames` frames of `body` at the given display width; the text of the
// last one.
inline std::string headless_frames(float width, int frames, const std::function<void()>& body) {
  std::string text;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, io.DisplaySize.y);
  io.SetClipboardTextFn = [](void* user, const char* t) { *static_cast<std::string*>(user) += t; };
  io.ClipboardUserData = &text;
  for (int i = 0; i < frames; ++i) {
    text.clear();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    body();
    if (GImGui->LogEnabled) ImGui::LogFinish();
    ImGui::Render();
  }
  io.ClipboardUserData = nullptr;
  return text;
}
