// libFuzzer target: decodes its input into host calls (HostCallCodec.h) and sends them to the
// plug-in's dispatcher, in process, inside a real headless GL context with small viewports.
// Pointer arguments are null, small integers, garbage (unmapped, protected, misaligned, float
// bits) or real structs that may hold garbage themselves: none may fault (the end-to-end tests
// check that each is answered with FF_FAIL). After every call the host's GL state must be exactly as it left
// it, whether it was the default state or a busy host's, and the GL error queue empty;
// after every frame the host's RGBA16F framebuffer must hold no NaN or infinity; after every
// input, once the sequence's instances are gone, the GL object counts must be back where they
// started. Any breach aborts, which libFuzzer reports as a finding with its input saved.
#include <GL/glew.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/Dispatcher.h"
#include "fuzz/HostCallCodec.h"
#include "gl/GlewInit.h"
#include "host/BusyHostState.h"
#include "host/GlContext.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "plugin/Registration.h"

using namespace ffabi;

namespace {

// Bounds that keep one input within tens of milliseconds on a software renderer.
constexpr int kMaxCalls = 64;
constexpr int kMaxFrames = 12;
constexpr int kFboW = 64, kFboH = 16;

struct Harness {
    std::unique_ptr<host::GlContext> context;
    host::Framebuffer fbo;
    std::array<host::Texture, 3> inputs;
    host::BusyHostState busy;
    host::GlObjectCounts baseline;
    // Targets of garbage pointers, alive for the whole run.
    std::size_t page = 4096;
    char* noAccess = nullptr;  // one page, PROT_NONE
    char* readOnly = nullptr;  // one page of 0x41 bytes, PROT_READ
    alignas(16) unsigned char scratch[64] = {};
};

Harness* g_harness = nullptr;

// plugMain calls of the whole run (every dispatch, the harness's own included) and inputs run:
// the campaign's figures. Printed at exit and, when OK_FUZZ_CALLS_FILE names a file, written
// there every few thousand calls so a long run can be followed and a killed one still counts.
std::uint64_t g_calls = 0, g_inputs = 0;
const char* g_callsFile = nullptr;

void writeCallCount(std::FILE* out) {
    std::fprintf(out, "plugMain calls: %llu in %llu inputs\n", static_cast<unsigned long long>(g_calls),
                 static_cast<unsigned long long>(g_inputs));
}

void reportCallCount() {
    if (g_callsFile) {
        if (std::FILE* f = std::fopen(g_callsFile, "w")) {
            writeCallCount(f);
            std::fclose(f);
        }
    }
}

[[noreturn]] void finding(const char* what, int callIndex, unsigned code, const std::string& detail) {
    std::fprintf(stderr, "\n*** host-call fuzzer finding: %s (call %d, code %u)\n%s\n", what, callIndex, code,
                 detail.c_str());
    std::abort();
}

FFMixed dispatch(unsigned code, FFMixed input, void* instance) {
    if ((++g_calls & 4095u) == 0) reportCallCount();
    return ffgl::dispatch(plugin::registration(), code, input, instance);
}

FFMixed mixedUInt(std::uint32_t v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}

FFMixed mixedPointer(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

FFMixed smallIntPointer(std::uint16_t v) { return mixedPointer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(v))); }

void* addressOf(std::uint64_t value) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)); }

