/*
 * Applies the two cut filters to the wet block. Per sample, each filter's share ramps linearly
 * toward the gate and each frequency glides multiplicatively toward its target. The biquads are
 * redesigned every 32 samples whenever the glide has drifted away from their design. prepare sets
 * the ramp step and glide factors from the rate, so it must run before process. A stereo block
 * with everything settled takes a per-block path instead.
 */
#include "CutFilters.h"

#include "ChainConfig.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{
    constexpr float designTolerance = 0.0005f;

    // A redesign is due once the glide has moved more than 0.05 % from the design (current 1000
    // Hz, designed 999.4: 0.6 > 0.5), or when it has landed on its target while the design still
    // lags.
    bool needsRedesign (float current, float designed, float target) noexcept
    {
        return std::abs (current - designed) > current * designTolerance
            || (current == target && designed != current);
    }

    bool isSettled (float current, float designed, float target) noexcept
    {
        // Settled only when the frequency sits exactly on its target and the design equals it
        // exactly.
        return current == target && std::abs (current - designed) <= current * designTolerance && designed == current;
    }

    void design (StereoBiquad& filter, double frequency, double sampleRate, bool highPass) noexcept
    {
        // The design frequency is kept between 1 Hz and 0.49 of the rate, below Nyquist.
        const double f = frequency < 1.0 ? 1.0 : std::min (0.49 * sampleRate, frequency);
        const double w = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
        const double c = std::cos (w);
        // Dividing sin(w) by the square root of 2 is alpha = sin(w) / (2Q) with Q = 1/sqrt(2), the
        // Butterworth value; all coefficients are normalised by a0.
        const double alpha = std::sin (w) / std::sqrt (2.0);
        const double a0 = 1.0 + alpha;

        if (highPass)
        {
            const double b0 = (1.0 + c) / 2.0 / a0;
            filter.setCoefficients (b0, -(1.0 + c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0);
        }
        else
        {
            const double b0 = (1.0 - c) / 2.0 / a0;
            filter.setCoefficients (b0, (1.0 - c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0);
        }
    }

    void rampTowards (float& amount, float target, float step) noexcept
    {
        if (target > amount)
            amount = std::min (amount + step, target);
        else if (target < amount)
            amount = std::max (amount - step, target);
    }

    void glideTowards (float& current, float target, float up, float down) noexcept
    {
        // Each call multiplies by glideUp or glideDown and stops on the target, so it never
        // overshoots.
        if (target > current)
            current = std::min (current * up, target);
        else
            current = std::max (current * down, target);
    }

    float runSection (Biquad& section, float x, float amount) noexcept
    {
        const auto y = static_cast<float> (section.step (x));
        // The section's state advances even at a partial amount, and its output is blended
        // linearly with the input.
        return amount >= 1.0f ? y : x + (y - x) * amount;
    }
}

void CutFilters::prepare (double newSampleRate) noexcept
{
    // Every design divides by the rate; a zero or non-finite one never gets that far.
    sampleRate = sanitiseSampleRate (newSampleRate);
    const auto fs = static_cast<float> (sampleRate);
    // A full 0-to-1 fade takes 0.02 * fs samples, 960 at 48 kHz.
    amountStep = 1.0f / (0.02f * fs);
    // glideUp = 2^(3/fs), so one second of samples multiplies the frequency by 2^3 = 8, three
    // octaves.
    glideUp = std::pow (2.0f, 3.0f / fs);
    glideDown = 1.0f / glideUp;
    reset();
}

void CutFilters::reset() noexcept
{
    lowCut.resetState();
    highCut.resetState();
    lowCutCurrentHz = lowCutHz;
    highCutCurrentHz = highCutHz;
    lowCutAmount = highCutAmount = 0.0f;
    // A designed frequency of -1 differs from any current value by more than the tolerance, so the
    // next updateCoefficients redesigns both filters.
    lowCutDesignedHz = highCutDesignedHz = -1.0f;
    redesignCounter = 0;
}

void CutFilters::updateCoefficients() noexcept
{
    const double fs = sanitiseSampleRate (sampleRate);

    if (needsRedesign (lowCutCurrentHz, lowCutDesignedHz, lowCutHz))
    {
        lowCutDesignedHz = lowCutCurrentHz;
        design (lowCut, lowCutCurrentHz, fs, true);
    }

    if (needsRedesign (highCutCurrentHz, highCutDesignedHz, highCutHz))
    {
        highCutDesignedHz = highCutCurrentHz;
        design (highCut, highCutCurrentHz, fs, false);
    }
}

void CutFilters::process (float amount, const juce::dsp::AudioBlock<float>& view, int ch, int n) noexcept
{
    const float aLow = lowCutOn ? amount : 0.0f;
    const float aHigh = highCutOn ? amount : 0.0f;

    // With both filters off and neither still fading out, the frequencies jump to their targets,
    // so a later switch-on starts without a glide.
    if (! (aLow > 0.0f) && ! (lowCutAmount > 0.0f) && ! (aHigh > 0.0f) && ! (highCutAmount > 0.0f))
    {
        lowCutCurrentHz = lowCutHz;
        highCutCurrentHz = highCutHz;
        return;
    }

    if (n < 1 || ch < 1)
        return;

    updateCoefficients();

    const auto settledAmount = [] (float a) { return a <= 0.0f || a >= 1.0f; };

    // Block path: stereo only, both amounts resting at 0 or 1 and already equal to their gates,
    // and both designs settled on their targets.
    if (ch == 2 && lowCutAmount == aLow && highCutAmount == aHigh
        && settledAmount (lowCutAmount) && settledAmount (highCutAmount)
        && isSettled (lowCutCurrentHz, lowCutDesignedHz, lowCutHz)
        && isSettled (highCutCurrentHz, highCutDesignedHz, highCutHz))
    {
        // The counter still advances, modulo 32, to keep the 32-sample redesign cadence in step.
        redesignCounter = (redesignCounter + n) % 32;
        float* left = view.getChannelPointer (0);
        float* right = view.getChannelPointer (1);

        if (lowCutAmount > 0.0f)
            lowCut.process (left, right, n);

        if (highCutAmount > 0.0f)
            highCut.process (left, right, n);

        return;
    }

    // The right sections take the left ones' coefficients, so both channels filter alike in the
    // per-sample loop.
    lowCut.right.copyCoefficientsFrom (lowCut.left);
    highCut.right.copyCoefficientsFrom (highCut.left);

    for (int i = 0; i < n; ++i)
    {
        rampTowards (lowCutAmount, aLow, amountStep);
        rampTowards (highCutAmount, aHigh, amountStep);
        glideTowards (lowCutCurrentHz, lowCutHz, glideUp, glideDown);
        glideTowards (highCutCurrentHz, highCutHz, glideUp, glideDown);

        // Every 32 samples the glided frequencies are checked against their designs, and the right
        // sections are synced again after any redesign.
        if (++redesignCounter >= 32)
        {
            redesignCounter = 0;
            updateCoefficients();
            lowCut.right.copyCoefficientsFrom (lowCut.left);
            highCut.right.copyCoefficientsFrom (highCut.left);
        }

        for (int c = 0; c < ch; ++c)
        {
            float* sample = view.getChannelPointer ((size_t) c) + i;
            float x = *sample;

            if (lowCutAmount > 0.0f)
                x = runSection (c == 0 ? lowCut.left : lowCut.right, x, lowCutAmount);

            if (highCutAmount > 0.0f)
                x = runSection (c == 0 ? highCut.left : highCut.right, x, highCutAmount);

            *sample = x;
        }
    }
}

} // namespace lab
