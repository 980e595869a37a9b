// What the netplay backend asks of the mod runtime for a lobby's mods: the
// packages a player wants exempted, the agreed allow-list, the effective set
// and its check against the host's, the plan rows, missing resource files,
// and the export and install of packages carried between machines. A table
// of pointers, so tests can stand one machine's runtime beside another's.
#pragma once

#include <cstdint>

namespace vnet {

// One row of the mod runtime's plan, as it fills it.
struct NetModPlanRow {
  char id[96];
  char version[32];
  char name[64];
  char features[192];
};
static_assert(sizeof(NetModPlanRow) == 384);

struct NetModOps {
  int (*exempted_packages)(char* buffer, int size);
  void (*set_cosmetic_allow)(const char* text);
  int (*effective_set)(char* buffer, int size);
  int (*check_set)(const char* host_text, char* reason, int size);
  int (*plan_rows)(NetModPlanRow* rows, int capacity);
  int (*missing_files)(const char* package_id, char* buffer, int capacity);
  int (*have_package)(const char* package_id, const char* version, char* name, uint32_t capacity);
  int (*package_digest)(const char* package_id, const char* version, char* buffer, uint32_t capacity);
  int (*targets_image)(const char* package_id, const char* version);
  int (*package_root)(const char* package_id, const char* version, char* buffer, uint32_t capacity);
  // A package version's archive read a piece at a time: its length and
  // digest on opening, then `size` bytes from any offset; closed once sent.
  int (*export_open)(const char* package_id, const char* version, void** stream, uint32_t* length, char* digest,
                     uint32_t digest_capacity, char* error, uint32_t error_capacity);
  int (*export_read)(void* stream, uint32_t offset, void* buffer, uint32_t size, char* error,
                     uint32_t error_capacity);
  void (*export_close)(void* stream);
  // Installs the bytes of the package version asked for, checked against
  // the digest announced; bytes of any other package are refused.
  int (*install_blob)(const void* bytes, uint32_t length, const char* expected_digest, const char* package_id,
                      const char* version, char* error, uint32_t error_capacity);
};

// The process's mod runtime.
const NetModOps* net_mod_ops_runtime();

}  // namespace vnet
