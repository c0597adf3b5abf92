/*
 * Turns the results of a finished run into a Markdown report, a JSON document and two plot data
 * files. Figures are looked up by key in each child's Records; summarise reduces a case to
 * medians, floors and one error text, and scalings compares neighbouring default cases. A missing
 * figure travels as -1, which fmt prints as n/a, jsonNumber as null, and writePlotData as zero or
 * not at all, so a failed child costs cells and not the report. The three outputs share no mutable
 * state and can be made in any order.
 */
#include "bench/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/GlInterposer.h"
#include "bench/GpuMemory.h"
#include "bench/Scenarios.h"

namespace bench {

namespace {

std::string fmt(double v, const char* format = "%.1f") {
    // The negated comparison also catches NaN. Since -1 is the fallback of Records::number and the
    // empty result of medianOf, a missing figure ends up here without a check in the caller.
    if (!(v >= 0.0) || !std::isfinite(v)) return "n/a";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// A zero divisor gives n/a instead of infinity, while a zero dividend is a valid 0.00. For example
// 12 ms over 5 ms prints 2.40.
std::string ratio(double a, double b) { return a >= 0.0 && b > 0.0 ? fmt(a / b, "%.2f") : "n/a"; }

// Here -1 means that nothing was measured. The two arrays have no initialiser of their own;
// summarise fills each slot, so a Summary made elsewhere must do the same before it is read.
struct Summary {
    double frame = -1, fixture = -1;
    double section[kSectionCount];
    double floor[kSectionCount];
    std::string error;
};

Summary summarise(const CaseResult& cr) {
    Summary s;
    s.frame = medianOf(cr.r.numbers("plugin.frame_ms"));
    s.fixture = medianOf(cr.r.numbers("fixture.frame_ms"));
    for (int i = 0; i < kSectionCount; ++i) {
        // The plug-in's section times are one record per frame and need a median, while the floor
        // below is read as a single figure, the first under its key. The keys are built from
        // kSectionNames, so the measuring side has to write the same names.
        s.section[i] = medianOf(cr.r.numbers(std::string("plugin.section.") + kSectionNames[i]));
        s.floor[i] = cr.r.number(std::string("floor.") + kSectionNames[i], -1.0);
    }
    // Joins the recorded errors with "; ". The exit code is only reported when the child left no
    // message, so a process that died before writing its records still shows a reason in the note
    // column.
    for (const std::string& e : cr.r.all("error")) s.error += (s.error.empty() ? "" : "; ") + e;
    if (cr.exitCode != 0 && s.error.empty()) s.error = "child exited with " + std::to_string(cr.exitCode);
    return s;
}

// Sections that draw something (hist, pre and state are empty markers in the frame).
bool drawnSection(int i) { return i != 2 && i != 3 && i != 4; }

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast matters where char is signed: without it the bytes of a UTF-8 sequence
            // would be negative, compare below 0x20 and be escaped one by one as control
            // characters.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    // JSON has no NaN or infinity, and a negative figure means missing here, so both become null.
    // A reader can then tell a missing time from a measured zero.
    if (!std::isfinite(v) || v < 0.0) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// Growth from one output size to the next larger one. Both ratios stay at -1 when either side
// lacks a usable time.
struct Scaling {
    std::string from, to;
    double frame, main;
};

std::vector<Scaling> scalings(const Results& results) {
    std::vector<const CaseResult*> sizes;
    for (const CaseResult& cr : results.cases)
        if (cr.c.variant == "default") sizes.push_back(&cr);
    std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) {
        // Converting the width first makes the multiplication run in double, so a large size can't
        // overflow an integer.
        return double(a->c.width) * a->c.height < double(b->c.width) * b->c.height;
    });
    std::vector<Scaling> out;
    // Starts at 1 because each step looks back at its smaller neighbour; n sizes give n - 1
    // entries.
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        const Summary a = summarise(*sizes[i - 1]), b = summarise(*sizes[i]);
        Scaling s{sizes[i - 1]->c.name, sizes[i]->c.name, -1, -1};
        if (a.frame > 0 && b.frame >= 0) s.frame = b.frame / a.frame;
        // Index 5 is the main section. The literal indexes here, in drawnSection and in
        // writePlotData depend on the order of kSectionNames, so reordering that table means
        // changing all three.
        if (a.section[5] > 0 && b.section[5] >= 0) s.main = b.section[5] / a.section[5];
        out.push_back(s);
    }
    return out;
}

