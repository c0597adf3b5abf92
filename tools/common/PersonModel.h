// The bytes of the person segmentation models built into the tools, and their input sizes.
#pragma once

namespace tools::common {

struct PersonModel {
    const unsigned char* begin;
    const unsigned char* end;
    int width, height;  // the input (and output) of the model, in pixels
};

// wide: the model for frames wider than tall (256x144), else the square one (256x256).
PersonModel personModel(bool wide);

}  // namespace tools::common
