// Sprite X decoding, the sprite line, its range/time limits and extra objects.
#include <cstring>

#include "video/ppu.h"
#include "video/ppu_internal.h"

void PpuResetWidescreenOamHistory(Ppu* ppu) {
  if (!ppu) return;
  ppu->wsOamMotionOn = 1;
  ppu->wsOamHistoryLine = -1;
  memset(ppu->wsOamLastX, 0, sizeof ppu->wsOamLastX);
  memset(ppu->wsOamLastKey, 0, sizeof ppu->wsOamLastKey);
  memset(ppu->wsOamHistoryValid, 0, sizeof ppu->wsOamHistoryValid);
  memset(ppu->wsOamMotion, 0, sizeof ppu->wsOamMotion);
}

void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, size_t count) {
  if (!ppu) return;
  ppu->extraObjects = objects;
  ppu->extraObjectCount = objects ? count : 0;
}

void PpuWsEnableOamFullX(Ppu* ppu, int on) {
  if (ppu) ppu->wsOamFullXOn = on ? 1 : 0;
}

void PpuWsSetOamFullX(Ppu* ppu, int sprite, int x) {
  if (!ppu || sprite < 0 || sprite > 127) return;
  ppu->wsOamFullX[sprite] = int16_t(x);
  ppu_mask_set(ppu->wsOamFullXValid, sprite);
}
