// The launcher's Dear ImGui platform back end over SDL2. Unlike the packaged
// one it queues every input event and feeds ImGui one transition per key or
// button per frame, so a press and release that arrive in the same frame
// (a fast tap, or the UI script's key: and click:) are both seen.
#pragma once

#include <SDL.h>

#include <string>

bool vui_sdl2_init(SDL_Window* window);
void vui_sdl2_shutdown();
// Queues the event's input; true when it was input for ImGui.
bool vui_sdl2_process_event(const SDL_Event* event);
// Applies queued input to ImGui's IO, sets the display size, time step,
// cursor and gamepad navigation inputs. Call before ImGui::NewFrame.
void vui_sdl2_new_frame();
// A gamepad button (SDL_CONTROLLER_BUTTON_*) went down in this frame.
bool vui_sdl2_pad_pressed(int button);
// Events still waiting for a later frame.
int vui_sdl2_pending_events();
// Text typed this frame whose emoji became sprite characters, which ImGui's
// fields would drop: the focused emoji field inserts it and empties it
// (fields with ImGuiInputTextFlags_CallbackAlways and the emoji callback).
std::string& vui_sdl2_typed_sprites();
