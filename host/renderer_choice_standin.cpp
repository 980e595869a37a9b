// Stand-in until the renderer choice lands: the list holds the two entries
// every build has ("Auto" and "OpenGL"), the configured output method is kept
// as it is, vsync on.
#include "host/host_neighbours.h"

const char* g_renderer_label_ptr[12];
int g_renderer_count;

void RendererEnumerate() {
  if (g_renderer_count) return;
  g_renderer_label_ptr[0] = "Auto";
  g_renderer_label_ptr[1] = "OpenGL";
  g_renderer_count = 2;
}

int RendererChoice() { return 0; }
void RendererApply(int) {}
int VSyncInterval() { return 1; }
