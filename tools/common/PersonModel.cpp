// The person segmentation models (models/person, converted from the registry package by
// models/tflite_to_onnx.py), built into the tools so that no file has to be found at run time.
// OK_PERSON_MODEL_DIR is set by CMake; the object is rebuilt when a model changes.
#include "tools/common/PersonModel.h"

#define OK_EMBED(symbol, file)                                                       \
    __asm__(".section .rodata\n.balign 16\n.globl " #symbol "\n.hidden " #symbol "\n" #symbol   \
            ":\n.incbin \"" OK_PERSON_MODEL_DIR "/" file "\"\n.globl " #symbol          \
            "End\n.hidden " #symbol "End\n" #symbol "End:\n.byte 0\n.previous\n")

extern "C" {
extern const unsigned char okPersonModelSquare[], okPersonModelSquareEnd[];
extern const unsigned char okPersonModelWide[], okPersonModelWideEnd[];
}
OK_EMBED(okPersonModelSquare, "selfie_segmentation.onnx");
OK_EMBED(okPersonModelWide, "selfie_segmentation_landscape.onnx");

namespace tools::common {

PersonModel personModel(bool wide) {
    if (wide) return {okPersonModelWide, okPersonModelWideEnd, 256, 144};
    return {okPersonModelSquare, okPersonModelSquareEnd, 256, 256};
}

}  // namespace tools::common
