/*
 * Reads a fixed set of GL state from the current context into a value object, compares two such
 * objects as text, and writes one back. For comparison each snapshot is flattened into a labelled
 * list of integers, and the two lists are matched by position. Capturing moves the active texture
 * unit while it looks at each one and then puts it back, so it leaves the state as it was. A
 * separate function sets GL's usual starting values without needing a snapshot. Everything acts on
 * the calling thread's current context, and object names mean something only in the context they
 * came from.
 */
#include "host/GlStateSnapshot.h"

#include <cstdio>

#include "host/GlApi.h"

namespace host {

namespace {

// Starts at 0 because a query that GL rejects writes nothing, and the result would otherwise be
// indeterminate.
int getInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// N must be at least the number of values GL writes for this name, since glGetIntegerv is not told
// the array's size.
template <std::size_t N>
std::array<int, N> getInts(GLenum name) {
    GLint values[N] = {};
    glGetIntegerv(name, values);
    std::array<int, N> result{};
    for (std::size_t i = 0; i < N; ++i) result[i] = values[i];
    return result;
}

std::string enumText(int value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// Enum-valued fields read better in hex, names and sizes in decimal.
bool isEnumEntry(const std::string& name) {
    // The names are the labels given in entries(), so a label changed there must be changed here
    // too, or its values fall back to decimal. The blend labels go on after these words, hence
    // rfind(..., 0) == 0, which tests for a prefix.
    return name == "active texture" || name.rfind("blend func", 0) == 0 ||
           name.rfind("blend equation", 0) == 0 || name == "polygon mode" || name == "cull face mode" ||
           name == "front face" || name == "depth func";
}

// Several values are put in brackets and a single one stands bare: a viewport gives (0, 0, 640,
// 480), a depth func of GL_LEQUAL gives 0x0203.
std::string valuesText(const std::string& name, const std::vector<int>& values) {
    std::string text;
    if (values.size() > 1) text += "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += isEnumEntry(name) ? enumText(values[i]) : std::to_string(values[i]);
    }
    if (values.size() > 1) text += ")";
    return text;
}

}  // namespace

GlStateSnapshot GlStateSnapshot::capture() {
    GlStateSnapshot s;
    s.drawFramebuffer = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFramebuffer = getInt(GL_READ_FRAMEBUFFER_BINDING);
    s.viewport = getInts<4>(GL_VIEWPORT);
    s.program = getInt(GL_CURRENT_PROGRAM);
    // Saved before the loop below, which changes it. The texture and sampler queries answer for
    // the active unit only, so each unit has to be selected in turn.
    s.activeTexture = getInt(GL_ACTIVE_TEXTURE);
    for (int unit = 0; unit < kTextureUnits; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        s.texture2d[unit] = getInt(GL_TEXTURE_BINDING_2D);
        s.sampler[unit] = getInt(GL_SAMPLER_BINDING);
    }
    // Puts the caller's unit back, so that taking a snapshot does not itself alter the state being
    // watched.
    glActiveTexture(static_cast<GLenum>(s.activeTexture));
    s.vertexArray = getInt(GL_VERTEX_ARRAY_BINDING);
    s.arrayBuffer = getInt(GL_ARRAY_BUFFER_BINDING);
    // This binding belongs to the bound vertex array object, so the value read is that of the
    // vertex array recorded above.
    s.elementArrayBuffer = getInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    s.pixelPackBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    s.pixelUnpackBuffer = getInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    s.uniformBuffer = getInt(GL_UNIFORM_BUFFER_BINDING);
    {
        // Indexed binding point 0 is separate from the generic uniform buffer binding read above.
        // Start and size are 64-bit in GL, and both are 0 when the whole buffer was attached with
        // glBindBufferBase, which apply() uses to tell the two cases apart.
        GLint buffer = 0;
        GLint64 start = 0, size = 0;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_START, 0, &start);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, 0, &size);
        s.uniformBuffer0 = {buffer, start, size};
    }
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.cullFace = glIsEnabled(GL_CULL_FACE);
    s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
    s.framebufferSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    s.dither = glIsEnabled(GL_DITHER);
    s.colourLogicOp = glIsEnabled(GL_COLOR_LOGIC_OP);
    s.rasterizerDiscard = glIsEnabled(GL_RASTERIZER_DISCARD);
    s.sampleAlphaToCoverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
    // GL may write a front and a back mode, so there is room for two. The first is kept, and
    // apply() sets both faces to it.
    s.polygonMode = getInts<2>(GL_POLYGON_MODE)[0];
    s.cullFaceMode = getInt(GL_CULL_FACE_MODE);
    s.frontFace = getInt(GL_FRONT_FACE);
    s.depthFunc = getInt(GL_DEPTH_FUNC);
    s.blendFunc = {getInt(GL_BLEND_SRC_RGB), getInt(GL_BLEND_DST_RGB), getInt(GL_BLEND_SRC_ALPHA),
                   getInt(GL_BLEND_DST_ALPHA)};
    s.blendEquation = {getInt(GL_BLEND_EQUATION_RGB), getInt(GL_BLEND_EQUATION_ALPHA)};
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) s.colourMask[i] = mask[i] != GL_FALSE;
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    s.depthMask = depthMask != GL_FALSE;
    s.scissorBox = getInts<4>(GL_SCISSOR_BOX);
    s.packAlignment = getInt(GL_PACK_ALIGNMENT);
    s.unpackAlignment = getInt(GL_UNPACK_ALIGNMENT);
    s.unpackRowLength = getInt(GL_UNPACK_ROW_LENGTH);
    return s;
}

