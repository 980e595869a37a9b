// The lenient state.toml reader on arbitrary text, with a small catalogue so
// resource entries without their feature are looked up; what it read is
// written back out as the writer would.
#include <cstdint>
#include <string>

#include "mods/mod_runtime_internal.h"

using namespace ZOVORorovu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Package package = [] {
    Package p;
    std::string error;
    read_manifest_text(
        "format_version = 1\nid = \"p\"\nversion = \"1\"\nname = \"P\"\n[[target]]\ngame_id = \"g\"\n"
        "rom_sha256 = \"" + std::string(64, 'a') + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
        "[[feature]]\nid = \"g\"\nname = \"G\"\n[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n",
        &p, &error);
    return p;
  }();
  Runtime runtime;
  runtime.packages["p"]["1"] = package;
  read_state_text(runtime, std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& [key, path] : runtime.shared_resources) {
    std::string back;
    if (!parse_text_value(quote_toml(path), &back) || back != path) __builtin_trap();
  }
  return 0;
}