// "| stab | fields | ..." and its alignment row, after a first "| case |" column.
void sectionColumns(std::ostringstream& md) {
    for (int i = 0; i < kSectionCount; ++i)
        if (drawnSection(i)) md << " " << kSectionNames[i] << " |";
    // The first cell of the alignment row belongs to the case column, whose heading the caller has
    // already written. Both loops must skip the same sections, or the heading and alignment rows
    // differ in width and the table no longer renders.
    md << "\n|---|";
    for (int i = 0; i < kSectionCount; ++i)
        if (drawnSection(i)) md << "---:|";
    md << "\n";
}

// Column headings in Markdown and object keys in JSON. The order must match the syncs arrays in
// markdownReport and jsonReport, which pair with these names by index alone.
const char* const kSyncModes[3] = {"diagnostics off", "FX_PERF on", "FX_PASS_TIMES on (control)"};

// ---- GPU memory

std::vector<HeldLine> heldLines(const Records& r, const std::string& prefix) {
    std::vector<HeldLine> out;
    for (const std::string& line : r.all(prefix + ".held")) {
        HeldLine h;
        // A record that parseHeld rejects is left out, and the rest of the list is still used.
        if (parseHeld(line, h)) out.push_back(h);
    }
    return out;
}

// Tests for the missing marker before dividing. 1572864 bytes prints as 1.50.
std::string mib(double bytes) { return bytes < 0 ? "n/a" : fmt(bytes / (1024.0 * 1024.0), "%.2f"); }

// Every section that holds something in any of the lines, the frame's order first.
std::vector<std::string> memoryColumns(const std::vector<std::vector<HeldLine>>& all) {
    // The preferred column order. These strings are compared with the section names in the held
    // records, so they have to match them exactly; a name that differs is removed below and the
    // recorded one is put among the extra columns.
    std::vector<std::string> columns = {
        "stabiliser", "history", "fields", "render scale (shared)", "debris", "debris composition (shared)",
        "frame"};
    std::vector<std::string> seen;
    for (const auto& lines : all)
        for (const HeldLine& h : lines)
            if (std::find(seen.begin(), seen.end(), h.section) == seen.end()) seen.push_back(h.section);
    // Removes the preferred columns that no line mentions, which keeps the table narrow.
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [&](const std::string& c) {
                                     return std::find(seen.begin(), seen.end(), c) == seen.end();
                                 }),
                  columns.end());
    // Sections outside the preferred list follow in alphabetical order, so their place doesn't
    // depend on which case mentioned them first. If the lines hold frame, lut and fields, the
    // columns come out as fields, frame, lut.
    std::sort(seen.begin(), seen.end());
    for (const std::string& s : seen)
        if (std::find(columns.begin(), columns.end(), s) == columns.end()) columns.push_back(s);
    return columns;
}

// Writes the cells of one row after its leading cells. The columns must be the ones given to
// memoryHeader, as cells are matched to headings by position. A section absent from the lines
// counts as holding nothing and prints 0, whereas a missing total prints n/a. The total is its own
// record and is not summed from the cells.
void memoryCells(std::ostringstream& md, const std::vector<std::string>& columns,
                 const std::vector<HeldLine>& lines, double total) {
    for (const std::string& c : columns) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const HeldLine& h) { return h.section == c; });
        md << " " << (it == lines.end() ? "0" : mib(static_cast<double>(it->bytes))) << " |";
    }
    md << " " << mib(total) << " |";
}

void memoryHeader(std::ostringstream& md, const std::vector<std::string>& leading,
                  const std::vector<std::string>& columns, const std::vector<std::string>& trailing) {
    md << "|";
    for (const std::string& l : leading) md << " " << l << " |";
    for (const std::string& c : columns) md << " " << c << " |";
    md << " total |";
    for (const std::string& t : trailing) md << " " << t << " |";
    md << "\n|";
    for (std::size_t i = 0; i < leading.size(); ++i) md << "---|";
    // The <= adds one cell for the total column. With 7 section columns and 1 trailing column, i
    // runs from 0 to 8 and writes 9 cells: 7 sections, the total and the trailing one.
    for (std::size_t i = 0; i <= columns.size() + trailing.size(); ++i) md << "---:|";
    md << "\n";
}

