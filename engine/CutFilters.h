#pragma once

#include "Biquad.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

namespace lab
{

/** Low cut (a second-order Butterworth high-pass) and high cut (low-pass) on the wet signal.
    The processor writes the four targets before every block. Switching fades each filter's
    share in or out over 20 ms and frequency changes glide at 3 octaves per second, with the
    coefficients redesigned as the frequency moves. */
struct CutFilters
{
    double sampleRate = 48000.0;
    StereoBiquad lowCut;
    StereoBiquad highCut;

    bool lowCutOn = false;
    bool highCutOn = false;
    float lowCutHz = 130.0f;
    float highCutHz = 6500.0f;

    float lowCutCurrentHz = 130.0f;
    float highCutCurrentHz = 6500.0f;
    float lowCutDesignedHz = -1.0f;
    float highCutDesignedHz = -1.0f;
    float lowCutAmount = 0.0f;
    float highCutAmount = 0.0f;
    float amountStep = 0.0f;
    float glideUp = 1.0f;
    float glideDown = 1.0f;
    int32_t redesignCounter = 0;

    void prepare (double sampleRate) noexcept;

    /** Clears the filter states, puts the frequencies on their targets and the amounts at 0;
        the next use redesigns both filters. */
    void reset() noexcept;

    /** Redesigns each filter whose gliding frequency has moved away from its design. */
    void updateCoefficients() noexcept;

    /** Filters channels 0..ch-1 of the view in place; amount is the effect gate (0..1). */
    void process (float amount, const juce::dsp::AudioBlock<float>& view, int ch, int n) noexcept;
};

} // namespace lab
