#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

namespace lab
{

/** A slow, irregular swell of the wet level: a filtered noise generator gives one control
    value per tenth of a second, interpolated linearly in between. The generator runs whether
    or not the gain is applied, so the swell's course does not depend on when it is turned up. */
struct PulsationSwell
{
    int32_t swellPeriod = 4800;
    int32_t swellCounter = 0;
    uint32_t swellRng = 1;
    double swellFilterState[8] {};
    float swellPrev = 0.0f;
    float swellCurrent = 0.0f;

    static constexpr uint32_t seed = 625341585u;
    static constexpr int settlingValues = 600;

    /** Samples per control value for the rate. */
    void prepare (double sampleRate) noexcept;

    /** Restarts from the seed and lets the filters settle. */
    void reset() noexcept;

    /** One generator step: a uniform value in [-0.5, 0.5). */
    double nextSwellUniform() noexcept;

    /** Advances to the next control value. */
    void nextSwellValue() noexcept;

    /** Scales samples first..n-1 of channels 0..ch-1 by the swell at depth S. */
    void apply (float depth, const juce::dsp::AudioBlock<float>& view, int ch, int n, int first) noexcept;
};

} // namespace lab
