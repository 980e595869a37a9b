/*
 * Turns the overlay's current state into one JSON object. Rows and page title come from the same
 * calls the software renderer uses, and the same choices are made about what shows. The overlay is
 * only read, so a dump does not advance the status countdown.
 */
#include "overlay/vantra_runtime_ui_state.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "overlay/vantra_runtime_ui_internal.h"

namespace {

// A JSON string must be valid UTF-8, which host text need not be. "AB" becomes [65, 66]; null and
// empty both become [].
nlohmann::json bytes(const char* text) {
  nlohmann::json out = nlohmann::json::array();
  if (text)
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) out.push_back(int(*p));
  return out;
}

// The bit pattern survives the text form exactly, so dumps can be compared for equality.
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

}  // namespace

bool vantra_runtime_ui_state_json(const VantraRuntimeUi* ui, std::string* out) {
  if (!ui || !out) return false;
  nlohmann::json j;
  j["open"] = ui->open != 0;
  j["in_section"] = ui->in_section != 0;
  j["title"] = bytes(ui->desc.title ? ui->desc.title : "Settings");
  j["subtitle"] = bytes(ui->desc.subtitle);
  char page[kVantraUiPageBytes];
  vantra_runtime_ui_page_title(ui, page, sizeof page);
  j["page_title"] = bytes(ui->in_section && ui->folder[0] ? page : "");
  j["selected"] = vantra_runtime_ui_view_selected_row(ui);
  nlohmann::json rows = nlohmann::json::array();
  VantraRuntimeUiRow row;
  // Ends at the first index the call refuses, so no separate row count is needed.
  for (size_t i = 0; vantra_runtime_ui_view_row(ui, i, &row); ++i)
    rows.push_back({{"item", row.item != nullptr},
                    {"label", bytes(row.label)},
                    {"value", bytes(row.value)},
                    {"enabled", row.enabled != 0},
                    {"description", bytes(row.item ? row.item->description : nullptr)}});
  j["rows"] = rows;
  j["status"] = bytes(ui->status_ticks ? ui->status : "");
  j["toast_title"] = bytes(ui->toast_title);
  j["toast_body"] = bytes(ui->toast_body);
  j["dim_bits"] = bits(ui->dim);
  j["opacity_bits"] = bits(ui->opacity);
  j["system_name"] = bytes(ui->desc.system_name);
  *out = j.dump();
  return true;
}
