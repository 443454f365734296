#include "SpectrumAnalyser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora
{

namespace
{
    constexpr double defaultSampleRate = 48000.0;

    // Band edges run over three decades, from 20 Hz to 20 kHz.
    constexpr float lowestBandHz = 20.0f;
    constexpr float decadesSpanned = 1000.0f;
}

SpectrumAnalyser::SpectrumAnalyser() = default;

void SpectrumAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // The transform runs in place over a buffer twice the frame, zero-padded.
    fftBuffer.assign (2 * frameSize, 0.0f);

    // A periodic Hann window, in single precision throughout.
    window.resize (frameSize);

    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (static_cast<float> (i) * 6.2831855f * (1.0f / static_cast<float> (frameSize)));

    const auto rate = static_cast<float> (newSampleRate);
    bandEdges.resize (numBands + 1);

    for (int i = 0; i <= numBands; ++i)
        bandEdges[(size_t) i] = std::pow (decadesSpanned, static_cast<float> (i) / static_cast<float> (numBands))
                                * lowestBandHz * static_cast<float> (frameSize) / rate;

    cumulativePower.assign (numBins + 2, 0.0f);
    bandState.assign (numBands, floorDb);
}

bool SpectrumAnalyser::analyse (const lab::SpectrumTap& tap, std::vector<float>& levels)
{
    if (fftBuffer.empty())
        return false;

    if (! copyNewestFrame (tap, fftBuffer.data()))
        return false;

    for (int k = 0; k < frameSize; ++k)
        fftBuffer[(size_t) k] *= window[(size_t) k];

    std::fill (fftBuffer.begin() + frameSize, fftBuffer.end(), 0.0f);
    fft.forward (fftBuffer.data());

    // Running sums of bin power, so each band costs two interpolated look-ups instead of a sum
    // over its bins. The Nyquist bin is left out.
    cumulativePower[0] = 0.0f;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = fftBuffer[(size_t) (2 * k)];
        const float im = fftBuffer[(size_t) (2 * k + 1)];
        cumulativePower[(size_t) (k + 1)] = (re * re + cumulativePower[(size_t) k]) + im * im;
    }

    if (levels.size() != (size_t) numBands)
        levels.assign (numBands, floorDb);

    for (int j = 0; j < numBands; ++j)
    {
        const float power = bandPower (bandEdges[(size_t) j], bandEdges[(size_t) (j + 1)]);
        const float db = 20.0f * std::log10 (std::sqrt (power) * levelScale + 1.0e-9f);

        auto& s = bandState[(size_t) j];
        s = s + (db - s) * (db > s ? attack : release);
        levels[(size_t) j] = std::max (floorDb, s);
    }

    return true;
}

bool SpectrumAnalyser::copyNewestFrame (const lab::SpectrumTap& tap, float* frame) noexcept
{
    const auto before = tap.writePos.load (std::memory_order_acquire);
    const auto first = before - static_cast<std::uint32_t> (frameSize);

    for (int k = 0; k < frameSize; ++k)
        frame[k] = tap.samples[(size_t) lab::SpectrumTap::wrap (first + static_cast<std::uint32_t> (k))]
                       .load (std::memory_order_relaxed);

    // The copy must be complete before the position is looked at again.
    std::atomic_thread_fence (std::memory_order_acquire);
    return writerStayedClear (before, tap.writePos.load (std::memory_order_acquire));
}

float SpectrumAnalyser::bandPower (float lowEdge, float highEdge) const noexcept
{
    // The sum up to a fractional bin position: the DC bin is never inside a band, and a part of
    // a bin counts by its part.
    const auto sumBelow = [this] (float x)
    {
        x = std::clamp (x, 1.0f, static_cast<float> (numBins));
        const auto i = static_cast<int> (x);
        const float below = cumulativePower[(size_t) i];
        return below + (cumulativePower[(size_t) (i + 1)] - below) * (x - static_cast<float> (i));
    };

    // A host feeding samples so large that their powers overflow must not leave the band's
    // smoothed level at infinity or NaN for good.
    return std::min (std::max (0.0f, sumBelow (highEdge) - sumBelow (lowEdge)),
                     std::numeric_limits<float>::max());
}

float roundToQuarterDb (float level) noexcept
{
    // nearbyint rounds ties to even in the default rounding mode.
    return std::nearbyint (level * 4.0f) / 4.0f;
}

//==============================================================================
std::optional<juce::Array<juce::var>> SpectrumFeed::nextFrame (const lab::SpectrumTap& tap, double hostSampleRate)
{
    const double rate = hostSampleRate > 0.0 ? hostSampleRate : defaultSampleRate;

    if (! juce::exactlyEqual (rate, analysedSampleRate))
    {
        analysedSampleRate = rate;
        analyser.prepare (rate);
        levels.assign (SpectrumAnalyser::numBands, SpectrumAnalyser::floorDb);
    }

    if (! analyser.analyse (tap, levels))
        return std::nullopt;

    const float loudest = std::max (SpectrumAnalyser::floorDb, *std::max_element (levels.begin(), levels.end()));
    const bool silent = loudest <= silentMaximumDb;

    if (silent && lastFrameSilent)
        return std::nullopt;

    lastFrameSilent = silent;

    juce::Array<juce::var> frame;
    frame.ensureStorageAllocated ((int) levels.size());

    for (auto level : levels)
        frame.add (roundToQuarterDb (level));

    return frame;
}

} // namespace velmora
