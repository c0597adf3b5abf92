/*
 * Works out what kind of input a name refers to and then hands out its frames one at a time at the
 * render size. probeInput fills an InputInfo from fixed names, the file system or ffprobe, and
 * openSource turns that record into the matching source. A caller must therefore probe first and
 * pass the same record on, since its kind, path and numbering decide what is opened. The sources
 * share only the next() contract: a frame, or nothing at the end. The sequence helpers apply one
 * naming rule both to reading files and to finding them.
 */
#include "tools/common/FrameSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tools/common/ChildProcess.h"
#include "tools/common/Performer.h"
#include "tools/common/PngIo.h"

namespace tools::common {

namespace fs = std::filesystem;

namespace {

// The width is captured without its leading zero: %04d gives "4", while %d gives an empty capture
// that formatSequenceName takes as no padding.
const std::regex kSequenceField("%0?([0-9]*)d");

bool endsWithPng(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold when a name has bytes outside ASCII.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

void requireReadableFile(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw Error("input \"" + path + "\" does not exist");
    // Folders need their own test because on Linux fopen can open a folder for reading, and the
    // failure would then show only at the first read.
    if (fs::is_directory(path, ec)) throw Error("input \"" + path + "\" is a folder, not a file");
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return;
    }
    throw Error("cannot read input \"" + path + "\": " + std::strerror(errno));
}

// Swaps just the last "ffmpeg" in the file name and keeps whatever surrounds it: /opt/bin/ffmpeg-7
// becomes /opt/bin/ffprobe-7. The 6 below is the length of "ffmpeg". A program name without that
// word gives plain "ffprobe", and its folder is dropped.
std::string ffprobeFor(const std::string& ffmpeg) {
    // ffprobe ships beside ffmpeg; keep the folder when ffmpeg was named with one.
    const fs::path path(ffmpeg);
    const std::string name = path.filename().string();
    const auto at = name.rfind("ffmpeg");
    if (at == std::string::npos) return "ffprobe";
    return (path.parent_path() / (name.substr(0, at) + "ffprobe" + name.substr(at + 6))).string();
}

class PerformerSource : public FrameSource {
public:
    PerformerSource(int w, int h, double fps, double start, PerformerBackdrop backdrop)
        : m_width(w), m_height(h), m_fps(fps), m_start(start), m_backdrop(backdrop) {}
    std::optional<Image> next() override {
        // The time is computed afresh from the frame count, so rounding errors do not add up over
        // a long render. With a start of 2 s at 30 fps, frame 45 is drawn for 2 + 45 / 30 = 3.5 s.
        // This source has no end.
        return renderPerformer(m_width, m_height, m_start + m_frame++ / m_fps, m_backdrop);
    }

private:
    int m_width, m_height;
    double m_fps, m_start;
    PerformerBackdrop m_backdrop;
    long m_frame = 0;
};

class StillSource : public FrameSource {
public:
    // The file is read and fitted once, here, so a bad PNG throws when the source is opened;
    // next() then returns a copy of the same picture on every call.
    StillSource(const std::string& path, int w, int h) : m_image(fitInto(readPng(path), w, h)) {}
    std::optional<Image> next() override { return m_image; }

private:
    Image m_image;
};

class SequenceSource : public FrameSource {
public:
    // skip is a number of files, not seconds. Starting at first number 10 with skip 36, the first
    // file read is number 46.
    SequenceSource(const InputInfo& info, int w, int h, int skip)
        : m_info(info), m_width(w), m_height(h), m_number(info.firstNumber + skip) {}
    std::optional<Image> next() override {
        // The end is one past the last number: first 10 with 100 files stops at 110. A skip beyond
        // the end gives no frame at all, without an error.
        if (m_number >= m_info.firstNumber + m_info.frameCount) return std::nullopt;
        return fitInto(readPng(formatSequenceName(m_info.path, m_number++)), m_width, m_height);
    }

private:
    InputInfo m_info;
    int m_width, m_height;
    int m_number;
};

class VideoSource : public FrameSource {
public:
    VideoSource(const InputInfo& info, int w, int h, double fps, double start, const std::string& ffmpeg)
        : m_path(info.path), m_width(w), m_height(h), m_start(start) {
        // Converting to RGBA first gives the later padding an alpha channel to be transparent in.
        // A 1920x1080 clip rendered at 1280x1280 is scaled to 1280x720 and set 280 rows down,
        // leaving equal bands above and below.
        std::ostringstream filter;
        // Fit inside the render size and pad with transparent black, as the other inputs do.
        filter << "format=rgba,fps=" << fps << ",scale=" << w << ":" << h
               << ":force_original_aspect_ratio=decrease,pad=" << w << ":" << h
               << ":(ow-iw)/2:(oh-ih)/2:color=black@0";
        // Giving -ss before -i makes ffmpeg seek in the input instead of decoding and dropping
        // everything before the start. -nostdin keeps the child from reading this process's
        // standard input. The output is bare RGBA without headers, so frame borders are known only
        // from the size, which must equal the pad size in the filter.
        m_child = std::make_unique<ChildProcess>(
            std::vector<std::string>{ffmpeg, "-nostdin", "-v", "error", "-ss", std::to_string(start), "-i",
                                     info.path, "-vf", filter.str(), "-f", "rawvideo", "-pix_fmt", "rgba",
                                     "-"},
            ChildProcess::Pipe::FromChild);
    }
    std::optional<Image> next() override {
        if (!m_child) return std::nullopt;
        Image frame(m_width, m_height);
        // A short read means the stream is over, whether by a normal end or a failure; the exit
        // code and the error text below tell the two apart. Bytes of a partial last frame are
        // discarded with the local image.
        if (m_child->readExactly(frame.rgba.data(), frame.rgba.size())) {
            ++m_read;
            return frame;
        }
        const int rc = m_child->finish();
        const std::string said = m_child->errorTail();
        const std::string read = std::to_string(m_read) + " frame" + (m_read == 1 ? "" : "s");
        if (rc != 0)
            throw Error("ffmpeg could not decode \"" + m_path + "\" (exit " + std::to_string(rc) +
                        ") after " + read + (said.empty() ? "" : ":\n" + said));
        // A successful exit with no frames is still an error, typically a start time beyond the
        // end of the clip, so the message names the start when one was given.
        if (m_read == 0) {
            std::ostringstream start;
            start << m_start;
            throw Error("ffmpeg gave no frame of \"" + m_path + "\"" +
                        (m_start > 0 ? " from --start " + start.str() : "") +
                        (said.empty() ? "" : ":\n" + said));
        }
        // ffmpeg ends with success at the damage of a truncated file; what it said is the sign.
        if (!said.empty())
            m_report = "\"" + m_path + "\" ended early, after " + read + "; ffmpeg said:\n" + said;
        // Dropping the child makes later calls return nothing at once, through the test at the
        // top, instead of reading from a finished process. m_report keeps the text endReport()
        // hands out.
        m_child.reset();
        return std::nullopt;
    }
    std::string endReport() const override { return m_report; }

private:
    std::string m_path;
    int m_width, m_height;
    double m_start;
    long m_read = 0;
    std::string m_report;
    std::unique_ptr<ChildProcess> m_child;
};

// Reads ffprobe's fraction form: "30000/1001" gives about 29.97. Zero stands for no usable rate,
// which covers "0/0" and text that is not a fraction.
double parseRate(const std::string& text) {
    int num = 0, den = 0;
    if (std::sscanf(text.c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0) return double(num) / den;
    return 0;
}

// "-i -": standard input read to its end into a private temporary file, removed when the
// process ends. A file, unlike a pipe, can be probed, sought to --start, read again for an
// automatic matte and for the sound; the stage before okrender in a pipeline must end.
class StandardInputCopy {
public:
    ~StandardInputCopy() {
        // The path is set as soon as the file is created, so a copy that failed halfway is removed
        // too.
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    const std::string& path() {
        // Standard input can be read only once, so later calls must get the file made by the
        // first.
        if (!m_path.empty()) return m_path;
        if (::isatty(STDIN_FILENO))
            throw UsageError(
                "-i - reads a stream from standard input, which is a terminal here; pipe one in (for example "
                "ffmpeg -i clip.mov -f nut - | okrender -i - ...)");
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/okrender-stdin-XXXXXX";
        // mkstemp replaces the six X characters in place, so pattern holds the real file name
        // afterwards.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw Error("cannot make a temporary file for standard input: " + std::string(std::strerror(errno)));
        m_path = pattern;
        char buffer[1 << 16];
        long long total = 0;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0) break;
            // A read interrupted by a signal has lost nothing and is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            // A write that takes fewer bytes than were read counts as a failure, because going on
            // would leave a hole in the stream.
            if (n < 0 || ::write(fd, buffer, static_cast<std::size_t>(n)) != n) {
                // The reason is saved first, since close may change errno.
                const std::string why = std::strerror(errno);
                ::close(fd);
                throw Error("cannot copy standard input to \"" + m_path + "\": " + why);
            }
            total += n;
        }
        ::close(fd);
        if (total == 0) throw Error("standard input (-i -) was empty");
        return m_path;
    }

private:
    std::string m_path;
};

// The first sound stream of a video, if it has one. A file whose video ffprobe read is not
// refused over its sound: an unreadable sound stream counts as none.
void probeSound(InputInfo& info, const std::string& ffmpeg) {
    std::string answer;
    try {
        answer = runAndCapture({ffprobeFor(ffmpeg), "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=codec_name,duration", "-of", "default=noprint_wrappers=1", info.path});
    } catch (const Error&) {
        // Leaving the sound fields untouched is how "no sound" is reported: audioCodec stays empty
        // and audioSeconds stays 0.
        return;
    }
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name" && value != "N/A") info.audioCodec = value;
        // ffprobe prints N/A for a length it does not know; atof turns that into 0, so the field
        // keeps its default.
        if (key == "duration" && std::atof(value.c_str()) > 0) info.audioSeconds = std::atof(value.c_str());
    }
}

}  // namespace

