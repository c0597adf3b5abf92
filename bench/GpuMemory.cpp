/*
 * Keeps a running account of the GL storage in use, one map for textures and one for buffers, both
 * keyed by GL name. Definition calls overwrite the bytes of a level, label calls attach a string,
 * and delete calls drop the whole entry. Nothing is summed until it is asked for: bySection walks
 * both maps, groups objects by the part of the label before the colon, and totalBytes adds up
 * those groups. Texture sizes come from the bytesPerTexel table, and a format absent from it is
 * remembered in m_unknownFormats while counting as zero bytes.
 */
#include "bench/GpuMemory.h"

#include <algorithm>

namespace bench {

const char* const kUnlabelled = "unlabelled";

int bytesPerTexel(unsigned f) {
    switch (f) {
        case 0x8229:  // GL_R8
            return 1;
        case 0x822B:  // GL_RG8
        case 0x822D:  // GL_R16F
            return 2;
        case 0x8058:  // GL_RGBA8
        case 0x8C43:  // GL_SRGB8_ALPHA8
        case 0x8059:  // GL_RGB10_A2
        case 0x822F:  // GL_RG16F
        case 0x822E:  // GL_R32F
        case 0x8236:  // GL_R32UI
        case 0x8C3A:  // GL_R11F_G11F_B10F
            return 4;
        case 0x881A:  // GL_RGBA16F
        case 0x8230:  // GL_RG32F
        case 0x805B:  // GL_RGBA16
            return 8;
        case 0x8814:  // GL_RGBA32F
        case 0x8D70:  // GL_RGBA32UI
        case 0x8D82:  // GL_RGBA32I
            return 16;
        default:
            return 0;
    }
}

unsigned bufferBindingQuery(unsigned target) {
    switch (target) {
        case 0x8892:  // GL_ARRAY_BUFFER
            return 0x8894;
        case 0x8893:  // GL_ELEMENT_ARRAY_BUFFER
            return 0x8895;
        case 0x8A11:  // GL_UNIFORM_BUFFER
            return 0x8A28;
        case 0x88EB:  // GL_PIXEL_PACK_BUFFER
            return 0x88ED;
        case 0x88EC:  // GL_PIXEL_UNPACK_BUFFER
            return 0x88EF;
        case 0x8F36:  // GL_COPY_READ_BUFFER: its binding query has the same value
        case 0x8F37:  // GL_COPY_WRITE_BUFFER
        case 0x8C2A:  // GL_TEXTURE_BUFFER
            return target;
        case 0x8C8E:  // GL_TRANSFORM_FEEDBACK_BUFFER
            return 0x8C8F;
        case 0x8F3F:  // GL_DRAW_INDIRECT_BUFFER
            return 0x8F43;
        default:
            return 0;
    }
}

std::string sectionOfLabel(const std::string& label) {
    if (label.empty()) return kUnlabelled;
    const std::size_t colon = label.find(':');
    return colon == std::string::npos ? label : label.substr(0, colon);
}

bool sharedSection(const std::string& section) { return section.find("(shared)") != std::string::npos; }

std::string formatHeld(const HeldLine& h) {
    return h.section + "|" + std::to_string(h.bytes) + "|" + std::to_string(h.objects);
}

// Splits from the right, so a section name may itself contain a bar: "a|b|10|2" gives section
// "a|b", 10 bytes and 2 objects. An empty section is refused, and h is written only after every
// check has passed, so a false return leaves it as it was.
bool parseHeld(const std::string& line, HeldLine& h) {
    const std::size_t second = line.rfind('|');
    const std::size_t first =
        second == std::string::npos || second == 0 ? std::string::npos : line.rfind('|', second - 1);
    if (first == std::string::npos || first == 0) return false;
    const std::string bytes = line.substr(first + 1, second - first - 1), objects = line.substr(second + 1);
    // The length limits keep the conversions below from throwing: 19 digits fit in 64 unsigned
    // bits, and the 9 allowed for objects fit in an int. Signs and spaces are refused too, which
    // stoull alone would accept.
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() < 20 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(bytes) || !digits(objects) || objects.size() > 9) return false;
    h.section = line.substr(0, first);
    h.bytes = std::stoull(bytes);
    h.objects = std::stoi(objects);
    return true;
}

std::uint64_t GpuMemoryLedger::levelSize(unsigned internalFormat, long long width, long long height) {
    const int texel = bytesPerTexel(internalFormat);
    // Noted before the size check, so an unknown format is reported even when the level is empty.
    if (texel == 0) m_unknownFormats.insert(internalFormat);
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
           static_cast<std::uint64_t>(texel);
}

void GpuMemoryLedger::texImage(unsigned name, int level, unsigned internalFormat, long long width,
                               long long height) {
    if (name == 0 || level < 0) return;
    // Replaces this level only; the others keep their bytes, so a mip chain adds up level by level
    // and redefining a level is not counted twice.
    m_textures[name].levelBytes[level] = levelSize(internalFormat, width, height);
}

void GpuMemoryLedger::texStorage(unsigned name, int levels, unsigned internalFormat, long long width,
                                 long long height) {
    if (name == 0) return;
    Object& o = m_textures[name];
    // The store replaces whatever levels the name had. Halving rounds down and stops at 1: three
    // levels of 5x3 RGBA8 are 5x3, 2x1 and 1x1, or 60 + 8 + 4 = 72 bytes.
    o.levelBytes.clear();
    for (int level = 0; level < levels; ++level) {
        o.levelBytes[level] = levelSize(internalFormat, width, height);
        width = std::max(1LL, width / 2);
        height = std::max(1LL, height / 2);
    }
}

void GpuMemoryLedger::bufferData(unsigned name, long long bytes) {
    if (name == 0) return;
    // A buffer has a single store, kept as level 0, so a new call replaces the old size.
    m_buffers[name].levelBytes[0] = static_cast<std::uint64_t>(std::max(0LL, bytes));
}

void GpuMemoryLedger::labelTexture(unsigned name, const std::string& label) {
    if (name) m_textures[name].label = label;
}

unsigned GpuMemoryLedger::textureLabelled(const std::string& label) const {
    // The map iterates in ascending name order, which is what makes the first match the lowest
    // name.
    for (const auto& [name, object] : m_textures)
        if (object.label == label) return name;
    return 0;
}

void GpuMemoryLedger::labelBuffer(unsigned name, const std::string& label) {
    if (name) m_buffers[name].label = label;
}

// A deleted name may be handed out again: its next object starts with no size and no label.
void GpuMemoryLedger::deleteTexture(unsigned name) { m_textures.erase(name); }

void GpuMemoryLedger::deleteBuffer(unsigned name) { m_buffers.erase(name); }

std::map<std::string, GpuMemoryLedger::Section> GpuMemoryLedger::bySection() const {
    std::map<std::string, Section> out;
    for (const auto* objects : {&m_textures, &m_buffers})
        for (const auto& entry : *objects) {
            std::uint64_t bytes = 0;
            for (const auto& level : entry.second.levelBytes) bytes += level.second;
            if (bytes == 0) continue;  // a name labelled or bound but holding no store
            Section& s = out[sectionOfLabel(entry.second.label)];
            s.bytes += bytes;
            ++s.objects;
        }
    return out;
}

// Goes through bySection, so the total always equals the sum of the section lines made from the
// same state.
std::uint64_t GpuMemoryLedger::totalBytes() const {
    std::uint64_t total = 0;
    for (const auto& s : bySection()) total += s.second.bytes;
    return total;
}

}  // namespace bench
