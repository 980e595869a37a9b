// Preset and shader-source reading: text only, no GL calls.
#include <GL/glcorearb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/image_file.h"
#include "host/glsl_shader_internal.h"

struct GlslParamIndex {
  // Maps a parameter's id to its index in `params`, not to its address, since that array moves
  // when it grows. std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, int, std::less<>> number;
};

namespace {

// For fresh memory: the memset would lose a filename already held. The filter stays 0 until a
// filter_linear key picks one.
void init_pass(GlslPass* p) {
  std::memset(p, 0, sizeof *p);
  p->scale_x = p->scale_y = 1.0f;
  p->wrap_mode = GL_CLAMP_TO_BORDER;
}

// "repeat", "clamp_to_edge" and "clamp" (kept inside the picture's edge: the
// core profile has no plain clamp), anything else clamps to the border.
uint32_t parse_wrap(const char* v) {
  if (StringEqualsNoCase(v, "repeat")) return GL_REPEAT;
  if (StringEqualsNoCase(v, "clamp_to_edge") || StringEqualsNoCase(v, "clamp")) return GL_CLAMP_TO_EDGE;
  return GL_CLAMP_TO_BORDER;
}

uint8_t parse_scale_type(const char* v) {
  if (StringEqualsNoCase(v, "source")) return kGlslScaleSource;
  if (StringEqualsNoCase(v, "viewport")) return kGlslScaleViewport;
  if (StringEqualsNoCase(v, "absolute")) return kGlslScaleAbsolute;
  return kGlslScaleNone;
}

// Text that starts with no number gives 0, and whatever follows a number is ignored: "1.5x" reads
// as 1.5.
float parse_float(const char* v) { return std::strtof(v, nullptr); }

bool is_absolute(const char* path) { return path[0] == '/'; }

// `name` relative to the folder of `base`, or as given when absolute.
char* resolve(const char* base, const char* name) {
  // Both branches return a heap string that the caller frees with std::free.
  if (is_absolute(name)) {
    char* copy = nullptr;
    StrSet(&copy, name);
    return copy;
  }
  return ReplaceFilenameWithNewPath(base, name);
}

// The pointer is good until the next add_param that grows the array.
GlslParam* find_param(GlslShader* s, const char* id) {
  if (!s->param_index) return nullptr;
  const auto it = s->param_index->number.find(std::string_view(id));
  return it == s->param_index->number.end() ? nullptr : &s->params[it->second];
}

// The parameter `id`, added when new; null when it cannot be (past
// kGlslMaxParams).
GlslParam* add_param(GlslShader* s, const char* id) {
  // A repeated id gives back the existing entry, so passes that declare the same parameter share
  // one value and one range.
  if (GlslParam* known = find_param(s, id)) return known;
  if (s->n_param >= kGlslMaxParams) return nullptr;
  if (!s->param_index) s->param_index = new GlslParamIndex;
  if (s->n_param == s->param_capacity) {
    // Room grows 16, 32, 64 and so on. The result of realloc is checked before `params` is
    // replaced, so a failure leaves the old array in place and owned.
    const int capacity = s->param_capacity ? 2 * s->param_capacity : 16;
    GlslParam* grown = static_cast<GlslParam*>(std::realloc(s->params, sizeof(GlslParam) * size_t(capacity)));
    if (!grown) return nullptr;
    s->params = grown;
    s->param_capacity = capacity;
  }
  GlslParam* p = &s->params[s->n_param];
  std::memset(p, 0, sizeof *p);
  StrSet(&p->id, id);
  // -1 is the location GL ignores when a uniform is set, so a pass that lacks this parameter needs
  // no special case; the memset's 0 could be a real location.
  for (int32_t& u : p->uniform) u = -1;
  // The count goes up last, once the entry is filled; its old value is the new entry's index.
  s->param_index->number.emplace(id, s->n_param++);
  return p;
}

// Splits a ';' list in place, calling `take` for each non-empty name.
template <typename F>
void for_each_listed(char* list, F take) {
  char* cursor = list;
  // "a;b ;;c" gives a, b and c: blanks after a name are cut and the empty item is skipped. The
  // names point into `list`, so `take` must copy what it keeps.
  while (cursor) {
    char* name = NextDelim(&cursor, ';');
    size_t n = std::strlen(name);
    while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
    if (*name) take(name);
  }
}

// Per-pass keys. False when the key is none of them.
bool handle_pass_key(GlslShader* s, const char* key, const char* value) {
  // The order of these tests does not matter: ParseConfigKeyPass wants nothing but digits after
  // the word, so "scale_x0" fails for "scale" and goes on to match "scale_x".
  GlslPass* p;
  if ((p = ParseConfigKeyPass(s, key, "shader"))) {
    StrSet(&p->filename, value);
  } else if ((p = ParseConfigKeyPass(s, key, "filter_linear"))) {
    p->filter = ParseBool(value, nullptr) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = ParseConfigKeyPass(s, key, "scale_type"))) {
    // Sets both axes; a later scale_type_x or scale_type_y line overrides its own axis, as lines
    // take effect in file order.
    p->scale_type_x = p->scale_type_y = parse_scale_type(value);
  } else if ((p = ParseConfigKeyPass(s, key, "scale_type_x"))) {
    p->scale_type_x = parse_scale_type(value);
  } else if ((p = ParseConfigKeyPass(s, key, "scale_type_y"))) {
    p->scale_type_y = parse_scale_type(value);
  } else if ((p = ParseConfigKeyPass(s, key, "scale"))) {
    p->scale_x = p->scale_y = parse_float(value);
  } else if ((p = ParseConfigKeyPass(s, key, "scale_x"))) {
    p->scale_x = parse_float(value);
  } else if ((p = ParseConfigKeyPass(s, key, "scale_y"))) {
    p->scale_y = parse_float(value);
  } else if ((p = ParseConfigKeyPass(s, key, "wrap_mode"))) {
    p->wrap_mode = parse_wrap(value);
  } else if ((p = ParseConfigKeyPass(s, key, "mipmap_input"))) {
    p->mipmap_input = ParseBool(value, nullptr);
  } else if ((p = ParseConfigKeyPass(s, key, "frame_count_mod"))) {
    p->frame_count_mod = uint32_t(std::strtoul(value, nullptr, 10));
  } else if ((p = ParseConfigKeyPass(s, key, "float_framebuffer"))) {
    p->float_framebuffer = ParseBool(value, nullptr);
  } else if ((p = ParseConfigKeyPass(s, key, "srgb_framebuffer"))) {
    p->srgb_framebuffer = ParseBool(value, nullptr);
  } else if (ParseConfigKeyPass(s, key, "alias")) {
  } else {
    // An alias key was accepted just above and its value dropped, which spares it the unknown-key
    // message.
    return false;
  }
  return true;
}

