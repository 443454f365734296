#include "Chain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace lab
{

namespace
{
    // Counts every chain built in this process; never decremented. Unsigned, so the count
    // wraps without undefined behaviour after 2^32 chains.
    std::atomic<uint32_t> chainsConstructed { 0 };
}

int decohPhaseForInstance (int32_t instanceIndex, int offset) noexcept
{
    return static_cast<int> ((static_cast<uint32_t> (instanceIndex) + static_cast<uint32_t> (offset)) & 3u);
}

Chain::Chain()
    : instanceIndex (static_cast<int32_t> (chainsConstructed.fetch_add (1)))
{
}

void Chain::unprepare() noexcept
{
    dryOut = juce::AudioBuffer<float>();
    latencySamples = 0;
    dryDelayLength = 0;
    dryWritePos = 0;
}

void Chain::prepare (double requestedRate, int maxBlockSize, int requestedChannels, const ChainConfig& config)
{
    // Pass-through until everything is built: if an allocation below throws, the chain is
    // left unprepared rather than half-prepared.
    unprepare();

    const double fs = sanitiseSampleRate (requestedRate);
    const int blockSize = std::max (1, maxBlockSize);
    const auto plan = planChain (fs, config);

    const int32_t newLatency = plan.totalLatency;
    const int32_t newDelayLength = std::max (1, newLatency);

    std::array<std::vector<float>, 2> newRings;
    for (auto& ring : newRings)
        ring.assign (static_cast<size_t> (newDelayLength), 0.0f);

    juce::AudioBuffer<float> newDryOut (2, blockSize);
    newDryOut.clear();

    // Nothing below allocates.
    sampleRate = fs;
    numChannels = std::clamp (requestedChannels, 1, 2);

    tonalStageOff = config.tonalStageOff;
    halfRateDecoh = config.halfRateDecoh;
    secondDecohOff = config.secondDecohOff;
    sleepWhenSilent = config.sleepWhenSilent;
    sleepThreshold = static_cast<int64_t> (plan.totalLatency) + static_cast<int64_t> (20.0 * fs) + 8192;

    hpssSpread = plan.hpssSpread;
    tonalSpread = plan.tonalSpread;
    decohSpread = plan.decohSpread;

    departApplied = departFull ? 1 : 0;
    crossfadeApplied = crossfadeTarget;

    lastMacro = -1.0f;
    macroSmoothed = macroTarget;
    mixSmoothed = mixTarget;
    pulsationSmoothed = pulsationTarget;
    shimmerSmoothed = shimmerTarget;

    const auto fsf = static_cast<float> (fs);
    smoothingCoeff = 1.0f - std::exp (-1.0f / (0.02f * fsf));
    tailGateStep = 64.0f / (2.0f * fsf);
    tailHoldSamples = static_cast<int64_t> (4.0 * fs);

    dryRings = std::move (newRings);
    dryDelayLength = newDelayLength;
    dryOut = std::move (newDryOut);
    latencySamples = newLatency;

    reset();
}

void Chain::reset() noexcept
{
    sleeping = sleepWhenSilent;
    silentChunkCount = 0;

    tonalStartDelay = hpssSpread;
    decohStartDelay = hpssSpread + tonalSpread;
    decoh2StartDelay = hpssSpread + tonalSpread + decohSpread;
    swellStartDelay = hpssSpread + tonalSpread + 2 * decohSpread;

    for (auto& ring : dryRings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    dryWritePos = 0;
    smoothingPhase = 0;
    dryOut.clear();

    silentSamples = 0;
    tailGate = 1.0f;
    shimmerPresence = {};
    swellPresence = {};

    cutFilters.lowCut.resetState();
    cutFilters.highCut.resetState();
}

void Chain::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int chunkLength = dryOut.getNumSamples();

    if (chunkLength <= 0)
        return;

    buffer.setNotClear();

    const juce::dsp::AudioBlock<float> whole (buffer);
    const auto total = whole.getNumSamples();

    for (size_t start = 0; start < total; start += static_cast<size_t> (chunkLength))
        processChunk (whole.getSubBlock (start, std::min (static_cast<size_t> (chunkLength), total - start)));
}

void Chain::processChunk (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = static_cast<int> (block.getNumSamples());
    const int ch = std::min (static_cast<int> (block.getNumChannels()), static_cast<int> (numChannels));

    if (n < 1 || ch < 1 || latencySamples < 1)
        return;

    delayDry (block, ch, n);

    for (int c = 0; c < ch; ++c)
    {
        auto* out = block.getChannelPointer (static_cast<size_t> (c));
        const auto* dry = dryOut.getReadPointer (c);

        for (int i = 0; i < n; ++i)
            out[i] = std::isfinite (dry[i]) ? dry[i] : 0.0f;
    }

    for (auto c = static_cast<size_t> (ch); c < block.getNumChannels(); ++c)
        std::fill_n (block.getChannelPointer (c), n, 0.0f);
}

void Chain::delayDry (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept
{
    // Each channel moves in at most two contiguous runs per pass over the ring: up to its end,
    // then from its start. Old samples are read out before the new ones overwrite them.
    for (int c = 0; c < channels; ++c)
    {
        auto& ring = dryRings[static_cast<size_t> (c)];
        const auto* in = block.getChannelPointer (static_cast<size_t> (c));
        auto* out = dryOut.getWritePointer (c);
        int pos = dryWritePos;
        int done = 0;

        while (done < n)
        {
            const int run = std::min (n - done, dryDelayLength - pos);
            std::memcpy (out + done, ring.data() + pos, sizeof (float) * static_cast<size_t> (run));
            std::memcpy (ring.data() + pos, in + done, sizeof (float) * static_cast<size_t> (run));
            done += run;
            pos += run;

            if (pos == dryDelayLength)
                pos = 0;
        }
    }

    dryWritePos = static_cast<int32_t> ((static_cast<int64_t> (dryWritePos) + n) % dryDelayLength);
    dryOut.setNotClear();
}

} // namespace lab