std::uint32_t bitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Everyday floats only: an arbitrary 32-bit value could land in memory that is mapped (under
// AddressSanitizer, its shadow), and writing a "garbage" pointer that happens to be valid is
// what a plug-in has to do.
void* garbagePointer(okfuzz::Reader& in) {
    static const float kFloats[] = {1.f, 0.5f, 44100.f, 48000.f, 120.f, 60.f, 0.25f, 30.f};
    static const float kNegative[] = {-1.f, -0.5f, -120.f, -44100.f};
    Harness& h = *g_harness;
    switch (in.u8() % 6u) {
        case okfuzz::kFloatBits:
            return addressOf(bitsOf(kFloats[in.u8() % 8u]));
        case okfuzz::kNegativeFloatBits:
            return addressOf(bitsOf(kNegative[in.u8() % 4u]));
        case okfuzz::kNoAccessPage:
            return h.noAccess + in.u16() % h.page;
        case okfuzz::kReadOnlyPage:
            return h.readOnly + in.u16() % h.page;
        case okfuzz::kMisaligned:
            return h.scratch + 1 + in.u8() % 7u;
        default:
            return addressOf(0x8000000000000000ull | (std::uint64_t{in.u32()} << 3));
    }
}

// A pointer field inside a valid struct that is no pointer: a small integer or garbage.
template <class T>
T* badPointer(okfuzz::Reader& in) {
    if (in.u8() & 1u) return static_cast<T*>(addressOf(in.u16()));
    return static_cast<T*>(garbagePointer(in));
}

host::Texture makeInput(int w, int h, int hw, int hh) {
    std::vector<float> rgba(static_cast<std::size_t>(w * h * 4));
    for (int i = 0; i < w * h; ++i) {
        const float a = (i % w) >= w / 4 && (i % w) < 3 * w / 4 ? 1.f : 0.f;
        rgba[i * 4 + 0] = 0.7f * a;
        rgba[i * 4 + 1] = 0.4f * a;
        rgba[i * 4 + 2] = 0.2f * a;
        rgba[i * 4 + 3] = a;
    }
    return host::uploadTexture(rgba.data(), w, h, hw, hh);
}

void presentHostState(std::uint8_t habits) {
    host::applyDefaultGlState();
    if (habits & okfuzz::kBusyHost) g_harness->busy.applyEverything();
    host::bindFramebuffer(g_harness->fbo);
    static const int kViewports[4][4] = {{0, 0, kFboW, kFboH}, {3, 2, 40, 10}, {0, 0, 1, 1}, {0, 0, 16, 16}};
    const int* v = kViewports[(habits >> okfuzz::kViewportShift) & 3];
    glViewport(v[0], v[1], v[2], v[3]);
    if (habits & okfuzz::kInputOnUnit0) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g_harness->inputs[2].name);
    }
}

// Argument storage that lives until the call returns; sized exactly so that ASan sees any
// read or write past what a host would have handed over.
struct CallStorage {
    FFGLViewportStruct viewport{};
    ProcessOpenGLStruct frame{};
    std::vector<FFGLTextureStruct> textures;
    std::vector<FFGLTextureStruct*> texturePointers;
    SetParameterStruct setParameter{};
    double time = 0.0;
    GetParameterElementNameStruct element{};
    SetParameterElementValueStruct setElement{};
    SetBeatinfoStruct beat{};
    SetHostinfoStruct hostInfo{};
    std::string hostName, hostVersion;
    GetRangeStruct range{};
    GetThumbnailStruct thumbnail{};
    GetParamEventsStruct events{};
    std::unique_ptr<ParamEventStruct[]> eventArray;
    GetStringStruct string{};
    std::unique_ptr<char[]> stringBuffer;
};

std::uint32_t indexFrom(okfuzz::Reader& in) {
    const std::uint8_t b = in.u8();
    return b == 255 ? 0xFFFFFFFFu : b % 32u;
}