// "name", "name_wrap_mode", "name_mipmap", "name_linear" of a listed texture.
bool handle_texture_key(GlslShader* s, const char* key, const char* value) {
  for (int i = 0; i < s->n_texture; ++i) {
    GlslTexture* t = &s->textures[i];
    const char* rest = SkipPrefix(key, t->id);
    // A prefix match alone does not settle it. With textures "noise" and "noise2", the key
    // "noise2_linear" leaves "2_linear" after the first id, which is no known ending, so the loop
    // goes on to the second.
    if (!rest) continue;
    if (!*rest) {
      StrSet(&t->filename, value);
    } else if (!std::strcmp(rest, "_wrap_mode")) {
      t->wrap_mode = parse_wrap(value);
    } else if (!std::strcmp(rest, "_mipmap")) {
      t->mipmap = ParseBool(value, nullptr);
    } else if (!std::strcmp(rest, "_linear")) {
      t->filter = ParseBool(value, nullptr) ? GL_LINEAR : GL_NEAREST;
    } else {
      continue;
    }
    return true;
  }
  return false;
}

// Device and inode name the file itself, so two spellings of a path, or a symbolic link, count as
// the same file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One pass's source being put together: every file is read once however
// often it is included, and every inclusion counts its file's bytes again,
// so a few small files that include each other many times over are refused
// once their expansion passes the bound instead of being read and compiled
// for minutes.
struct SourceReader {
  struct Cached {
    struct stat st;
    char* text;
    size_t length;
  };
  // The shader is borrowed: its parameters and its inclusion count are updated while the text is
  // read, and that count runs on across passes, unlike `expanded`.
  GlslShader* shader;
  ByteArray* source;
  const char* top;  // the pass's own file, named in the refusal
  // Bytes counted so far, with one more for each inclusion. It is at most kGlslMaxSourceBytes
  // whenever reading goes on, so the subtraction in file() cannot wrap.
  uint64_t expanded = 0;
  // The cache owns each text. The array may move when a file is added, so a Cached pointer must
  // not be used after another call of file().
  Cached* files = nullptr;
  int n_files = 0;
  // The files now open, outermost first: entries 0 to depth - 1 are the ancestors of the file
  // being read at `depth`.
  struct stat chain[kGlslMaxIncludeDepth];