bool isSequencePattern(const std::string& path) { return std::regex_search(path, kSequenceField); }

// The field's width is a minimum: with %04d, 7 becomes 0007 and 12345 stays 12345. Only the first
// field is replaced, and a name without one comes back unchanged.
std::string formatSequenceName(const std::string& pattern, int number) {
    std::smatch match;
    if (!std::regex_search(pattern, match, kSequenceField)) return pattern;
    const int digits = match[1].length() ? std::stoi(match[1].str()) : 0;
    std::string num = std::to_string(number);
    if (static_cast<int>(num.size()) < digits) num.insert(0, digits - num.size(), '0');
    return match.prefix().str() + num + match.suffix().str();
}

std::vector<std::string> existingSequenceFiles(const std::string& pattern, int first, int count) {
    std::vector<std::string> found;
    const fs::path folder = fs::path(pattern).parent_path();
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    // A folder that cannot be listed counts as holding no files of the sequence, so the caller
    // gets an empty list and no error.
    if (ec) return found;
    const std::string namePattern = fs::path(pattern).filename().string();
    std::smatch match;
    if (!std::regex_search(namePattern, match, kSequenceField)) return found;
    const std::string prefix = match.prefix().str(), suffix = match.suffix().str();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test comes first so that prefix and suffix cannot overlap in a short name,
        // and it guarantees at least one character between them.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Nine digits are at most 999999999, which fits an int, so the stoi below cannot overflow.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const int number = std::stoi(digits);
        // Only the exact spelling the pattern gives that number (a_0007.png, not a_07.png).
        if (number >= first && number - first < count && formatSequenceName(namePattern, number) == name)
            found.push_back((folder / name).string());
    }
    // The folder is listed in no particular order. Sorting is by text, so names without padding
    // put a_10.png before a_2.png.
    std::sort(found.begin(), found.end());
    return found;
}

