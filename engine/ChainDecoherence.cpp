// The chain's decoherence stage: both decoherence nodes, at the full rate or through the
// half-band path at half the rate.

#include "Chain.h"

#include <algorithm>

namespace lab
{

void Chain::prepareHalfRatePath (int maxBlockSize)
{
    // Sized for the chunks the chain cuts its blocks into, max(1, maxBlockSize) samples.
    const int blockSize = std::max (1, maxBlockSize);
    // The four extra samples per channel are headroom beyond the half of a chunk that decimation
    // yields.
    juce::AudioBuffer<float> newHalfRateBuffer (2, std::max (1, blockSize / 2 + 4));
    newHalfRateBuffer.clear();

    int ringSize = 64;

    // The ring is the smallest power of two from 64 up that is at least blockSize + 512, so
    // positions wrap with a mask: blockSize 512 gives 1024 and 600 gives 2048.
    while (ringSize < blockSize + 512)
        ringSize *= 2;

    std::array<std::vector<float>, 2> newRings;
    std::array<HalfBandDecimator, 2> newDecimators;
    std::array<HalfBandInterpolator, 2> newInterpolators;

    for (size_t c = 0; c < 2; ++c)
    {
        newRings[c].assign (static_cast<size_t> (ringSize), 0.0f);
        newDecimators[c].prepare (blockSize);
        newInterpolators[c].prepare (blockSize);
    }

    std::vector<float> newInterpolated (static_cast<size_t> (blockSize + 8), 0.0f);

    // Members change only here, after every allocation above has succeeded.
    halfRateBuffer = std::move (newHalfRateBuffer);
    halfRateRings = std::move (newRings);
    halfRateRingMask = ringSize - 1;
    decimators = std::move (newDecimators);
    interpolators = std::move (newInterpolators);
    interpolated = std::move (newInterpolated);
}

void Chain::resetHalfRatePath() noexcept
{
    // The second node's start delay is counted in half-rate samples, so half of decohSpread covers
    // the same time.
    decoh2HalfRateDelay = decohSpread / 2;
    // Writing starts two samples ahead of reading, and the first reads return the ring's zeros.
    halfRateWritePos = 2;
    halfRateReadPos = 0;

    for (size_t c = 0; c < 2; ++c)
    {
        std::fill (halfRateRings[c].begin(), halfRateRings[c].end(), 0.0f);
        decimators[c].clear();
        interpolators[c].clear();
    }

    halfRateBuffer.clear();
}

void Chain::processDecoherence (const juce::dsp::AudioBlock<float>& block, int channels, int n,
                                int decohTake, int decoh2Take) noexcept
{
    if (! halfRateDecoh)
    {
        processWithStartDelay (block, channels, n, decoh, decohTake);
        processWithStartDelay (block, channels, n, decoh2, decoh2Take);
        return;
    }

    // In the half-rate path the first decohTake samples of the chunk are silenced as the start
    // delay, and only the rest is decimated.
    const int take = std::clamp (decohTake, 0, n);

    for (int c = 0; c < channels; ++c)
        std::fill_n (block.getChannelPointer (static_cast<size_t> (c)), take, 0.0f);

    if (take >= n)
        return;

    const auto part = block.getSubBlock (static_cast<size_t> (take));
    // m is the number of half-rate samples this chunk produced, and may be zero.
    const int m = decimateForDecoh (part, channels, n - take);

    if (m > 0)
    {
        // Only the channels this chunk carries: another channel of the buffer would still hold
        // the nodes' own output of an earlier chunk.
        const auto halfRate = juce::dsp::AudioBlock<float> (halfRateBuffer)
                                  .getSubsetChannelBlock (0, static_cast<size_t> (channels))
                                  .getSubBlock (0, static_cast<size_t> (m));
        decoh.process (halfRate);
        decoh2HalfRateStep (halfRate, channels, m);
    }

    interpolateFromDecoh (part, channels, n - take, m);
}

void Chain::decoh2HalfRateStep (const juce::dsp::AudioBlock<float>& halfRate, int channels, int m) noexcept
{
    // The remaining delay is spent from the front of each half-rate chunk: delay 5 and chunks of 3
    // zero all of the first, then 2 samples of the next, leaving 1 for decoh2.
    const int d = std::min (static_cast<int> (decoh2HalfRateDelay), m);
    decoh2HalfRateDelay -= d;

    for (int c = 0; c < channels; ++c)
        std::fill_n (halfRate.getChannelPointer (static_cast<size_t> (c)), d, 0.0f);

    if (d < m)
        decoh2.process (halfRate.getSubBlock (static_cast<size_t> (d)));
}

int Chain::decimateForDecoh (const juce::dsp::AudioBlock<float>& part, int channels, int n) noexcept
{
    int m = 0;

    // Each channel's decimator gets the same n input samples, and m keeps the count returned for
    // the last channel.
    for (int c = 0; c < channels; ++c)
        m = decimators[static_cast<size_t> (c)].process (part.getChannelPointer (static_cast<size_t> (c)), n,
                                                         halfRateBuffer.getWritePointer (c));

    return m;
}

void Chain::interpolateFromDecoh (const juce::dsp::AudioBlock<float>& part, int channels, int n, int m) noexcept
{
    const int mask = halfRateRingMask;

    for (int c = 0; c < channels; ++c)
    {
        auto& ring = halfRateRings[static_cast<size_t> (c)];

        if (m > 0)
        {
            // Interpolation turns the m half-rate samples into 2m full-rate samples, written into
            // the ring from the shared write position.
            interpolators[static_cast<size_t> (c)].process (halfRateBuffer.getReadPointer (c), m, interpolated.data());

            for (int i = 0; i < 2 * m; ++i)
                ring[static_cast<size_t> ((halfRateWritePos + i) & mask)] = interpolated[static_cast<size_t> (i)];
        }

        auto* out = part.getChannelPointer (static_cast<size_t> (c));

        // Exactly n samples are read whatever was written, so the read position trails the write
        // position by its head start.
        for (int i = 0; i < n; ++i)
            out[i] = ring[static_cast<size_t> ((halfRateReadPos + i) & mask)];
    }

    // Both positions move once after all channels, so every channel uses the same ring offsets.
    halfRateWritePos = (halfRateWritePos + 2 * m) & mask;
    halfRateReadPos = (halfRateReadPos + n) & mask;
}

} // namespace lab