  ~SourceReader() {
    for (int i = 0; i < n_files; ++i) std::free(files[i].text);
    std::free(files);
  }
  void say_too_large() const {
    GlslShader_Refuse("Shader file '%s' expands to more than %llu KiB with its includes\n", top,
                      static_cast<unsigned long long>(kGlslMaxSourceBytes >> 10));
  }
  // The file's text, read on its first inclusion; null after a message. A
  // file larger than what is left of the expansion's bound is refused from
  // its size, unread.
  const Cached* file(const char* path, const struct stat* st) {
    // Without a stat result there is no identity to compare, so the file is read anew.
    if (st)
      for (int i = 0; i < n_files; ++i)
        if (same_file(files[i].st, *st)) return &files[i];
    size_t length = 0;
    const uint64_t left = kGlslMaxSourceBytes - expanded;
    char* text = reinterpret_cast<char*>(ReadWholeFile(path, &length, size_t(left)));
    if (!text) {
      // ReadWholeFile's errno tells a file over the given limit from one that could not be read,
      // and the message follows it.
      if (errno == EFBIG)
        say_too_large();
      else
        GlslShader_Refuse("Unable to read file '%s'\n", path);
      return nullptr;
    }
    Cached* grown = static_cast<Cached*>(std::realloc(files, sizeof(Cached) * size_t(n_files + 1)));
    // The old array is still valid after a failed realloc and the destructor frees it; the new
    // text is in no entry yet, so it is freed here.
    if (!grown) {
      std::free(text);
      return nullptr;
    }
    files = grown;
    Cached* c = &files[n_files++];
    std::memset(&c->st, 0, sizeof c->st);
    if (st) c->st = *st;
    c->text = text;
    c->length = length;
    return c;
  }
  bool read(const char* path, int depth);
};