// Fills storage for a pointer-taking code; answers the pointer to send. validStruct tells the
// caller whether the plug-in got a real struct (the pending-error habit needs one).
FFMixed buildStruct(okfuzz::ArgKind kind, okfuzz::Reader& in, CallStorage& s) {
    using okfuzz::ArgKind;
    switch (kind) {
        case ArgKind::Viewport: {
            s.viewport.x = in.u8() % 4u;
            s.viewport.y = in.u8() % 4u;
            // Wide viewports: the analysis fields follow the stored viewport's aspect, and a field
            // of 480 x 16 costs a software renderer a fraction of a 16:9 one. Zero sizes stay
            // possible (byte 0).
            const std::uint8_t widthByte = in.u8();
            s.viewport.width = widthByte == 0 ? 0u : 30u + widthByte;
            s.viewport.height = in.u8() % (s.viewport.width / 30u + 1u);
            return mixedPointer(&s.viewport);
        }
        case ArgKind::Frame: {
            const std::uint8_t count = in.u8();
            s.frame.numInputTextures = count >= 250 ? 0xFFFFFFFFu : count % 4u;
            const std::uint8_t arrayMode = in.u8() % 4u;
            const std::size_t entries = std::max<std::size_t>(1, std::min<std::uint32_t>(s.frame.numInputTextures, 3));
            s.textures.assign(entries, FFGLTextureStruct{});
            s.texturePointers.assign(entries, nullptr);
            for (std::size_t i = 0; i < entries; ++i) {
                const std::uint8_t entryMode = in.u8() % 4u;
                if (entryMode == 0) continue;
                if (entryMode == 1) {
                    s.texturePointers[i] = badPointer<FFGLTextureStruct>(in);
                    continue;
                }
                FFGLTextureStruct& t = s.textures[i];
                const std::uint8_t which = in.u8() % 5u;
                const host::Texture& real = g_harness->inputs[which % 3];
                const std::uint8_t sizeMode = in.u8();
                if (sizeMode & 1) {
                    t = real.ffgl();
                } else {
                    t.Width = in.u16() % 300u;
                    t.Height = in.u16() % 300u;
                    const std::uint8_t padW = in.u8() % 64u, padH = in.u8() % 64u;
                    // Hardware sizes are normally at least the content; a careless host may not.
                    t.HardwareWidth = (sizeMode & 2) ? padW : t.Width + padW;
                    t.HardwareHeight = (sizeMode & 2) ? padH : t.Height + padH;
                    t.Handle = real.name;
                }
                if (which == 3) t.Handle = 0;
                if (which == 4) t.Handle = g_harness->fbo.fbo + 7777;  // a name that is no texture
                s.texturePointers[i] = &t;
            }
            if (arrayMode == 0)
                s.frame.inputTextures = nullptr;
            else if (arrayMode == 1)
                s.frame.inputTextures = badPointer<FFGLTextureStruct*>(in);
            else
                s.frame.inputTextures = s.texturePointers.data();
            const std::uint8_t fboMode = in.u8() % 3u;
            s.frame.HostFBO = fboMode == 0 ? g_harness->fbo.fbo : fboMode == 1 ? 0u : 0xBADu;
            return mixedPointer(&s.frame);
        }
        case ArgKind::SetParameter:
            s.setParameter.ParameterNumber = indexFrom(in);
            s.setParameter.NewParameterValue = mixedUInt(in.u32());
            return mixedPointer(&s.setParameter);
        case ArgKind::Time:
            s.time = in.f64();
            return mixedPointer(&s.time);
        case ArgKind::ElementQuery:
            s.element.ParameterNumber = indexFrom(in);
            s.element.ElementNumber = indexFrom(in);
            return mixedPointer(&s.element);
        case ArgKind::SetElement:
            s.setElement.ParameterNumber = indexFrom(in);
            s.setElement.ElementNumber = indexFrom(in);
            s.setElement.NewParameterValue = mixedUInt(in.u32());
            return mixedPointer(&s.setElement);
        case ArgKind::Beat:
            s.beat.bpm = in.f32();
            s.beat.barPhase = in.f32();
            return mixedPointer(&s.beat);
        case ArgKind::HostInfo: {
            const std::uint8_t nameLen = in.u8(), versionLen = in.u8();
            s.hostName.assign(nameLen % 200u, 'h');
            s.hostVersion.assign(versionLen % 200u, '7');
            s.hostInfo.name = nameLen == 255   ? nullptr
                              : nameLen == 254 ? badPointer<const char>(in)
                                               : s.hostName.c_str();
            s.hostInfo.version = versionLen == 255   ? nullptr
                                 : versionLen == 254 ? badPointer<const char>(in)
                                                     : s.hostVersion.c_str();
            return mixedPointer(&s.hostInfo);
        }
        case ArgKind::Range:
            s.range.parameterNumber = indexFrom(in);
            s.range.range.min = in.f32();
            s.range.range.max = s.range.range.min;
            return mixedPointer(&s.range);
        case ArgKind::Thumbnail:
            s.thumbnail.width = in.u16();
            s.thumbnail.height = in.u16();
            s.thumbnail.rgbaPixelBuffer = nullptr;
            return mixedPointer(&s.thumbnail);
        case ArgKind::Events: {
            const std::uint32_t capacity = in.u8() % 32u;
            const std::uint8_t mode = in.u8() % 3u;
            s.events.numEvents = capacity;
            if (mode == 0) {
                s.events.events = nullptr;
            } else if (mode == 1) {
                s.events.events = badPointer<ParamEventStruct>(in);
            } else {
                s.eventArray.reset(new ParamEventStruct[std::max<std::uint32_t>(capacity, 1)]);
                s.events.events = s.eventArray.get();
            }
            return mixedPointer(&s.events);
        }
        case ArgKind::String: {
            s.string.parameterNumber = indexFrom(in);
            const std::uint32_t maxToWrite = in.u8() % 48u;
            const std::uint8_t mode = in.u8() % 3u;
            s.string.stringBuffer.maxToWrite = maxToWrite;
            if (mode == 0) {
                s.string.stringBuffer.address = nullptr;
            } else if (mode == 1) {
                s.string.stringBuffer.address = badPointer<char>(in);
            } else {
                // What the contract asks of a host: maxToWrite + 1 zeroed bytes.
                s.stringBuffer.reset(new char[maxToWrite + 1]());
                s.string.stringBuffer.address = s.stringBuffer.get();
            }
            return mixedPointer(&s.string);
        }
        case ArgKind::Integer:
            break;
    }
    return mixedUInt(0);
}

