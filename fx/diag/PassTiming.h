// GPU time per frame-pipeline section, averaged over 30 frame calls and written to standard
// error. On for the life of the process when FX_PASS_TIMES exists when the library loads.
#pragma once

namespace fx::diag {

enum PassSection { kStab = 0, kFields, kHist, kPre, kState, kMain, kBlit, kDebris, kSectionCount };

bool passTimingOn();
// Ends the running section's query (time-elapsed queries cannot nest) and starts section i.
void beginSection(int section);
// Ends the running query, collects every issued result (waits for the GPU) and prints the
// averages every 30 counted frames.
void reportPassTimes();

}  // namespace fx::diag
