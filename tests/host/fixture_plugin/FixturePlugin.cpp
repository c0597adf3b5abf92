// A deliberately small FFGL 2 effect used to prove the host library speaks the interface: it
// answers only through plugMain, copies its input scaled by Gain or draws a solid colour, and
// restores every piece of GL state it touches.
//
// Parameters: 0 Gain (range 0..4, default 1), 1 Source (option: "Input" = 0, "Solid" = 3 —
// element values differ from indices so a host that sends the index is caught), 2 Solid_Green
// (range 0..1, default 0.5, group "Colour"). Display names replace underscores with spaces.
//
// Every integer answer carries garbage in its upper 32 bits, as an SDK-built plug-in may: a
// host that reads PointerValue for an integer answer gets it wrong.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "ffabi/FFGLAbi.h"

using namespace ffabi;

namespace {

// One row of the parameter table. name answers the plain name query and displayName the
// display-name query; group is an empty string for a parameter that belongs to no group. min and
// max are only reported to the host: nothing in the set path clamps to them.
struct ParamDef {
    const char* name;
    const char* displayName;
    const char* group;
    FFUInt32 type;
    float defaultValue;
    float min;
    float max;
};

// The row position is the parameter number the host uses, so the order must stay in step with
// kGain, kSource and kSolidGreen. Inserting a row in the middle renumbers the ones after it.
constexpr ParamDef kParams[] = {
    {"Gain", "Gain", "", FF_TYPE_STANDARD, 1.0f, 0.0f, 4.0f},
    {"Source", "Source", "", FF_TYPE_OPTION, 0.0f, 0.0f, 1.0f},
    {"Solid_Green", "Solid Green", "Colour", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f},
};
constexpr FFUInt32 kParamCount = sizeof kParams / sizeof kParams[0];
constexpr FFUInt32 kGain = 0, kSource = 1, kSolidGreen = 2;
// Parallel to kSourceValues: element 1 is "Solid" in this array and 3.0 in the other. Both need
// the same length, because the element queries check one bound, 2, for either array.
constexpr const char* kSourceNames[] = {"Input", "Solid"};
constexpr float kSourceValues[] = {0.0f, 3.0f};

// The id and name are spelled as character lists because these add no terminator, whereas a C++
// string literal needs room for one in the array it initialises.
const PluginInfoStruct kInfo = {
    2, 1, {'F', 'X', 'T', '1'}, {'O', 'K', ' ', 'F', 'i', 'x', 't', 'u', 'r', 'e'}, FF_EFFECT};
const PluginExtendedInfoStruct kExtendedInfo = {1, 4, "Host test fixture", "Ostra Kelvo tests", 0, nullptr};

// Shared by the whole module rather than held per instance, and null until the host supplies a
// sink, so each use tests it first.
FFLogCallback g_log = nullptr;
bool g_initialised = false;

// The order of the two writes matters. The pointer write fills all 64 bits, then the integer write
// replaces only the low half on a little-endian machine. For value 3 the union ends as
// 0xA5A5A5A500000003: UIntValue reads 3, PointerValue reads nonsense.
FFMixed integerAnswer(FFUInt32 value) {
    FFMixed answer;
    answer.PointerValue = reinterpret_cast<void*>(0xA5A5A5A500000000ull);
    answer.UIntValue = value;
    return answer;
}

// Floats travel as their bit pattern in the integer field, not as a converted number: 1.0f goes
// out as 0x3F800000 in the low half, with the same upper garbage as an integer answer. memcpy
// avoids the aliasing problems of a pointer cast.
FFMixed floatAnswer(float value) {
    FFUInt32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return integerAnswer(bits);
}

FFMixed pointerAnswer(const void* pointer) {
    FFMixed answer;
    answer.PointerValue = const_cast<void*>(pointer);
    return answer;
}

// Queries that answer with a pointer signal failure by holding FF_FAIL in the pointer itself. It
// goes through pointerAnswer, so no garbage is added and the host can compare the full pointer.
FFMixed failedPointer() {
    return pointerAnswer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(FF_FAIL)));
}

// Inverse of floatAnswer: reads the low 32 bits as a float and ignores the upper half.
float floatOf(FFMixed value) {
    float result;
    std::memcpy(&result, &value.UIntValue, sizeof result);
    return result;
}

// Expects a GetStringStruct from the host and writes into the buffer that it describes. The query
// pointer is tested first because the later tests read through it. Text longer than maxToWrite is
// cut: "Colour" with room for 4 arrives as "Colo". Empty text copies nothing and still succeeds.
FFMixed copyToHostBuffer(void* input, const char* text) {
    auto* query = static_cast<GetStringStruct*>(input);
    if (!isPlausiblePointer(query) || query->parameterNumber >= kParamCount ||
        !isPlausiblePointer(query->stringBuffer.address) || query->stringBuffer.maxToWrite == 0)
        return integerAnswer(FF_FAIL);
    // No terminator: the host zeroed its buffer.
    const std::size_t length = std::min<std::size_t>(std::strlen(text), query->stringBuffer.maxToWrite);
    std::memcpy(query->stringBuffer.address, text, length);
    return integerAnswer(FF_SUCCESS);
}