FFMixed buildArgument(unsigned code, std::uint8_t mode, okfuzz::Reader& in, CallStorage& s, bool& validStruct) {
    const okfuzz::ArgKind kind = okfuzz::argKindOf(code);
    validStruct = false;
    if (kind == okfuzz::ArgKind::Integer) {
        switch (mode) {
            case okfuzz::kZero: return mixedUInt(0);
            case okfuzz::kSmallInt: return mixedUInt(in.u16());
            case okfuzz::kGarbageOrWide: {
                // Garbage in the upper half: only the low 32 bits may be read.
                const std::uint64_t low = in.u32(), high = in.u32() | 1u;
                return mixedPointer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(low | (high << 32))));
            }
            default: return mixedUInt(in.u8() % 32u);
        }
    }
    if (mode == okfuzz::kZero) return mixedPointer(nullptr);
    if (mode == okfuzz::kSmallInt) return smallIntPointer(in.u16());
    if (mode == okfuzz::kGarbageOrWide) return mixedPointer(garbagePointer(in));
    validStruct = true;
    return buildStruct(kind, in, s);
}

void checkFramebufferFinite(int callIndex, unsigned code) {
    presentHostState(0);  // read back without a busy host's pack buffer
    const std::vector<float> px = host::readPixelsFloat(g_harness->fbo);
    for (std::size_t i = 0; i < px.size(); ++i)
        if (!std::isfinite(px[i]))
            finding("non-finite output pixel", callIndex, code,
                    "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + " = " +
                        std::to_string(px[i]));
}

std::string pendingErrors() {
    std::string text;
    for (unsigned e : host::takeGlErrors()) text += host::glErrorName(e) + " ";
    return text;
}

