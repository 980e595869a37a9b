/*
 * Writes what the renderer would read for a frame into one byte string and compares it with the
 * string kept from the last frame reported as changed. differs() fills next_ through the two put
 * helpers, then swaps it into last_ when it reports a change, so both vectors reuse their storage
 * between frames. An unchanged frame leaves last_ alone.
 */
#include "launcher/ui/launcher_frame_change.h"

#include <imgui.h>

#include <cstring>

namespace {

void put(std::vector<uint8_t>* out, const void* p, size_t n) {
  // An empty ImGui buffer has a null Data pointer, which memcpy may not be given even for zero
  // bytes.
  if (n == 0) return;
  const size_t at = out->size();
  out->resize(at + n);
  std::memcpy(out->data() + at, p, n);
}

template <typename T>
void put_value(std::vector<uint8_t>* out, const T& v) {
  put(out, &v, sizeof v);
}

}  // namespace

bool LauncherFrameChange::differs(const ImDrawData* data, const float clear[4], uint64_t textures) {
  // Everything the renderer reads, in order: the frame is the same picture
  // exactly when these bytes are the same (textures are never rewritten in
  // place, so a new upload shows as a new generation).
  next_.clear();
  put_value(&next_, textures);
  put(&next_, clear, 4 * sizeof(float));
  const bool have = data && data->Valid;
  put_value(&next_, have);
  if (have) {
    put_value(&next_, data->DisplayPos);
    put_value(&next_, data->DisplaySize);
    put_value(&next_, data->FramebufferScale);
    put_value(&next_, data->CmdListsCount);
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      // The count goes in ahead of the contents, so bytes moving from one buffer to the next
      // cannot produce the same string.
      put_value(&next_, list->VtxBuffer.Size);
      put(&next_, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
      put_value(&next_, list->IdxBuffer.Size);
      put(&next_, list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
      put_value(&next_, list->CmdBuffer.Size);
      for (const ImDrawCmd& c : list->CmdBuffer) {
        put_value(&next_, c.ClipRect);
        put_value(&next_, c.TextureId);
        put_value(&next_, c.VtxOffset);
        put_value(&next_, c.IdxOffset);
        put_value(&next_, c.ElemCount);
        put_value(&next_, c.UserCallback);
        put_value(&next_, c.UserCallbackData);
      }
    }
  }
  // The size test comes first because memcmp would otherwise read past the shorter vector. After
  // invalidate() even equal bytes count as a change.
  if (valid_ && next_.size() == last_.size() && std::memcmp(next_.data(), last_.data(), next_.size()) == 0)
    return false;
  last_.swap(next_);
  valid_ = true;
  return true;
}
