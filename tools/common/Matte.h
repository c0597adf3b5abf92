// Mattes for footage without alpha: the tools make the performer's alpha before the
// plug-in sees the frame, as a keyer upstream of an effect does in a host. Each keyer turns an
// opaque straight-alpha frame into the performer with a soft-edged alpha (the pipeline then
// premultiplies it as for any input):
//   chroma  a green, blue or given-colour screen, with the screen's spill taken off the colour;
//   plate   difference against a still of the empty scene;
//   auto    the same against the empty scene estimated from the clip (a fixed camera): per
//           pixel, what holds still longest in frames sampled across the part rendered, settled
//           with the neighbouring pixels; what it could not settle is reported;
//   file    a separate matte clip, PNG sequence or PNG (white = performer), frame-locked;
//   luma    brightness, for footage on black;
//   person  a learned segmentation of people (PersonMatte.h), for any other footage.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/common/FrameSource.h"
#include "tools/common/Image.h"

namespace tools::common {

struct MatteSpec {
    enum class Kind { None, Chroma, Plate, Auto, File, Luma, Person } kind = Kind::None;
    Colour key{0.0f, 177 / 255.0f, 64 / 255.0f};  // chroma: the screen's colour
    float tolerance = 0.6f;   // chroma: how far from the screen's colour still counts as screen
    float softness = 0.3f;    // chroma: width of the soft edge
    float threshold = 0.02f;  // luma: brightness where the performer starts
    float personThreshold = 0.5f;  // person: the model's score where the performer starts
    std::string path;         // plate, file
};

// The help of --matte, the same in every tool that takes it.
extern const char* const kMatteHelp;

// "chroma", "chroma:blue:0.5:0.2", "chroma:#20c040", "plate:empty.png", "auto",
// "file:matte_%04d.png", "luma:0.2", "person", "person:0.4". Throws Error listing the forms otherwise.
MatteSpec parseMatte(const std::string& text);

// The text parseMatte reads back as the same choice (colours to 8 bits a channel, fractions to
// the float's full precision); empty for Kind::None.
std::string formatMatte(const MatteSpec& spec);

// Keyers on one straight-alpha frame, in place. A frame that already has alpha keeps the
// product of both.
void chromaKey(Image& frame, const MatteSpec& spec);
// Difference against the empty scene at the same size; the colour of soft edges is unmixed
// from the scene's.
void differenceKey(Image& frame, const Image& emptyScene);
void lumaKey(Image& frame, const MatteSpec& spec);
// Alpha from a matte image (its brightness times its own alpha; white = performer).
void applyMatteImage(Image& frame, const Image& matte);
// One frame keyed by the choice (no change for Kind::None): plate and auto take the empty
// scene, file the matte clip's frame for the same moment. Person keeps state from frame to frame
// and keys through a PersonKeyer (MatteMaker::wrap, okview's MatteKeyer) instead.
void applyMatte(Image& frame, const MatteSpec& spec, const Image* emptyScene, const Image* matteFrame);

// The empty scene estimated from samples of a fixed-camera clip, and what it could not settle.
struct SceneEstimate {
    Image scene;
    // Share of the frame where nothing says the scene behind the performer was seen: what holds
    // still there did so only for a moment (yet for two samples or more: never still at all is
    // no fixed scene, as a flag in the wind), under half of the samples agree with it, and the
    // neighbouring pixels saw their scene in other samples. The estimate holds a still moment of
    // the performer there.
    double unseenShare = 0;
    // Share of the frame where the samples agree on nothing (cuts, a moving camera, changing light).
    double unstableShare = 0;
};
// The scene stays still while a performer keeps changing, even one who lingers on one spot for
// most of the samples: per pixel, the longest stretch of consecutive samples that stay within
// the camera's noise (measured from the samples) gives the scene, the mean of every sample that
// agrees with it. A pixel with more than one such stretch then takes the one whose samples its
// neighbours take for the scene, as the scene of an area is seen in the same samples. At most
// 64 samples, all the same size.
SceneEstimate estimateEmptyScene(const std::vector<Image>& samples);

// What to tell the user about a matte, in its own words: its coverage of the first frames
// keyed (under kMinCoverage or over kMaxCoverage of the frame is a warning saying what to try)
// and an automatic estimate's doubts.
constexpr double kMinCoverage = 0.005, kMaxCoverage = 0.95;
constexpr int kCoverageFrames = 8;
// The warning for a matte that leaves `coverage` of the frame as the performer, or empty when
// that is plausible. firstFrame: the first frame before keying (a chroma key names its border
// colour, the likeliest screen).
std::string coverageWarning(const MatteSpec& spec, double coverage, const Image& firstFrame);
// Share of the frame a keyed frame keeps as the performer (alpha of one half or more).
double performerShare(const Image& keyed);

// Samples kept for an automatic matte's scene estimate: at most this many, evenly spread over the
// frames read however many there turn out to be.
constexpr int kAutoMatteSamples = 24;

// What every run of one job shares: the choice, and the empty scene (loaded or estimated once,
// on first use, on whichever thread asks first: the reader stage of the first run).
class MatteMaker {
public:
    using SourceOpener = std::function<std::unique_ptr<FrameSource>()>;
    // openInput: the input from the start of the render; frames: how many the render takes;
    // openMatte: the matte clip or the plate at the render size and rate (file, plate).
    MatteMaker(MatteSpec spec, SourceOpener openInput, int frames, SourceOpener openMatte);

    const MatteSpec& spec() const { return m_spec; }
    // The source that keys each frame of input as it is read.
    std::unique_ptr<FrameSource> wrap(std::unique_ptr<FrameSource> input) const;
    // The empty scene of plate and auto (computed on first use).
    const Image& emptyScene() const;
    std::unique_ptr<FrameSource> openMatteClip() const { return m_openMatte(); }
    // Called with each frame before and after keying (any thread); the first frames make the
    // coverage check.
    void noteKeyed(const Image& before, const Image& keyed) const;
    // Warnings found since the last call (each said once per job): coverage, scene estimate.
    // runEnded: a run shorter than the coverage check is judged on the frames it had.
    std::vector<std::string> takeWarnings(bool runEnded = false) const;

private:
    MatteSpec m_spec;
    SourceOpener m_openInput;
    int m_frames;
    SourceOpener m_openMatte;
    mutable std::once_flag m_sceneOnce;
    mutable Image m_scene;
    mutable std::mutex m_reportMutex;  // guards the four below
    mutable int m_coverageFrames = 0;
    mutable double m_coverageSum = 0;
    mutable Image m_firstFrame;
    mutable std::vector<std::string> m_warnings;
};

// True when every pixel is opaque (a frame that gives an effect no performer by alpha).
bool isOpaque(const Image& frame);
// True for an input whose first frame gives an effect no performer by alpha and no matte was
// chosen; the built-in performer with its own alpha never is.
bool needsOpaqueNote(const InputInfo& input, const Image& first);
// What a tool says once on standard error then (after "TOOL: note: "): the two ways to give
// the effect a performer.
extern const char* const kOpaqueInputNote;

}  // namespace tools::common
