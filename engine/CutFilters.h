#pragma once

#include "Biquad.h"

namespace lab
{

/** Low cut (a high-pass) and high cut (a low-pass) on the wet signal. The processor writes
    the four targets before every block. */
struct CutFilters
{
    bool lowCutOn = false;
    bool highCutOn = false;
    float lowCutHz = 130.0f;
    float highCutHz = 6500.0f;

    StereoBiquad lowCut;
    StereoBiquad highCut;
};

} // namespace lab
