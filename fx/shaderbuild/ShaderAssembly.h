// Turns an effect's own GLSL source into the main fragment text: feature defines, prefix
// declarations, the guarded math library, the common library, the effect and the main
// wrapper. Pure text work, done once per instance before any GL context exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gl/ProgramKey.h"

namespace fx::shaderbuild {

// Replaces, in place, every occurrence of `name` that is a call of that name: not preceded by
// a letter, digit, underscore or full stop, and followed (after spaces and tabs only) by '('.
void wholeCallReplace(std::string& text, std::string_view name, std::string_view replacement);

// Routes every call of the seven fragile built-ins to its guarded fx overload.
std::string safeMathRewrite(std::string text);

// The guarded overloads (never rewritten: their bodies call the raw built-ins).
std::string_view safeMathLibrary();

// True when the effect source handles body motion itself: "bodyVel" or "inertia" anywhere,
// comments included, case-sensitive ("Inertia" does not count, "inertiaD" does).
bool effectHandlesInertia(std::string_view effectSource);

struct MainTextSwitches {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
};

// The instance's switches as a program key: its three defines, in this order.
gl::ProgramKey instanceKey(const MainTextSwitches& switches);
// The three #define lines and the prefix declarations.
std::string defineBlock(const MainTextSwitches& switches);

// The common library every effect is written in: one fixed text.
std::string_view commonLibrary();

// Where a piece of the main text starts: line 1 of the piece's own text is line `firstLine` of
// the main text (lines counted from 1). The main text carries no marks of its own; this is how
// tests and tools find their way back from a compiler's line number to a piece.
struct PieceStart {
    std::string_view name;  // "defines", "safemath.glsl", "common.glsl", "effect", "wrapper.glsl"
    int firstLine = 1;
};

struct MainText {
    std::string text;
    std::vector<PieceStart> pieces;  // in text order
};

// The complete main text, top to bottom: define block and prefix declarations, safe-math
// library, then the rewritten common library, effect (entry point renamed, i_uv read as fxUV)
// and main wrapper. Nothing is put between the pieces.
std::string assembleMainText(std::string_view effectSource, const MainTextSwitches& switches);

// Same, with the common library and the main wrapper given explicitly (the overload above passes
// the embedded texts), and with where each piece starts. Only the effect has its entry point
// renamed and i_uv replaced; the other pieces only get the safe-math rewrite.
MainText assembleMainTextWithPieces(std::string_view effectSource, const MainTextSwitches& switches,
                                    std::string_view library, std::string_view wrapper);

// A driver's compile log with every location inside the main text given as "piece:line" (the
// line in the piece's own file). `programText` is the text that was compiled: anything (the
// quickstart header) followed by `main.text`. Understands "S:L" and "S(L)", after an optional
// "ERROR: " or "WARNING: "; locations before the main text and lines that carry none are kept.
std::string pieceLocations(std::string_view log, std::string_view programText, const MainText& main);

}  // namespace fx::shaderbuild
