// GPU memory a plug-in holds, counted from the GL calls that allocate and free it: every level
// of every texture (glTexImage2D, glTexStorage2D) and every buffer store (glBufferData) by GL
// name, each attributed to a section by the label the plug-in gives the object
// ("<section>: <what>", gl/ObjectLabel.h). The interposer feeds it; this part is plain
// bookkeeping so it can be tested without a context.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace bench {

// Bytes per texel of a sized internal format; 0 for a format not in the table (the ledger
// then reports the format instead of guessing a size).
int bytesPerTexel(unsigned internalFormat);
// The binding query (glGetIntegerv) that names the buffer bound to a buffer target; 0 for an
// unknown target.
unsigned bufferBindingQuery(unsigned target);
// "fields: mask scratch A" -> "fields"; a label without ':' is its own section; no label is
// kUnlabelled.
std::string sectionOfLabel(const std::string& label);
extern const char* const kUnlabelled;
// A section whose objects the registry shares between instances in one context (the label's
// section says "(shared)").
bool sharedSection(const std::string& section);

// One section's holding as a record line, "section|bytes|objects", and back (false for a line
// that is not one).
struct HeldLine {
    std::string section;
    std::uint64_t bytes = 0;
    int objects = 0;
};
std::string formatHeld(const HeldLine& h);
bool parseHeld(const std::string& line, HeldLine& h);

class GpuMemoryLedger {
public:
    // Level `level` of texture `name` (re)defined at this size and format.
    void texImage(unsigned name, int level, unsigned internalFormat, long long width, long long height);
    // An immutable store of `levels` levels, each half the previous (at least 1 x 1).
    void texStorage(unsigned name, int levels, unsigned internalFormat, long long width, long long height);
    void bufferData(unsigned name, long long bytes);
    void labelTexture(unsigned name, const std::string& label);
    void labelBuffer(unsigned name, const std::string& label);
    void deleteTexture(unsigned name);
    void deleteBuffer(unsigned name);

    struct Section {
        std::uint64_t bytes = 0;
        int objects = 0;
    };
    // Bytes held now, by section (textures and buffers together).
    std::map<std::string, Section> bySection() const;
    std::uint64_t totalBytes() const;
    // The texture held now under exactly this label (the lowest name if several), 0 if none.
    unsigned textureLabelled(const std::string& label) const;
    // Internal formats met that bytesPerTexel does not know (their texels counted as 0 bytes).
    const std::set<unsigned>& unknownFormats() const { return m_unknownFormats; }

private:
    struct Object {
        std::map<int, std::uint64_t> levelBytes;  // textures: bytes per level; buffers: level 0
        std::string label;
    };
    std::uint64_t levelSize(unsigned internalFormat, long long width, long long height);

    std::map<unsigned, Object> m_textures;
    std::map<unsigned, Object> m_buffers;
    std::set<unsigned> m_unknownFormats;
};

}  // namespace bench
