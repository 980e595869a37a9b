// Tier-2 coverage capture: the policy inputs and the queries other
// subsystems ask (the mod runtime's built-in capture feature among them).
#pragma once

// Nonzero while capture is active.
int tier2_capture_enabled();
// Nonzero when the host exposed the built-in coverage-capture package.
int tier2_capture_exposed();
// The mod runtime's selection of the built-in feature (nonzero = on).
void tier2_capture_set_selection(int selection);
// Where the capture setting comes from ("default", "config", "mod", ...).
const char* tier2_capture_setting_source();