void runInput(const std::uint8_t* data, std::size_t size) {
    ++g_inputs;
    okfuzz::Reader in(data, size);
    std::array<void*, okfuzz::kSlots> slots{};
    void* lastDestroyed = nullptr;
    int frames = 0;
    host::clearFramebuffer(g_harness->fbo, 0.1f, 0.2f, 0.3f, 1.f);

    for (int callIndex = 0; callIndex < kMaxCalls && !in.empty(); ++callIndex) {
        const unsigned code = in.u8() % okfuzz::kCodeCount;
        const std::uint8_t target = in.u8() % 8u;
        const std::uint8_t mode = in.u8() % 4u;
        const std::uint8_t habits = in.u8();

        void* instance = nullptr;
        if (target >= okfuzz::kSlot0 && target < okfuzz::kSlot0 + okfuzz::kSlots)
            instance = slots[target - okfuzz::kSlot0];
        else if (target == okfuzz::kLastDestroyed)
            instance = lastDestroyed;
        else if (target == okfuzz::kSmallIntInstance)
            instance = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1 + in.u8()));
        else if (target == okfuzz::kAnyLiveSlot)
            for (void* s : slots)
                if (s && !instance) instance = s;

        CallStorage storage;
        bool validStruct = false;
        const FFMixed input = buildArgument(code, mode, in, storage, validStruct);

        bool live = false;
        for (void* s : slots) live = live || (s && s == instance);
        if (code == FF_PROCESS_OPENGL && live && ++frames > kMaxFrames) continue;

        presentHostState(habits);
        // A host's leftover error, only before calls that reach GL with a real struct (the
        // plug-in clears it before its own work; a refused call never looks at GL).
        const bool reachesGl = validStruct && ((code == FF_PROCESS_OPENGL && live) || code == FF_INSTANTIATE_GL);
        if ((habits & okfuzz::kPendingError) && reachesGl) glEnable(GL_TEXTURE_2D);  // invalid in a core context
        const host::GlStateSnapshot before = host::GlStateSnapshot::capture();

        const FFMixed answer = dispatch(code, input, instance);

        const std::string errors = pendingErrors();
        if (!errors.empty()) finding("GL error left behind", callIndex, code, errors);
        const std::string breach = before.diff(host::GlStateSnapshot::capture());
        if (!breach.empty()) finding("host GL state changed", callIndex, code, breach);

        if (code == FF_INSTANTIATE_GL && answer.PointerValue && answer.UIntValue != FF_FAIL) {
            void* created = answer.PointerValue;
            bool stored = false;
            for (void*& s : slots)
                if (!s && !stored) {
                    s = created;
                    stored = true;
                }
            if (!stored) {
                presentHostState(0);
                dispatch(FF_DEINSTANTIATE_GL, mixedUInt(0), created);
                lastDestroyed = created;
            }
        }
        if (code == FF_DEINSTANTIATE_GL && answer.UIntValue == FF_SUCCESS) {
            for (void*& s : slots)
                if (s == instance) s = nullptr;
            lastDestroyed = instance;
        }
        if (code == FF_PROCESS_OPENGL) checkFramebufferFinite(callIndex, code);
    }

    // The sequence's instances go, as a host closing a composition; the context is current.
    for (void*& s : slots) {
        if (!s) continue;
        presentHostState(0);
        if (dispatch(FF_DEINSTANTIATE_GL, mixedUInt(0), s).UIntValue != FF_SUCCESS)
            finding("live instance refused to go", -1, FF_DEINSTANTIATE_GL, "");
        s = nullptr;
    }
    const std::string errors = pendingErrors();
    if (!errors.empty()) finding("GL error left behind by deinstantiate", -1, FF_DEINSTANTIATE_GL, errors);
    if (ffgl::liveInstanceCount() != 1)
        finding("instances left alive", -1, 0, std::to_string(ffgl::liveInstanceCount()) + " live");
    const host::GlObjectCounts now = host::countGlObjects();
    if (now != g_harness->baseline)
        finding("GL objects leaked or lost", -1, 0,
                "before: " + g_harness->baseline.describe() + "\nafter:  " + now.describe());
}

