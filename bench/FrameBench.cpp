// Frame cost of the plug-in against a pass-through effect (the test fixture's input copy) at
// the same size, both driven through plugMain as a host drives them. Report medians and read
// the ratio; nothing here asserts a time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/GlResources.h"
#include "host/Plugin.h"

namespace {

okhost::GlContext* context() {
    static std::unique_ptr<okhost::GlContext> ctx = [] {
        std::string error;
        auto c = okhost::GlContext::create(error);
        if (!c || !c->makeCurrent()) {
            std::fprintf(stderr, "no GL context: %s\n", error.c_str());
            std::exit(77);
        }
        return c;
    }();
    return ctx.get();
}

struct Setting {
    const char* name;
    float value;
};

void runFrames(benchmark::State& state, const char* pluginPath, std::vector<Setting> settings) {
    context();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::string error;
    auto plugin = okhost::Plugin::load(pluginPath, error);
    if (!plugin || !plugin->initialise()) {
        state.SkipWithError(error.c_str());
        return;
    }
    okhost::Framebuffer fbo = okhost::createFramebuffer(w, h, okhost::PixelFormat::Rgba8);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) & 0xFF);
    okhost::Texture input = okhost::uploadTexture(px.data(), w, h);
    okhost::bindFramebuffer(fbo);
    auto inst = plugin->instantiate({0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h)});
    if (!inst) {
        state.SkipWithError("instantiate failed");
        return;
    }
    for (const Setting& s : settings) inst->setParameter(s.name, s.value);
    double t = 0.0;
    // Warm-up: shader variants and temporal chains settle before timing.
    for (int i = 0; i < 3; ++i) inst->process({input.ffgl()}, fbo.fbo);
    for (auto _ : state) {
        inst->setTime(t += 1.0 / 60.0);
        okhost::bindFramebuffer(fbo);
        inst->process({input.ffgl()}, fbo.fbo);
        okhost::readPixelsRgba8(fbo);  // waits for the GPU: the frame is really done
    }
    inst->deinstantiate();
    okhost::deleteTexture(input);
    okhost::deleteFramebuffer(fbo);
    plugin->deinitialise();
}

void BM_PassThrough(benchmark::State& state) { runFrames(state, OK_FIXTURE_PLUGIN_PATH, {}); }
void BM_OstraKelvo(benchmark::State& state) { runFrames(state, OK_PLUGIN_PATH, {}); }
void BM_OstraKelvoHalfScale(benchmark::State& state) {
    runFrames(state, OK_PLUGIN_PATH, {{"Render_Scale", 3.f}});
}

}  // namespace

BENCHMARK(BM_PassThrough)->Args({480, 270})->Args({1280, 720})->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OstraKelvo)->Args({480, 270})->Args({1280, 720})->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OstraKelvoHalfScale)->Args({1280, 720})->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_MAIN();
