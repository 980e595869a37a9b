// Build tool: prints the code points of Dear ImGui's Japanese glyph ranges,
// one "U+XXXX-YYYY" range a line, for pyftsubset --unicodes-file.
#include <imgui.h>

#include <cstdio>

int main() {
  ImGui::CreateContext();
  const ImWchar* r = ImGui::GetIO().Fonts->GetGlyphRangesJapanese();
  for (; r[0]; r += 2) std::printf("U+%04X-%04X\n", unsigned(r[0]), unsigned(r[1]));
  ImGui::DestroyContext();
  return 0;
}