void memoryByCase(std::ostringstream& md, const Results& results) {
    std::vector<std::vector<HeldLine>> all;
    // One entry per case, empty ones included, so that all[i] below belongs to cases[i]. The
    // columns come from all cases together because the rows share a single header.
    for (const CaseResult& cr : results.cases) all.push_back(heldLines(cr.r, "plugin.memory"));
    const std::vector<std::string> columns = memoryColumns(all);
    md << "\n### GPU memory held by the instance after its frames (MiB)\n\nEvery texture level and buffer "
          "store the plug-in allocated and had not freed, counted from its GL calls and attributed by the "
          "label it gives each object. Sections marked (shared) are held in the shared-target registry: "
          "instances in one GL context that need the same size share one.\n\n";
    memoryHeader(md, {"case"}, columns, {});
    for (std::size_t i = 0; i < results.cases.size(); ++i) {
        md << "| " << results.cases[i].c.name << " |";
        memoryCells(md, columns, all[i], results.cases[i].r.number("plugin.memory.total"));
        md << "\n";
    }
}

void memoryByScenario(std::ostringstream& md, const Results& results) {
    const Records& r = results.memory;
    std::vector<std::pair<std::string, std::string>> rows;  // record prefix, first cells
    std::vector<std::vector<HeldLine>> all;
    for (const auto& size : memoryScenarioSizes(results.info.quick))
        for (const MemoryScenario& s : memoryScenarios()) {
            const std::string sizeName = std::to_string(size.first) + "x" + std::to_string(size.second);
            const std::string prefix = "memory." + s.name + "." + sizeName;
            // The after_deinstantiate record decides whether a scenario gets a row;
            // jsonStartupAndMemory applies the same test, so both reports list the same scenarios.
            // Because of this skip, rows and all are filled together and share an index.
            if (!r.has(prefix + ".after_deinstantiate")) continue;
            // The prefix is kept beside the ready-made leading cells so that the total and the
            // remainder can be looked up when the row is written.
            rows.push_back({prefix, "| " + sizeName + " | " + s.description + " |"});
            all.push_back(heldLines(r, prefix));
        }
    if (rows.empty()) return;
    const std::vector<std::string> columns = memoryColumns(all);
    md << "\n### GPU memory held by one instance after a sequence of settings (MiB)\n\nA fresh instance, "
          "3 frames per setting; \"after deinstantiate\" is what it left behind (it must be 0).\n\n";
    memoryHeader(md, {"size", "settings"}, columns, {"after deinstantiate"});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        md << rows[i].second;
        memoryCells(md, columns, all[i], r.number(rows[i].first + ".total"));
        md << " " << mib(r.number(rows[i].first + ".after_deinstantiate")) << " |\n";
    }
    for (const std::string& e : r.all("error")) md << "\nMemory run error: " << e << "\n";
}

// ---- first frames

std::string slowestCell(const Records& r) {
    // Separates a run that reported an error from one that simply has no figure.
    if (!r.has("startup.slowest_ms")) return r.has("error") ? "failed" : "n/a";
    // The stored index counts from 0 and the text from 1, so index 0 reads as frame 1.
    return fmt(r.number("startup.slowest_ms"), "%.0f") + " (frame " +
           fmt(r.number("startup.slowest_index") + 1.0, "%.0f") + ")";
}

void startupTable(std::ostringstream& md, const Results& results) {
    if (results.startup.empty()) return;
    // The size in the caption comes from the first entry and the warm-up count from the last one,
    // so the order of results.startup matters: an instantiate entry has no switch to warm up for
    // and shouldn't be last.
    const Records& first = results.startup.front().cold;
    md << "\n### First frames after instantiate and after a live look change (ms)\n\nAt "
       << first.text("startup.size", "?") << ". A fresh process per run; the look is switched on after "
       << fmt(results.startup.back().warm.number("startup.warmup_frames"), "%.0f")
       << " warm-up frames at defaults (instantiate: no switch). The slowest of the "
       << "next frames and which one it was (frame 1 is the first). Cold: the driver's shader cache "
          "(MESA_SHADER_CACHE_DIR) a fresh empty folder; warm: the same folder again, as the cold run left "
          "it.\n\n"
          "| look | cold: slowest (frame) | warm: slowest (frame) | warm: frame before the switch | cold: "
          "load and instantiate | warm: load and instantiate | cache files the cold run wrote |\n"
          "|---|---:|---:|---:|---:|---:|---:|\n";
    // The cells follow the heading above by position. The frame before the switch is taken from
    // the warm run only, and the count of cache files from the cold run, which is the one that
    // fills the folder.
    for (const StartupResult& s : results.startup) {
        md << "| " << s.description << " | " << slowestCell(s.cold) << " | " << slowestCell(s.warm) << " | "
           << fmt(s.warm.number("startup.before_ms"), "%.0f") << " | "
           << fmt(s.cold.number("startup.instantiate_ms"), "%.0f") << " | "
           << fmt(s.warm.number("startup.instantiate_ms"), "%.0f") << " | "
           << fmt(s.cold.number("startup.cache_files_written"), "%.0f") << " |\n";
    }
    for (const StartupResult& s : results.startup)
        for (const Records* r : {&s.cold, &s.warm})
            for (const std::string& e : r->all("error"))
                md << "\nFirst-frames run error (" << s.look << "): " << e << "\n";
}

