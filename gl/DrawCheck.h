// The strict-driver check: right before a pass draws, what a lenient driver lets pass and a
// strict one refuses or leaves undefined. Off in a host unless asked for; the GL and end-to-end
// tests run every draw through it.
#pragma once

#include <functional>
#include <string>

namespace gl {

// Every fault of the state bound now, "; "-separated; empty when a strict driver would draw:
// - a GL error is pending;
// - an active uniform block of the current program has no buffer range at its binding, or a
//   range shorter than the block's GL_UNIFORM_BLOCK_DATA_SIZE, or one at a misaligned offset;
// - a sampler uniform's unit holds no complete texture of the sampler's target and kind
//   (float, integer, unsigned, depth);
// - the draw framebuffer is not complete, or one of its draw buffers names an empty attachment;
// - glValidateProgram fails.
// Leaves every binding as it found it; GL errors its own queries raise are reported and taken.
std::string strictDrawFaults();

// Called by every pass right before its draw call. Does nothing unless a handler is installed
// or the environment variable OK_STRICT_GL is set (read once); then it runs the check and hands
// any fault to the handler, or without one writes it to standard error and aborts.
void beforeDraw(const char* pass);

using DrawFaultHandler = std::function<void(const char* pass, const std::string& faults)>;
// Tests install a handler that fails the running case; null removes it. Returns the previous one.
DrawFaultHandler setDrawFaultHandler(DrawFaultHandler handler);

}  // namespace gl