// Length and order do not depend on the captured values. diff() relies on that, so entries must be
// added unconditionally.
std::vector<std::pair<std::string, std::vector<int>>> GlStateSnapshot::entries() const {
    std::vector<std::pair<std::string, std::vector<int>>> list;
    auto add = [&list](std::string name, std::vector<int> values) {
        list.emplace_back(std::move(name), std::move(values));
    };
    // Flattens arrays of any element type to int; flags become 1 or 0, so a colour mask without
    // alpha prints as (1, 1, 1, 0).
    auto asInts = [](const auto& array) { return std::vector<int>(array.begin(), array.end()); };
    add("draw framebuffer", {drawFramebuffer});
    add("read framebuffer", {readFramebuffer});
    add("viewport", asInts(viewport));
    add("program", {program});
    add("active texture", {activeTexture});
    for (int unit = 0; unit < kTextureUnits; ++unit)
        add("texture 2D on unit " + std::to_string(unit), {texture2d[unit]});
    for (int unit = 0; unit < kTextureUnits; ++unit)
        add("sampler on unit " + std::to_string(unit), {sampler[unit]});
    add("vertex array", {vertexArray});
    add("array buffer", {arrayBuffer});
    add("element array buffer", {elementArrayBuffer});
    add("pixel pack buffer", {pixelPackBuffer});
    add("pixel unpack buffer", {pixelUnpackBuffer});
    add("uniform buffer", {uniformBuffer});
    add("uniform buffer 0", {static_cast<int>(uniformBuffer0[0]), static_cast<int>(uniformBuffer0[1]),
                             static_cast<int>(uniformBuffer0[2])});
    add("blend enabled", {blend});
    add("depth test enabled", {depthTest});
    add("scissor test enabled", {scissorTest});
    add("cull face enabled", {cullFace});
    add("stencil test enabled", {stencilTest});
    add("framebuffer sRGB enabled", {framebufferSrgb});
    add("dither enabled", {dither});
    add("colour logic op enabled", {colourLogicOp});
    add("rasterizer discard enabled", {rasterizerDiscard});
    add("sample alpha to coverage enabled", {sampleAlphaToCoverage});
    add("polygon mode", {polygonMode});
    add("cull face mode", {cullFaceMode});
    add("front face", {frontFace});
    add("depth func", {depthFunc});
    add("blend func (src RGB, dst RGB, src A, dst A)", asInts(blendFunc));
    add("blend equation (RGB, A)", asInts(blendEquation));
    add("colour write mask", asInts(colourMask));
    add("depth write mask", {depthMask});
    add("scissor box", asInts(scissorBox));
    add("pack alignment", {packAlignment});
    add("unpack alignment", {unpackAlignment});
    add("unpack row length", {unpackRowLength});
    return list;
}