// Appends the file to `source`, calling itself at each #include so that the included text lands
// where the line stood. False stops every level above too.
bool SourceReader::read(const char* path, int depth) {
  struct stat st = {};
  const bool known = stat(path, &st) == 0;
  if (known) {
    // Just the ancestors are compared: a file included twice side by side is fine, while A
    // including B including A is refused.
    for (int i = 0; i < depth; ++i)
      if (same_file(chain[i], st)) {
        GlslShader_Refuse("Shader file '%s' includes itself\n", path);
        return false;
      }
  }
  const Cached* cached = file(path, known ? &st : nullptr);
  if (!cached) return false;
  // An empty file still costs its inclusion.
  expanded += cached->length + 1;
  // Checked for cached files too, which file() hands back without looking at what is left. A
  // 100-byte file included three times has added 303 by then.
  if (expanded > kGlslMaxSourceBytes) {
    say_too_large();
    return false;
  }
  // Lines are cut in place: work on a copy, the cache keeps the file whole.
  char* text = static_cast<char*>(std::malloc(cached->length + 1));
  if (!text) return false;
  // The extra byte is the terminator the line cutting stops at, so the cached text must have one.
  // This is the last use of `cached`; a nested read may move the entry.
  std::memcpy(text, cached->text, cached->length + 1);
  chain[depth] = st;
  bool ok = true;
  char* cursor = text;
  while (ok && cursor) {
    char* line = NextDelim(&cursor, '\n');
    // Matched at the first column alone; a directive after blanks goes into the source as an
    // ordinary line.
    if (!std::strncmp(line, "#include", 8)) {
      char* rest = line + 8;
      char* name = NextPossiblyQuotedString(&rest);
      if (++shader->inclusions > uint32_t(kGlslMaxInclusions)) {
        GlslShader_Refuse(
            "Shader preset '%s' refused: its shader files follow more than %d #include lines (at '%s')\n",
            shader->path ? shader->path : top, kGlslMaxInclusions, path);
        ok = false;
        break;
      }
      // The pass's own file is depth 0, so the deepest level let through is kGlslMaxIncludeDepth -
      // 1, the last slot of `chain`.
      if (depth + 1 >= kGlslMaxIncludeDepth) {
        GlslShader_Refuse("Shader includes nested more than %d deep at '%s' in '%s'\n", kGlslMaxIncludeDepth, name,
                          path);
        ok = false;
        break;
      }
      // The name is relative to the including file, not to the pass's own file or the preset.
      char* included = resolve(path, name);
      ok = read(included, depth + 1);
      std::free(included);
    } else if (!std::strncmp(line, "#pragma parameter", 17)) {
      // Its line stays, empty, so that the driver counts the file's lines.
      ByteArray_AppendByte(source, '\n');
      char* rest = line + 17;
      char* name = NextPossiblyQuotedString(&rest);
      NextPossiblyQuotedString(&rest);  // description
      float init = parse_float(NextPossiblyQuotedString(&rest));
      float lo = parse_float(NextPossiblyQuotedString(&rest));
      float hi = parse_float(NextPossiblyQuotedString(&rest));
      if (*name) {
        GlslParam* p = add_param(shader, name);
        if (p) {
          // A value set by the preset stays, and the declared initial value is used otherwise. The
          // range is taken either way, so the last declaration read decides it.
          if (!p->has_value) p->value = init;
          p->min = lo;
          p->max = hi;
        } else if (shader->n_param >= kGlslMaxParams) {
          GlslShader_Refuse("Shader file '%s' declares more than %d parameters\n", path, kGlslMaxParams);
          ok = false;
        }
      }
    } else {
      ByteArray_AppendData(source, line, std::strlen(line));
      ByteArray_AppendByte(source, '\n');
    }
  }
  std::free(text);
  return ok;
}

}  // namespace

// Keys count passes from 0 and the array from 1: "scale0" gives pass[1] and "scale12" gives
// pass[13]. Null when a non-digit follows the word, when no number does, or when the preset has no
// such pass.
GlslPass* ParseConfigKeyPass(GlslShader* s, const char* key, const char* word) {
  const char* digits = SkipPrefix(key, word);
  if (!digits || !*digits) return nullptr;
  unsigned long n = 0;
  for (const char* d = digits; *d; ++d) {
    if (*d < '0' || *d > '9') return nullptr;
    n = n * 10 + unsigned(*d - '0');
    // Holding n at the limit keeps a long run of digits from overflowing and wrapping round to a
    // valid pass; n_pass never exceeds kGlslMaxPasses, so the test below rejects it.
    if (n >= unsigned(kGlslMaxPasses)) n = kGlslMaxPasses;  // stays out of range
  }
  if (n >= unsigned(s->n_pass)) return nullptr;
  return &s->pass[n + 1];
}

// Makes a one-pass preset of a shader file. The path is used as given, so there is nothing to
// resolve; slot 0 is set up as in a preset of many passes.
bool GlslShader_SetSinglePass(GlslShader* s, const char* path) {
  StrSet(&s->path, path);
  s->pass = static_cast<GlslPass*>(std::calloc(2, sizeof(GlslPass)));
  if (!s->pass) return false;
  s->n_pass = 1;
  init_pass(&s->pass[0]);
  init_pass(&s->pass[1]);
  StrSet(&s->pass[1].filename, path);
  return true;
}

