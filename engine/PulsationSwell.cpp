/*
 * Produces a slow random gain curve. Xorshift noise is summed twelve values at a time, run through
 * four second-order sections and squashed by tanh into one control value per period, and apply()
 * ramps linearly from the previous value to the current one while scaling samples. swellCounter
 * and the filter state carry across apply() calls, so consecutive blocks continue one curve.
 * reset() restarts from the seed and discards settlingValues outputs so that the filters start
 * settled.
 */
#include "PulsationSwell.h"

#include "ChainConfig.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{
    struct Section { double b0, b1, b2, a1, a2; };

    constexpr Section lowPass { 0.000346041338, 0.000692082675, 0.000346041338, -1.958584247792, 0.960501583796 };
    constexpr Section highPass { 1.0, -2.0, 1.0, -1.986866735947, 0.987069383436 };
    constexpr const Section* cascade[4] = { &lowPass, &highPass, &lowPass, &highPass };
}

void PulsationSwell::prepare (double sampleRate) noexcept
{
    const double fs = sanitiseSampleRate (sampleRate);
    // The period is fs / 10 rounded, and at least 1 so the counter can wrap; 48000 Hz gives 4800
    // samples.
    swellPeriod = static_cast<int32_t> (std::clamp (std::lround (fs / 10.0), 1L, static_cast<long> (INT32_MAX)));
}

void PulsationSwell::reset() noexcept
{
    swellRng = seed;
    std::fill (std::begin (swellFilterState), std::end (swellFilterState), 0.0);
    swellPrev = swellCurrent = 0.0f;
    swellCounter = 0;

    for (int i = 0; i < settlingValues; ++i)
        nextSwellValue();
}

double PulsationSwell::nextSwellUniform() noexcept
{
    swellRng ^= swellRng << 13;
    swellRng ^= swellRng >> 17;
    swellRng ^= swellRng << 5;
    // The top 24 bits of the state, scaled by 2^-24, give [0, 1), which is then shifted to [-0.5,
    // 0.5).
    return static_cast<double> (swellRng >> 8) * (1.0 / 16777216.0) - 0.5;
}

void PulsationSwell::nextSwellValue() noexcept
{
    double x = 0.0;

    for (int i = 0; i < 12; ++i)
        x += nextSwellUniform();

    for (int s = 0; s < 4; ++s)
    {
        const auto& k = *cascade[s];
        double& s1 = swellFilterState[2 * s];
        double& s2 = swellFilterState[2 * s + 1];
        // Transposed direct form II: s1 and s2 hold each section's state from one control value to
        // the next.
        const double y = k.b0 * x + s1;
        s1 = k.b1 * x - k.a1 * y + s2;
        s2 = k.b2 * x - k.a2 * y;
        x = y;
    }

    swellPrev = swellCurrent;
    swellCurrent = static_cast<float> (std::tanh (x / 0.1005917 / 1.6));
}

void PulsationSwell::apply (float depth, const juce::dsp::AudioBlock<float>& view, int ch, int n, int first) noexcept
{
    const bool active = depth > 0.0001f;
    const float half = depth * 0.5f;
    const float norm = active ? 1.0f / std::sqrt (half * half * 0.2353f + (1.0f - half) * (1.0f - half)) : 1.0f;

    for (int pos = std::max (0, first); pos < n;)
    {
        if (swellCounter == 0)
            nextSwellValue();

        // Each pass stops at the next control value or at the block end. Passes that apply no gain
        // still advance the counter, so the curve keeps time.
        const int seg = std::min (swellPeriod - swellCounter, n - pos);

        if (active)
        {
            const float span = swellCurrent - swellPrev;
            const auto period = static_cast<float> (swellPeriod);

            for (int c = 0; c < ch; ++c)
            {
                float* samples = view.getChannelPointer ((size_t) c) + pos;

                for (int j = 0; j < seg; ++j)
                {
                    // A floating-point fraction: an integer quotient would hold v at swellPrev.
                    const float v = swellPrev + span * (static_cast<float> (swellCounter + j) / period);
                    // v = -1 gives a gain of 1 - depth and v = 1 gives 1; at depth 0.5 and v = 0
                    // the gain is 0.75 × norm.
                    samples[j] *= (1.0f - depth * (0.5f - 0.5f * v)) * norm;
                }
            }
        }

        pos += seg;
        swellCounter += seg;

        if (swellCounter >= swellPeriod)
            swellCounter = 0;
    }
}

} // namespace lab
