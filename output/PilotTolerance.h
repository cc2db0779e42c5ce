#pragma once
// The share of the speed the pilot's tolerance leaves (composite/PilotTolerance.h).
#include "composite/PilotTolerance.h"

namespace output {

inline constexpr double kPilotBound = composite::kPilotBoundHz / 19000.0;

}  // namespace output