// Builds one oversized triangle from the vertex index alone. Indices 0, 1 and 2 give corners
// (0,0), (2,0) and (0,2), hence positions (-1,-1), (3,-1) and (-1,3). That covers the whole clip
// square, and uv runs from 0 to 1 across the visible part.
const char* const kVertexSource = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    uv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// maxUV shrinks the coordinates to the used part of a texture whose allocation is larger than its
// picture. Gain multiplies all four channels, alpha included; the solid colour ignores it.
const char* const kFragmentSource = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform float gain;
uniform float solidGreen;
uniform int solid;
void main() {
    colour = solid == 1 ? vec4(0.2, solidGreen, 0.6, 1.0) : texture(inputTexture, uv * maxUV) * gain;
}
)";

// Returns a shader name the caller must delete, or 0 after a failed compile, in which case the
// shader is already deleted and the compiler's message has gone to the log callback if there is
// one.
GLuint compileStage(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        // Passing one byte less than the zeroed array keeps the last byte as a terminator whatever
        // the message length.
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        if (g_log) g_log(log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// State of one running effect, created and destroyed through dispatch. It has no destructor that
// frees GL objects, so deInitGl must run before delete, with the owning GL context current.
struct Instance {
    // Indexed by parameter number. Source holds the element value (0 or 3), not the element index.
    float values[kParamCount] = {};
    FFGLViewportStruct viewport{};
    double hostTime = 0.0;
    GLuint program = 0;
    GLuint vertexArray = 0;
    // Backing store for the display query. The host receives a pointer to this array, so the text
    // lasts only until the next display query on this instance or its destruction.
    char display[16] = {};

    // Returns false if a stage fails to compile or the program fails to link. A failed link leaves
    // program set, so the caller has to run deInitGl afterwards.
    bool initGl() {
        const GLuint vertex = compileStage(GL_VERTEX_SHADER, kVertexSource);
        const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, kFragmentSource);
        if (vertex && fragment) {
            program = glCreateProgram();
            glAttachShader(program, vertex);
            glAttachShader(program, fragment);
            glLinkProgram(program);
        }
        // An attached shader is only marked for deletion here and goes away with the program, so
        // nothing but the program needs tracking later.
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        GLint linked = GL_FALSE;
        // With no program the query is skipped and linked stays false, so a compile failure and a
        // link failure leave by the same return.
        if (program) glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) return false;
        // Attribute-less drawing still needs a vertex array bound in a core context; generated
        // now, first bound (and so created) in the first frame.
        glGenVertexArrays(1, &vertexArray);
        return true;
    }

    // Clearing the names makes a second call harmless, and the tests let it clean up after a
    // partly finished initGl.
    void deInitGl() {
        if (program) glDeleteProgram(program);
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        program = 0;
        vertexArray = 0;
    }

    // Exact comparison is sound because 3.0 is exactly representable and arrives as unaltered
    // bits. A host that sends the element index 1 gets false, so the input is drawn instead.
    bool solid() const { return values[kSource] == kSourceValues[1]; }

    FFResult process(const ProcessOpenGLStruct* frame) {
        const FFGLTextureStruct* input = nullptr;
        if (frame->numInputTextures > 0 && isPlausiblePointer(frame->inputTextures) &&
            isPlausiblePointer(frame->inputTextures[0]))
            input = frame->inputTextures[0];
        // Solid needs no input texture; copying does, and its zero-size test also protects the
        // divisions below. Returning here, before any GL call, leaves the host's state untouched
        // on failure.
        if (!solid() && (!input || input->HardwareWidth == 0 || input->HardwareHeight == 0)) return FF_FAIL;

        GLint savedProgram = 0, savedVertexArray = 0, savedActive = 0, savedTexture = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedVertexArray);
        // The active unit must be read before switching to unit 0, and the texture binding after
        // it, because that query reports the binding of whichever unit is active.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &savedActive);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);

        // glUniform calls act on the program in use, so this has to precede them.
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "inputTexture"), 0);
        glUniform1f(glGetUniformLocation(program, "gain"), values[kGain]);
        glUniform1f(glGetUniformLocation(program, "solidGreen"), values[kSolidGreen]);
        glUniform1i(glGetUniformLocation(program, "solid"), solid() ? 1 : 0);
        if (input) {
            glBindTexture(GL_TEXTURE_2D, input->Handle);
            // A 1920x1080 picture in a 2048x2048 texture gives (0.9375, 0.527), so sampling stops
            // at the picture's edge rather than running into the padding.
            glUniform2f(glGetUniformLocation(program, "maxUV"),
                        static_cast<float>(input->Width) / static_cast<float>(input->HardwareWidth),
                        static_cast<float>(input->Height) / static_cast<float>(input->HardwareHeight));
        } else {
            glBindTexture(GL_TEXTURE_2D, 0);
            glUniform2f(glGetUniformLocation(program, "maxUV"), 1.0f, 1.0f);
        }
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glBindVertexArray(static_cast<GLuint>(savedVertexArray));
        // Unit 0 is still active here, so the texture goes back where it was read from; only then
        // is the host's own active unit restored.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
        glActiveTexture(static_cast<GLenum>(savedActive));
        // A program already marked for deletion disappears once it stops being current, which
        // happened when ours was bound. Its old name would then raise a GL error, so 0 is bound
        // instead.
        glUseProgram(glIsProgram(static_cast<GLuint>(savedProgram)) ? static_cast<GLuint>(savedProgram) : 0);
        return FF_SUCCESS;
    }
};

