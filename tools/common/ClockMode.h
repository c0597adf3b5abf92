// Which clock the effect's own animation follows. By default the host time (FX_DEMO_CLOCK): an
// offline render plays at the clip's speed however long its frames take, and the viewer's pause,
// step and speed reach the animation. --wall-clock leaves it on real time. The plug-in reads the
// switch once per process, so each tool's main() sets it before any plug-in is loaded.
#pragma once

namespace tools::common {

void setClockMode(bool wallClock);

}  // namespace tools::common
