// ok_bench: where every millisecond of a frame goes, against the cost floor, at every size.
//
// The parent process never loads the plug-in: it runs each measurement in a fresh child (this
// same executable with --child), because the plug-in reads its diagnostic switches when it is
// loaded: FX_PASS_TIMES on for the timed cases (the section times), off for instantiate and
// for the sync count, FX_PERF on for the second sync count. A child that fails or crashes
// loses only its own case. Results: results.json, results.md (also printed), the plot data
// and, when gnuplot is installed, frametime.png and ratios.png.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/Cases.h"
#include "bench/Measure.h"
#include "bench/Records.h"
#include "bench/Report.h"
#include "bench/Scenarios.h"

using namespace bench;

namespace {

// Filled by parse() in the parent and the child alike. A non-empty child sends main() to
// childMain(), and caseName holds a case name or, for a startup child, the name of a look.
struct Options {
    bool quick = false;
    std::string outDir = OK_BENCH_DEFAULT_OUT;
    std::string only;
    bool plots = true;
    bool fromRecords = false;
    MeasureOptions measure;
    // Set when the value was given on the command line, so that --quick lowers only the counts
    // left at their defaults.
    bool warmupGiven = false, framesGiven = false, floorRunsGiven = false;
    // Child side.
    std::string child;
    std::string caseName;
    std::string resultFile;
};

void usage() {
    std::fprintf(
        stderr,
        "usage: ok_bench [--quick] [--out DIR] [--warmup N] [--frames N] [--floor-runs N]\n"
        "                [--sync-frames N] [--only TEXT] [--plugin PATH] [--fixture PATH] [--no-plots]\n"
        "  --quick        two small sizes and a few variants, very few frames (CI)\n"
        "  --out DIR      where results.json, results.md and the plots go (default %s)\n"
        "  --only TEXT    only the cases whose name contains TEXT\n",
        OK_BENCH_DEFAULT_OUT);
}

// Returns false for --help as well as for a bad argument, so in each case main() prints the usage
// text and exits with 2. The same parser reads the arguments that commonArgs() and runRecords put
// together for a child.
bool parse(int argc, char** argv, Options& o) {
    o.measure.pluginPath = OK_PLUGIN_PATH;
    o.measure.fixturePath = OK_FIXTURE_PLUGIN_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not then read it as an option.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        // Takes whole decimal numbers from 0 to 100000: "12x" stops strtol at the x and is
        // refused, and so is -1. The target and its flag change only on success.
        auto number = [&](int& into, bool& given) {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || n < 0 || n > 100000) return false;
            into = static_cast<int>(n);
            given = true;
            return true;
        };
        // --sync-frames needs no flag of its own, because --quick caps that count instead of
        // replacing it.
        bool unused = false;
        bool ok = true;
        if (a == "--quick")
            o.quick = true;
        else if (a == "--no-plots")
            o.plots = false;
        else if (a == "--from-records")
            o.fromRecords = true;
        else if (a == "--out")
            ok = value(o.outDir);
        else if (a == "--only")
            ok = value(o.only);
        else if (a == "--plugin")
            ok = value(o.measure.pluginPath);
        else if (a == "--fixture")
            ok = value(o.measure.fixturePath);
        else if (a == "--warmup")
            ok = number(o.measure.warmupFrames, o.warmupGiven);
        else if (a == "--frames")
            ok = number(o.measure.timedFrames, o.framesGiven);
        else if (a == "--floor-runs")
            ok = number(o.measure.floorRuns, o.floorRunsGiven);
        else if (a == "--sync-frames")
            ok = number(o.measure.syncFrames, unused);
        else if (a == "--child")
            ok = value(o.child);
        else if (a == "--case")
            ok = value(o.caseName);
        else if (a == "--result")
            ok = value(o.resultFile);
        else if (a == "--pictures")
            ok = value(o.measure.pictureDir);
        else if (a == "--help" || a == "-h")
            return false;
        else {
            std::fprintf(stderr, "ok_bench: unknown argument %s\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "ok_bench: %s needs a valid value\n", a.c_str());
            return false;
        }
    }
    // The quick values are settled after the loop, so "--frames 5 --quick" and "--quick --frames
    // 5" mean the same.
    o.measure.quick = o.quick;
    if (o.quick) {
        // Enough for the temporal chains (two warm-up frames each) and one timed frame pair.
        if (!o.warmupGiven) o.measure.warmupFrames = 3;
        if (!o.framesGiven) o.measure.timedFrames = 2;
        if (!o.floorRunsGiven) o.measure.floorRuns = 2;
        // A cap, even on a value that was given: 10 becomes 2 and 1 stays 1. Applying it again in
        // the child changes nothing.
        o.measure.syncFrames = std::min(o.measure.syncFrames, 2);
    }
    // number() lets 0 through, which the other counts may be, but at least one frame has to be
    // timed.
    if (o.measure.timedFrames < 1) {
        std::fprintf(stderr, "ok_bench: --frames must be at least 1\n");
        return false;
    }
    return true;
}

