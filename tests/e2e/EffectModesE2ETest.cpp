// The four looks through the real entry point, checked by properties that fail when the
// effect's text is wrong: Mix 0 returns the input, Fill's colour, hard-edged Pixel cells and
// Poly triangles, Smear without smearing, Full Frame scope, and the input's maxUV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/GlResources.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace host;

namespace {

// isPerson gives its rectangle in pixels of this size, and the cell count the Pixel test expects
// follows from this aspect, so a new size means changing those too.
constexpr int kW = 64, kH = 36;  // 16:9, like the hosts' usual outputs

// Four packed floats in the order of a pixel as read back; render copies raw pixels straight over
// a vector of these, so a further member would break that copy.
struct Rgba {
    float r, g, b, a;
};

// A person: a centred rectangle with a colour gradient, alpha 1 inside and 0 outside.
bool isPerson(int x, int y) { return x >= 20 && x < 44 && y >= 6 && y < 30; }

// The background stays zero in colour as well as alpha, which keeps the image valid premultiplied
// input. The gradient gives neighbouring columns and rows different colours, while flat grey gives
// the whole person one luma.
std::vector<float> personImage(bool flatGrey) {
    std::vector<float> img(kW * kH * 4, 0.f);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (!isPerson(x, y)) continue;
            float* p = &img[(y * kW + x) * 4];
            p[0] = flatGrey ? 0.5f : 0.2f + 0.6f * x / kW;
            p[1] = flatGrey ? 0.5f : 0.3f + 0.5f * y / kH;
            p[2] = flatGrey ? 0.5f : 0.6f;
            p[3] = 1.f;
        }
    return img;
}

// Each test gets its own instance and output framebuffer. Parameters stay set on the instance, so
// a later render in the same test still sees those set before an earlier one.
class EffectModesE2E : public tests::support::PluginTest {
protected:
    void SetUp() override {
        tests::support::PluginTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on to use a plugin that may not be there.
        if (HasFatalFailure()) return;
        // Float output keeps the 1e-5 tolerances meaningful; an 8-bit target would round to steps
        // of about 0.004.
        fbo = createFramebuffer(kW, kH, PixelFormat::Rgba32F);
        bindFramebuffer(fbo);
        inst = plugin->instantiate({0, 0, kW, kH});
        ASSERT_TRUE(inst);
        // Keep the picture still and undisplaced: no stabiliser history, no inertia.
        ASSERT_TRUE(inst->setParameter("Edge_Smooth", 0.f));
        ASSERT_TRUE(inst->setParameter("Inertia", 0.f));
    }
    void TearDown() override {
        // googletest runs TearDown even after SetUp failed, so inst may still be null here.
        if (inst) inst->deinstantiate();
        deleteTexture(input);
        deleteFramebuffer(fbo);
        tests::support::PluginTest::TearDown();
    }
    // Uploads the image once, processes it for the given number of frames and returns the last
    // one. Time restarts at 0 on each call and advances by 1/60 s. The checks inside are EXPECT
    // because ASSERT needs a function that returns void.
    std::vector<Rgba> render(const std::vector<float>& image, int frames = 1) {
        deleteTexture(input);
        input = uploadTexture(image.data(), kW, kH);
        for (int f = 0; f < frames; ++f) {
            bindFramebuffer(fbo);
            clearFramebuffer(fbo, 0, 0, 0, 0);
            EXPECT_TRUE(inst->setTime(f / 60.0));
            EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
        }
        const std::vector<float> px = readPixelsFloat(fbo);
        std::vector<Rgba> out(kW * kH);
        // Needs exactly kW * kH * 4 floats from the read-back, the size of out.
        std::memcpy(out.data(), px.data(), px.size() * sizeof(float));
        for (const Rgba& p : out) {
            EXPECT_TRUE(std::isfinite(p.r) && std::isfinite(p.a));
            EXPECT_LE(p.r, p.a + 1e-6f) << "premultiplied: colour never above alpha";
        }
        return out;
    }
    // Row-major with no bounds check; the reference points into img, so the caller must keep that
    // vector alive.
    const Rgba& at(const std::vector<Rgba>& img, int x, int y) { return img[y * kW + x]; }

    std::unique_ptr<Instance> inst;
    Framebuffer fbo;
    Texture input;
};

// hsv2rgb(h, s, 1) as the effect computes it.
Rgba hueRgb(float h, float s) {
    Rgba c{};
    float* ch[3] = {&c.r, &c.g, &c.b};
    const float off[3] = {0.f, 2.f / 3.f, 1.f / 3.f};
    for (int i = 0; i < 3; ++i) {
        const float v = h + off[i];
        // A triangle wave per channel, clamped and then mixed towards white by 1 - s. For h = 0.3
        // and s = 0.7, red has p = 1.2 and gives 1 + (0.2 - 1) * 0.7 = 0.44, green clamps to 1,
        // and blue has p = 0.8, clamps to 0 and gives 0.3.
        const float p = std::fabs((v - std::floor(v)) * 6.f - 3.f);
        *ch[i] = 1.f + (std::clamp(p - 1.f, 0.f, 1.f) - 1.f) * s;
    }
    return c;
}

}  // namespace

