// Talking to a loaded plug-in through plugMain the way a careful FFGL 2 host does: every
// FFMixed zeroed before use, integer answers read from the low 32 bits only, NULL and the
// 0xFFFFFFFF sentinel both taken as a failed pointer, floats passed as bit patterns.
//
// Typical order: info() -> initialise() -> metadata -> instantiate() (GL context current)
// -> per frame setTime / setBeatInfo / setParameter / process -> deinstantiate -> deinitialise.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ffabi/FFGLAbi.h"
#include "host/BusyHostState.h"
#include "host/PluginLibrary.h"

namespace host {

inline std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline ffabi::FFMixed mixedUInt(std::uint32_t value) {
    ffabi::FFMixed mixed{};
    mixed.PointerValue = nullptr;  // zero all 64 bits before writing the low 32
    mixed.UIntValue = value;
    return mixed;
}

inline ffabi::FFMixed mixedPointer(const void* pointer) {
    ffabi::FFMixed mixed{};
    mixed.PointerValue = const_cast<void*>(pointer);
    return mixed;
}

// NULL or the sentinel (void*)0xFFFFFFFF (zero-extended on 64-bit) both mean "failed".
bool isFailedPointer(const void* pointer);

struct PluginInfo {
    std::uint32_t apiMajor = 0;
    std::uint32_t apiMinor = 0;
    std::string uniqueId;  // up to 4 characters; the record is not NUL-terminated
    std::string name;      // up to 16 characters; likewise
    std::uint32_t type = 0;
};

struct ExtendedInfo {
    std::uint32_t versionMajor = 0;
    std::uint32_t versionMinor = 0;
    std::string description;
    std::string about;
};

struct OptionElement {
    std::string name;
    float value = 0.0f;  // what the host sends to select this element
};

// Everything a host learns about one parameter. A query the plug-in refused leaves its field
// visibly empty: an empty name, type FF_FAIL, a NaN default (FF_FAIL as float bits).
struct ParamInfo {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t type = ffabi::FF_FAIL;
    float defaultValue = 0.0f;  // float types
    std::string defaultText;    // TEXT and FILE types
    float min = 0.0f;           // {0, 1} unless the range query answers otherwise
    float max = 1.0f;
    bool rangeAnswered = false;
    std::vector<OptionElement> options;  // OPTION type only
    std::string displayName;             // empty unless read with an instance and answered
    std::string group;                   // empty when the plug-in sets none

    bool isText() const { return type == ffabi::FF_TYPE_TEXT || type == ffabi::FF_TYPE_FILE; }
    // What a host shows: the display name when there is one, else the name.
    const std::string& label() const { return displayName.empty() ? name : displayName; }
    // The value that selects the option element called optionName.
    std::optional<float> optionValue(const std::string& optionName) const;
};

class Instance;

class Plugin {
public:
    // Owns the loaded module; it stays loaded as long as this object lives.
    explicit Plugin(PluginLibrary library);
    // An entry point already in the process (a test double standing in for a module).
    explicit Plugin(ffabi::PlugMainFn plugMain, ffabi::SetLogCallbackFn setLogCallback = nullptr);
    // Loads the file; nullptr and error set when it is not a loadable plug-in.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);
    // Ends busy-host mode (with its context current, as a host tears down).
    ~Plugin();

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Raw escape hatch: exactly one plugMain call, nothing added.
    ffabi::FFMixed call(std::uint32_t code, ffabi::FFMixed input,
                        ffabi::FFInstanceID instance = nullptr) const;
    // Integer input in a zeroed union; the answer's low 32 bits.
    std::uint32_t callUInt(std::uint32_t code, std::uint32_t input = 0,
                           ffabi::FFInstanceID instance = nullptr) const;
    // Pointer answer, nullptr when the plug-in signalled failure either way.
    const void* callPointer(std::uint32_t code, ffabi::FFMixed input,
                            ffabi::FFInstanceID instance = nullptr) const;

    bool exportsLogCallback() const { return m_setLogCallback != nullptr; }