// Byte counts are read back from text as doubles. Adding 0.5 before the cast rounds to the nearest
// whole byte instead of cutting down, and a missing count becomes null.
std::string jsonBytes(double v) { return v >= 0 ? std::to_string(static_cast<long long>(v + 0.5)) : "null"; }

// {"total_bytes": N, "sections": {"fields": {"bytes": N, "objects": N, "shared": false}, ...}}
std::string jsonMemory(const Records& r, const std::string& prefix) {
    std::ostringstream js;
    // The total is a separate record, so it can be null while sections are listed, or present
    // while the list is empty.
    js << "{\"total_bytes\": " << jsonBytes(r.number(prefix + ".total")) << ", \"sections\": {";
    const std::vector<HeldLine> lines = heldLines(r, prefix);
    for (std::size_t i = 0; i < lines.size(); ++i)
        js << (i ? ", " : "") << jsonString(lines[i].section) << ": {\"bytes\": " << lines[i].bytes
           << ", \"objects\": " << lines[i].objects
           << ", \"shared\": " << (sharedSection(lines[i].section) ? "true" : "false") << "}";
    js << "}}";
    return js.str();
}

std::string jsonStartupRun(const Records& r) {
    std::ostringstream js;
    js << "{\"slowest_ms\": " << jsonNumber(r.number("startup.slowest_ms"))
       << ", \"slowest_frame\": " << jsonNumber(r.number("startup.slowest_index") + 1.0)
       << ", \"instantiate_ms\": " << jsonNumber(r.number("startup.instantiate_ms"))
       << ", \"frame_before_switch_ms\": " << jsonNumber(r.number("startup.before_ms"))
       << ", \"frames_ms\": [";
    const std::vector<double> frames = r.numbers("startup.frame_ms");
    for (std::size_t i = 0; i < frames.size(); ++i) js << (i ? ", " : "") << jsonNumber(frames[i]);
    // Only the first error goes into the JSON; startupTable prints each of them.
    js << "], \"error\": " << (r.has("error") ? jsonString(r.text("error")) : "null") << "}";
    return js.str();
}

// Returns a fragment, not a document: two members of the top-level object, ending in a comma.
// jsonReport therefore has to write another member after it.
std::string jsonStartupAndMemory(const Results& results) {
    std::ostringstream js;
    js << "  \"memory_scenarios\": [";
    // Scenarios can be skipped, so the loop position can't tell whether a comma is due. The flag
    // is set once an entry has really been written.
    bool any = false;
    for (const auto& size : memoryScenarioSizes(results.info.quick))
        for (const MemoryScenario& s : memoryScenarios()) {
            const std::string sizeName = std::to_string(size.first) + "x" + std::to_string(size.second);
            const std::string prefix = "memory." + s.name + "." + sizeName;
            if (!results.memory.has(prefix + ".after_deinstantiate")) continue;
            js << (any ? ",\n    " : "\n    ") << "{\"scenario\": " << jsonString(s.name)
               << ", \"settings\": " << jsonString(s.description) << ", \"size\": " << jsonString(sizeName)
               << ", \"after_deinstantiate_bytes\": "
               << jsonBytes(results.memory.number(prefix + ".after_deinstantiate"))
               << ", \"held\": " << jsonMemory(results.memory, prefix) << "}";
            any = true;
        }
    js << "],\n  \"startup\": [";
    for (std::size_t i = 0; i < results.startup.size(); ++i) {
        const StartupResult& s = results.startup[i];
        js << (i ? ",\n    " : "\n    ") << "{\"look\": " << jsonString(s.look)
           << ", \"settings\": " << jsonString(s.description)
           << ", \"size\": " << jsonString(s.cold.text("startup.size", s.warm.text("startup.size")))
           << ", \"cache_files_written\": " << jsonNumber(s.cold.number("startup.cache_files_written"))
           << ",\n     \"cold\": " << jsonStartupRun(s.cold) << ",\n     \"warm\": " << jsonStartupRun(s.warm)
           << "}";
    }
    js << "],\n";
    return js.str();
}

}  // namespace

