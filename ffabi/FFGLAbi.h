// The FFGL 2.x binary interface: codes, constants and the structs that cross the boundary.
// Pure data, no behaviour: the plug-in's dispatcher and the headless host both speak it.
// Layouts are natural C alignment; the static_asserts pin every size and offset that a
// host compiled elsewhere relies on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ffabi {

using FFUInt32 = std::uint32_t;
using FFResult = std::uint32_t;
using GLuintAbi = std::uint32_t;
using FFInstanceID = void*;

// The value passed both ways through plugMain: integers and float bit patterns in the low
// 32 bits, pointers in the whole member.
union FFMixed {
    // Writing this member alone leaves the upper 32 bits unset, so the dispatcher nulls
    // PointerValue first and then stores the integer.
    FFUInt32 UIntValue;
    void* PointerValue;
};

constexpr FFResult FF_SUCCESS = 0;
// Shares the 32-bit reply with ordinary answers. Read as a float these bits are a NaN, so a failed
// float query cannot pass for a finite value.
constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;

// Function codes.
enum : FFUInt32 {
    // The numbers are the contract with the host, so an existing code must keep its value. They
    // jump from 23 to 31, so a code cannot be worked out from its position in the list.
    FF_GET_INFO = 0,
    FF_INITIALISE = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESSFRAME = 3,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE = 11,
    FF_DEINSTANTIATE = 12,
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESSFRAMECOPY = 14,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    // The dispatcher's table lists this code and not FF_INITIALISE, so a host that sends 1 gets
    // FF_FAIL.
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_VALUE = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEATINFO = 38,
    FF_SET_HOSTINFO = 39,
    FF_SET_SAMPLERATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
    FF_GET_FILE_PARAMETER_EXTENSION = 44,
    FF_GET_PRAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_ELEMENT_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAM_GROUP = 50,
    FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Capability codes (FF_GET_PLUGIN_CAPS).
enum : FFUInt32 {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

// Parameter type codes.
enum : FFUInt32 {
    // The type decides how a value travels in FFMixed: the dispatcher takes FF_TYPE_TEXT and
    // FF_TYPE_FILE values as string pointers and the other types as float bit patterns.
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_RED = 2,
    FF_TYPE_GREEN = 3,
    FF_TYPE_BLUE = 4,
    FF_TYPE_XPOS = 5,
    FF_TYPE_YPOS = 6,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_BUFFER = 12,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
    FF_TYPE_HUE = 200,
    FF_TYPE_SATURATION = 201,
    FF_TYPE_BRIGHTNESS = 202,
    FF_TYPE_ALPHA = 203,
};

enum : FFUInt32 { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

// Parameter event flags (master assignment).
constexpr std::uint64_t FF_EVENT_FLAG_VISIBILITY = 0x01;
// Each flag is its own bit, so one event can report several changes: a new display name and a new
// value together give 0x02 | 0x04 = 0x06.
constexpr std::uint64_t FF_EVENT_FLAG_DISPLAY_NAME = 0x02;
constexpr std::uint64_t FF_EVENT_FLAG_VALUE = 0x04;
constexpr std::uint64_t FF_EVENT_FLAG_ELEMENTS = 0x08;

// Needs no padding: 4 + 4 + 4 + 16 + 4 = 32 bytes. Neither character array is sure to end in a
// zero, so read them by length: the ID takes all 4 bytes and a 16-character name fills its array.
struct PluginInfoStruct {
    FFUInt32 APIMajorVersion;
    FFUInt32 APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];
    FFUInt32 PluginType;
};

// Four padding bytes follow FreeFrameExtendedDataSize, which ends at 28, because the pointer after
// it must start at a multiple of 8, here 32.
struct PluginExtendedInfoStruct {
    FFUInt32 PluginMajorVersion;
    FFUInt32 PluginMinorVersion;
    const char* Description;
    const char* About;
    FFUInt32 FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    GLuintAbi x, y, width, height;
};

// A Handle of 0 passes the dispatcher's input check. Any other value must name a texture in the
// current context, or the frame is refused.
struct FFGLTextureStruct {
    FFUInt32 Width;
    FFUInt32 Height;
    FFUInt32 HardwareWidth;
    FFUInt32 HardwareHeight;
    GLuintAbi Handle;
};

// inputTextures points to an array of pointers, not of structs, and single entries may be null.
// The count ends at byte 4 and the array pointer starts at 8; four more bytes after HostFBO round
// the size up to 24.
struct ProcessOpenGLStruct {
    FFUInt32 numInputTextures;
    FFGLTextureStruct** inputTextures;
    GLuintAbi HostFBO;
};

// FFMixed is aligned to 8, so four unused bytes sit between the number and the value.
struct SetParameterStruct {
    FFUInt32 ParameterNumber;
    FFMixed NewParameterValue;
};

struct GetParameterElementNameStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};
using GetParameterElementValueStruct = GetParameterElementNameStruct;

// The two numbers fill the first 8 bytes, so the value lands at offset 8 with no padding, just
// where SetParameterStruct has it.
struct SetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
    FFMixed NewParameterValue;
};

struct GetSeparatorElementIndexStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 SeparatorIndex;
};

struct GetFileParameterExtensionStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ExtensionNumber;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min;
    float max;
};

// Works both ways: the host fills in parameterNumber and the plug-in writes range into the same
// struct, so the memory must be writable.
struct GetRangeStruct {
    FFUInt32 parameterNumber;
    RangeStruct range;
};

// maxToWrite is a capacity in bytes, and the dispatcher adds no terminator. With room for 8 and a
// text of 11 characters it copies the first 8 and no zero, so the host must clear the buffer
// beforehand.
struct StringBufferStruct {
    char* address;
    FFUInt32 maxToWrite;
};

struct GetStringStruct {
    FFUInt32 parameterNumber;
    StringBufferStruct stringBuffer;
};

// The dispatcher offers no thumbnail: it sets width and height to 0 and answers FF_FAIL.
struct GetThumbnailStruct {
    FFUInt32 width;
    FFUInt32 height;
    void* rgbaPixelBuffer;
};

struct ParamEventStruct {
    FFUInt32 ParameterNumber;
    std::uint64_t eventFlags;
};

// numEvents is the array's capacity on entry and the number of events written on return. With
// events null, the call only reports how many are pending. With room for 2 and 3 pending, it
// writes 2 and the third waits for the next call.
struct GetParamEventsStruct {
    FFUInt32 numEvents;
    ParamEventStruct* events;
};

using FFLogCallback = void (*)(const char*);
using PlugMainFn = FFMixed (*)(FFUInt32 functionCode, FFMixed input, FFInstanceID instance);
using SetLogCallbackFn = void (*)(FFLogCallback);

// Hosts have been seen sending small integers (a bare parameter index) where a struct pointer
// belongs; anything below 64 KiB is never a valid address in a host process.
inline bool isPlausiblePointer(const void* p) {
    // Compares the address only and never reads it, so true does not prove the memory is readable.
    // Null and 0xFFFF fail, 0x10000 passes.
    return reinterpret_cast<std::uintptr_t>(p) >= 0x10000u;
}

// The offsets pinned below count on 8-byte pointers; a 32-bit build would move the fields that
// follow them.
static_assert(sizeof(void*) == 8, "only 64-bit targets are built");
static_assert(sizeof(FFMixed) == 8 && alignof(FFMixed) == 8);
static_assert(sizeof(PluginInfoStruct) == 32 && offsetof(PluginInfoStruct, PluginUniqueID) == 8 &&
              offsetof(PluginInfoStruct, PluginName) == 12 && offsetof(PluginInfoStruct, PluginType) == 28);
static_assert(sizeof(PluginExtendedInfoStruct) == 40 && offsetof(PluginExtendedInfoStruct, Description) == 8 &&
              offsetof(PluginExtendedInfoStruct, About) == 16 &&
              offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataSize) == 24 &&
              offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32);
static_assert(sizeof(FFGLViewportStruct) == 16 && offsetof(FFGLViewportStruct, height) == 12);
static_assert(sizeof(FFGLTextureStruct) == 20 && offsetof(FFGLTextureStruct, HardwareWidth) == 8 &&
              offsetof(FFGLTextureStruct, Handle) == 16);
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, inputTextures) == 8 &&
              offsetof(ProcessOpenGLStruct, HostFBO) == 16);
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, NewParameterValue) == 8);
static_assert(sizeof(GetParameterElementNameStruct) == 8 &&
              offsetof(GetParameterElementNameStruct, ElementNumber) == 4);
static_assert(sizeof(SetParameterElementValueStruct) == 16 &&
              offsetof(SetParameterElementValueStruct, ElementNumber) == 4 &&
              offsetof(SetParameterElementValueStruct, NewParameterValue) == 8);
static_assert(sizeof(GetSeparatorElementIndexStruct) == 8 && sizeof(GetFileParameterExtensionStruct) == 8);
static_assert(sizeof(SetBeatinfoStruct) == 8 && offsetof(SetBeatinfoStruct, barPhase) == 4);
static_assert(sizeof(SetHostinfoStruct) == 16 && offsetof(SetHostinfoStruct, version) == 8);
// GetRangeStruct holds only 4-byte members, so it stays at 12 bytes with no rounding to 8.
static_assert(sizeof(RangeStruct) == 8 && sizeof(GetRangeStruct) == 12 && offsetof(GetRangeStruct, range) == 4);
static_assert(sizeof(StringBufferStruct) == 16 && offsetof(StringBufferStruct, maxToWrite) == 8);
// The nested capacity sits at 8 for the buffer struct plus 8 for its address, 16 in all.
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, stringBuffer) == 8 &&
              offsetof(GetStringStruct, stringBuffer.maxToWrite) == 16);
static_assert(sizeof(GetThumbnailStruct) == 16 && offsetof(GetThumbnailStruct, rgbaPixelBuffer) == 8);
static_assert(sizeof(ParamEventStruct) == 16 && offsetof(ParamEventStruct, eventFlags) == 8);
static_assert(sizeof(GetParamEventsStruct) == 16 && offsetof(GetParamEventsStruct, events) == 8);

}  // namespace ffabi