// Reads the keys in one pass over the file, so order matters: 'shaders' must come first, and
// textures and parameters must be listed before keys that use their names. After a failure the
// shader may be partly filled, and GlslShader_FreeTexts releases what it holds.
bool GlslShader_ReadPreset(GlslShader* s, const char* path) {
  StrSet(&s->path, path);
  size_t length = 0;
  char* text = reinterpret_cast<char*>(ReadWholeFile(path, &length));
  if (!text) {
    GlslShader_Refuse("Unable to read file '%s'\n", path);
    return false;
  }
  char* cursor = text;
  int line_no = 0;
  bool failed = false;
  while (!failed && cursor) {
    char* line = NextLineStripComments(&cursor);
    ++line_no;
    // The line was counted already, so blank and comment lines keep the numbers in messages true.
    if (!*line) continue;
    char* value = SplitKeyValue(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_no);
      continue;
    }
    const char* key = line;
    if (*value == '"') {
      ++value;
      if (char* close = std::strchr(value, '"')) *close = 0;
    }
    // A null pass array means that 'shaders' has not been read yet; per-pass keys need its count
    // to be range-checked.
    if (!s->pass) {
      if (std::strcmp(key, "shaders") != 0) {
        GlslShader_Refuse("%s:%d: Expecting 'shaders'\n", path, line_no);
        failed = true;
        break;
      }
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(value, &end, 10);
      // Refuses a value with no digits, one that overflows a long, and one out of range. Digits
      // followed by other text pass: "3x" is 3.
      if (end == value || errno || n < 1 || n > kGlslMaxPasses) {
        GlslShader_Refuse("%s:%d: 'shaders' must be 1 to %d\n", path, line_no, kGlslMaxPasses);
        failed = true;
        break;
      }
      // One slot more than the count, as passes are numbered from 1.
      s->pass = static_cast<GlslPass*>(std::calloc(size_t(n) + 1, sizeof(GlslPass)));
      if (!s->pass) {
        failed = true;
        break;
      }
      s->n_pass = int(n);
      for (int i = 0; i <= n; ++i) init_pass(&s->pass[i]);
      continue;
    }
    // Pass keys are tried before texture and parameter names, so a parameter called "scale0"
    // cannot be set here while the preset has a pass 0.
    if (handle_pass_key(s, key, value)) continue;
    if (!std::strcmp(key, "textures")) {
      // The first 'textures' line counts; later ones are skipped without a message.
      if (!s->textures_listed) {
        s->textures_listed = true;
        int listed = 0;
        // Names past the limit are counted but not stored, so the message can give the full number
        // and the fixed array is not overrun.
        for_each_listed(value, [s, &listed](char* name) {
          if (++listed > kGlslMaxTextures) return;
          GlslTexture* t = &s->textures[s->n_texture];
          std::memset(t, 0, sizeof *t);
          StrSet(&t->id, name);
          // Each texture starts out with its own index as file_of.
          t->file_of = s->n_texture++;
          t->filter = GL_NEAREST;
          t->wrap_mode = GL_CLAMP_TO_BORDER;
        });
        // Those past the limit would have no keys of their own and draw
        // black: the preset is refused instead.
        if (listed > kGlslMaxTextures) {
          GlslShader_Refuse("Shader preset '%s' refused: its 'textures' line lists %d look-up textures, more than %d; "
                            "drawing without it\n",
                            path, listed, kGlslMaxTextures);
          // Returns here, and so frees the text itself, instead of going through `failed`, which
          // would add the general message below.
          std::free(text);
          return false;
        }
      }
      continue;
    }
    if (!std::strcmp(key, "parameters")) {
      bool over = false;
      for_each_listed(value, [s, &over](char* name) { over = over || !add_param(s, name); });
      // add_param also returns null when memory runs out, so the count is checked before the limit
      // is blamed.
      if (over && s->n_param >= kGlslMaxParams) {
        GlslShader_Refuse("%s:%d: more than %d parameters\n", path, line_no, kGlslMaxParams);
        failed = true;
        break;
      }
      continue;
    }
    if (handle_texture_key(s, key, value)) continue;
    if (GlslParam* p = find_param(s, key)) {
      p->value = parse_float(value);
      p->has_value = 1;
      continue;
    }
    fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_no, key);
  }
  std::free(text);
  // A file with nothing but blank lines and comments gets here without a pass array and fails too.
  if (failed || !s->pass) {
    GlslShader_Refuse("Unable to read file '%s'\n", path);
    return false;
  }
  // Shader and texture paths are relative to the preset.
  for (int i = 1; i <= s->n_pass; ++i)
    if (s->pass[i].filename) {
      char* full = resolve(path, s->pass[i].filename);
      std::free(s->pass[i].filename);
      s->pass[i].filename = full;
    }
  for (int i = 0; i < s->n_texture; ++i)
    if (s->textures[i].filename) {
      char* full = resolve(path, s->textures[i].filename);
      std::free(s->textures[i].filename);
      s->textures[i].filename = full;
    }
  return true;
}

