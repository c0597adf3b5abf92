// Textures and framebuffers as a host makes them for a plug-in: inputs whose content may sit
// in the lower-left corner of a larger allocation, and the host FBO the output is drawn into.
// Pixel rows run bottom to top (OpenGL's order), four channels RGBA per pixel.
// Every helper leaves the caller's bindings and pixel-store state as it found them, so it can
// be used between capturing and checking a GlStateSnapshot. Names are plain unsigned ints:
// this header must not pull in any GL header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffabi/FFGLAbi.h"

namespace host {

enum class PixelFormat { Rgba8, Rgba16F, Rgba32F };

struct Texture {
    unsigned name = 0;
    int width = 0;  // content
    int height = 0;
    int hardwareWidth = 0;  // allocation
    int hardwareHeight = 0;
    PixelFormat format = PixelFormat::Rgba8;

    // The description a host hands to the plug-in for this texture.
    ffabi::FFGLTextureStruct ffgl() const;
};

// width*height RGBA pixels into the lower-left corner of a hardwareWidth x hardwareHeight
// GL_TEXTURE_2D (0 = same as the content); the rest of the allocation is transparent black.
// Nearest filtering, clamp to edge. Returns name 0 on bad sizes.
Texture uploadTexture(const std::uint8_t* rgba, int width, int height, int hardwareWidth = 0,
                      int hardwareHeight = 0);
Texture uploadTexture(const float* rgba, int width, int height, int hardwareWidth = 0, int hardwareHeight = 0,
                      PixelFormat format = PixelFormat::Rgba32F);
void deleteTexture(Texture& texture);

struct Framebuffer {
    unsigned fbo = 0;
    Texture colour;
    int width() const { return colour.width; }
    int height() const { return colour.height; }
};

// An FBO with one colour texture of the given format. fbo 0 and error set when incomplete.
Framebuffer createFramebuffer(int width, int height, PixelFormat format, std::string* error = nullptr);
// Binds it for drawing and reading and sets the viewport to cover it, as a host does before
// calling the plug-in. Deliberately changes state.
void bindFramebuffer(const Framebuffer& framebuffer);
void clearFramebuffer(const Framebuffer& framebuffer, float red, float green, float blue, float alpha);
// The whole colour attachment, width*height*4 values.
std::vector<float> readPixelsFloat(const Framebuffer& framebuffer);
std::vector<std::uint8_t> readPixelsRgba8(const Framebuffer& framebuffer);
void deleteFramebuffer(Framebuffer& framebuffer);

// Pending GL errors of the current context, oldest first; the queue is empty afterwards.
std::vector<unsigned> takeGlErrors();
std::string glErrorName(unsigned code);

}  // namespace host
