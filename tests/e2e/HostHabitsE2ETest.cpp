// Habits of real hosts that would crash a plug-in or corrupt its output, through the built
// plug-in's entry point: non-finite parameter values, a GL error left pending, programs the
// host deletes between frames, instances in two unrelated GL contexts, a texture name that is
// no texture, a composite that relies on the host's own bindings surviving the frame, and
// values that are no pointers where pointers belong.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace host;

namespace {

// Wide: the analysis fields stay at 480 x 16 and frames are cheap on a software renderer.
constexpr int kW = 128, kH = 8;

struct HostSide {
    Framebuffer fbo;
    Texture input;

    void create() {
        fbo = createFramebuffer(kW, kH, PixelFormat::Rgba16F);
        std::vector<float> rgba(kW * kH * 4, 0.f);
        for (int i = 0; i < kW * kH; ++i) {
            const float a = (i % kW) > kW / 4 && (i % kW) < 3 * kW / 4 ? 1.f : 0.f;
            rgba[i * 4 + 0] = 0.8f * a;
            rgba[i * 4 + 1] = 0.5f * a;
            rgba[i * 4 + 2] = 0.1f * a;
            rgba[i * 4 + 3] = a;
        }
        input = uploadTexture(rgba.data(), kW, kH);
    }
    void release() {
        deleteTexture(input);
        deleteFramebuffer(fbo);
    }
    bool frame(Instance& inst) {
        bindFramebuffer(fbo);
        return inst.process({input.ffgl()}, fbo.fbo);
    }
    bool allFinite() {
        for (float v : readPixelsFloat(fbo))
            if (!std::isfinite(v)) return false;
        return true;
    }
};

class HostHabitsE2E : public tests::support::PluginTest {
protected:
    void SetUp() override {
        tests::support::PluginTest::SetUp();
        if (HasFatalFailure()) return;
        host.create();
    }
    void TearDown() override {
        host.release();
        if (plugin) plugin->deinitialise();
        tests::support::PluginTest::TearDown();
    }

    HostSide host;
};

ffabi::FFResult sendFloat(const Plugin& plugin, void* instance, std::uint32_t index, float value) {
    ffabi::SetParameterStruct p{};
    p.ParameterNumber = index;
    p.NewParameterValue = mixedUInt(floatBits(value));
    return plugin.call(ffabi::FF_SET_PARAMETER, mixedPointer(&p), instance).UIntValue;
}

}  // namespace

TEST_F(HostHabitsE2E, NonFiniteParameterValuesAreRefusedAndThePreviousValueKept) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* param;
        float before;
    } params[] = {{"Amount", 0.3f}, {"Inertia", 1.5f}, {"Material", 4.f}, {"Render_Scale", 2.f}};
    for (const auto& p : params) {
        const std::uint32_t index = *plugin->parameterIndex(p.param);
        ASSERT_TRUE(inst->setParameter(index, p.before));
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            SCOPED_TRACE(std::string(p.param) + " <- " + std::to_string(bad));
            EXPECT_EQ(sendFloat(*plugin, inst->handle(), index, bad), ffabi::FF_FAIL);
            EXPECT_FLOAT_EQ(inst->getParameter(index), p.before);
        }
    }
    // The same for an element value (the value that selects an option).
    ffabi::SetParameterElementValueStruct element{};
    element.ParameterNumber = *plugin->parameterIndex("Mode");
    element.ElementNumber = 1;
    element.NewParameterValue = mixedUInt(floatBits(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(plugin->call(ffabi::FF_SET_PARAMETER_ELEMENT_VALUE, mixedPointer(&element), inst->handle()).UIntValue,
              ffabi::FF_FAIL);
    EXPECT_FLOAT_EQ(plugin->parameter(element.ParameterNumber, inst->handle()).options[1].value, 1.f);
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(host.allFinite());
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(HostHabitsE2E, AGlErrorPendingOnEntryIsNotTakenForThePluginsOwn) {
    // One real host leaves GL_INVALID_ENUM (a legacy enable in a core context) before every call.
    glEnable(GL_TEXTURE_2D);
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst) << "instantiation failed on the host's error";
    for (int f = 0; f < 3; ++f) {
        bindFramebuffer(host.fbo);
        glEnable(GL_TEXTURE_2D);
        EXPECT_TRUE(inst->process({host.input.ffgl()}, host.fbo.fbo)) << "frame " << f;
        EXPECT_EQ(tests::support::pendingGlErrors(), "");
    }
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(HostHabitsE2E, ProgramsDeletedByTheHostBetweenFramesAreRebuilt) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setParameter("Render_Scale", 3));  // the lazily built blit program too
    ASSERT_TRUE(host.frame(*inst));
    ASSERT_TRUE(host.frame(*inst));
    const std::vector<float> reference = readPixelsFloat(host.fbo);

    // A host that cleans up "its" programs, or a context reset, takes every program name.
    int deleted = 0;
    for (GLuint name = 1; name < 4096; ++name)
        if (glIsProgram(name)) {
            glDeleteProgram(name);
            ++deleted;
        }
    ASSERT_GT(deleted, 0);
    clearFramebuffer(host.fbo, 0.f, 0.f, 0.f, 0.f);
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_EQ(tests::support::pendingGlErrors(), "") << "a deleted program was used";
    EXPECT_GT(countGlObjects().programs, 0) << "programs were rebuilt";
    const std::vector<float> after = readPixelsFloat(host.fbo);
    double drawn = 0.0;
    for (std::size_t i = 3; i < after.size(); i += 4) drawn += after[i];
    EXPECT_GT(drawn, 0.0) << "the frame after the deletion drew nothing";
    EXPECT_TRUE(host.allFinite());
    // The main pass's program variant for this state is built again a stage per frame; once it
    // is, later frames use the new programs without building more.
    for (int f = 0; f < 3; ++f) EXPECT_TRUE(host.frame(*inst));
    const int programs = countGlObjects().programs;
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_EQ(countGlObjects().programs, programs);
    EXPECT_TRUE(inst->deinstantiate());
    EXPECT_EQ(countGlObjects().programs, 0) << "everything released once both are gone";
}

