/*
 * Fills a table of function pointers with the mod runtime's C entry points, so netplay code calls
 * the runtime through the table; only the plan rows need an adapter.
 */
#include "netplay/net_mods.h"

#include "mods/mod_runtime.h"

namespace vnet {

namespace {

// The adapter below casts rows in place, so field order must match too, which equal sizes do not
// prove.
static_assert(sizeof(NetModPlanRow) == sizeof(ModPlanRow));
int plan_rows(NetModPlanRow* rows, int capacity) {
  return snes_mod_runtime_plan_rows_c(reinterpret_cast<ModPlanRow*>(rows), capacity);
}

}  // namespace

const NetModOps* net_mod_ops_runtime() {
  // Built once, on the first call; a pointer added to the struct but not set here stays null.
  static const NetModOps ops = [] {
    NetModOps o{};
    o.exempted_packages = snes_mod_runtime_exempted_packages_c;
    o.set_cosmetic_allow = snes_mod_runtime_set_cosmetic_allow_c;
    o.effective_set = snes_mod_runtime_effective_set_c;
    o.check_set = snes_mod_runtime_check_set_c;
    o.plan_rows = plan_rows;
    o.missing_files = snes_mod_runtime_missing_files_c;
    o.have_package = snes_mod_runtime_have_package_c;
    o.package_digest = snes_mod_runtime_package_digest_c;
    o.targets_image = snes_mod_runtime_package_targets_image_c;
    o.package_root = snes_mod_runtime_package_root_c;
    o.export_open = snes_mod_runtime_export_open_c;
    o.export_read = snes_mod_runtime_export_read_c;
    o.export_close = snes_mod_runtime_export_close_c;
    o.install_blob = snes_mod_runtime_install_requested_blob_c;
    return o;
  }();
  return &ops;
}

}  // namespace vnet
