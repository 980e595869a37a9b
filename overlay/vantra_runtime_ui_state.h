// The overlay's state as the software renderer sees it, written as JSON for
// the frame dumps of diagnostics and tests: texts as arrays of byte values
// (any bytes the host gave), floats as their 32-bit patterns.
#pragma once

#include <string>

struct VantraRuntimeUi;

// False for a null overlay.
bool vantra_runtime_ui_state_json(const VantraRuntimeUi* ui, std::string* out);