// Builds the report from top to bottom in one stream. Each table writes its heading, its alignment
// row and then its rows, and the three must agree on the number of cells. Cases without figures
// keep their row, filled with n/a and with the error in the note column, so a failure stays
// visible.
std::string markdownReport(const Results& results) {
    std::ostringstream md;
    const RunInfo& info = results.info;
    md << "Measured " << info.started << " on " << info.cpu << " (" << info.cores << " cores), "
       << info.renderer << ". " << (info.quick ? "Quick mode. " : "") << info.warmupFrames
       << " warm-up frames, " << info.timedFrames << " timed frames (median), floors: median of "
       << info.floorRuns << " runs. Total run " << fmt(info.totalSeconds / 60.0, "%.1f") << " min.";
    if (!info.commit.empty()) md << " Plug-in source: " << info.commit << ".";
    md << "\n\n";
    // Placed ahead of the tables, since the floors depend on read counts taken from those texts
    // and the ratios further down rest on them.
    if (!info.staleTexts.empty()) {
        md << "**The floors' read counts were taken from older versions of:";
        for (const std::string& t : info.staleTexts) md << " " << t;
        md << ". Recount them (bench/Cases.cpp) before trusting the section/floor ratios.**\n\n";
    }

    md << "### Frame and section times (ms, median)\n\n";
    md << "| case | settings | frame | pass-through | × pass-through |";
    for (int i = 0; i < kSectionCount; ++i)
        if (drawnSection(i)) md << " " << kSectionNames[i] << " |";
    md << " note |\n|---|---|---:|---:|---:|";
    // Repeats the drawnSection filter of the heading loop, as do the row loops below. Changing it
    // in one place shifts the cells against their headings.
    for (int i = 0; i < kSectionCount; ++i)
        if (drawnSection(i)) md << "---:|";
    md << "---|\n";
    for (const CaseResult& cr : results.cases) {
        const Summary s = summarise(cr);
        md << "| " << cr.c.name << " | " << describeSettings(cr.c) << " | " << fmt(s.frame) << " | "
           << fmt(s.fixture, "%.2f") << " | " << ratio(s.frame, s.fixture) << " |";
        for (int i = 0; i < kSectionCount; ++i)
            if (drawnSection(i)) md << " " << fmt(s.section[i]) << " |";
        md << " " << s.error << " |\n";
    }

    md << "\n### Section time / floor time\n\nThe floor is a kernel doing the section's texture reads "
          "(same count per texel, formats, sizes and targets) with trivial arithmetic. Floor in ms, ratio in "
          "brackets; n/a where the section draws nothing.\n\n| case |";
    sectionColumns(md);
    for (const CaseResult& cr : results.cases) {
        const Summary s = summarise(cr);
        md << "| " << cr.c.name << " |";
        for (int i = 0; i < kSectionCount; ++i) {
            if (!drawnSection(i)) continue;
            // Without a floor there is nothing to compare, so the cell is a single n/a. With a
            // floor of 2 ms and a section time of 5 ms it reads 2.00 (2.50×).
            if (s.floor[i] < 0)
                md << " n/a |";
            else
                md << " " << fmt(s.floor[i], "%.2f") << " (" << ratio(s.section[i], s.floor[i]) << "×) |";
        }
        md << "\n";
    }

    md << "\n### The plug-in's own time-elapsed readings (ms, median)\n\nSection times above come from the "
          "section clock: the benchmark drains the GL queue at each of the plug-in's section boundaries (its "
          "FX_PASS_TIMES queries) and reads the wall clock. The queries' own readings, for comparison (the "
          "floor kernels' readings in brackets):\n\n| case |";
    sectionColumns(md);
    for (const CaseResult& cr : results.cases) {
        md << "| " << cr.c.name << " |";
        for (int i = 0; i < kSectionCount; ++i) {
            if (!drawnSection(i)) continue;
            md << " " << fmt(medianOf(cr.r.numbers(std::string("plugin.query.") + kSectionNames[i])), "%.2f");
            const double fq = cr.r.number(std::string("floor_query.") + kSectionNames[i], -1.0);
            // The bracket appears only when the floor kernels have a reading, so a lone figure
            // means that the floor side is missing.
            if (fq >= 0) md << " (" << fmt(fq, "%.2f") << ")";
            md << " |";
        }
        md << "\n";
    }

    md << "\n### Scaling (same run)\n\n| from | to | frame ratio | main ratio |\n|---|---|---:|---:|\n";
    for (const Scaling& s : scalings(results))
        md << "| " << s.from << " | " << s.to << " | " << fmt(s.frame, "%.2f") << " | " << fmt(s.main, "%.2f")
           << " |\n";

    // One Records covers both instances, because the second has to start in the context the first
    // one used. The keys tell them apart by their first_ and second_ prefixes.
    const Records& in = results.instantiate;
    const double first = in.number("instantiate.first_ms"), second = in.number("instantiate.second_ms");
    md << "\n### Instantiate (1280x720)\n\n| instance | instantiate ms | first frame ms | next frame ms |\n"
          "|---|---:|---:|---:|\n";
    md << "| first, fresh context | " << fmt(first) << " | "
       << fmt(in.number("instantiate.first_first_frame_ms")) << " | "
       << fmt(in.number("instantiate.first_next_frame_ms")) << " |\n";
    md << "| second, same context | " << fmt(second) << " | "
       << fmt(in.number("instantiate.second_first_frame_ms")) << " | "
       << fmt(in.number("instantiate.second_next_frame_ms")) << " |\n";
    md << "\nFirst / second instantiate: " << ratio(first, second) << "×";
    if (in.has("error")) md << " (" << in.text("error") << ")";
    md << "\n";

    memoryByCase(md, results);
    memoryByScenario(md, results);
    startupTable(md, results);

    const Records* syncs[3] = {&results.syncOff, &results.syncPerf, &results.syncPassTimes};
    // The case list comes from the run with diagnostics off and is used to look up all three runs.
    // A case the other runs lack is passed over in their columns.
    const std::vector<std::string>& syncCases = results.syncOff.all("sync.case");
    md << "\n### GL synchronisation calls per frame\n\nPlug-in calls only, counted after 3 frames in each of";
    for (const std::string& name : syncCases) md << " " << name;
    md << " (lowest–highest of those cases).\n\n| call |";
    for (const char* mode : kSyncModes) md << " " << mode << " |";
    md << "\n|---|---:|---:|---:|\n";
    for (int k = 0; k < kSyncCallCount; ++k) {
        md << "| " << syncCallName(k) << " |";
        for (const Records* r : syncs) {
            // -1 marks that no case has given a count yet. The first valid value sets lo directly,
            // since std::min with -1 would never leave it; hi can use std::max from the start.
            // Counts of 2, 5 and one missing print as 2.00–5.00, two equal counts of 3 print as
            // 3.00, and no counts at all print as n/a.
            double lo = -1, hi = -1;
            for (const std::string& name : syncCases) {
                const double v = r->number("sync." + name + "." + syncCallName(k));
                if (v < 0) continue;
                lo = lo < 0 ? v : std::min(lo, v);
                hi = std::max(hi, v);
            }
            md << " " << fmt(lo, "%.2f");
            if (hi > lo) md << "–" << fmt(hi, "%.2f");
            md << " |";
        }
        md << "\n";
    }
    // The run has to say yes explicitly, so a child that died without writing records is reported
    // too.
    for (const Records* r : syncs)
        if (r->text("interposed") != "yes")
            md << "\nThe interposer was not reached in one sync run: its counts are not valid.\n";
    for (const Records* r : syncs)
        for (const std::string& e : r->all("error")) md << "\nSync run error: " << e << "\n";

    md << "\n### How each floor's reads were counted\n\n";
    for (const CaseResult& cr : results.cases) {
        md << "- **" << cr.c.name << "**\n";
        for (int i = 0; i < kSectionCount; ++i)
            for (const std::string& line : cr.r.all(std::string("floor_pass.") + kSectionNames[i])) {
                // name|ms|target|reads|derivation
                std::vector<std::string> f;
                std::stringstream ss(line);
                std::string part;
                while (std::getline(ss, part, '|')) f.push_back(part);
                // Needs all five fields, as f[4] is read below. std::getline yields no part after
                // a trailing separator, so a line with an empty derivation splits into four and is
                // skipped.
                if (f.size() < 5) continue;
                md << "  - " << kSectionNames[i] << " / " << f[0] << ": " << f[2] << " target, " << f[3]
                   << " → " << f[1] << " ms. " << f[4] << "\n";
            }
    }
    return md.str();
}