// One instance lives for the whole run: it holds every program in the process-wide cache, so
// the sequences' instances take them from there instead of compiling for a second each.
void warmUp() {
    presentHostState(0);
    FFGLViewportStruct vp{0, 0, kFboW, kFboH};
    void* resident = dispatch(FF_INSTANTIATE_GL, mixedPointer(&vp), nullptr).PointerValue;
    if (!resident || reinterpret_cast<std::uintptr_t>(resident) == FF_FAIL) {
        std::fprintf(stderr, "host-call fuzzer: the plug-in cannot instantiate in this context\n");
        std::exit(1);
    }
    FFGLTextureStruct tex = g_harness->inputs[2].ffgl();
    FFGLTextureStruct* texPtr = &tex;
    ProcessOpenGLStruct frame{1, &texPtr, g_harness->fbo.fbo};
    auto setParam = [&](std::uint32_t index, float value) {
        SetParameterStruct p{};
        p.ParameterNumber = index;
        std::memcpy(&p.NewParameterValue.UIntValue, &value, sizeof value);
        dispatch(FF_SET_PARAMETER, mixedPointer(&p), resident);
    };
    // Indices of Motion_Mode, Material and Render_Scale in the catalogue.
    setParam(8, 1.f);
    setParam(16, 11.f);  // debris on: debris programs
    presentHostState(0);
    dispatch(FF_PROCESS_OPENGL, mixedPointer(&frame), resident);
    setParam(16, 0.f);
    setParam(22, 3.f);  // 50 %: the blit program
    presentHostState(0);
    dispatch(FF_PROCESS_OPENGL, mixedPointer(&frame), resident);
    host::takeGlErrors();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Host-clock mode: the effect clock follows the fuzzed host time, jumps and all.
    setenv("FX_DEMO_CLOCK", "1", 1);
    g_callsFile = std::getenv("OK_FUZZ_CALLS_FILE");
    std::atexit([] {
        reportCallCount();
        writeCallCount(stderr);
    });
    g_harness = new Harness();
    std::string error;
    g_harness->context = host::GlContext::create(error);
    if (!g_harness->context || !g_harness->context->makeCurrent()) {
        std::fprintf(stderr, "host-call fuzzer: no GL context: %s\n", error.c_str());
        std::exit(1);
    }
    if (!gl::initGlewOnce()) {
        std::fprintf(stderr, "host-call fuzzer: GLEW found no core entry points\n");
        std::exit(1);
    }
    host::applyDefaultGlState();
    g_harness->fbo = host::createFramebuffer(kFboW, kFboH, host::PixelFormat::Rgba16F, &error);
    if (!g_harness->fbo.fbo) {
        std::fprintf(stderr, "host-call fuzzer: no RGBA16F framebuffer: %s\n", error.c_str());
        std::exit(1);
    }
    g_harness->inputs[0] = makeInput(1, 1, 1, 1);
    g_harness->inputs[1] = makeInput(7, 3, 16, 8);
    g_harness->inputs[2] = makeInput(kFboW, kFboH, kFboW, kFboH);
    if (!g_harness->busy.create()) {
        std::fprintf(stderr, "host-call fuzzer: the busy host state cannot be made\n");
        std::exit(1);
    }
    Harness& h = *g_harness;
    h.page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * h.page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        std::fprintf(stderr, "host-call fuzzer: no pages for garbage pointers\n");
        std::exit(1);
    }
    h.noAccess = static_cast<char*>(pages);
    h.readOnly = h.noAccess + h.page;
    std::memset(h.readOnly, 0x41, h.page);
    mprotect(h.noAccess, h.page, PROT_NONE);
    mprotect(h.readOnly, h.page, PROT_READ);
    warmUp();
    host::takeGlErrors();
    g_harness->baseline = host::countGlObjects();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runInput(data, size);
    return 0;
}
