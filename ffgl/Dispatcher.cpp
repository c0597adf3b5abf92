#include "ffgl/Dispatcher.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ffgl/HostMemory.h"
#include "ffgl/QuickstartPlugin.h"
#include "gl/GlScopes.h"
#include "gl/GlewInit.h"
#include "gl/HostGlState.h"
#include "gl/RenderTarget.h"
#include "gl/ShaderLog.h"

namespace ffgl {

using namespace ffabi;

namespace {

struct ModuleState {
    // Serialises every call that touches an instance's GL or non-atomic state, the prototype
    // and the strings handed to the host. A frame or a program compile holds it for long.
    std::mutex mutex;
    // Guards the instance set only, held for a lookup or an insert/erase. Changing the set needs
    // both locks (mutex first); the quick calls take this one alone, so beat info from a host's
    // audio thread never waits for a frame, yet can never reach an instance being destroyed.
    std::mutex liveMutex;
    std::set<CFFGLPlugin*> live;
    std::unique_ptr<CFFGLPlugin> prototype;
    bool glewFailed = false;
    PluginInfoStruct info{};
    PluginExtendedInfoStruct extendedInfo{};
    bool infoBuilt = false;
    std::string paramName;  // storage for names handed to the host
    std::string displayText;
};

ModuleState& state() {
    static auto* s = new ModuleState();  // never destroyed: hosts call in during shutdown
    return *s;
}


FFMixed fromUInt(std::uint32_t v) {
    FFMixed m;
    m.PointerValue = nullptr;  // zero the whole value first
    m.UIntValue = v;
    return m;
}

FFMixed fromPointer(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

FFMixed fromFloat(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return fromUInt(bits);
}

float toFloat(FFMixed m) {
    float f;
    const std::uint32_t bits = m.UIntValue;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const FFMixed kFail = fromUInt(FF_FAIL);
const FFMixed kSuccess = fromUInt(FF_SUCCESS);

// Host structs are probed before they are read (and written): a value that is no pointer to
// one is answered with a failure, never a fault.
template <class T>
const T* structIn(FFMixed input) {
    return hostReadableAs<T>(input.PointerValue) ? static_cast<const T*>(input.PointerValue) : nullptr;
}

template <class T>
T* structOut(FFMixed input) {
    return hostWritableAs<T>(input.PointerValue) ? static_cast<T*>(input.PointerValue) : nullptr;
}

// Longest text parameter value taken from a host.
constexpr std::size_t kMaxHostText = 1u << 16;

void buildInfo(ModuleState& s, const PluginRegistration& reg) {
    if (s.infoBuilt) return;
    s.info.APIMajorVersion = reg.apiMajor;
    s.info.APIMinorVersion = reg.apiMinor;
    std::memcpy(s.info.PluginUniqueID, reg.uniqueId, 4);
    std::memset(s.info.PluginName, 0, sizeof s.info.PluginName);
    // Not NUL-terminated when exactly 16 characters long, as the interface allows.
    if (reg.name) std::memcpy(s.info.PluginName, reg.name, std::min<std::size_t>(std::strlen(reg.name), 16));
    s.info.PluginType = reg.type;
    s.extendedInfo.PluginMajorVersion = reg.pluginMajor;
    s.extendedInfo.PluginMinorVersion = reg.pluginMinor;
    s.extendedInfo.Description = reg.description;
    s.extendedInfo.About = reg.about;
    s.extendedInfo.FreeFrameExtendedDataSize = 0;
    s.extendedInfo.FreeFrameExtendedDataBlock = nullptr;
    s.infoBuilt = true;
}

// The prototype answers parameter metadata; created on demand, destroyed by deinitialise.
CFFGLPlugin* ensurePrototype(ModuleState& s, const PluginRegistration& reg) {
    if (!s.prototype && reg.factory) s.prototype.reset(reg.factory());
    return s.prototype.get();
}

CFFGLPlugin* liveInstance(ModuleState& s, FFInstanceID handle) {
    auto* p = static_cast<CFFGLPlugin*>(handle);
    return (p && s.live.count(p)) ? p : nullptr;
}

// Metadata queries use the instance when a live one is passed, else the prototype.
CFFGLPlugin* metadataSource(ModuleState& s, const PluginRegistration& reg, FFInstanceID handle) {
    if (CFFGLPlugin* p = liveInstance(s, handle)) return p;
    return ensurePrototype(s, reg);
}

FFMixed copyString(const std::string& text, FFMixed input) {
    auto* req = structOut<GetStringStruct>(input);
    if (!req || req->stringBuffer.maxToWrite == 0) return kFail;
    const std::size_t n = std::min<std::size_t>(req->stringBuffer.maxToWrite, text.size());
    if (!hostWritable(req->stringBuffer.address, n)) return kFail;
    std::memcpy(req->stringBuffer.address, text.data(), n);  // no terminator: the host zeroes the buffer
    return kSuccess;
}

FFMixed instantiate(ModuleState& s, const PluginRegistration& reg, FFMixed input) {
    const auto* vp = structIn<FFGLViewportStruct>(input);
    if (!vp || !reg.factory) return kFail;
    if (!ensurePrototype(s, reg)) return kFail;
    std::unique_ptr<CFFGLPlugin> inst(reg.factory());
    if (!inst) return kFail;
    for (std::uint32_t i = 0; i < inst->GetNumParams(); ++i) {
        const ffglqs::Param* p = inst->GetParamInfo(i);
        const bool text = p->GetType() == FF_TYPE_TEXT || p->GetType() == FF_TYPE_FILE;
        const FFResult r = text ? inst->SetTextParameter(i, "") : inst->SetFloatParameter(i, p->GetDefault());
        if (r != FF_SUCCESS) return kFail;
    }
    // A host may leave an error pending on entry; it is not ours.
    gl::clearPendingErrors();
    if (s.glewFailed || !gl::initGlewOnce()) {
        s.glewFailed = true;
        return kFail;
    }
    gl::HostGlState hostState;
    if (inst->InitGL(vp) != FF_SUCCESS) return kFail;  // InitGL released what it made
    CFFGLPlugin* raw = inst.release();
    {
        std::lock_guard<std::mutex> liveLock(s.liveMutex);
        s.live.insert(raw);
    }
    return fromPointer(raw);
}

FFMixed deinstantiate(ModuleState& s, CFFGLPlugin* inst) {
    gl::HostGlState hostState;
    {
        // Once erased, no quick call can find the instance; one in flight has finished.
        std::lock_guard<std::mutex> liveLock(s.liveMutex);
        s.live.erase(inst);
    }
    if (inst->IsConnected()) {
        inst->Disconnect();
        inst->SetConnected(false);
    }
    inst->DeInitGL();
    delete inst;
    return kSuccess;
}

// A texture name that is not a texture in the current context (never created, deleted by the
// host, or from another context) would make every bind a GL error in the host's context: the
// frame is refused before any drawing instead. So is one of the effect's own textures, which no
// host is ever given: a frame may delete or remake it before its input is bound.
// Unreadable memory where the list or an entry belongs refuses the frame the same way.
bool inputTexturesUsable(const CFFGLPlugin& inst, const ProcessOpenGLStruct& frame) {
    if (!frame.inputTextures) return true;  // the effect answers a missing input
    const std::uint32_t n = std::min(frame.numInputTextures, inst.GetMaxInputs());
    if (n > 0 && (reinterpret_cast<std::uintptr_t>(frame.inputTextures) % alignof(FFGLTextureStruct*) != 0 ||
                  !hostReadable(frame.inputTextures, n * sizeof(FFGLTextureStruct*))))
        return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const FFGLTextureStruct* t = frame.inputTextures[i];
        if (!t) continue;
        if (!hostReadableAs<FFGLTextureStruct>(t)) return false;
        if (t->Handle != 0 && (glIsTexture(t->Handle) != GL_TRUE || gl::isOwnTexture(t->Handle))) return false;
    }
    return true;
}

FFMixed processOpenGL(CFFGLPlugin* inst, FFMixed input) {
    const auto* frame = structIn<ProcessOpenGLStruct>(input);
    if (!frame) return kFail;
    gl::HostGlState hostState;
    // A host may leave an error pending on entry (one real host does before every frame); it
    // is not ours, and it must not be mistaken for ours by any check below.
    gl::clearPendingErrors();
    if (!inputTexturesUsable(*inst, *frame)) return kFail;
    if (!inst->IsConnected()) {
        inst->Connect();
        inst->SetConnected(true);
    }
    return fromUInt(inst->ProcessOpenGL(frame));
}

// ---------------------------------------------------------------- the call table

// One host call as the handlers see it. `target` is the instance the call is about: the live
// instance for instance calls, the prototype (or a live instance passed) for metadata.
struct Call {
    ModuleState& s;
    const PluginRegistration& reg;
    FFMixed input;
    FFInstanceID handle;
    CFFGLPlugin* target = nullptr;
};
using Handler = FFMixed (*)(Call&);

// Who answers: the module itself; the prototype; the instance passed when it is live, else the
// prototype (per-instance element values and visibility); a live instance only.
enum class Answers { Module, Prototype, InstanceOrPrototype, Instance };

// A float value from the host: NaN or infinity would poison every frame that reads it, so it is
// refused and the previous value kept, whatever the parameter's type.
bool finiteFloat(FFMixed m, float& value) {
    value = toFloat(m);
    return std::isfinite(value);
}

bool isTextType(const ffglqs::Param& p) { return p.GetType() == FF_TYPE_TEXT || p.GetType() == FF_TYPE_FILE; }

// Module calls.
FFMixed getInfo(Call& c) { return fromPointer(&c.s.info); }
FFMixed getExtendedInfo(Call& c) { return fromPointer(&c.s.extendedInfo); }
FFMixed initialise(Call& c) { return ensurePrototype(c.s, c.reg) ? kSuccess : kFail; }
FFMixed deinitialise(Call& c) {
    c.s.prototype.reset();
    return kSuccess;
}
FFMixed shortName(Call& c) {
    CFFGLPlugin* p = ensurePrototype(c.s, c.reg);
    return p ? fromUInt(p->PluginLevelQuery()) : kFail;
}
FFMixed thumbnail(Call& c) {
    if (auto* t = structOut<GetThumbnailStruct>(c.input)) {
        t->width = 0;
        t->height = 0;
    }
    return kFail;
}
FFMixed pluginCaps(Call& c) {
    CFFGLPlugin* p = ensurePrototype(c.s, c.reg);
    switch (c.input.UIntValue) {
        case FF_CAP_SET_TIME:
            return fromUInt(FF_TRUE);
        case FF_CAP_MINIMUM_INPUT_FRAMES:
            return fromUInt(p ? p->GetMinInputs() : 0);
        case FF_CAP_MAXIMUM_INPUT_FRAMES:
            return fromUInt(p ? p->GetMaxInputs() : 0);
        default:
            return fromUInt(FF_FALSE);
    }
}
FFMixed instantiateCall(Call& c) { return instantiate(c.s, c.reg, c.input); }

// Metadata calls: about one parameter of `target`, numbered by the input.
const ffglqs::Param* paramAt(Call& c) { return c.target->GetParamInfo(c.input.UIntValue); }
FFMixed numParameters(Call& c) { return fromUInt(c.target->GetNumParams()); }
FFMixed parameterName(Call& c) {
    const ffglqs::Param* p = paramAt(c);
    if (!p) return fromPointer(nullptr);
    c.s.paramName = p->GetName();
    return fromPointer(c.s.paramName.c_str());
}
FFMixed parameterDefault(Call& c) {
    const ffglqs::Param* p = paramAt(c);
    return p ? fromFloat(p->GetDefault()) : kFail;
}
FFMixed parameterType(Call& c) {
    const ffglqs::Param* p = paramAt(c);
    return p ? fromUInt(p->GetType()) : kFail;
}
FFMixed numElements(Call& c) {
    const ffglqs::Param* p = paramAt(c);
    return p ? fromUInt(static_cast<std::uint32_t>(p->GetElements().size())) : kFail;
}
FFMixed visibility(Call& c) { return paramAt(c) ? fromUInt(1) : kFail; }
// Usage, file extensions and separators: none set.
FFMixed noneSet(Call& c) { return paramAt(c) ? fromUInt(0) : kFail; }
const ffglqs::Param::Element* elementAt(Call& c) {
    const auto* req = structIn<GetParameterElementNameStruct>(c.input);
    const ffglqs::Param* p = req ? c.target->GetParamInfo(req->ParameterNumber) : nullptr;
    if (!p || req->ElementNumber >= p->GetElements().size()) return nullptr;
    return &p->GetElements()[req->ElementNumber];
}
FFMixed elementName(Call& c) {
    const ffglqs::Param::Element* el = elementAt(c);
    if (!el) return fromPointer(nullptr);
    c.s.paramName = el->name;
    return fromPointer(c.s.paramName.c_str());
}
FFMixed elementValue(Call& c) {
    const ffglqs::Param::Element* el = elementAt(c);
    return el ? fromFloat(el->value) : kFail;
}
FFMixed range(Call& c) {
    auto* req = structOut<GetRangeStruct>(c.input);
    const ffglqs::Param* p = req ? c.target->GetParamInfo(req->parameterNumber) : nullptr;
    if (!p) return kFail;
    req->range.min = p->GetMin();
    req->range.max = p->GetMax();
    return kSuccess;
}
FFMixed fileExtension(Call&) { return fromPointer(nullptr); }
FFMixed separatorIndex(Call&) { return kFail; }
FFMixed paramGroup(Call& c) {
    const auto* req = structIn<GetStringStruct>(c.input);
    if (!req || !c.target->GetParamInfo(req->parameterNumber)) return kFail;
    return copyString(std::string(), c.input);  // no groups: nothing written
}

// Instance calls.
FFMixed parameterDisplay(Call& c) {
    if (!paramAt(c)) return kFail;
    c.s.displayText = c.target->GetParameterDisplay(c.input.UIntValue);
    return fromPointer(c.s.displayText.c_str());
}
FFMixed setParameter(Call& c) {
    const auto* req = structIn<SetParameterStruct>(c.input);
    const ffglqs::Param* p = req ? c.target->GetParamInfo(req->ParameterNumber) : nullptr;
    if (!p) return kFail;
    if (isTextType(*p)) {
        const char* text = static_cast<const char*>(req->NewParameterValue.PointerValue);
        std::string copy;
        if (text && !readHostString(text, kMaxHostText, copy)) return kFail;
        return fromUInt(c.target->SetTextParameter(req->ParameterNumber, copy.c_str()));
    }
    float value = 0.f;
    if (!finiteFloat(req->NewParameterValue, value)) return kFail;
    return fromUInt(c.target->SetFloatParameter(req->ParameterNumber, value));
}
FFMixed getParameter(Call& c) {
    const ffglqs::Param* p = paramAt(c);
    if (!p) return kFail;
    if (isTextType(*p)) return fromPointer(c.target->GetTextParameter(c.input.UIntValue));
    return fromFloat(c.target->GetFloatParameter(c.input.UIntValue));
}
FFMixed inputStatus(Call& c) { return fromUInt(c.target->GetInputStatus(c.input.UIntValue)); }
FFMixed processCall(Call& c) { return processOpenGL(c.target, c.input); }
FFMixed deinstantiateCall(Call& c) { return deinstantiate(c.s, c.target); }
FFMixed setTime(Call& c) {
    const auto* t = structIn<double>(c.input);
    if (!t || !std::isfinite(*t)) return kFail;
    return fromUInt(c.target->SetTime(*t));
}
FFMixed connect(Call& c) {
    c.target->Connect();
    c.target->SetConnected(true);
    return kSuccess;
}
FFMixed disconnect(Call& c) {
    c.target->Disconnect();
    c.target->SetConnected(false);
    return kSuccess;
}
FFMixed resize(Call& c) {
    const auto* vp = structIn<FFGLViewportStruct>(c.input);
    return vp ? fromUInt(c.target->Resize(*vp)) : kFail;
}
FFMixed setElementValue(Call& c) {
    const auto* req = structIn<SetParameterElementValueStruct>(c.input);
    ffglqs::Param* p = req ? c.target->GetParamInfo(req->ParameterNumber) : nullptr;
    float value = 0.f;
    if (!p || !finiteFloat(req->NewParameterValue, value)) return kFail;
    return p->SetElementValue(req->ElementNumber, value) ? kSuccess : kFail;
}
FFMixed parameterEvents(Call& c) {
    auto* req = structOut<GetParamEventsStruct>(c.input);
    if (!req) return kFail;
    c.target->OnParamEventsQuery();
    if (!req->events) {
        req->numEvents = c.target->PendingParamEventCount();
        return kSuccess;
    }
    // Probed before any event is taken: a refused call loses none.
    const std::size_t room = std::min<std::size_t>(req->numEvents, c.target->PendingParamEventCount());
    if (reinterpret_cast<std::uintptr_t>(req->events) % alignof(ParamEventStruct) != 0 ||
        !hostWritable(req->events, room * sizeof(ParamEventStruct)))
        return kFail;
    const auto events = c.target->TakeParamEvents(req->numEvents);
    for (std::size_t i = 0; i < events.size(); ++i) req->events[i] = events[i];
    req->numEvents = static_cast<std::uint32_t>(events.size());
    return kSuccess;
}
// Top-left orientation, the only switchable capability, is not supported.
FFMixed enableCap(Call&) { return kFail; }
FFMixed paramDisplayName(Call& c) {
    const auto* req = structIn<GetStringStruct>(c.input);
    const ffglqs::Param* p = req ? c.target->GetParamInfo(req->parameterNumber) : nullptr;
    return p ? copyString(p->GetDisplayName(), c.input) : kFail;
}

struct Entry {
    std::uint32_t code;
    Answers answers;
    Handler handler;
};

// Every call the host may make but the quick ones (beat info, host info, sample rate), which
// never wait for this table's lock. A code not listed answers FF_FAIL.
constexpr Entry kCalls[] = {
    // Module.
    {FF_GET_INFO, Answers::Module, getInfo},
    {FF_GET_EXTENDED_INFO, Answers::Module, getExtendedInfo},
    {FF_INITIALISE_V2, Answers::Module, initialise},
    {FF_DEINITIALISE, Answers::Module, deinitialise},
    {FF_GET_PLUGIN_SHORT_NAME, Answers::Module, shortName},
    {FF_GET_THUMBNAIL, Answers::Module, thumbnail},
    {FF_GET_PLUGIN_CAPS, Answers::Module, pluginCaps},
    {FF_INSTANTIATE_GL, Answers::Module, instantiateCall},
    // Parameter metadata.
    {FF_GET_NUM_PARAMETERS, Answers::Prototype, numParameters},
    {FF_GET_PARAMETER_NAME, Answers::Prototype, parameterName},
    {FF_GET_PARAMETER_DEFAULT, Answers::Prototype, parameterDefault},
    {FF_GET_PARAMETER_TYPE, Answers::Prototype, parameterType},
    {FF_GET_RANGE, Answers::Prototype, range},
    {FF_GET_PARAMETER_USAGE, Answers::Prototype, noneSet},
    {FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, Answers::Prototype, noneSet},
    {FF_GET_FILE_PARAMETER_EXTENSION, Answers::Prototype, fileExtension},
    {FF_GET_NUM_ELEMENT_SEPARATORS, Answers::Prototype, noneSet},
    {FF_GET_SEPARATOR_ELEMENT_INDEX, Answers::Prototype, separatorIndex},
    {FF_GET_PARAM_GROUP, Answers::Prototype, paramGroup},
    {FF_GET_NUM_PARAMETER_ELEMENTS, Answers::InstanceOrPrototype, numElements},
    {FF_GET_PARAMETER_ELEMENT_NAME, Answers::InstanceOrPrototype, elementName},
    {FF_GET_PARAMETER_ELEMENT_VALUE, Answers::InstanceOrPrototype, elementValue},
    {FF_GET_PRAMETER_VISIBILITY, Answers::InstanceOrPrototype, visibility},
    // Instance.
    {FF_GET_PARAMETER_DISPLAY, Answers::Instance, parameterDisplay},
    {FF_SET_PARAMETER, Answers::Instance, setParameter},
    {FF_GET_PARAMETER, Answers::Instance, getParameter},
    {FF_GET_INPUT_STATUS, Answers::Instance, inputStatus},
    {FF_PROCESS_OPENGL, Answers::Instance, processCall},
    {FF_DEINSTANTIATE_GL, Answers::Instance, deinstantiateCall},
    {FF_SET_TIME, Answers::Instance, setTime},
    {FF_CONNECT, Answers::Instance, connect},
    {FF_DISCONNECT, Answers::Instance, disconnect},
    {FF_RESIZE, Answers::Instance, resize},
    {FF_SET_PARAMETER_ELEMENT_VALUE, Answers::Instance, setElementValue},
    {FF_GET_PARAMETER_EVENTS, Answers::Instance, parameterEvents},
    {FF_ENABLE_PLUGIN_CAP, Answers::Instance, enableCap},
    {FF_GET_PARAM_DISPLAY_NAME, Answers::Instance, paramDisplayName},
};

FFMixed dispatchLocked(ModuleState& s, const PluginRegistration& reg, std::uint32_t code, FFMixed input,
                       FFInstanceID handle) {
    buildInfo(s, reg);
    for (const Entry& e : kCalls) {
        if (e.code != code) continue;
        Call call{s, reg, input, handle};
        switch (e.answers) {
            case Answers::Module:
                break;
            case Answers::Prototype:
                call.target = ensurePrototype(s, reg);
                break;
            case Answers::InstanceOrPrototype:
                call.target = metadataSource(s, reg, handle);
                break;
            case Answers::Instance:
                call.target = liveInstance(s, handle);
                break;
        }
        if (e.answers != Answers::Module && !call.target) return kFail;
        return e.handler(call);
    }
    return kFail;
}

bool isQuickCall(std::uint32_t code) {
    return code == FF_SET_BEATINFO || code == FF_SET_HOSTINFO || code == FF_SET_SAMPLERATE;
}

// Calls that only store atomics in a live instance (or nothing at all): they take only the
// instance-set lock, so a host's audio thread is never held up by a frame on the GL thread.
// Instances must keep these handlers free of GL and of non-atomic state.
FFMixed dispatchQuick(ModuleState& s, std::uint32_t code, FFMixed input, FFInstanceID handle) {
    std::lock_guard<std::mutex> liveLock(s.liveMutex);
    CFFGLPlugin* inst = liveInstance(s, handle);
    if (!inst) return kFail;
    switch (code) {
        case FF_SET_BEATINFO: {
            const auto* b = structIn<SetBeatinfoStruct>(input);
            return b ? fromUInt(inst->SetBeatInfo(b->bpm, b->barPhase)) : kFail;
        }
        case FF_SET_HOSTINFO: {
            const auto* h = structIn<SetHostinfoStruct>(input);
            return h ? fromUInt(inst->SetHostInfo(nullptr, nullptr)) : kFail;
        }
        default:  // FF_SET_SAMPLERATE
            return fromUInt(inst->SetSampleRate(input.UIntValue));
    }
}

}  // namespace

FFMixed dispatch(const PluginRegistration& reg, std::uint32_t code, FFMixed input,
                 FFInstanceID instance) noexcept {
    try {
        ModuleState& s = state();
        // Hosts call from one thread, except beat info, seen arriving from an audio thread.
        if (isQuickCall(code)) return dispatchQuick(s, code, input, instance);
        std::lock_guard<std::mutex> lock(s.mutex);
        return dispatchLocked(s, reg, code, input, instance);
    } catch (...) {
        return kFail;
    }
}

namespace {
// The host's log function, kept as the host hands it over. Nothing in the plug-in writes to the
// host's log: shader errors go to the debugger output and standard output only.
std::atomic<FFLogCallback> g_hostLog{nullptr};
}  // namespace

void setLogCallback(FFLogCallback callback) noexcept { g_hostLog.store(callback); }

FFLogCallback storedLogCallback() noexcept { return g_hostLog.load(); }

std::size_t liveInstanceCount() noexcept {
    ModuleState& s = state();
    std::lock_guard<std::mutex> lock(s.liveMutex);
    return s.live.size();
}

}  // namespace ffgl