// Returns one line for each entry that differs, this snapshot's value first, and an empty string
// when all match. A depth func going from GL_LESS to GL_LEQUAL gives "depth func: 0x0201 ->
// 0x0203".
std::string GlStateSnapshot::diff(const GlStateSnapshot& after) const {
    const auto before = entries();
    const auto later = after.entries();
    std::string text;
    // One index serves both lists because entries() builds them in the same order and length.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].second == later[i].second) continue;
        const std::string& name = before[i].first;
        text += name + ": " + valuesText(name, before[i].second) + " -> " +
                valuesText(name, later[i].second) + "\n";
    }
    return text;
}

namespace {

void setEnabled(GLenum capability, bool on) {
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

}  // namespace

// Expects the context the snapshot was taken in, with the captured objects still existing. The
// order of several calls matters, because some GL calls also change a binding that is restored
// later.
void GlStateSnapshot::apply() const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // A program deleted while current lived only as long as it stayed current.
    const bool programAlive = program == 0 || glIsProgram(static_cast<GLuint>(program)) == GL_TRUE;
    // Using a name that no longer exists would raise a GL error and leave whatever program is
    // current in place, so no program is bound instead.
    glUseProgram(programAlive ? static_cast<GLuint>(program) : 0u);
    for (int unit = 0; unit < kTextureUnits; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        // The texture goes to the active unit, whereas glBindSampler takes the unit number itself.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2d[unit]));
        glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(sampler[unit]));
    }
    // Comes after the loop, which leaves the last unit active.
    glActiveTexture(static_cast<GLenum>(activeTexture));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    // Must follow glBindVertexArray: the element array binding is stored in the bound vertex
    // array, so the reverse order would write it into a different one.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementArrayBuffer));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pixelPackBuffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(pixelUnpackBuffer));
    // A recorded size above 0 means that a range was bound: buffer 7, start 256, size 64 comes
    // back through glBindBufferRange. A size of 0 stands for the whole buffer, or for none when
    // the name is 0, and glBindBufferRange would reject it for a real buffer.
    if (uniformBuffer0[0] != 0 && uniformBuffer0[2] > 0)
        glBindBufferRange(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(uniformBuffer0[0]),
                          static_cast<GLintptr>(uniformBuffer0[1]), static_cast<GLsizeiptr>(uniformBuffer0[2]));
    else
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(uniformBuffer0[0]));
    // Both indexed calls above also replace the generic binding, so this one has to come after
    // them.
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBuffer));
    setEnabled(GL_BLEND, blend);
    setEnabled(GL_DEPTH_TEST, depthTest);
    setEnabled(GL_SCISSOR_TEST, scissorTest);
    setEnabled(GL_CULL_FACE, cullFace);
    setEnabled(GL_STENCIL_TEST, stencilTest);
    setEnabled(GL_FRAMEBUFFER_SRGB, framebufferSrgb);
    setEnabled(GL_DITHER, dither);
    setEnabled(GL_COLOR_LOGIC_OP, colourLogicOp);
    setEnabled(GL_RASTERIZER_DISCARD, rasterizerDiscard);
    setEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE, sampleAlphaToCoverage);
    glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode));
    glCullFace(static_cast<GLenum>(cullFaceMode));
    glFrontFace(static_cast<GLenum>(frontFace));
    glDepthFunc(static_cast<GLenum>(depthFunc));
    glBlendFuncSeparate(static_cast<GLenum>(blendFunc[0]), static_cast<GLenum>(blendFunc[1]),
                        static_cast<GLenum>(blendFunc[2]), static_cast<GLenum>(blendFunc[3]));
    glBlendEquationSeparate(static_cast<GLenum>(blendEquation[0]), static_cast<GLenum>(blendEquation[1]));
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
}

// Leaves the viewport and the scissor box as they are, so callers that draw afterwards set their
// own. The objects that get unbound are not deleted.
void applyDefaultGlState() {
    // Replaces the draw and read bindings together. A context without a default framebuffer has
    // nothing to draw into until another one is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // Counts down so that unit 0 is selected last and stays active, which is GL's initial choice.
    for (int unit = GlStateSnapshot::kTextureUnits - 1; unit >= 0; --unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
    glDisable(GL_BLEND);
    // One times the source plus zero times the destination: even with blending switched on, the
    // new colour simply replaces the old until other factors are set.
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Enabled, unlike the other capabilities set here, because GL starts with dithering on.
    glEnable(GL_DITHER);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_RASTERIZER_DISCARD);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

}  // namespace host