    // Busy-host mode (BusyHostMode): from now on every call made with the current context
    // current runs inside the whole busy state and is checked against it. False when the busy
    // state cannot be made.
    bool enableBusyHost();
    // What calls changed of the busy state since the last take, one entry per call.
    std::vector<std::string> takeBusyHostBreaches();

    std::optional<PluginInfo> info() const;            // code 0
    std::optional<ExtendedInfo> extendedInfo() const;  // code 13
    // Code 34 (input 0). Registers the process-wide log sink first when the module exports
    // SetLogCallback, so messages written while initialising are caught.
    bool initialise() const;
    bool deinitialise() const;                           // code 2
    std::uint32_t capability(std::uint32_t code) const;  // code 10
    std::uint32_t parameterCount() const;                // code 4

    // Codes 5, 15, 6, 41, then 31/35/36 for options, 51 when an instance is given, 50.
    ParamInfo parameter(std::uint32_t index, ffabi::FFInstanceID instance = nullptr) const;
    std::vector<ParamInfo> parameters(ffabi::FFInstanceID instance = nullptr) const;
    // Index of the parameter with exactly this name (names are read once and kept).
    std::optional<std::uint32_t> parameterIndex(const std::string& name) const;

    // Code 18 with the viewport; needs the GL context current. nullptr when the plug-in refuses.
    std::unique_ptr<Instance> instantiate(const ffabi::FFGLViewportStruct& viewport) const;

    // Codes 50 and 51: a zeroed host buffer, maxToWrite one less than its size. Empty when
    // the plug-in answers failure.
    std::string readIntoHostBuffer(std::uint32_t code, std::uint32_t index,
                                   ffabi::FFInstanceID instance) const;

private:
    PluginLibrary m_library;
    ffabi::PlugMainFn m_plugMain = nullptr;
    ffabi::SetLogCallbackFn m_setLogCallback = nullptr;
    mutable BusyHostMode m_busy;
    mutable std::vector<std::string> m_names;
    mutable bool m_namesRead = false;
};

// One live plug-in instance. Calls that need GL (process, resize, deinstantiate) need the
// context it was created on to be current. Must not outlive its Plugin.
class Instance {
public:
    Instance(const Plugin& plugin, ffabi::FFInstanceID handle) : m_plugin(&plugin), m_handle(handle) {}
    // Deinstantiates if that was not done explicitly; the creating context must be current.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    ffabi::FFInstanceID handle() const { return m_handle; }
    bool isLive() const { return m_handle != nullptr; }
    const Plugin& plugin() const { return *m_plugin; }

    bool setParameter(std::uint32_t index, float value);      // code 8, float bits
    bool setParameter(const std::string& name, float value);  // false for an unknown name
    bool setParameterText(std::uint32_t index, const std::string& text);
    // Sends the value of the option element whose name is optionName.
    bool selectOption(const std::string& name, const std::string& optionName);

    std::uint32_t getParameterBits(std::uint32_t index) const;  // code 9, raw answer
    float getParameter(std::uint32_t index) const { return floatFromBits(getParameterBits(index)); }
    std::optional<float> getParameter(const std::string& name) const;
    std::string getParameterText(std::uint32_t index) const;
    // Code 7. At most 16 characters for non-text types, as the interface allows.
    std::string getParameterDisplay(std::uint32_t index) const;
    std::string displayName(std::uint32_t index) const;  // code 51

    bool setTime(double seconds);                            // code 20
    bool setBeatInfo(float bpm, float barPhase);             // code 38
    bool resize(const ffabi::FFGLViewportStruct& viewport);  // code 23
    // Code 17. No inputs -> numInputTextures 0 and a NULL array.
    bool process(const std::vector<ffabi::FFGLTextureStruct>& inputs, unsigned hostFbo);
    // Code 19. The handle is forgotten whatever the answer, so it is never sent again.
    bool deinstantiate();

private:
    const Plugin* m_plugin;
    ffabi::FFInstanceID m_handle;
};

// Messages the plug-ins wrote through the log sink since the last call, oldest first.
std::vector<std::string> takeLogMessages();

}  // namespace host
