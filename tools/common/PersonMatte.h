// The person matte: a learned segmentation of people, for footage with no screen, no still of
// the empty scene and no fixed camera. Each frame is letterboxed into the model's input (a wide
// model for wide frames, a square one otherwise), run through OpenCV's dnn module, and the soft
// mask is smoothed over time at the model's size (flicker damped, real movement followed at
// once) and then scaled back to the frame with a guided filter steered by the frame itself, so
// the edge follows hair, hands and clothing instead of the model's coarse grid.
#pragma once

#include <memory>
#include <vector>

#include "tools/common/Image.h"

namespace tools::common {

class PersonKeyer {
public:
    // threshold: the model's score (0..1) at which a pixel becomes half performer.
    explicit PersonKeyer(float threshold);
    ~PersonKeyer();
    PersonKeyer(const PersonKeyer&) = delete;
    PersonKeyer& operator=(const PersonKeyer&) = delete;

    // The person score of each pixel of the frame (row after row, 0..1), smoothed with the
    // frames given before.
    std::vector<float> score(const Image& frame);
    // Keys the straight-alpha frame in place: alpha from the score around the threshold, times
    // the alpha it had; transparent black where none is left.
    void key(Image& frame);
    // Forgets the frames before (the next one is taken as it is).
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tools::common