// Each call has a reader of its own, so the file cache and the byte count start afresh with each
// pass.
bool GlslShader_ReadShaderFile(GlslShader* shader, const char* path, ByteArray* source) {
  SourceReader reader;
  reader.shader = shader;
  reader.source = source;
  reader.top = path;
  return reader.read(path, 0);
}

// `sources` needs n_pass + 1 entries; entry 0 is not touched. On success each holds its pass's
// text without comments. On failure the entries filled so far are left for the caller to free.
bool GlslShader_ReadSources(GlslShader* s, ByteArray* sources) {
  const char* preset = s->path ? s->path : "";
  uint64_t source_bytes = 0, code_bytes = 0;
  for (int i = 1; i <= s->n_pass; ++i) {
    const GlslPass* p = &s->pass[i];
    if (!p->filename) {
      GlslShader_Refuse("shader%d attribute missing\n", i - 1);
      return false;
    }
    ByteArray* source = &sources[i];
    if (!GlslShader_ReadShaderFile(s, p->filename, source)) return false;
    if (source->size == 0) {
      GlslShader_Refuse("Couldn't read shader in file '%s'\n", p->filename);
      return false;
    }
    // Counted before the comments go, so this total bounds all the text read, and the two checks
    // below bound the code left in it.
    source_bytes += source->size;
    if (source_bytes > kGlslMaxPresetSourceBytes) {
      GlslShader_Refuse(
          "Shader preset '%s' refused: its passes' shader files expand to more than %llu KiB together with their "
          "includes; drawing without it\n",
          preset, static_cast<unsigned long long>(kGlslMaxPresetSourceBytes >> 10));
      return false;
    }
    // The stripped text stays in `sources`; the returned count leaves out blanks and line breaks.
    const uint64_t code = GlslShader_StripComments(source);
    if (code > kGlslMaxPassCodeBytes) {
      GlslShader_Refuse(
          "Shader preset '%s' refused: pass %d's shader '%s' holds more than %llu KiB of code besides comments "
          "and blanks; drawing without it\n",
          preset, i - 1, p->filename, static_cast<unsigned long long>(kGlslMaxPassCodeBytes >> 10));
      return false;
    }
    code_bytes += code;
    if (code_bytes > kGlslMaxPresetCodeBytes) {
      GlslShader_Refuse(
          "Shader preset '%s' refused: its passes hold more than %llu KiB of code together besides comments and "
          "blanks; drawing without it\n",
          preset, static_cast<unsigned long long>(kGlslMaxPresetCodeBytes >> 10));
      return false;
    }
  }
  return true;
}