TEST_F(EffectModesE2E, MixZeroReturnsTheInput) {
    const auto image = personImage(false);
    // Mode is set by number here, where the other tests pick it by option name.
    for (float mode : {0.f, 1.f, 2.f, 3.f}) {
        ASSERT_TRUE(inst->setParameter("Mode", mode));
        ASSERT_TRUE(inst->setParameter("Mix", 0.f));
        const auto out = render(image);
        for (int i = 0; i < kW * kH; ++i) {
            ASSERT_NEAR(out[i].r, image[i * 4 + 0], 1e-5f) << "mode " << mode << " pixel " << i;
            ASSERT_NEAR(out[i].g, image[i * 4 + 1], 1e-5f);
            ASSERT_NEAR(out[i].a, image[i * 4 + 3], 1e-5f);
        }
    }
}

TEST_F(EffectModesE2E, FillWithoutOutlineIsTheHueShadedByLuma) {
    ASSERT_TRUE(inst->selectOption("Mode", "Fill"));
    ASSERT_TRUE(inst->setParameter("Outline", 0.f));
    ASSERT_TRUE(inst->setParameter("Hue", 0.3f));
    // With equal channels the luma is 0.5 for whatever channel weights add up to one, so the
    // expected shade does not depend on them.
    const auto out = render(personImage(true));
    const Rgba hue = hueRgb(0.3f, 0.7f);
    // Comes to 0.9, so the person should be about (0.396, 0.9, 0.27).
    const float shade = 0.7f + 0.4f * 0.5f;  // luma of flat 0.5 grey
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgba& p = at(out, x, y);
            if (isPerson(x, y)) {
                ASSERT_NEAR(p.a, 1.f, 1e-5f);
                ASSERT_NEAR(p.r, hue.r * shade, 2e-3f) << x << "," << y;
                ASSERT_NEAR(p.g, hue.g * shade, 2e-3f);
                ASSERT_NEAR(p.b, hue.b * shade, 2e-3f);
            } else {
                ASSERT_NEAR(p.a, 0.f, 1e-5f) << "coverage follows the mask";
            }
        }
}

TEST_F(EffectModesE2E, PixelCellsAreConstantAndHardEdged) {
    ASSERT_TRUE(inst->selectOption("Mode", "Pixel"));
    ASSERT_TRUE(inst->setParameter("Size", 0.2f));
    const auto out = render(personImage(false));
    // Square cells in P space (x scaled by the aspect), 0.2 picture heights each.
    const float aspect = static_cast<float>(kW) / kH;
    std::map<std::pair<int, int>, Rgba> cell;
    int cellsSeen = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Pixel centres in units of picture height. At Size 0.2 a cell is 7.2 pixels wide: x =
            // 10 gives 0.292, cell 1 at 0.46 across, while x = 14 lands at 2.014 cells and is
            // skipped as too near a border.
            const float px = (x + 0.5f) / kW * aspect, py = (y + 0.5f) / kH;
            // Skip pixels too close to a cell border to classify robustly.
            const float fx = px / 0.2f - std::floor(px / 0.2f), fy = py / 0.2f - std::floor(py / 0.2f);
            if (fx < 0.05f || fx > 0.95f || fy < 0.05f || fy > 0.95f) continue;
            const std::pair<int, int> id{static_cast<int>(px / 0.2f), static_cast<int>(py / 0.2f)};
            const Rgba& p = at(out, x, y);
            ASSERT_TRUE(p.a < 1e-5f || p.a > 1.f - 1e-5f) << "hard-edged coverage";
            // emplace inserts only for a new id, so the first pixel kept in a cell becomes the
            // reference for the rest of it.
            auto [it, fresh] = cell.emplace(id, p);
            if (fresh) {
                ++cellsSeen;
                continue;
            }
            ASSERT_NEAR(p.r, it->second.r, 1e-5f) << "cell " << id.first << "," << id.second;
            ASSERT_NEAR(p.g, it->second.g, 1e-5f);
            ASSERT_NEAR(p.a, it->second.a, 1e-5f);
        }
    // Nine columns, the last one cut off by the picture edge, times five rows make 45.
    EXPECT_GE(cellsSeen, 40) << "about 8.9 x 5 cells at Size 0.2 on 16:9";
}

