// Every field pass's declared inputs beside the text its program is compiled from, so that one
// test checks each pass's rows against its GLSL. The rows themselves stay with their pass.
#pragma once

#include <string>
#include <vector>

#include "gl/PassInputs.h"

namespace fx::fields {

struct FieldPassDeclarations {
    const char* pass;
    std::vector<gl::InputDeclaration> declarations;
    std::string text;  // the fragment text the pass's program is compiled from
};

// Stabiliser, mask, blur and mask smoothing (MaskField.cpp).
std::vector<FieldPassDeclarations> maskFieldPasses();
// Motion and history (MotionField.cpp).
std::vector<FieldPassDeclarations> motionFieldPasses();
// Physics in one draw and in two, and the inertia low-pass (InertiaField.cpp).
std::vector<FieldPassDeclarations> inertiaFieldPasses();

// All of the above.
std::vector<FieldPassDeclarations> fieldPassDeclarations();

}  // namespace fx::fields