// Steady clock, so a change of the system time during a long run does not bend a duration. Only
// differences between two calls mean anything.
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Wall-clock label for the report, to the minute; durations come from nowSeconds().
std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    char b[64];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    return b;
}

// The first "model name" line stands for the whole machine. Where /proc/cpuinfo is absent or has
// no such line, the loop runs out and the fallback text is returned.
std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            // Skips the colon and the blank after it: "model name : X" gives "X".
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    return "unknown CPU";
}

// Creates each level in turn, since mkdir makes only one. For "out/records" it makes "out" at the
// slash and "out/records" at the end of the string. EEXIST is no failure, so a second run can use
// the same folder.
bool makeDirs(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // The slash at position 0 of an absolute path is passed over, because the part before it
        // is empty and mkdir would fail on it.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Holds bare pointers and owns nothing: the strings behind them must live until runChild() has
// returned.
struct EnvChange {
    const char* name;
    const char* value;  // nullptr: unset
};

// Runs this executable again with the given arguments and environment changes; the child's
// standard output and error are ours. Returns its exit code (128 + signal when killed).
int runChild(const std::vector<std::string>& args, const std::vector<EnvChange>& env) {
    // Parent and child write to the same descriptors, so what is still buffered here has to go out
    // first to appear ahead of the child's output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The same code as for a failed exec below: either way the measurement never started.
    if (pid < 0) return 127;
    if (pid == 0) {
        // Done after the fork, so only the child's environment changes and the next child starts
        // again from the parent's own.
        for (const EnvChange& e : env) e.value ? ::setenv(e.name, e.value, 1) : ::unsetenv(e.name);
        std::vector<char*> argv;
        // This link leads to the running executable whatever the working directory or the name it
        // was started by. It is an array because argv takes pointers to non-const char.
        static char self[] = "/proc/self/exe";
        argv.push_back(self);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(self, argv.data());
        // Reached only when execv failed. _Exit leaves without running the exit handlers and
        // stream flushes that the forked copy inherited from the parent.
        std::_Exit(127);
    }
    int status = 0;
    // A signal handled by the parent can interrupt the wait; the child is then still running, so
    // wait again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 11 gives 139, which keeps a crash apart from the small codes the
    // children return themselves.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// "1920x1080/default" becomes "1920x1080_default.tsv"; with the slash kept, the name would point
// into a folder that nobody creates. Both main() and loadResults() find a case's file through this
// function, so a change here cuts off records already written.
std::string recordFile(const Case& c) {
    std::string file = c.name;
    for (char& ch : file)
        if (ch == '/') ch = '_';
    return file + ".tsv";
}

// "cold" and "warm" are the two values in use. startupRuns() writes under these names and
// loadResults() reads them back.
std::string startupFile(const StartupLook& look, const char* cache) {
    return "startup-" + look.name + "-" + cache + ".tsv";
}

// Files under a folder, recursively (0 when it cannot be read).
int filesUnder(const std::string& dir) {
    std::error_code ec;
    int n = 0;
    // The error_code overloads report instead of throwing, and an error on the way ends the loop
    // with the files counted so far.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
}

using RunRecords =
    std::function<Records(const std::string& kind, const std::string& file, std::vector<std::string> extra,
                          const std::vector<EnvChange>& env, int& code)>;

// One look twice against one fresh driver shader cache: cold (empty), then warm (what the cold
// run left in it).
StartupResult startupRuns(const StartupLook& look, const std::vector<EnvChange>& quiet,
                          const std::string& recordsDir, const RunRecords& run) {
    // mkdtemp writes the final name into this array and returns a pointer to it, so the array must
    // be writable and stay alive while env refers to it.
    char cacheTemplate[] = "/tmp/ok_bench_shader_cache.XXXXXX";
    const char* cacheDir = ::mkdtemp(cacheTemplate);
    StartupResult s;
    s.look = look.name;
    s.description = look.description;
    std::vector<EnvChange> env = quiet;
    env.push_back({"MESA_SHADER_CACHE_DIR", cacheDir ? cacheDir : "/nonexistent"});
    // Were this inherited from the user's environment, the driver would keep no cache and the warm
    // run would be a second cold one.
    env.push_back({"MESA_SHADER_CACHE_DISABLE", nullptr});
    int code = 0;
    std::fprintf(stderr, "ok_bench: first frames, %s, cold shader cache\n", look.name.c_str());
    // The look's name travels in --case, which childMain() hands to measureStartup(). The exit
    // code is not looked at here: a failed child shows through the "error" entry that the runner
    // adds to its records.
    s.cold = run("startup", startupFile(look, "cold"), {"--case", look.name}, env, code);
    // Kept with the cold run's records: the proof that the driver wrote its cache there.
    const int cacheFiles = cacheDir ? filesUnder(cacheDir) : 0;
    // Counted between the two runs, so files added by the warm run are not taken for the cold
    // run's. The child has already written its file, hence the second save with the count in it.
    s.cold.add("startup.cache_files_written", cacheFiles);
    s.cold.save(recordsDir + "/" + startupFile(look, "cold"));
    std::fprintf(stderr, "ok_bench: first frames, %s, warm shader cache (%d files)\n", look.name.c_str(),
                 cacheFiles);
    s.warm = run("startup", startupFile(look, "warm"), {"--case", look.name}, env, code);
    // Only after the warm run, which depends on what the folder holds.
    if (cacheDir) {
        std::error_code ignored;
        std::filesystem::remove_all(cacheDir, ignored);
    }
    return s;
}

// Passes on the counts as parse() settled them. The child sees them as given explicitly, so the
// --quick added below does not put its own defaults over them: a parent run with "--quick --frames
// 5" has children that time 5 frames.
std::vector<std::string> commonArgs(const Options& o) {
    const MeasureOptions& m = o.measure;
    std::vector<std::string> args = {"--plugin",      m.pluginPath,
                                     "--fixture",     m.fixturePath,
                                     "--warmup",      std::to_string(m.warmupFrames),
                                     "--frames",      std::to_string(m.timedFrames),
                                     "--floor-runs",  std::to_string(m.floorRuns),
                                     "--sync-frames", std::to_string(m.syncFrames)};
    if (o.quick) args.push_back("--quick");
    return args;
}

// Runs one measurement and saves whatever it recorded, also when it failed, so the parent can read
// the "error" entry. The code stays 2 for an unknown kind or case name.
int childMain(const Options& o) {
    Records out;
    int code = 2;
    if (o.child == "instantiate") {
        code = measureInstantiate(o.measure, out);
    } else if (o.child == "toggle") {
        code = measureToggle(o.measure, out);
    } else if (o.child == "sync") {
        code = measureSyncs(o.measure, out);
    } else if (o.child == "memory") {
        code = measureMemory(o.measure, out);
    } else if (o.child == "startup") {
        code = measureStartup(o.measure, o.caseName, out);
    } else if (o.child == "case") {
        // Both case sets are searched, so the name alone is enough whichever set the parent took
        // it from. The flag keeps a name that is in both from being measured twice.
        bool found = false;
        for (bool quick : {false, true})
            for (const Case& c : benchmarkCases(quick))
                if (!found && c.name == o.caseName) {
                    found = true;
                    code = measureCase(o.measure, c, out);
                }
        if (!found) out.add("error", "no case called " + o.caseName);
    } else {
        out.add("error", "unknown child kind " + o.child);
    }
    // Without --result nothing is saved and the measurement's code is returned as it is. A failed
    // save replaces that code with 1.
    if (!o.resultFile.empty() && !out.save(o.resultFile)) return 1;
    return code;
}

// The source's commit and whether the plug-in's sources differ from it, when git can tell.
std::string sourceCommit() {
    const std::string git = "git -C '" OK_SOURCE_DIR "' ";
    std::string out;
    if (std::FILE* p = ::popen((git + "rev-parse --short HEAD 2>/dev/null").c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, p)) out = line;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Without git, or outside a repository, nothing was read; the commit stays empty and the
    // question of changes is not asked.
    if (out.empty()) return out;
    // "git diff --quiet" exits with 0 only when the listed folders match HEAD, staged changes
    // included. Edits elsewhere, such as in the benchmark itself, do not mark the commit, and
    // neither do files git does not track yet.
    const int dirty = std::system((git + "diff --quiet HEAD -- plugin fx ffgl >/dev/null 2>&1").c_str());
    return dirty == 0 ? out : out + " with uncommitted plug-in changes";
}

// The keys here are the ones loadResults() asks for, so change them in both places. "stale" may
// occur many times and is read back with all(). The renderer is not stored, because it comes from
// the instantiate records.
void saveRunInfo(const RunInfo& info, const std::string& path) {
    Records r;
    r.add("commit", info.commit);
    for (const std::string& t : info.staleTexts) r.add("stale", t);
    r.add("quick", info.quick ? "yes" : "no");
    r.add("warmup", info.warmupFrames);
    r.add("frames", info.timedFrames);
    r.add("floor_runs", info.floorRuns);
    r.add("sync_frames", info.syncFrames);
    r.add("cpu", info.cpu);
    r.add("cores", info.cores);
    r.add("started", info.started);
    r.add("total_seconds", info.totalSeconds);
    r.save(path);
}

// An earlier run's results from its records (the cases that have a record, in case order).
Results loadResults(const Options& o, const std::string& recordsDir) {
    Results results;
    const Records run = Records::load(recordsDir + "/run.tsv");
    RunInfo& info = results.info;
    info.quick = run.text("quick") == "yes";
    info.warmupFrames = static_cast<int>(run.number("warmup"));
    info.timedFrames = static_cast<int>(run.number("frames"));
    info.floorRuns = static_cast<int>(run.number("floor_runs"));
    info.syncFrames = static_cast<int>(run.number("sync_frames"));
    info.cpu = run.text("cpu", cpuModel());
    info.cores = static_cast<int>(run.number("cores"));
    info.started = run.text("started", "unknown");
    info.totalSeconds = run.number("total_seconds");
    info.commit = run.text("commit");
    info.staleTexts = run.all("stale");
    results.instantiate = Records::load(recordsDir + "/instantiate.tsv");
    info.renderer = results.instantiate.text("renderer", "unknown renderer");
    results.syncOff = Records::load(recordsDir + "/sync-off.tsv");
    results.syncPerf = Records::load(recordsDir + "/sync-perf.tsv");
    results.syncPassTimes = Records::load(recordsDir + "/sync-passtimes.tsv");
    results.memory = Records::load(recordsDir + "/memory.tsv");
    // The stored flag picks the quick set by itself, so --from-records need not be given --quick
    // again.
    for (const StartupLook& look : startupLooks(info.quick || o.quick)) {
        StartupResult s;
        s.look = look.name;
        s.description = look.description;
        s.cold = Records::load(recordsDir + "/" + startupFile(look, "cold"));
        s.warm = Records::load(recordsDir + "/" + startupFile(look, "warm"));
        // One of the two runs is enough to keep a look; it is dropped only when neither has a
        // size.
        if (s.cold.has("startup.size") || s.warm.has("startup.size")) results.startup.push_back(std::move(s));
    }
    for (const Case& c : benchmarkCases(info.quick || o.quick)) {
        CaseResult cr;
        cr.c = c;
        cr.r = Records::load(recordsDir + "/" + recordFile(c));
        // Drops the cases that were not measured, for instance those left out by --only. The exit
        // codes are not stored, so results read back this way say nothing of a failed child.
        if (!cr.r.has("case")) continue;
        cr.childSeconds = cr.r.number("child_seconds");
        results.cases.push_back(std::move(cr));
    }
    return results;
}

// Last step of both a fresh run and --from-records. A missing or failing gnuplot costs only a
// message, since the reports and the plot data are written before it is tried.
void writeResults(const Options& o, Results& results) {
    const std::string md = markdownReport(results);
    // The stream is a temporary, so the file is flushed and closed by the end of the statement.
    std::ofstream(o.outDir + "/results.md", std::ios::trunc) << md;
    std::ofstream(o.outDir + "/results.json", std::ios::trunc) << jsonReport(results);
    writePlotData(results, o.outDir);
    if (o.plots) {
        // The -e part sets the script's dir variable before the script itself runs.
        const std::string cmd = "gnuplot -e \"dir='" + o.outDir + "'\" '" OK_BENCH_PLOT_SCRIPT "'";
        if (std::system("command -v gnuplot >/dev/null 2>&1") != 0)
            std::fprintf(stderr, "ok_bench: gnuplot not installed, no plots drawn\n");
        else if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ok_bench: gnuplot failed\n");
    }
    // The report goes to standard output and the progress lines to standard error, so the two can
    // be redirected apart.
    std::printf("%s", md.c_str());
    std::fprintf(stderr, "ok_bench: results in %s (%.1f min)\n", o.outDir.c_str(),
                 results.info.totalSeconds / 60.0);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    // Must come before all the measuring below, or each child would start children of its own.
    if (!o.child.empty()) return childMain(o);
    if (o.fromRecords) {
        Results results = loadResults(o, o.outDir + "/records");
        if (results.cases.empty()) {
            std::fprintf(stderr, "ok_bench: no case records in %s/records\n", o.outDir.c_str());
            return 1;
        }
        writeResults(o, results);
        return 0;
    }

    // Taken before the git and source checks, so the total covers them as well as the
    // measurements.
    const double start = nowSeconds();
    Results results;
    results.info.quick = o.quick;
    results.info.warmupFrames = o.measure.warmupFrames;
    results.info.timedFrames = o.measure.timedFrames;
    results.info.floorRuns = o.measure.floorRuns;
    results.info.syncFrames = o.measure.syncFrames;
    results.info.cpu = cpuModel();
    results.info.cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    results.info.started = utcNow();
    results.info.commit = sourceCommit();
    results.info.staleTexts = staleCountedTexts(OK_GLSL_SOURCE_DIR);
    for (const std::string& t : results.info.staleTexts)
        std::fprintf(stderr,
                     "ok_bench: WARNING: %s changed since its reads were counted; recount the floors\n",
                     t.c_str());

    const std::string recordsDir = o.outDir + "/records";
    const std::string picturesDir = o.outDir + "/frames";
    if (!makeDirs(recordsDir) || !makeDirs(picturesDir)) {
        std::fprintf(stderr, "ok_bench: cannot create %s\n", o.outDir.c_str());
        return 1;
    }
    // The perf log would otherwise write into the user's documents, and a perf_on file there
    // would switch it on where diagnostics must be off.
    char homeTemplate[] = "/tmp/ok_bench_home.XXXXXX";
    const char* madeHome = ::mkdtemp(homeTemplate);
    // A named copy that lives to the end of main(), because the HOME entry below keeps only its
    // c_str().
    const std::string home = madeHome ? madeHome : "/nonexistent";
    // Base environment for the children. Both FX_ switches are listed as unset on purpose: a value
    // in the user's shell must not leak in, and withChange can replace only entries that are here.
    const std::vector<EnvChange> quiet = {{"FX_PASS_TIMES", nullptr},
                                          {"FX_PERF", nullptr},
                                          {"HOME", home.c_str()},
                                          {"XDG_CONFIG_HOME", nullptr},
                                          {"XDG_DOCUMENTS_DIR", nullptr}};
    // Returns a copy of quiet with one entry swapped. A name that is not in quiet matches nothing
    // and the change is lost without a message, so add a new variable there first.
    auto withChange = [&](EnvChange change) {
        std::vector<EnvChange> env = quiet;
        for (EnvChange& e : env)
            if (std::string(e.name) == change.name) e = change;
        return env;
    };

    // Runs one child and reads back what it saved. startupRuns() gets this same function as its
    // run argument.
    auto runRecords = [&](const std::string& kind, const std::string& file, std::vector<std::string> extra,
                          const std::vector<EnvChange>& env, int& code) {
        std::vector<std::string> args = commonArgs(o);
        args.insert(args.end(), {"--child", kind, "--result", recordsDir + "/" + file});
        args.insert(args.end(), extra.begin(), extra.end());
        // Otherwise a child that dies before saving would leave an earlier run's file to be read
        // as its result.
        std::remove((recordsDir + "/" + file).c_str());
        code = runChild(args, env);
        Records r = Records::load(recordsDir + "/" + file);
        // Covers a child that had no chance to say what went wrong: one killed by signal 11 gives
        // "case child exited with 139". The entry goes into the returned records, not into the
        // file.
        if (code != 0 && !r.has("error")) r.add("error", kind + " child exited with " + std::to_string(code));
        return r;
    };

    int code = 0;
    std::fprintf(stderr, "ok_bench: instantiate\n");
    // Comes first because it names the renderer for the report and shows at once whether a GL
    // context can be had.
    results.instantiate = runRecords("instantiate", "instantiate.tsv", {}, quiet, code);
    results.info.renderer = results.instantiate.text("renderer", "unknown renderer");
    // 77 is the usual exit code for a skipped test; passing it on lets a test runner tell "no GL
    // here" from a failure.
    if (code == 77) {
        std::fprintf(stderr, "ok_bench: no GL context, nothing measured\n");
        return 77;
    }
    std::fprintf(stderr, "ok_bench: GL syncs, diagnostics off\n");
    results.syncOff = runRecords("sync", "sync-off.tsv", {}, quiet, code);
    std::fprintf(stderr, "ok_bench: GL syncs, FX_PERF on\n");
    results.syncPerf = runRecords("sync", "sync-perf.tsv", {}, withChange({"FX_PERF", "1"}), code);
    std::fprintf(stderr, "ok_bench: GL syncs, FX_PASS_TIMES on (control: its read-backs must be counted)\n");
    results.syncPassTimes =
        runRecords("sync", "sync-passtimes.tsv", {}, withChange({"FX_PASS_TIMES", "1"}), code);
    std::fprintf(stderr, "ok_bench: GPU memory by scenario\n");
    results.memory = runRecords("memory", "memory.tsv", {}, quiet, code);
    // Each look twice against one fresh driver shader cache: cold (empty), then warm (what the
    // cold run left in it).
    for (const StartupLook& look : startupLooks(o.quick))
        results.startup.push_back(startupRuns(look, quiet, recordsDir, runRecords));

    for (const Case& c : benchmarkCases(o.quick)) {
        // --only narrows just this loop; the sync, memory and startup measurements above run
        // regardless.
        if (!o.only.empty() && c.name.find(o.only) == std::string::npos) continue;
        std::fprintf(stderr, "ok_bench: %s (%s)\n", c.name.c_str(), describeSettings(c).c_str());
        CaseResult cr;
        cr.c = c;
        const double t0 = nowSeconds();
        cr.r = runRecords("case", recordFile(c), {"--case", c.name, "--pictures", picturesDir},
                          withChange({"FX_PASS_TIMES", "1"}), cr.exitCode);
        // Wall time of the whole child, process start and loading included, not only of the timed
        // frames.
        cr.childSeconds = nowSeconds() - t0;
        // Kept with the case's records so the results can be written again from them.
        {
            // A copy, so the extra entry goes into the file and not into the records reported
            // below. It overwrites the file the child wrote, and loadResults() takes childSeconds
            // from it.
            Records withTime = cr.r;
            withTime.add("child_seconds", cr.childSeconds);
            withTime.save(recordsDir + "/" + recordFile(c));
        }
        std::fprintf(stderr, "ok_bench: %s done in %.0f s\n", c.name.c_str(), cr.childSeconds);
        results.cases.push_back(std::move(cr));
    }

    // When mkdtemp failed, home is only a placeholder path that this run did not create, so there
    // is nothing to delete.
    if (madeHome) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    // Set before the two calls below, which both use it.
    results.info.totalSeconds = nowSeconds() - start;
    saveRunInfo(results.info, recordsDir + "/run.tsv");
    writeResults(o, results);
    // Only the cases decide the exit status. A failed sync, memory or startup child shows in its
    // records alone.
    bool anyFailed = false;
    for (const CaseResult& cr : results.cases) {
        anyFailed = anyFailed || cr.exitCode != 0;
        // Every frame runs sections; none seen means the plug-in's timing queries no longer
        // reach the benchmark (its GL loads went around the interposer): a report of n/a
        // everywhere would pass for a measurement.
        const std::vector<double> seen = cr.r.numbers("plugin.sections_reported");
        // The empty test has to come first, since max_element on an empty list gives an iterator
        // that must not be read. The largest value decides: 0 and 12 pass, 0 and 0 fail.
        if (cr.exitCode == 0 && (seen.empty() || *std::max_element(seen.begin(), seen.end()) < 1.0)) {
            std::fprintf(stderr, "ok_bench: %s: no section time was seen\n", cr.c.name.c_str());
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}
