#include "tools/common/ClockMode.h"

#include <cstdlib>

namespace tools::common {

void setClockMode(bool wallClock) {
    // A value already in the environment is the user's choice and stays.
    if (!wallClock) ::setenv("FX_DEMO_CLOCK", "1", 0);
}

}  // namespace tools::common
