// Test suites parameterised by frame driver: once under the generic frame
// driver and once under the game's own record (the beam frame driver).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rom_harness.h"

namespace rom_harness {

inline std::string driver_param_name(const ::testing::TestParamInfo<Machine::Driver>& info) {
  return info.param == Machine::Driver::kBeam ? "Beam" : "Generic";
}

}  // namespace rom_harness

#define INSTANTIATE_FOR_BOTH_DRIVERS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Drivers, suite,                                                                   \
                           ::testing::Values(rom_harness::Machine::Driver::kGeneric,                         \
                                             rom_harness::Machine::Driver::kBeam),                           \
                           rom_harness::driver_param_name)
