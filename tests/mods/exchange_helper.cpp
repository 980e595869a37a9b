// One machine of a package exchange, over its own mods root.
//   exchange_helper export ROOT ID VERSION OUT   writes the package's archive
//                                                to OUT, prints its digest
//   exchange_helper install ROOT BLOB DIGEST [die]
//                                                installs the bytes of BLOB
//                                                checked against DIGEST, prints
//                                                "<id> <version> <digest> <root
//                                                of the version in force>";
//                                                with "die" the process kills
//                                                itself once the files are on
//                                                the disk, before publishing
// Failures print the runtime's reason on standard error and exit with 1.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"

namespace {

// The identity the tests' manifests target.
const char kGame[] = "ardenfall-usa";
const std::string kRomSha(64, 'a');

int fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: exchange_helper export|install ROOT ...");
  const std::string command = argv[1];
  if (snes_mod_runtime_initialize_c(argv[2], kGame, kRomSha.c_str()) != 1)
    return fail(snes_mod_runtime_last_error_c());
  char error[1024];
  if (command == "export" && argc == 6) {
    void* blob = nullptr;
    uint32_t length = 0;
    char digest[65];
    if (!snes_mod_runtime_export_package_c(argv[3], argv[4], &blob, &length, digest, sizeof digest, error,
                                           sizeof error))
      return fail(error);
    FILE* out = std::fopen(argv[5], "wb");
    const bool wrote = out && std::fwrite(blob, 1, length, out) == length;
    if (out && std::fclose(out) != 0) return fail("cannot write the archive");
    snes_mod_runtime_free_blob_c(blob);
    if (!wrote) return fail("cannot write the archive");
    std::printf("%s\n", digest);
    return 0;
  }
  if (command == "install" && (argc == 5 || (argc == 6 && std::strcmp(argv[5], "die") == 0))) {
    if (argc == 6) ZOVORorovu::install_checkpoint = [](const char*) { std::raise(SIGKILL); };
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(argv[3], "rb");
    if (!in) return fail("cannot read the archive");
    for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(in);
    char id[96], version[64], digest[65], root[1024];
    if (!snes_mod_runtime_install_blob_c(bytes.data(), uint32_t(bytes.size()), argv[4], id, sizeof id, version,
                                         sizeof version, error, sizeof error))
      return fail(error);
    if (!snes_mod_runtime_package_digest_c(id, nullptr, digest, sizeof digest)) return fail("no digest in force");
    if (!snes_mod_runtime_package_root_c(id, nullptr, root, sizeof root)) return fail("no version in force");
    std::printf("%s %s %s %s\n", id, version, digest, root);
    return 0;
  }
  return fail("usage: exchange_helper export|install ROOT ...");
}
