/*
 * Times stretches of GPU work with one time-elapsed query per section, all held in one
 * process-wide state. Starting a section closes the running one, so a frame is a chain of
 * beginSection calls ended by reportPassTimes, which reads and sums the results. Without the
 * environment variable both return before touching GL.
 */
#include "fx/diag/PassTiming.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

namespace fx::diag {

namespace {

// Read once, at library load.
const bool g_on = std::getenv("FX_PASS_TIMES") != nullptr;

struct Timing {
    bool created = false;
    GLuint queries[kSectionCount] = {};
    bool issued[kSectionCount] = {};
    int active = -1;
    double accumulatedMs[kSectionCount] = {};
    int frames = 0;
};

Timing& timing() {
    static Timing t;
    return t;
}

}  // namespace

bool passTimingOn() { return g_on; }

void beginSection(int section) {
    if (!g_on || section < 0 || section >= kSectionCount) return;
    Timing& t = timing();
    if (!t.created) {
        glGenQueries(kSectionCount, t.queries);
        t.created = true;
    }
    if (t.active >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        t.active = -1;
    }
    // Beginning a query again discards its earlier result, so begin each section at most once per
    // report.
    glBeginQuery(GL_TIME_ELAPSED, t.queries[section]);
    t.issued[section] = true;
    t.active = section;
}

void reportPassTimes() {
    if (!g_on) return;
    Timing& t = timing();
    if (t.active >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        t.active = -1;
    }
    for (int i = 0; i < kSectionCount; ++i) {
        // A skipped section adds nothing, yet the divisor stays 30: 6 ms in 15 of 30 frames prints
        // as 3.000.
        if (!t.issued[i]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(t.queries[i], GL_QUERY_RESULT, &ns);
        t.accumulatedMs[i] += static_cast<double>(ns) / 1e6;
        t.issued[i] = false;
    }
    if (++t.frames % 30 != 0) return;
    const double* a = t.accumulatedMs;
    std::fprintf(stderr,
                 "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                 a[0] / 30, a[1] / 30, a[2] / 30, a[3] / 30, a[4] / 30, a[5] / 30, a[6] / 30, a[7] / 30);
    for (double& v : t.accumulatedMs) v = 0.0;
}

}  // namespace fx::diag