InputInfo probeInput(const std::string& typed, const std::string& ffmpeg) {
    // Static, so that every probe of "-" in the process shares one copy, and its destructor
    // removes the file at normal exit, after the sources that read it by path.
    static StandardInputCopy standardInput;
    const std::string source = typed == "-" ? standardInput.path() : typed;
    InputInfo info;
    info.path = source;
    // The fixed names are tested before the file system, so a file called "performer" needs a path
    // such as ./performer to be reached. Size 0 and frame count -1 stay as set by default.
    if (source.empty() || source == "performer") return info;
    if (source == "performer-black") {
        info.kind = InputInfo::Kind::PerformerOnBlack;
        return info;
    }
    if (source == "performer-green") {
        info.kind = InputInfo::Kind::PerformerOnGreen;
        return info;
    }
    if (isSequencePattern(source)) {
        info.kind = InputInfo::Kind::PngSequence;
        // The first number present among the usual starts (0 and 1, or anything up to 9999).
        int first = -1;
        // Up to 10000 names are tried in rising order, so the lowest number found is the start.
        for (int n = 0; n <= 9999 && first < 0; ++n)
            if (fs::exists(formatSequenceName(source, n))) first = n;
        if (first < 0) throw Error("no file matches the input sequence \"" + source + "\"");
        // Counting stops at the first gap: files 0, 1, 2 and 4 give a count of 3, and number 4 is
        // never read.
        int count = 0;
        while (fs::exists(formatSequenceName(source, first + count))) ++count;
        info.firstNumber = first;
        info.frameCount = count;
        // The first file alone sets the input's size; later ones may differ, since each is fitted
        // to the render size when read.
        const Image image = readPng(formatSequenceName(source, first));
        info.width = image.width;
        info.height = image.height;
        return info;
    }
    requireReadableFile(source);
    if (endsWithPng(source)) {
        info.kind = InputInfo::Kind::Png;
        const Image image = readPng(source);
        info.width = image.width;
        info.height = image.height;
        return info;
    }
    info.kind = InputInfo::Kind::Video;
    std::string answer;
    try {
        answer = runAndCapture({ffprobeFor(ffmpeg), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames:format=duration",
                                "-of", "default=noprint_wrappers=1", source});
    } catch (const Error& e) {
        throw Error("\"" + source + "\" is not a video ffmpeg can read: " + e.what());
    }
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") info.width = std::atoi(value.c_str());
        if (key == "height") info.height = std::atoi(value.c_str());
        // The average rate replaces a rate already set, while r_frame_rate fills in only when
        // there is none, so the result does not depend on which line ffprobe prints first.
        if (key == "avg_frame_rate" && parseRate(value) > 0) info.fps = parseRate(value);
        if (key == "r_frame_rate" && info.fps <= 0) info.fps = parseRate(value);
        if (key == "nb_frames" && std::atoi(value.c_str()) > 0) info.frameCount = std::atoi(value.c_str());
        if (key == "duration" && std::atof(value.c_str()) > 0)
            info.durationSeconds = std::atof(value.c_str());
    }
    // A file with sound alone gets here: ffprobe succeeds but prints no width or height for a
    // video stream.
    if (info.width <= 0 || info.height <= 0) throw Error("\"" + source + "\" has no video stream");
    probeSound(info, ffmpeg);
    return info;
}