TEST_F(HostHabitsE2E, InstancesInTwoContextsNeverShareProgramsOrTargets) {
    std::string error;
    auto other = GlContext::create(error);
    ASSERT_TRUE(other) << error;
    const GlObjectCounts firstBaseline = countGlObjects();

    auto a = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->setParameter("Render_Scale", 3));  // a shared render-scale target
    ASSERT_TRUE(host.frame(*a));

    ASSERT_TRUE(other->makeCurrent());
    HostSide otherHost;
    otherHost.create();
    const GlObjectCounts otherBaseline = countGlObjects();
    auto b = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->setParameter("Render_Scale", 3));
    EXPECT_GT(countGlObjects().programs, otherBaseline.programs) << "the second context compiled its own";
    ASSERT_TRUE(otherHost.frame(*b));
    const GlObjectCounts otherWithB = countGlObjects();

    // Destroying the first context's instance leaves the second context's objects alone.
    ASSERT_TRUE(tests::support::glContext().makeCurrent());
    EXPECT_TRUE(host.frame(*a));
    EXPECT_TRUE(a->deinstantiate());
    EXPECT_EQ(countGlObjects().describe(), firstBaseline.describe());
    EXPECT_EQ(tests::support::pendingGlErrors(), "");

    ASSERT_TRUE(other->makeCurrent());
    EXPECT_EQ(countGlObjects().describe(), otherWithB.describe());
    EXPECT_TRUE(otherHost.frame(*b));
    EXPECT_TRUE(otherHost.allFinite());
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    EXPECT_TRUE(b->deinstantiate());
    EXPECT_EQ(countGlObjects().describe(), otherBaseline.describe());
    otherHost.release();
    GlContext::releaseCurrent();
    ASSERT_TRUE(tests::support::glContext().makeCurrent());
}

TEST_F(HostHabitsE2E, AnInputNameThatIsNoTextureFailsTheFrameWithoutAGlError) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    clearFramebuffer(host.fbo, 0.25f, 0.5f, 0.75f, 1.f);
    bindFramebuffer(host.fbo);
    ffabi::FFGLTextureStruct bogus = host.input.ffgl();
    for (unsigned name : {host.fbo.fbo + 4321u, host.fbo.colour.name + 999u}) {
        bogus.Handle = name;
        EXPECT_FALSE(inst->process({bogus}, host.fbo.fbo));
        EXPECT_EQ(tests::support::pendingGlErrors(), "");
    }
    const std::vector<float> px = readPixelsFloat(host.fbo);
    for (std::size_t i = 0; i < px.size(); i += 4) ASSERT_FLOAT_EQ(px[i + 2], 0.75f) << "nothing was drawn";
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(inst->deinstantiate());
}

