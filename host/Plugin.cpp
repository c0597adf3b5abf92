/*
 * Turns typed host requests into plugMain calls and copies the answers into strings, numbers and
 * structs the host owns. Plugin::call is the one place that invokes plugMain, so busy-host mode is
 * applied there; callUInt and callPointer add the two ways of reading an answer. An Instance sends
 * the handle obtained from instantiate through the Plugin it points to, so that Plugin has to
 * outlive it. Log messages go to one sink shared by the whole process and guarded by a mutex,
 * while parameter names are cached per Plugin.
 */
#include "host/Plugin.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace host {

namespace {

using ffabi::FFMixed;
using ffabi::FFUInt32;

// Long enough for any name or display text a plug-in could mean; a bound in case a broken
// plug-in hands back a pointer to unterminated memory.
constexpr std::size_t kMaxStringRead = 4096;
// Host buffer for codes 50 and 51: the plug-in may fill kStringBufferSize - 1 characters and
// never writes the terminator, so the buffer is zeroed first.
constexpr std::size_t kStringBufferSize = 256;
// Display strings of non-text types are at most 16 characters, not necessarily terminated.
constexpr std::size_t kDisplayStringMax = 16;

// Copies the text, so the result does not depend on how long the plug-in keeps its memory. strnlen
// stops at the first NUL or after maxLength bytes; null gives an empty string.
std::string readString(const void* pointer, std::size_t maxLength) {
    if (!pointer) return {};
    const char* text = static_cast<const char*>(pointer);
    return std::string(text, strnlen(text, maxLength));
}

// A record field may use its full width with no NUL: a 4-byte field holding ABCD gives all four
// characters, while AB followed by NULs gives AB.
std::string readFixed(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

struct LogSink {
    std::mutex mutex;
    std::vector<std::string> messages;
};

LogSink& logSink() {
    static LogSink sink;
    return sink;
}

// Plug-ins may log from any thread; the message is only valid during the call.
void collectLogMessage(const char* message) {
    LogSink& sink = logSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    // A null message becomes an empty entry, since building a std::string from null is undefined.
    sink.messages.emplace_back(message ? message : "");
}

}  // namespace

// Only the low 32 bits are compared with the sentinel, so on 64-bit both 0x00000000FFFFFFFF and
// 0xFFFFFFFFFFFFFFFF count as failure. A plug-in that writes just the integer half of the union
// leaves the upper half undefined.
bool isFailedPointer(const void* pointer) {
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    return value == 0 || (value & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

std::vector<std::string> takeLogMessages() {
    LogSink& sink = logSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Swapping in an empty vector under the lock means a message logged at the same moment lands
    // in this batch or the next, never in both.
    return std::exchange(sink.messages, {});
}

// With duplicate element names the first one wins. An unknown name gives nullopt, which keeps it
// distinct from an element whose value is 0.
std::optional<float> ParamInfo::optionValue(const std::string& optionName) const {
    for (const OptionElement& element : options)
        if (element.name == optionName) return element.value;
    return std::nullopt;
}

// m_library is declared before the two entry points, so it is initialised first and they are read
// from the member, not from the moved-from argument.
Plugin::Plugin(PluginLibrary library)
    : m_library(std::move(library)),
      m_plugMain(m_library.plugMain()),
      m_setLogCallback(m_library.setLogCallback()) {}

Plugin::Plugin(ffabi::PlugMainFn plugMain, ffabi::SetLogCallbackFn setLogCallback)
    : m_plugMain(plugMain), m_setLogCallback(setLogCallback) {}

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
    PluginLibrary library;
    if (!library.load(path)) {
        error = library.error();
        return nullptr;
    }
    return std::make_unique<Plugin>(std::move(library));
}

// Busy-host mode ends in the body, before any member is destroyed. m_library is declared first and
// so is destroyed last, which keeps the module loaded until then.
Plugin::~Plugin() { m_busy.end(); }

FFMixed Plugin::call(FFUInt32 code, FFMixed input, ffabi::FFInstanceID instance) const {
    if (m_busy.active()) return m_busy.around(code, [&] { return m_plugMain(code, input, instance); });
    return m_plugMain(code, input, instance);
}

bool Plugin::enableBusyHost() { return m_busy.begin(); }

std::vector<std::string> Plugin::takeBusyHostBreaches() { return m_busy.takeBreaches(); }

FFUInt32 Plugin::callUInt(FFUInt32 code, FFUInt32 input, ffabi::FFInstanceID instance) const {
    // The upper half of an integer answer is undefined: plug-ins write only UIntValue.
    return call(code, mixedUInt(input), instance).UIntValue;
}

const void* Plugin::callPointer(FFUInt32 code, FFMixed input, ffabi::FFInstanceID instance) const {
    const void* answer = call(code, input, instance).PointerValue;
    return isFailedPointer(answer) ? nullptr : answer;
}

std::optional<PluginInfo> Plugin::info() const {
    const auto* record =
        static_cast<const ffabi::PluginInfoStruct*>(callPointer(ffabi::FF_GET_INFO, mixedUInt(0)));
    if (!record) return std::nullopt;
    PluginInfo result;
    result.apiMajor = record->APIMajorVersion;
    result.apiMinor = record->APIMinorVersion;
    result.uniqueId = readFixed(record->PluginUniqueID, sizeof record->PluginUniqueID);
    result.name = readFixed(record->PluginName, sizeof record->PluginName);
    result.type = record->PluginType;
    return result;
}

std::optional<ExtendedInfo> Plugin::extendedInfo() const {
    const auto* record = static_cast<const ffabi::PluginExtendedInfoStruct*>(
        callPointer(ffabi::FF_GET_EXTENDED_INFO, mixedUInt(0)));
    if (!record) return std::nullopt;
    ExtendedInfo result;
    result.versionMajor = record->PluginMajorVersion;
    result.versionMinor = record->PluginMinorVersion;
    result.description = readString(record->Description, kMaxStringRead);
    result.about = readString(record->About, kMaxStringRead);
    return result;
}

bool Plugin::initialise() const {
    if (m_setLogCallback) m_setLogCallback(&collectLogMessage);
    return callUInt(ffabi::FF_INITIALISE_V2, 0) == ffabi::FF_SUCCESS;
}

bool Plugin::deinitialise() const { return callUInt(ffabi::FF_DEINITIALISE, 0) == ffabi::FF_SUCCESS; }

FFUInt32 Plugin::capability(FFUInt32 code) const { return callUInt(ffabi::FF_GET_PLUGIN_CAPS, code); }

FFUInt32 Plugin::parameterCount() const { return callUInt(ffabi::FF_GET_NUM_PARAMETERS, 0); }

// Builds the description from separate queries, and a refused one does not stop the rest. The type
// is read early because it decides whether the default is a text pointer or float bits, and
// whether there are elements to list. The instance is passed only to the element and display-name
// queries.
ParamInfo Plugin::parameter(FFUInt32 index, ffabi::FFInstanceID instance) const {
    ParamInfo param;
    param.index = index;
    param.name = readString(callPointer(ffabi::FF_GET_PARAMETER_NAME, mixedUInt(index)), kMaxStringRead);
    param.type = callUInt(ffabi::FF_GET_PARAMETER_TYPE, index);

    if (param.isText()) {
        param.defaultText =
            readString(callPointer(ffabi::FF_GET_PARAMETER_DEFAULT, mixedUInt(index)), kMaxStringRead);
    } else {
        // The float travels as its bit pattern in the integer half: 0x3F000000 becomes 0.5, not
        // the number that integer stands for.
        param.defaultValue = floatFromBits(callUInt(ffabi::FF_GET_PARAMETER_DEFAULT, index));
    }

    ffabi::GetRangeStruct range{};
    range.parameterNumber = index;
    if (call(ffabi::FF_GET_RANGE, mixedPointer(&range)).UIntValue == ffabi::FF_SUCCESS) {
        param.min = range.range.min;
        param.max = range.range.max;
        param.rangeAnswered = true;
    }

    if (param.type == ffabi::FF_TYPE_OPTION) {
        const FFUInt32 count = callUInt(ffabi::FF_GET_NUM_PARAMETER_ELEMENTS, index, instance);
        // FF_FAIL shares the integer answer with real counts, so it has to be ruled out before the
        // answer can serve as a loop bound.
        if (count != ffabi::FF_FAIL) {
            for (FFUInt32 element = 0; element < count; ++element) {
                ffabi::GetParameterElementNameStruct query{};
                query.ParameterNumber = index;
                query.ElementNumber = element;
                OptionElement option;
                option.name = readString(
                    callPointer(ffabi::FF_GET_PARAMETER_ELEMENT_NAME, mixedPointer(&query), instance),
                    kMaxStringRead);
                option.value = floatFromBits(
                    call(ffabi::FF_GET_PARAMETER_ELEMENT_VALUE, mixedPointer(&query), instance).UIntValue);
                param.options.push_back(std::move(option));
            }
        }
    }

    if (instance) param.displayName = readIntoHostBuffer(ffabi::FF_GET_PARAM_DISPLAY_NAME, index, instance);
    param.group = readIntoHostBuffer(ffabi::FF_GET_PARAM_GROUP, index, nullptr);
    return param;
}

// With a 256-byte buffer maxToWrite is 255, so a plug-in that keeps to the limit leaves the last
// zero in place as terminator. The read is capped at 255 as well and does not rely on that.
std::string Plugin::readIntoHostBuffer(FFUInt32 code, FFUInt32 index, ffabi::FFInstanceID instance) const {
    std::vector<char> buffer(kStringBufferSize, '\0');
    ffabi::GetStringStruct query{};
    query.parameterNumber = index;
    query.stringBuffer.address = buffer.data();
    query.stringBuffer.maxToWrite = static_cast<FFUInt32>(buffer.size() - 1);
    if (call(code, mixedPointer(&query), instance).UIntValue != ffabi::FF_SUCCESS) return {};
    return readString(buffer.data(), buffer.size() - 1);
}

std::vector<ParamInfo> Plugin::parameters(ffabi::FFInstanceID instance) const {
    const FFUInt32 count = parameterCount();
    std::vector<ParamInfo> result;
    if (count == ffabi::FF_FAIL) return result;
    result.reserve(count);
    for (FFUInt32 index = 0; index < count; ++index) result.push_back(parameter(index, instance));
    return result;
}

// Fills the name cache on the first lookup, then searches it in order, so a name used twice
// resolves to the lower index. Later lookups make no plug-in calls.
std::optional<FFUInt32> Plugin::parameterIndex(const std::string& name) const {
    if (!m_namesRead) {
        // The parameter list of a plug-in is fixed once a host has read it.
        const FFUInt32 count = parameterCount();
        for (FFUInt32 index = 0; count != ffabi::FF_FAIL && index < count; ++index)
            m_names.push_back(
                readString(callPointer(ffabi::FF_GET_PARAMETER_NAME, mixedUInt(index)), kMaxStringRead));
        m_namesRead = true;
    }
    for (std::size_t index = 0; index < m_names.size(); ++index)
        if (m_names[index] == name) return static_cast<FFUInt32>(index);
    return std::nullopt;
}

// The plug-in receives a non-const pointer, so it is given a copy and cannot alter the caller's
// viewport. The Instance keeps the address of this Plugin, which stays stable because Plugin
// cannot be copied or moved.
std::unique_ptr<Instance> Plugin::instantiate(const ffabi::FFGLViewportStruct& viewport) const {
    ffabi::FFGLViewportStruct copy = viewport;
    const void* handle = callPointer(ffabi::FF_INSTANTIATE_GL, mixedPointer(&copy));
    if (!handle) return nullptr;
    return std::make_unique<Instance>(*this, const_cast<void*>(handle));
}

Instance::~Instance() {
    if (m_handle) deinstantiate();
}

// The union carries the float's bits, not a rounded integer: 1.0f is sent as 0x3F800000. The
// struct is on the stack, so its address is good only during the call.
bool Instance::setParameter(FFUInt32 index, float value) {
    ffabi::SetParameterStruct set{};
    set.ParameterNumber = index;
    set.NewParameterValue = mixedUInt(floatBits(value));
    return m_plugin->call(ffabi::FF_SET_PARAMETER, mixedPointer(&set), m_handle).UIntValue ==
           ffabi::FF_SUCCESS;
}

bool Instance::setParameter(const std::string& name, float value) {
    const auto index = m_plugin->parameterIndex(name);
    return index && setParameter(*index, value);
}

bool Instance::setParameterText(FFUInt32 index, const std::string& text) {
    ffabi::SetParameterStruct set{};
    set.ParameterNumber = index;
    set.NewParameterValue = mixedPointer(text.c_str());
    return m_plugin->call(ffabi::FF_SET_PARAMETER, mixedPointer(&set), m_handle).UIntValue ==
           ffabi::FF_SUCCESS;
}

// Reads the whole parameter again with this instance, so the element values are those reported
// now. What is sent is the element's value, not its position: if the third element has value 10,
// setParameter sends 10.0. An unknown parameter or option name returns false and sets nothing.
bool Instance::selectOption(const std::string& name, const std::string& optionName) {
    const auto index = m_plugin->parameterIndex(name);
    if (!index) return false;
    const auto value = m_plugin->parameter(*index, m_handle).optionValue(optionName);
    return value && setParameter(*index, *value);
}

FFUInt32 Instance::getParameterBits(FFUInt32 index) const {
    return m_plugin->callUInt(ffabi::FF_GET_PARAMETER, index, m_handle);
}

std::optional<float> Instance::getParameter(const std::string& name) const {
    const auto index = m_plugin->parameterIndex(name);
    if (!index) return std::nullopt;
    return getParameter(*index);
}

std::string Instance::getParameterText(FFUInt32 index) const {
    return readString(m_plugin->callPointer(ffabi::FF_GET_PARAMETER, mixedUInt(index), m_handle),
                      kMaxStringRead);
}

std::string Instance::getParameterDisplay(FFUInt32 index) const {
    const FFUInt32 type = m_plugin->callUInt(ffabi::FF_GET_PARAMETER_TYPE, index);
    const bool text = type == ffabi::FF_TYPE_TEXT || type == ffabi::FF_TYPE_FILE;
    return readString(m_plugin->callPointer(ffabi::FF_GET_PARAMETER_DISPLAY, mixedUInt(index), m_handle),
                      text ? kMaxStringRead : kDisplayStringMax);
}

std::string Instance::displayName(FFUInt32 index) const {
    return m_plugin->readIntoHostBuffer(ffabi::FF_GET_PARAM_DISPLAY_NAME, index, m_handle);
}

bool Instance::setTime(double seconds) {
    double time = seconds;
    return m_plugin->call(ffabi::FF_SET_TIME, mixedPointer(&time), m_handle).UIntValue == ffabi::FF_SUCCESS;
}

bool Instance::setBeatInfo(float bpm, float barPhase) {
    ffabi::SetBeatinfoStruct beat{};
    beat.bpm = bpm;
    beat.barPhase = barPhase;
    return m_plugin->call(ffabi::FF_SET_BEATINFO, mixedPointer(&beat), m_handle).UIntValue ==
           ffabi::FF_SUCCESS;
}

bool Instance::resize(const ffabi::FFGLViewportStruct& viewport) {
    ffabi::FFGLViewportStruct copy = viewport;
    return m_plugin->call(ffabi::FF_RESIZE, mixedPointer(&copy), m_handle).UIntValue == ffabi::FF_SUCCESS;
}

// The interface takes an array of pointers to structs, so the inputs are copied and a second
// vector points at the copies. textures already has its final size when the addresses are taken;
// growing it later would leave them dangling. Two inputs give numInputTextures 2 and two pointers.
bool Instance::process(const std::vector<ffabi::FFGLTextureStruct>& inputs, unsigned hostFbo) {
    std::vector<ffabi::FFGLTextureStruct> textures = inputs;
    std::vector<ffabi::FFGLTextureStruct*> pointers;
    for (ffabi::FFGLTextureStruct& texture : textures) pointers.push_back(&texture);
    ffabi::ProcessOpenGLStruct frame{};
    frame.numInputTextures = static_cast<FFUInt32>(pointers.size());
    frame.inputTextures = pointers.empty() ? nullptr : pointers.data();
    frame.HostFBO = hostFbo;
    return m_plugin->call(ffabi::FF_PROCESS_OPENGL, mixedPointer(&frame), m_handle).UIntValue ==
           ffabi::FF_SUCCESS;
}

// After the first call the handle is null, so a repeated call returns false without reaching the
// plug-in and the destructor does nothing.
bool Instance::deinstantiate() {
    if (!m_handle) return false;
    const bool ok = m_plugin->callUInt(ffabi::FF_DEINSTANTIATE_GL, 0, m_handle) == ffabi::FF_SUCCESS;
    m_handle = nullptr;
    return ok;
}

}  // namespace host
