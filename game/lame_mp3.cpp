/*
 * Binds LAME at run time and encodes stereo PCM with it. ZephLoadLame fills a table of function
 * pointers, and ZephEncodeMp3 calls through that table without checking it, so it needs one from a
 * load that returned kZephLameOk.
 */
#include "game/lame_mp3.h"

#include <dlfcn.h>

#include <climits>

namespace {

const char* const kLameNames[] = {"libmp3lame.so.0", "libmp3lame.so", "libmp3lame.dylib", nullptr};

void* s_lame_lib = nullptr;

template <class F>
bool resolve(void* lib, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  return *fn != nullptr;
}

}  // namespace

const char* const* g_zeph_lame_names = kLameNames;

ZephLameStatus ZephLoadLame(ZephLame* l) {
  void* lib = nullptr;
  // The !lib test ends the walk at the first name that opens; a null list or an empty one falls
  // through to kZephLameNotFound.
  for (const char* const* n = g_zeph_lame_names; n && *n && !lib; ++n) lib = dlopen(*n, RTLD_NOW);
  if (!lib) return kZephLameNotFound;
  s_lame_lib = lib;  // never unloaded
  bool ok = resolve(lib, "lame_init", &l->init);
  // resolve stands left of && so it still runs after an earlier miss, leaving every pointer either
  // resolved or null.
  ok = resolve(lib, "lame_set_in_samplerate", &l->set_in_samplerate) && ok;
  ok = resolve(lib, "lame_set_out_samplerate", &l->set_out_samplerate) && ok;
  ok = resolve(lib, "lame_set_num_channels", &l->set_num_channels) && ok;
  ok = resolve(lib, "lame_set_brate", &l->set_brate) && ok;
  ok = resolve(lib, "lame_init_params", &l->init_params) && ok;
  ok = resolve(lib, "lame_encode_buffer_interleaved", &l->encode_buffer_interleaved) && ok;
  ok = resolve(lib, "lame_encode_flush", &l->encode_flush) && ok;
  ok = resolve(lib, "lame_close", &l->close) && ok;
  return ok ? kZephLameOk : kZephLameMissingSymbols;
}

// Multiplies before dividing to keep precision: 1152 frames give 1440 + 72736 = 74176 bytes.
size_t ZephMp3BufferBytes(size_t frames) { return frames * 5 / 4 + 72736; }

bool ZephEncodeMp3(const ZephLame& lame, const int16_t* frames, size_t count, int in_rate, int out_rate, int kbps,
                   std::vector<uint8_t>* out) {
  out->clear();
  const size_t cap = ZephMp3BufferBytes(count);
  // LAME takes both the frame count and the buffer size as int, so either one above INT_MAX is
  // refused before the casts below.
  if (count > size_t(INT_MAX) || cap > size_t(INT_MAX)) return false;
  void* gf = lame.init();
  if (!gf) return false;
  lame.set_in_samplerate(gf, in_rate);
  lame.set_out_samplerate(gf, out_rate);
  lame.set_num_channels(gf, 2);
  lame.set_brate(gf, kbps);
  // init_params puts the settings above into effect, so it has to follow the setters and precede
  // encoding.
  bool ok = lame.init_params(gf) >= 0;
  if (ok) {
    out->resize(cap);
    int n = lame.encode_buffer_interleaved(gf, const_cast<short*>(frames), int(count), out->data(), int(cap));
    // The flush appends after the n bytes already written and may use only what is left of cap; a
    // negative n skips it, as it is no valid offset.
    int f = n >= 0 ? lame.encode_flush(gf, out->data() + n, int(cap) - n) : -1;
    ok = n >= 0 && f >= 0;
    out->resize(ok ? size_t(n) + size_t(f) : 0);
  }
  lame.close(gf);
  return ok;
}