namespace {

GLuint compileHostProgram(const char* vertex, const char* fragment) {
    auto stage = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint v = stage(GL_VERTEX_SHADER, vertex), f = stage(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked ? program : 0;
}

}  // namespace

// A host that composites the effect over the dry input through a mask: it binds the mask on
// unit 3, the dry input on unit 0 and the effect's output on unit 7, makes its composite program
// current, calls the frame and then draws the composite without binding anything again.
TEST_F(HostHabitsE2E, AMaskTheHostBindsOnUnitThreeStillMasksItsCompositeAfterTheFrame) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->selectOption("Mode", "Fill"));  // a flat hue, far from the input's colour
    ASSERT_TRUE(inst->selectOption("Scope", "Full Frame"));
    const GLuint composite = compileHostProgram(
        "#version 410 core\n"
        "void main() { vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
        "  gl_Position = vec4(p, 0.0, 1.0); }\n",
        "#version 410 core\n"
        "uniform sampler2D dry, mask, effect;\n"
        "out vec4 colour;\n"
        "void main() { ivec2 at = ivec2(gl_FragCoord.xy);\n"
        "  colour = mix(texelFetch(dry, at, 0), texelFetch(effect, at, 0), texelFetch(mask, at, 0).r); }\n");
    ASSERT_NE(composite, 0u);
    std::vector<float> maskPixels(kW * kH * 4, 0.f);
    for (int i = 0; i < kW * kH; ++i) maskPixels[i * 4] = (i % kW) < kW / 2 ? 1.f : 0.f;
    Texture mask = uploadTexture(maskPixels.data(), kW, kH);
    Framebuffer out = createFramebuffer(kW, kH, PixelFormat::Rgba16F);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);

    glUseProgram(composite);
    glUniform1i(glGetUniformLocation(composite, "dry"), 0);
    glUniform1i(glGetUniformLocation(composite, "mask"), 3);
    glUniform1i(glGetUniformLocation(composite, "effect"), 7);
    glBindVertexArray(vertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, host.input.name);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, mask.name);
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, host.fbo.colour.name);
    glActiveTexture(GL_TEXTURE0);
    bindFramebuffer(host.fbo);
    ASSERT_TRUE(inst->process({host.input.ffgl()}, host.fbo.fbo));

    glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    const std::vector<float> effect = readPixelsFloat(host.fbo);
    const std::vector<float> shown = readPixelsFloat(out);
    std::vector<float> dry(kW * kH * 4);
    glBindTexture(GL_TEXTURE_2D, host.input.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, dry.data());
    int visible = 0;
    for (int i = 0; i < kW * kH; ++i) {
        const std::vector<float>& expected = (i % kW) < kW / 2 ? effect : dry;
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(shown[i * 4 + c], expected[i * 4 + c], 2e-3f) << "pixel " << i << " channel " << c;
        visible += (i % kW) < kW / 2 && std::fabs(effect[i * 4] - dry[i * 4]) > 0.1f;
    }
    EXPECT_GT(visible, kW * kH / 8) << "the effect must show where the mask lets it through";

    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glUseProgram(0);
    glDeleteProgram(composite);
    deleteFramebuffer(out);
    deleteTexture(mask);
    EXPECT_TRUE(inst->deinstantiate());
}

