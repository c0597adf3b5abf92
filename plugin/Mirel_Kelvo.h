// The Ostra Kelvo effect: the segment restyle (Smear, Fill, Poly, Pixel) on the framework.
#pragma once

#include "fx/FXBase.h"

class Mirel_Kelvo : public FXBase {
public:
    Mirel_Kelvo();
    ~Mirel_Kelvo() override;
};
