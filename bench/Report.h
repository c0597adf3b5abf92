// Turns the children's records into the benchmark's results: a JSON file, a Markdown table and
// the data files the plots are drawn from.
#pragma once

#include <string>
#include <vector>

#include "bench/Cases.h"
#include "bench/Records.h"

namespace bench {

struct RunInfo {
    bool quick = false;
    int warmupFrames = 0;
    int timedFrames = 0;
    int floorRuns = 0;
    int syncFrames = 0;
    std::string cpu;
    int cores = 0;
    std::string renderer;
    std::string started;  // UTC
    double totalSeconds = 0.0;
    std::string commit;                   // what was measured, when known
    std::vector<std::string> staleTexts;  // shader texts changed since their reads were counted
};

struct CaseResult {
    Case c;
    Records r;
    double childSeconds = 0.0;
    int exitCode = 0;
};

// One startup look, run with a cold and then a warm driver shader cache.
struct StartupResult {
    std::string look;
    std::string description;
    Records cold, warm;  // the cold run's records also hold startup.cache_files_written
};

struct Results {
    RunInfo info;
    Records instantiate;
    Records syncOff;
    Records syncPerf;
    Records syncPassTimes;  // control: the pass timing reads every query at once
    Records memory;         // the memory scenarios
    std::vector<StartupResult> startup;
    std::vector<CaseResult> cases;
};

std::string markdownReport(const Results& results);
std::string jsonReport(const Results& results);
// frametime.dat (size cases, one row per size, ms per section) and ratios.dat (section/floor).
bool writePlotData(const Results& results, const std::string& dir);

}  // namespace bench
