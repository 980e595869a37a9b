// The runtime settings overlay and the flash guard as the main loop sees
// them: a table of functions that the overlay's host module fills at start-up
// (the host knows neither library). Without it, or when the game offers
// neither, every call does nothing. Main thread.
#pragma once

#include <cstdint>

struct DesktopGameDescriptor;

struct HostRuntimeOverlayHooks {
  // Before the loop: the overlay when the game offers it, the guard at the
  // game's limit. After it: the guard's statistics printed, both freed.
  void (*start)(const DesktopGameDescriptor* game);
  void (*stop)();
  bool (*offered)();
  bool (*is_open)();
  void (*open)();
  // One of the overlay's input actions (0 menu ... 6 accept).
  void (*input)(int action, bool repeat);
  // Draws the open overlay into the frozen frame (0xAARRGGBB).
  void (*draw)(uint32_t* pixels, int width, int height, int stride);
  // The overlay's state as JSON, for the frame dumps.
  bool (*describe)(char* out, uint64_t capacity);
  // The guard over a composed frame, and its history forgotten.
  void (*guard)(uint32_t* pixels, int width, int height, int stride);
  void (*guard_reset)();
};

void HostSetRuntimeOverlayHooks(const HostRuntimeOverlayHooks* hooks);
const HostRuntimeOverlayHooks& HostRuntimeOverlay();

// Input actions of the overlay.
enum HostOverlayAction : int {
  kHostOverlayMenu = 0,
  kHostOverlayBack = 1,
  kHostOverlayUp = 2,
  kHostOverlayDown = 3,
  kHostOverlayLeft = 4,
  kHostOverlayRight = 5,
  kHostOverlayAccept = 6,
};

// Set by the RuntimeSettings command; the main loop opens the overlay.
extern bool g_pending_runtime_overlay;
