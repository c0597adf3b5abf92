// Soft intersection over union of two alpha channels, the measure the matte tests hold a keyed
// clip to against its true alpha.
#pragma once

#include <algorithm>
#include <cstddef>

#include "tools/common/Image.h"

namespace tests::tools_support {

inline double alphaIoU(const tools::common::Image& truth, const tools::common::Image& recovered) {
    double both = 0, either = 0;
    for (std::size_t i = 3; i < truth.rgba.size(); i += 4) {
        both += std::min(truth.rgba[i], recovered.rgba[i]);
        either += std::max(truth.rgba[i], recovered.rgba[i]);
    }
    return either > 0 ? both / either : 1.0;
}

}  // namespace tests::tools_support