uint64_t GlslShader_StripComments(ByteArray* text) {
  // The preprocessor joins a line ending in a backslash to the next before
  // it looks for comments, so a comment's marks may be split by such joins
  // and a line comment goes on past them.
  uint8_t* const d = text->data;
  const size_t n = text->size;
  // The first index at or after i that does not start a join, for LF and CRLF files alike. It may
  // be n, so callers test it before reading there.
  auto past_joins = [&](size_t i) {
    for (;;) {
      if (i + 1 < n && d[i] == '\\' && d[i + 1] == '\n')
        i += 2;
      else if (i + 2 < n && d[i] == '\\' && d[i + 1] == '\r' && d[i + 2] == '\n')
        i += 3;
      else
        return i;
    }
  };
  size_t out = 0;
  uint64_t code = 0;
  // A comment's line breaks stay, so that the driver's line numbers do.
  auto keep_breaks = [&](size_t from, size_t to) {
    // Writing into the text being read is sound because `out` never passes `from`: a comment's two
    // marks have put out a single blank.
    for (size_t m = from; m < to; ++m)
      if (d[m] == '\n') d[out++] = '\n';
  };
  size_t i = 0;
  while (i < n) {
    // n stands for "no comment starts here". A slash that ends the text gives n as well, so it is
    // copied as code.
    const size_t mark = d[i] == '/' ? past_joins(i + 1) : n;
    if (mark >= n || (d[mark] != '/' && d[mark] != '*')) {
      const uint8_t c = d[i++];
      d[out++] = c;
      code += !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
      continue;
    }
    // A comment, one blank in its place.
    const bool block = d[mark] == '*';
    d[out++] = ' ';
    keep_breaks(i + 1, mark);
    size_t k = mark + 1;
    while (k < n) {
      const size_t joined = past_joins(k);
      if (joined != k) {
        keep_breaks(k, joined);
        k = joined;
      } else if (!block && (d[k] == '\n' || d[k] == '\r')) {
        break;  // the line's own break is the text's
      } else if (block && d[k] == '*' && past_joins(k + 1) < n && d[past_joins(k + 1)] == '/') {
        // The star and slash may have joins between them, whose line breaks must be kept as well.
        keep_breaks(k, past_joins(k + 1));
        k = past_joins(k + 1) + 1;
        break;
      } else {
        keep_breaks(k, k + 1);
        ++k;
      }
    }
    // A block comment that is not closed runs to the end, so k is n and the outer loop stops.
    i = k;
  }
  text->size = out;
  return code;
}

// A NaN value fails both comparisons and takes the maximum. Should min be above max, a value below
// min becomes min and any other becomes max.
void GlslShader_ClampParams(GlslShader* s) {
  for (int i = 0; i < s->n_param; ++i) {
    GlslParam* p = &s->params[i];
    if (p->value < p->min)
      p->value = p->min;
    else
      p->value = p->value < p->max ? p->value : p->max;
  }
}

const uint8_t* GlslTexture_Bytes(const GlslTexture* t, uint64_t* size) {
  *size = t->image ? t->image->size : t->size;
  // An open image comes before the plain buffer. The pointer is borrowed and ends with
  // GlslTexture_FreeFile.
  return t->image ? t->image->data : t->bytes;
}

// Frees whichever form the file is held in and clears the fields, so a second call does nothing.
void GlslTexture_FreeFile(GlslTexture* t) {
  std::free(t->bytes);
  t->bytes = nullptr;
  t->size = 0;
  if (t->image) ImageFile_Close(t->image);
  delete t->image;
  t->image = nullptr;
}

// The counts are reset after the loops that need them, and the pointers cleared, so calling it
// again is harmless. Pass slot 0 is included, hence the <= in its loop.
void GlslShader_FreeTexts(GlslShader* s) {
  std::free(s->path);
  s->path = nullptr;
  if (s->pass)
    for (int i = 0; i <= s->n_pass; ++i) std::free(s->pass[i].filename);
  std::free(s->pass);
  s->pass = nullptr;
  s->n_pass = 0;
  for (int i = 0; i < s->n_param; ++i) std::free(s->params[i].id);
  std::free(s->params);
  s->params = nullptr;
  s->n_param = 0;
  s->param_capacity = 0;
  delete s->param_index;
  s->param_index = nullptr;
  for (int i = 0; i < s->n_texture; ++i) {
    std::free(s->textures[i].id);
    std::free(s->textures[i].filename);
    GlslTexture_FreeFile(&s->textures[i]);
  }
  s->n_texture = 0;
}