// Writes the same results by hand as one JSON object. Unlike the Markdown tables it lists all
// sections, also the ones that draw nothing, so a reader can index them by the sections array.
// Text goes through jsonString and measured figures through jsonNumber or jsonBytes, which keeps
// the document valid when a child failed.
std::string jsonReport(const Results& results) {
    std::ostringstream js;
    const RunInfo& info = results.info;
    js << "{\n  \"machine\": {\"cpu\": " << jsonString(info.cpu) << ", \"cores\": " << info.cores
       << ", \"renderer\": " << jsonString(info.renderer) << "},\n";
    js << "  \"run\": {\"started\": " << jsonString(info.started)
       << ", \"quick\": " << (info.quick ? "true" : "false") << ", \"warmup_frames\": " << info.warmupFrames
       << ", \"timed_frames\": " << info.timedFrames << ", \"floor_runs\": " << info.floorRuns
       << ", \"sync_frames\": " << info.syncFrames << ", \"total_seconds\": " << jsonNumber(info.totalSeconds)
       << ", \"commit\": " << jsonString(info.commit) << ", \"stale_counted_texts\": [";
    for (std::size_t i = 0; i < info.staleTexts.size(); ++i)
        js << (i ? ", " : "") << jsonString(info.staleTexts[i]);
    js << "]},\n";
    js << "  \"sections\": [";
    for (int i = 0; i < kSectionCount; ++i) js << (i ? ", " : "") << jsonString(kSectionNames[i]);
    js << "],\n  \"cases\": [\n";
    for (std::size_t n = 0; n < results.cases.size(); ++n) {
        const CaseResult& cr = results.cases[n];
        const Summary s = summarise(cr);
        js << "    {\"name\": " << jsonString(cr.c.name) << ", \"width\": " << cr.c.width
           << ", \"height\": " << cr.c.height
           << ", \"output_pixels\": " << static_cast<long long>(cr.c.width) * cr.c.height
           << ", \"settings\": " << jsonString(describeSettings(cr.c))
           << ",\n     \"frame_ms\": " << jsonNumber(s.frame)
           << ", \"passthrough_ms\": " << jsonNumber(s.fixture) << ", \"frame_samples_ms\": [";
        // The samples are given in frame order and without the filtering medianOf does; an invalid
        // one appears as null and keeps its position.
        const auto samples = cr.r.numbers("plugin.frame_ms");
        for (std::size_t i = 0; i < samples.size(); ++i) js << (i ? ", " : "") << jsonNumber(samples[i]);
        js << "],\n     \"sections\": {";
        for (int i = 0; i < kSectionCount; ++i) {
            js << (i ? ", " : "") << jsonString(kSectionNames[i])
               << ": {\"gpu_ms\": " << jsonNumber(s.section[i])
               << ", \"floor_ms\": " << jsonNumber(s.floor[i]) << ", \"ratio\": "
               << (s.section[i] >= 0 && s.floor[i] > 0 ? jsonNumber(s.section[i] / s.floor[i]) : "null")
               << ", \"floor_passes\": [";
            const auto& passes = cr.r.all(std::string("floor_pass.") + kSectionNames[i]);
            for (std::size_t p = 0; p < passes.size(); ++p) js << (p ? ", " : "") << jsonString(passes[p]);
            js << "]}";
        }
        js << "},\n     \"query_ms\": {";
        for (int i = 0; i < kSectionCount; ++i)
            js << (i ? ", " : "") << jsonString(kSectionNames[i]) << ": "
               << jsonNumber(medianOf(cr.r.numbers(std::string("plugin.query.") + kSectionNames[i])));
        js << "},\n     \"gpu_memory\": " << jsonMemory(cr.r, "plugin.memory")
           << ",\n     \"child_seconds\": " << jsonNumber(cr.childSeconds)
           << ", \"error\": " << (s.error.empty() ? "null" : jsonString(s.error)) << "}"
           << (n + 1 < results.cases.size() ? "," : "") << "\n";
    }
    js << "  ],\n  \"scaling\": [";
    const auto sc = scalings(results);
    for (std::size_t i = 0; i < sc.size(); ++i)
        js << (i ? ", " : "") << "{\"from\": " << jsonString(sc[i].from)
           << ", \"to\": " << jsonString(sc[i].to) << ", \"frame_ratio\": " << jsonNumber(sc[i].frame)
           << ", \"main_ratio\": " << jsonNumber(sc[i].main) << "}";
    const Records& in = results.instantiate;
    const double first = in.number("instantiate.first_ms"), second = in.number("instantiate.second_ms");
    js << "],\n  \"instantiate\": {\"first_ms\": " << jsonNumber(first)
       << ", \"second_ms\": " << jsonNumber(second)
       << ", \"ratio\": " << (first >= 0 && second > 0 ? jsonNumber(first / second) : "null")
       << ", \"first_first_frame_ms\": " << jsonNumber(in.number("instantiate.first_first_frame_ms"))
       << ", \"second_first_frame_ms\": " << jsonNumber(in.number("instantiate.second_first_frame_ms"))
       << "},\n";
    js << jsonStartupAndMemory(results);
    js << "  \"syncs_per_frame\": {";
    const Records* syncs[3] = {&results.syncOff, &results.syncPerf, &results.syncPassTimes};
    for (int m = 0; m < 3; ++m) {
        js << (m ? ", " : "") << jsonString(kSyncModes[m])
           << ": {\"interposed\": " << (syncs[m]->text("interposed") == "yes" ? "true" : "false");
        // Each mode lists the cases of its own run, where the Markdown table uses those of the
        // first run for all three.
        for (const std::string& name : syncs[m]->all("sync.case")) {
            js << ", " << jsonString(name) << ": {";
            for (int k = 0; k < kSyncCallCount; ++k)
                js << (k ? ", " : "") << jsonString(syncCallName(k)) << ": "
                   << jsonNumber(syncs[m]->number("sync." + name + "." + syncCallName(k)));
            js << "}";
        }
        js << "}";
    }
    js << "}\n}\n";
    return js.str();
}

