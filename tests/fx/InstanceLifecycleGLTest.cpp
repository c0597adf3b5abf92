// Instance lifecycle in-process: a broken effect source fails initialisation cleanly, and a
// second instance in the same context compiles nothing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GlslTexts.h"
#include "fx/FXBase.h"
#include "fx/debris/DebrisTexts.h"
#include "fx/debris/Materials.h"
#include "fx/fields/InertiaField.h"
#include "fx/fields/MaskField.h"
#include "host/GlResources.h"
#include "gl/Shader.h"
#include "host/GlObjectCount.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

// Checks what initialising, drawing and releasing an effect leave behind, by comparing GL object
// counts and the program cache size around those calls. One effect names an undeclared identifier
// in its main source, so its InitGL has to fail and clean up after itself. Two instances of the
// working effect share their programs. A build hook that injects no fault records the order of
// builds: the analysis programs during InitGL, the debris programs in the first frame drawn with
// debris turned on.
class BrokenEffect : public fx::FXBase {
public:
    BrokenEffect() { SetupFX("void main() { fragColor = notDeclaredAnywhere; }\n", 1, 9, 0); }
};

class InstanceLifecycleGLTest : public tests::support::GlTest {};

const ffabi::FFGLViewportStruct kViewport{0, 0, 64, 36};

}  // namespace

TEST_F(InstanceLifecycleGLTest, BrokenMainSourceFailsWithOneFragmentErrorLineAndLeavesNothing) {
    const host::GlObjectCounts before = host::countGlObjects();
    const std::size_t cached = gl::programCacheSize();
    BrokenEffect fx;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(fx.InitGL(&kViewport), ffabi::FF_FAIL);
    // Reading the captured text also ends the capture, so the checks below print normally.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("Fragment Shader error: ", 0), 0u) << out;
    EXPECT_NE(out.find("notDeclaredAnywhere"), std::string::npos);
    EXPECT_EQ(err.rfind("Fragment Shader error: ", 0), 0u) << err;
    EXPECT_EQ(fx.GetViewport().width, 0u) << "the viewport is stored only after a successful Init";
    // DeInitGL is not called and fx is still in scope, so the failed InitGL itself must have
    // released what it made.
    EXPECT_EQ(host::countGlObjects().describe(), before.describe());
    EXPECT_EQ(gl::programCacheSize(), cached);
}

TEST_F(InstanceLifecycleGLTest, SecondInstanceTakesEveryProgramFromTheCache) {
    plugin::Mirel_Kelvo first, second;
    ASSERT_EQ(first.InitGL(&kViewport), ffabi::FF_SUCCESS);
    // Taken after the first InitGL, so a program that the second instance adds raises one of these
    // two numbers.
    const std::size_t entries = gl::programCacheSize();
    const int programs = host::countGlObjects().programs;
    ASSERT_EQ(second.InitGL(&kViewport), ffabi::FF_SUCCESS);
    EXPECT_EQ(gl::programCacheSize(), entries);
    EXPECT_EQ(host::countGlObjects().programs, programs);
    first.DeInitGL();
    EXPECT_EQ(host::countGlObjects().programs, programs) << "the second instance still holds them";
    second.DeInitGL();
    EXPECT_EQ(host::countGlObjects().programs, 0);
}

TEST_F(InstanceLifecycleGLTest, ProgramsAreBuiltInTheOrderTheirFirstErrorIsReportedIn) {
    // When several programs fail, the host is told about the first one built: the analysis
    // programs are built mask, blur, motion, physics, stabiliser, mask smoothing, inertia
    // low-pass, and debris's simulation, composite, atlas (then its optional bins).
    const fx::debris::Material& digital = fx::debris::kMaterials[9];
    // Builds are recognised by comparing whole fragment texts, so a program that is not in this
    // table passes unrecorded. The composite and table texts are made for one material, which must
    // be the one the case selects later.
    const std::vector<std::pair<std::string, const char*>> names{
        {fx::glsl::mask_fs, "mask"},
        {fx::glsl::blur_fs, "blur"},
        {fx::glsl::motion_fs, "motion"},
        {fx::glsl::physics_fs, "physics"},
        {fx::fields::stabiliserText(), "stabiliser"},
        {fx::fields::maskSmoothText(), "mask smoothing"},
        {fx::fields::kInertiaFS, "inertia low-pass"},
        {fx::debris::simulationText(), "debris simulation"},
        {fx::debris::compositeText(digital), "debris composite"},
        {fx::glsl::debris_atlas_fs, "debris atlas"},
        {fx::debris::tableText(digital), "debris table"},
        {fx::debris::binText(), "debris bins"},
    };
    std::vector<std::string> built;
    // Returning false lets the build go ahead, so the hook only observes. It holds references to
    // names and built and must not be called after they are gone.
    gl::setBuildFaultForTesting([&](const std::string& fs) {
        for (const auto& n : names)
            if (n.first == fs) built.push_back(n.second);
        return false;
    });
    plugin::Mirel_Kelvo fx;
    ASSERT_EQ(fx.InitGL(&kViewport), ffabi::FF_SUCCESS);
    EXPECT_EQ(built, (std::vector<std::string>{"mask", "blur", "motion", "physics", "stabiliser", "mask smoothing",
                                               "inertia low-pass"}));

    // Emptied so that the next list shows only what the frame builds; an analysis program built
    // again would appear in it and fail the comparison.
    built.clear();
    ASSERT_TRUE(fx.GetParam("Debris")->SetValue(0.5f));
    // Option numbers and table rows differ: option 11 goes with kMaterials[9], the row used for
    // the texts above.
    ASSERT_TRUE(fx.GetParam("Material")->SetValue(11.f));  // Digital, the default row
    std::vector<float> px(64 * 36 * 4, 1.f);
    host::Texture input = host::uploadTexture(px.data(), 64, 36);
    host::Framebuffer out = host::createFramebuffer(64, 36, host::PixelFormat::Rgba8);
    host::bindFramebuffer(out);
    ffabi::FFGLTextureStruct tex = input.ffgl();
    ffabi::FFGLTextureStruct* list[1] = {&tex};
    const ffabi::ProcessOpenGLStruct frame{1, list, out.fbo};
    ASSERT_EQ(fx.ProcessOpenGL(&frame), ffabi::FF_SUCCESS);
    gl::setBuildFaultForTesting(nullptr);
    EXPECT_EQ(built, (std::vector<std::string>{"debris simulation", "debris composite", "debris atlas", "debris table",
                                               "debris bins"}));
    fx.DeInitGL();
    host::deleteFramebuffer(out);
    host::deleteTexture(input);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