// Works in two stages. The first switch answers codes that need no instance, and its default falls
// through to the null check and the second switch. Failure takes the form of the expected answer:
// failedPointer for pointer queries, integerAnswer(FF_FAIL) for the rest.
FFMixed dispatch(FFUInt32 code, FFMixed input, Instance* instance) {
    // Meaningful only for codes whose input is a plain number; codes that take a struct read
    // input.PointerValue instead.
    const FFUInt32 index = input.UIntValue;
    switch (code) {
        case FF_GET_INFO:
            return pointerAnswer(&kInfo);
        case FF_GET_EXTENDED_INFO:
            return pointerAnswer(&kExtendedInfo);
        case FF_INITIALISE_V2:
            g_initialised = true;
            if (g_log) g_log("fixture initialised");
            return integerAnswer(FF_SUCCESS);
        case FF_DEINITIALISE:
            g_initialised = false;
            return integerAnswer(FF_SUCCESS);
        case FF_GET_PLUGIN_CAPS:
            switch (index) {
                case 5:
                    return integerAnswer(FF_TRUE);
                case 10:
                case 11:
                    return integerAnswer(1);
                default:
                    return integerAnswer(FF_FALSE);
            }
        case FF_GET_NUM_PARAMETERS:
            return integerAnswer(kParamCount);
        case FF_GET_PARAMETER_NAME:
            return index < kParamCount ? pointerAnswer(kParams[index].name) : failedPointer();
        case FF_GET_PARAMETER_TYPE:
            return integerAnswer(index < kParamCount ? kParams[index].type : FF_FAIL);
        case FF_GET_PARAMETER_DEFAULT:
            return index < kParamCount ? floatAnswer(kParams[index].defaultValue) : integerAnswer(FF_FAIL);
        case FF_GET_RANGE: {
            auto* range = static_cast<GetRangeStruct*>(input.PointerValue);
            if (!isPlausiblePointer(range) || range->parameterNumber >= kParamCount)
                return integerAnswer(FF_FAIL);
            range->range = {kParams[range->parameterNumber].min, kParams[range->parameterNumber].max};
            return integerAnswer(FF_SUCCESS);
        }
        case FF_GET_NUM_PARAMETER_ELEMENTS:
            // Source reports 2 elements, the other known parameters 0, and a number outside the
            // table FF_FAIL, so "no elements" and "no such parameter" stay distinct.
            return integerAnswer(index == kSource ? 2 : (index < kParamCount ? 0 : FF_FAIL));
        case FF_GET_PARAMETER_ELEMENT_NAME:
        case FF_GET_PARAMETER_ELEMENT_VALUE: {
            auto* query = static_cast<GetParameterElementNameStruct*>(input.PointerValue);
            // The tests run left to right, so query is read only once it looks plausible, and the
            // returns below touch it only when ok is true. Element 1 yields "Solid" or 3.0
            // depending on the code.
            const bool ok =
                isPlausiblePointer(query) && query->ParameterNumber == kSource && query->ElementNumber < 2;
            if (code == FF_GET_PARAMETER_ELEMENT_NAME)
                return ok ? pointerAnswer(kSourceNames[query->ElementNumber]) : failedPointer();
            return ok ? floatAnswer(kSourceValues[query->ElementNumber]) : integerAnswer(FF_FAIL);
        }
        case FF_GET_PARAM_GROUP: {
            auto* query = static_cast<GetStringStruct*>(input.PointerValue);
            // copyToHostBuffer repeats this check, but too late: its text argument indexes kParams
            // before the call is made.
            if (!isPlausiblePointer(query) || query->parameterNumber >= kParamCount)
                return integerAnswer(FF_FAIL);
            return copyToHostBuffer(query, kParams[query->parameterNumber].group);
        }
        // Needs a current GL context, since initGl compiles the shaders here. The returned pointer
        // is the instance handle the host passes back to plugMain, and it stays valid until
        // FF_DEINSTANTIATE_GL.
        case FF_INSTANTIATE_GL: {
            auto* viewport = static_cast<FFGLViewportStruct*>(input.PointerValue);
            if (!isPlausiblePointer(viewport)) return failedPointer();
            auto* created = new (std::nothrow) Instance;
            if (!created) return failedPointer();
            for (FFUInt32 i = 0; i < kParamCount; ++i) created->values[i] = kParams[i].defaultValue;
            created->viewport = *viewport;
            if (!created->initGl()) {
                // Frees a program that was created but did not link; delete alone would leak it.
                created->deInitGl();
                delete created;
                return failedPointer();
            }
            return pointerAnswer(created);
        }
        default:
            break;
    }

    // Everything below belongs to an instance.
    if (!instance) return code == FF_GET_PARAMETER_DISPLAY ? failedPointer() : integerAnswer(FF_FAIL);
    // instance is non-null from here on, but it is otherwise taken on trust as a handle from
    // FF_INSTANTIATE_GL that has not yet been deinstantiated.
    switch (code) {
        case FF_DEINSTANTIATE_GL:
            instance->deInitGl();
            delete instance;
            return integerAnswer(FF_SUCCESS);
        case FF_SET_PARAMETER: {
            auto* set = static_cast<SetParameterStruct*>(input.PointerValue);
            if (!isPlausiblePointer(set) || set->ParameterNumber >= kParamCount)
                return integerAnswer(FF_FAIL);
            // Stored exactly as sent, without clamping, and picked up by the next process call.
            instance->values[set->ParameterNumber] = floatOf(set->NewParameterValue);
            return integerAnswer(FF_SUCCESS);
        }
        case FF_GET_PARAMETER:
            return index < kParamCount ? floatAnswer(instance->values[index]) : integerAnswer(FF_FAIL);
        case FF_GET_PARAMETER_DISPLAY:
            if (index >= kParamCount) return failedPointer();
            if (index == kSource) {
                std::snprintf(instance->display, sizeof instance->display, "%s",
                              instance->solid() ? kSourceNames[1] : kSourceNames[0]);
            } else {
                // Two decimals, so the default Gain shows as "1.00". snprintf cuts longer text to
                // 15 characters plus the terminator.
                std::snprintf(instance->display, sizeof instance->display, "%.2f", instance->values[index]);
            }
            return pointerAnswer(instance->display);
        case FF_GET_PARAM_DISPLAY_NAME: {
            auto* query = static_cast<GetStringStruct*>(input.PointerValue);
            if (!isPlausiblePointer(query) || query->parameterNumber >= kParamCount)
                return integerAnswer(FF_FAIL);
            return copyToHostBuffer(query, kParams[query->parameterNumber].displayName);
        }
        case FF_SET_TIME: {
            auto* seconds = static_cast<const double*>(input.PointerValue);
            if (!isPlausiblePointer(seconds)) return integerAnswer(FF_FAIL);
            instance->hostTime = *seconds;
            return integerAnswer(FF_SUCCESS);
        }
        case FF_SET_BEATINFO:
            // Only the pointer is checked; the beat data is not read or kept.
            return integerAnswer(isPlausiblePointer(input.PointerValue) ? FF_SUCCESS : FF_FAIL);
        case FF_RESIZE: {
            auto* viewport = static_cast<FFGLViewportStruct*>(input.PointerValue);
            if (!isPlausiblePointer(viewport)) return integerAnswer(FF_FAIL);
            instance->viewport = *viewport;
            return integerAnswer(FF_SUCCESS);
        }
        case FF_PROCESS_OPENGL: {
            auto* frame = static_cast<ProcessOpenGLStruct*>(input.PointerValue);
            if (!isPlausiblePointer(frame)) return integerAnswer(FF_FAIL);
            return integerAnswer(instance->process(frame));
        }
        default:
            return integerAnswer(FF_FAIL);
    }
}

}  // namespace

extern "C" {

// The handle is cast back to Instance without a check, so it must be null or a pointer returned by
// FF_INSTANTIATE_GL. Null is fine for the codes in dispatch's first switch.
__attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 functionCode, FFMixed input,
                                                        FFInstanceID instance) {
    return dispatch(functionCode, input, static_cast<Instance*>(instance));
}

// Takes effect at once for all instances, and a null sink turns logging off. Shader compile
// messages appear only if the sink is set before instantiation.
__attribute__((visibility("default"))) void SetLogCallback(FFLogCallback sink) { g_log = sink; }

}  // extern "C"