// Values seen where pointers belong: a float's bits (one host's set-time sends a float where
// a pointer to a double belongs), an address inside a page that cannot be read, one that is
// readable but misaligned for the struct. Every call answers failure and the instance still
// renders afterwards; where the outer struct is sound and a pointer inside it is bad, the same.
TEST_F(HostHabitsE2E, ValuesThatAreNoPointersAreRefusedWithoutAFault) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    const long page = sysconf(_SC_PAGESIZE);
    void* noAccess =
        mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(noAccess, MAP_FAILED);
    void* readOnly =
        mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    alignas(16) static unsigned char sound[64] = {};
    enum Kind { Unreadable, Misaligned, ReadOnly };
    const struct {
        const char* what;
        void* value;
        Kind kind;
    } garbage[] = {
        {"the bits of 1.0f", reinterpret_cast<void*>(std::uintptr_t{floatBits(1.0f)}), Unreadable},
        {"the bits of 44100.0f", reinterpret_cast<void*>(std::uintptr_t{floatBits(44100.0f)}), Unreadable},
        {"a page without access", noAccess, Unreadable},
        {"the last bytes of a page without access", static_cast<char*>(noAccess) + page - 3, Unreadable},
        {"a misaligned address", sound + 1, Misaligned},
        {"a read-only page", readOnly, ReadOnly},
    };
    void* const handle = inst->handle();
    const std::uint32_t modeIndex = *plugin->parameterIndex("Mode");
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.what);
        auto refused = [&](std::uint32_t code, void* input, void* instance) {
            return plugin->call(code, mixedPointer(input), instance).UIntValue == ffabi::FF_FAIL;
        };
        // Codes that only read through their pointer.
        if (g.kind != ReadOnly) {
            for (std::uint32_t code :
                 {ffabi::FF_SET_TIME, ffabi::FF_PROCESS_OPENGL, ffabi::FF_SET_PARAMETER,
                  ffabi::FF_SET_BEATINFO, ffabi::FF_RESIZE, ffabi::FF_SET_PARAMETER_ELEMENT_VALUE,
                  ffabi::FF_GET_PARAMETER_ELEMENT_VALUE})
                EXPECT_TRUE(refused(code, g.value, handle)) << "code " << code;
            EXPECT_TRUE(refused(ffabi::FF_INSTANTIATE_GL, g.value, nullptr));
            EXPECT_EQ(plugin->call(ffabi::FF_GET_PARAMETER_ELEMENT_NAME, mixedPointer(g.value)).PointerValue,
                      nullptr);
            // A sound frame whose texture list, or whose one entry, is the bad value (a list of
            // pointers and a texture record both need their alignment).
            ffabi::FFGLTextureStruct* entry = static_cast<ffabi::FFGLTextureStruct*>(g.value);
            ffabi::ProcessOpenGLStruct badList{1, static_cast<ffabi::FFGLTextureStruct**>(g.value),
                                               host.fbo.fbo};
            ffabi::ProcessOpenGLStruct badEntry{1, &entry, host.fbo.fbo};
            EXPECT_TRUE(refused(ffabi::FF_PROCESS_OPENGL, &badList, handle));
            EXPECT_TRUE(refused(ffabi::FF_PROCESS_OPENGL, &badEntry, handle));
        }
        // Codes that write through their pointer, or through one inside a sound struct.
        for (std::uint32_t code : {ffabi::FF_GET_RANGE, ffabi::FF_GET_PARAMETER_EVENTS,
                                   ffabi::FF_GET_PARAM_GROUP, ffabi::FF_GET_PARAM_DISPLAY_NAME})
            EXPECT_TRUE(refused(code, g.value, handle)) << "code " << code;
        if (g.kind != Misaligned) {  // characters need no alignment
            ffabi::GetStringStruct name{};
            name.parameterNumber = modeIndex;
            name.stringBuffer.address = static_cast<char*>(g.value);
            name.stringBuffer.maxToWrite = 8;
            EXPECT_TRUE(refused(ffabi::FF_GET_PARAM_DISPLAY_NAME, &name, handle));
        }
    }
    // Events into a bad array: refused, and none is lost.
    ASSERT_TRUE(inst->selectOption("Mode", "Pixel"));
    ffabi::GetParamEventsStruct events{};
    EXPECT_EQ(plugin->call(ffabi::FF_GET_PARAMETER_EVENTS, mixedPointer(&events), handle).UIntValue,
              ffabi::FF_SUCCESS);
    const std::uint32_t pending = events.numEvents;
    events.events = static_cast<ffabi::ParamEventStruct*>(readOnly);
    events.numEvents = 4;
    EXPECT_EQ(plugin->call(ffabi::FF_GET_PARAMETER_EVENTS, mixedPointer(&events), handle).UIntValue,
              ffabi::FF_FAIL);
    events = {};
    plugin->call(ffabi::FF_GET_PARAMETER_EVENTS, mixedPointer(&events), handle);
    EXPECT_EQ(events.numEvents, pending);

    munmap(noAccess, static_cast<std::size_t>(page));
    munmap(readOnly, static_cast<std::size_t>(page));
    EXPECT_TRUE(inst->setTime(0.5));
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(host.allFinite());
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    EXPECT_TRUE(inst->deinstantiate());
}