// Writes frametime.dat with one row per default case, and ratios.dat with one row per section that
// has both a time and a floor. The folder must exist already, because std::ofstream doesn't create
// it; a file that can't be opened makes the result false.
bool writePlotData(const Results& results, const std::string& dir) {
    std::ofstream frames(dir + "/frametime.dat", std::ios::trunc);
    frames << "# size Mpixel stab fields main blit debris other (ms, medians)\n";
    for (const CaseResult& cr : results.cases) {
        if (cr.c.variant != "default") continue;
        const Summary s = summarise(cr);
        double sum = 0;
        // Sums all sections, also those without a column of their own, with missing ones counted
        // as zero rather than -1. What is left of the frame goes into the last column.
        for (int i = 0; i < kSectionCount; ++i) sum += std::max(0.0, s.section[i]);
        const double mp = double(cr.c.width) * cr.c.height / 1e6;
        // The label holds a backslash and an n as two characters, not a real line break, so the
        // row stays on one line. For 1280x720, mp is 0.9216: the label says 0.92 Mpx and the
        // number after it is 0.922.
        frames << "\"" << cr.c.width << "x" << cr.c.height << "\\n"
               << fmt(mp, "%.2f") << " Mpx\" " << fmt(mp, "%.3f");
        // The order must match the heading comment: stab, fields, main, blit, debris. A missing
        // section is written as 0 so that the number of columns stays the same.
        for (int i : {0, 1, 5, 6, 7}) frames << " " << std::max(0.0, s.section[i]);
        // The medians are taken separately, so the sections can add up to more than the frame; the
        // clamp then gives 0. A frame of 20 ms with sections of 17.5 ms leaves 2.5.
        frames << " " << std::max(0.0, s.frame - sum) << "\n";
    }
    std::ofstream ratios(dir + "/ratios.dat", std::ios::trunc);
    ratios << "# label section/floor\n";
    for (const CaseResult& cr : results.cases) {
        const Summary s = summarise(cr);
        for (int i = 0; i < kSectionCount; ++i)
            if (s.section[i] >= 0 && s.floor[i] > 0)
                ratios << "\"" << cr.c.name << " " << kSectionNames[i] << "\" " << s.section[i] / s.floor[i]
                       << "\n";
    }
    return static_cast<bool>(frames) && static_cast<bool>(ratios);
}

}  // namespace bench