TEST_F(EffectModesE2E, PolyTrianglesAreWhollyInOrOut) {
    ASSERT_TRUE(inst->selectOption("Mode", "Poly"));
    ASSERT_TRUE(inst->setParameter("Size", 0.2f));
    const auto out = render(personImage(false));
    const float aspect = static_cast<float>(kW) / kH;
    std::map<std::tuple<int, int, bool>, float> coverage;
    int inside = 0, outside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float gx = (x + 0.5f) / kW * aspect / 0.2f, gy = (y + 0.5f) / kH / 0.2f;
            const float fx = gx - std::floor(gx), fy = gy - std::floor(gy);
            // gx equals gy wherever x equals y, so those centres lie exactly on the diagonal and
            // rounding could put them in either triangle. Cell borders need no such margin: the
            // nearest centre is still about 0.014 of a cell away.
            if (std::fabs(fx - fy) < 0.05f) continue;  // on the diagonal
            // Cell plus side of the diagonal names one triangle: x = 10, y = 5 gives gx 1.46 and
            // gy 0.76, hence {1, 0, true}.
            const auto id = std::make_tuple(static_cast<int>(gx), static_cast<int>(gy), fy > fx);
            const float a = at(out, x, y).a;
            ASSERT_TRUE(a < 1e-5f || a > 1.f - 1e-5f) << x << "," << y;
            auto [it, fresh] = coverage.emplace(id, a);
            if (!fresh) {
                ASSERT_EQ(it->second, a) << "one triangle, one coverage";
            }
            (a > 0.5f ? inside : outside)++;
        }
    // A picture wholly covered or wholly empty would pass every check in the loop, so both kinds
    // must occur.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

TEST_F(EffectModesE2E, SmearWithoutAmountKeepsTheInputWithTheMaskAsCoverage) {
    ASSERT_TRUE(inst->selectOption("Mode", "Smear"));
    ASSERT_TRUE(inst->setParameter("Amount", 0.f));
    const auto image = personImage(false);
    // Only the third frame comes back, so anything carried over from the first two would show in
    // it.
    const auto out = render(image, 3);
    for (int i = 0; i < kW * kH; ++i) {
        ASSERT_NEAR(out[i].r, image[i * 4 + 0], 1e-4f) << i;
        ASSERT_NEAR(out[i].b, image[i * 4 + 2], 1e-4f);
        ASSERT_NEAR(out[i].a, image[i * 4 + 3], 1e-5f);
    }
    // With a full Amount the person is dragged sideways: some pixels outside it gain coverage.
    ASSERT_TRUE(inst->setParameter("Amount", 1.f));
    const auto smeared = render(image, 1);
    int gained = 0;
    // The input has alpha 0 outside the person, so coverage counted there can only come from the
    // smear.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) gained += !isPerson(x, y) && at(smeared, x, y).a > 0.5f;
    EXPECT_GT(gained, 0);
}

// The person fills 24 x 24 of the 64 x 36 pixels, a quarter; the other three quarters must reach
// alpha 1 although their input alpha is 0.
TEST_F(EffectModesE2E, FullFrameScopeCoversEverything) {
    ASSERT_TRUE(inst->selectOption("Mode", "Pixel"));
    ASSERT_TRUE(inst->selectOption("Scope", "Full Frame"));
    const auto out = render(personImage(false));
    for (const Rgba& p : out) ASSERT_NEAR(p.a, 1.f, 1e-5f);
}

TEST_F(EffectModesE2E, ContentSmallerThanTheTextureIsReadThroughMaxUV) {
    // 40x20 content in a 64x32 texture whose padding is pure red: any read outside the content
    // would show red. The viewport matches the content, so with Mix 0 the output is the content.
    // The input stabiliser stays on (its 8-bit copy also reads through maxUV): 8-bit tolerance.
    constexpr int cw = 40, ch = 20, hw = 64, hh = 32;
    std::vector<float> tex(hw * hh * 4);
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            float* p = &tex[(y * hw + x) * 4];
            const bool content = x < cw && y < ch;
            p[0] = content ? 0.1f + 0.8f * x / cw : 1.f;
            p[1] = content ? 0.1f + 0.8f * y / ch : 0.f;
            p[2] = content ? 0.5f : 0.f;
            p[3] = 1.f;
        }
    // The viewport is given at instantiation, so the 40 x 20 content needs an instance and a
    // framebuffer apart from the fixture's 64 x 36 ones.
    Framebuffer small = createFramebuffer(cw, ch, PixelFormat::Rgba32F);
    bindFramebuffer(small);
    auto smallInst = plugin->instantiate({0, 0, cw, ch});
    ASSERT_TRUE(smallInst);
    ASSERT_TRUE(smallInst->setParameter("Mix", 0.f));
    Texture t = uploadTexture(tex.data(), hw, hh);
    ffabi::FFGLTextureStruct rec = t.ffgl();
    // Only the content size in this copy of the record changes; the texture stays 64 x 32, so
    // maxUV is 0.625 both ways.
    rec.Width = cw;
    rec.Height = ch;
    ASSERT_TRUE(smallInst->process({rec}, small.fbo));
    const std::vector<float> px = readPixelsFloat(small);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const float* p = &px[(y * cw + x) * 4];
            // The tolerance is about 0.006, while the gradient moves 0.02 per column and 0.04 per
            // row, so a shift of a single pixel still fails.
            ASSERT_NEAR(p[0], 0.1f + 0.8f * x / cw, 1.5f / 255.f) << x << "," << y;
            ASSERT_NEAR(p[1], 0.1f + 0.8f * y / ch, 1.5f / 255.f) << x << "," << y;
        }
    // TearDown releases only the fixture's own members, so these go here, the instance first as it
    // does there.
    ASSERT_TRUE(smallInst->deinstantiate());
    deleteTexture(t);
    deleteFramebuffer(small);
}
