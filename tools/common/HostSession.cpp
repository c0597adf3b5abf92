/*
 * Loads one FFGL plug-in, gives it an OpenGL context and a target framebuffer, and renders frames
 * through it. The constructor only loads, checks and initialises the plug-in; startGl must follow
 * before an instance is made or a frame rendered, as those steps draw into m_fbo. For a frame, the
 * clock becomes a HostTime, the input picture becomes a texture, the plug-in draws, and the pixels
 * are read back. m_width and m_height always describe the current target, and messages the plug-in
 * logs are passed on after calls into it.
 */
#include "tools/common/HostSession.h"

#include <errno.h>

#include <cmath>
#include <cstdio>

namespace tools::common {

namespace {

// Rounds up and leaves exact powers alone: 1920 gives 2048 and 1024 stays 1024. Zero and negative
// values give 1.
int nextPowerOfTwo(int value) {
    int p = 1;
    while (p < value) p *= 2;
    return p;
}

}  // namespace

float HostClock::barPhaseAt(long frame) const { return barPhaseAtTime(timeAt(frame)); }

float HostClock::barPhaseAtTime(double seconds) const {
    // At 120 bpm with 4 beats per bar, 3 s is 6 beats or 1.5 bars, so the phase is 0.5. Using
    // floor keeps times before zero in range as well: -0.25 bars gives 0.75. The work is done in
    // double, and only the fraction is narrowed to float.
    const double bars = seconds * bpm / 60.0 / beatsPerBar;
    return static_cast<float>(bars - std::floor(bars));
}

HostTime hostTimeAt(const HostClock& clock, long frame) {
    HostTime time;
    time.seconds = clock.timeAt(frame);
    time.sendBeats = clock.sendBeats;
    time.bpm = clock.bpm;
    time.barPhase = clock.barPhaseAt(frame);
    return time;
}

void forwardPluginLog() {
    for (const std::string& message : host::takeLogMessages())
        // Named after the running tool (okrender, okview), as its own messages are.
        std::fprintf(stderr, "%s: plug-in: %s\n", program_invocation_short_name, message.c_str());
}

HostSession::HostSession(const std::string& pluginPath) : m_path(pluginPath) {
    std::string error;
    m_plugin = host::Plugin::load(pluginPath, error);
    // The loader's message already names the file.
    if (!m_plugin) throw Error(error.empty() ? "cannot load plug-in \"" + pluginPath + "\"" : error);
    // The type and version are checked before initialise(), so an unsuitable plug-in is turned
    // away without being started.
    const auto info = m_plugin->info();
    if (!info)
        throw Error("\"" + pluginPath + "\" does not answer the plug-in info query: not an FFGL plug-in");
    m_info = *info;
    if (m_info.apiMajor < 2)
        throw Error("\"" + pluginPath + "\" is an FFGL " + std::to_string(m_info.apiMajor) +
                    " plug-in; FFGL 2 is needed");
    if (m_info.type == ffabi::FF_MIXER)
        throw Error("\"" + pluginPath + "\" is a mixer; only effects and sources are rendered");
    if (!m_plugin->initialise()) {
        // The log is passed on before throwing because it may hold the plug-in's own reason. The
        // destructor does not run when a constructor throws, so nothing else would print it, and
        // deinitialise() is not called for a plug-in that never started.
        forwardPluginLog();
        throw Error("plug-in \"" + pluginPath + "\" failed to initialise");
    }
    m_params = m_plugin->parameters();
    forwardPluginLog();
}

HostSession::~HostSession() {
    // The context exists only if startGl got that far. It is made current first because deleting
    // the framebuffer needs it, and it stays current while the plug-in shuts down, in case it
    // frees OpenGL objects then.
    if (m_context) {
        m_context->makeCurrent();
        host::deleteFramebuffer(m_fbo);
    }
    if (m_plugin) m_plugin->deinitialise();
    forwardPluginLog();
    host::GlContext::releaseCurrent();
}

void HostSession::startGl(int width, int height, bool powerOfTwoTextures) {
    std::string error;
    m_context = host::GlContext::create(error);
    // Context failures have their own exception type, so a caller can tell a machine without
    // usable OpenGL from other errors.
    if (!m_context) throw NoGlContextError("no OpenGL 4.1 context: " + error);
    if (!m_context->makeCurrent())
        throw NoGlContextError("cannot use the OpenGL context: " + m_context->lastError());
    m_fbo = host::createFramebuffer(width, height, host::PixelFormat::Rgba8, &error);
    if (m_fbo.fbo == 0)
        throw Error("cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                    " framebuffer: " + error);
    m_width = width;
    m_height = height;
    m_powerOfTwo = powerOfTwoTextures;
}

const std::string& HostSession::glDescription() const { return m_context->description(); }

void HostSession::makeCurrent() {
    if (!m_context || !m_context->makeCurrent())
        throw Error("cannot use the plug-in's OpenGL context: " +
                    (m_context ? m_context->lastError() : "none"));
}

void HostSession::resizeTarget(int width, int height) {
    makeCurrent();
    std::string error;
    // The new framebuffer is made before the old one is deleted, so a failure throws with the old
    // target and its size still in place.
    host::Framebuffer fbo = host::createFramebuffer(width, height, host::PixelFormat::Rgba8, &error);
    if (fbo.fbo == 0)
        throw Error("cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                    " framebuffer: " + error);
    host::deleteFramebuffer(m_fbo);
    m_fbo = fbo;
    m_width = width;
    m_height = height;
}

std::vector<host::ParamInfo> HostSession::parametersWithDisplayNames(int width, int height) {
    host::bindFramebuffer(m_fbo);
    // A short-lived instance is made only to ask for its parameters; if the plug-in refuses one,
    // the list read at load time is returned instead.
    auto instance =
        m_plugin->instantiate({0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)});
    if (!instance) return m_params;
    auto params = m_plugin->parameters(instance->handle());
    instance->deinstantiate();
    forwardPluginLog();
    return params;
}

std::unique_ptr<host::Instance> HostSession::newInstance(const std::vector<ParamSetting>& settings) {
    host::bindFramebuffer(m_fbo);
    auto instance =
        m_plugin->instantiate({0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height)});
    forwardPluginLog();
    if (!instance) throw Error("plug-in \"" + m_path + "\" refused to create an instance");
    // Settings are applied in the order given, and the first refusal ends the call; the unique_ptr
    // then disposes of the half-configured instance.
    for (const ParamSetting& setting : settings)
        if (!applySetting(*instance, setting))
            throw Error("plug-in refused " + setting.name + "=" + setting.shown);
    return instance;
}

Image HostSession::renderFrame(host::Instance& instance, const Image& straightInput, long frameIndex,
                               const HostClock& clock) {
    return renderFrameAt(instance, straightInput, hostTimeAt(clock, frameIndex),
                         "frame " + std::to_string(frameIndex));
}

int HostSession::inputAllocationWidth(int width) const {
    // With power-of-two textures, a picture 1920 wide is stored in a texture 2048 wide and fills
    // only part of it; the texture keeps both sizes.
    return m_powerOfTwo ? nextPowerOfTwo(width) : width;
}

int HostSession::inputAllocationHeight(int height) const {
    return m_powerOfTwo ? nextPowerOfTwo(height) : height;
}

void HostSession::processFrame(host::Instance& instance, const host::Texture& input, const HostTime& time,
                               const std::string& frameName) {
    host::bindFramebuffer(m_fbo);
    // The target is reused for every frame, so without clearing, the last frame would show
    // wherever the plug-in leaves pixels untouched or blends.
    host::clearFramebuffer(m_fbo, 0, 0, 0, 0);
    instance.setTime(time.seconds);
    if (time.sendBeats) instance.setBeatInfo(time.bpm, time.barPhase);
    std::vector<ffabi::FFGLTextureStruct> inputs;
    // Only an effect is given the input texture; a source is run with an empty list.
    if (m_info.type == ffabi::FF_EFFECT) inputs.push_back(input.ffgl());
    const bool ok = instance.process(inputs, m_fbo.fbo);
    forwardPluginLog();
    if (!ok) throw Error("the plug-in failed " + frameName);
}

Image HostSession::renderFrameAt(host::Instance& instance, const Image& straightInput, const HostTime& time,
                                 const std::string& frameName) {
    // Images keep the top row first, while OpenGL counts rows from the bottom, so rows are flipped
    // on the way in and again on the way out. The colours are premultiplied in the copy, leaving
    // the caller's image as it was.
    Image upload = flipRows(straightInput);
    premultiply(upload);
    host::Texture input =
        host::uploadTexture(upload.rgba.data(), upload.width, upload.height,
                              inputAllocationWidth(upload.width), inputAllocationHeight(upload.height));
    if (input.name == 0)
        throw Error("cannot upload a " + std::to_string(upload.width) + "x" + std::to_string(upload.height) +
                    " input texture");
    try {
        processFrame(instance, input, time, frameName);
    } catch (...) {
        // The texture is freed by hand, so the failure path needs its own call before the error
        // goes on.
        host::deleteTexture(input);
        throw;
    }
    host::deleteTexture(input);

    Image out(m_width, m_height);
    out.rgba = host::readPixelsRgba8(m_fbo);
    // Only the row order is restored here; the colours are returned as the plug-in wrote them,
    // with no division by alpha.
    return flipRows(out);
}

}  // namespace tools::common
