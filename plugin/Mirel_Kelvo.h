// The Ostra Kelvo effect: the segment restyle (Smear, Fill, Poly, Pixel) on the framework.
#pragma once

#include "fx/FXBase.h"

namespace plugin {

class Mirel_Kelvo : public fx::FXBase {
public:
    Mirel_Kelvo();
    ~Mirel_Kelvo() override;
};

}  // namespace plugin