std::unique_ptr<FrameSource> openSource(const InputInfo& info, int width, int height, double fps,
                                        double startSeconds, const std::string& ffmpeg) {
    switch (info.kind) {
        case InputInfo::Kind::Performer:
            return std::make_unique<PerformerSource>(width, height, fps, startSeconds,
                                                     PerformerBackdrop::Transparent);
        case InputInfo::Kind::PerformerOnBlack:
            return std::make_unique<PerformerSource>(width, height, fps, startSeconds,
                                                     PerformerBackdrop::Black);
        case InputInfo::Kind::PerformerOnGreen:
            return std::make_unique<PerformerSource>(width, height, fps, startSeconds,
                                                     PerformerBackdrop::GreenScreen);
        case InputInfo::Kind::Png:
            return std::make_unique<StillSource>(info.path, width, height);
        case InputInfo::Kind::PngSequence:
            // A sequence has no rate of its own, so one file is used per output frame and the
            // start is turned into files: 1.5 s at 24 fps skips 36. Rounding, not truncating,
            // keeps a product such as 35.9999 from landing one file early.
            return std::make_unique<SequenceSource>(info, width, height,
                                                    static_cast<int>(std::lround(startSeconds * fps)));
        case InputInfo::Kind::Video:
            return std::make_unique<VideoSource>(info, width, height, fps, startSeconds, ffmpeg);
    }
    return nullptr;
}

}  // namespace tools::common
