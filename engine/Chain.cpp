/*
 * Runs a multi-stage audio effect in place on host buffers, with the dry signal delayed to match
 * the wet path's latency. prepare() plans the latency, sizes every node and buffer from the rate,
 * block size and configuration, and ends with reset(). process() splits each host buffer into
 * chunks no longer than the prepared block, and processChunk() runs the stages in a fixed order:
 * sleep check, parameter updates, silence tracking, smoothing, dry delay, mask stages, shimmer,
 * decoherence, swell, spectrum tap, cut filters and the dry/wet mix. The start delays, the dry
 * ring's write position and the smoothing phase carry over from chunk to chunk, so chunks must
 * arrive in stream order.
 */
#include "Chain.h"
#include "ShimmerStage.h"

#include "MacroMapping.h"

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

// Example: instance 5 with offset 2 gives 7 & 3 = 3. An index that has gone negative is added as
// its unsigned bit pattern, so the low two bits still come out in 0..3.
int decohPhaseForInstance (int32_t instanceIndex, int offset) noexcept
{
    return static_cast<int> ((static_cast<uint32_t> (instanceIndex) + static_cast<uint32_t> (offset)) & 3u);
}

// Each chain takes the next value of the process-wide counter. Past 2^31 chains the cast makes the
// index negative, which decohPhaseForInstance still handles.
Chain::Chain()
    : instanceIndex (static_cast<int32_t> (chainsConstructed.fetch_add (1)))
{
}

// An empty dryOut is what both isPrepared() and process() test. With zero samples, process()
// returns at once and leaves the buffer untouched.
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

    sampleRate = fs;
    numChannels = std::clamp (requestedChannels, 1, 2);

    tonalStageOff = config.tonalStageOff;
    halfRateDecoh = config.halfRateDecoh;
    secondDecohOff = config.secondDecohOff;
    sleepWhenSilent = config.sleepWhenSilent;
    // Silence must outlast the full latency, 20 seconds and 8192 more samples before chunks count
    // toward sleep. Example: at 48 kHz with 4096 samples of latency, 4096 + 960000 + 8192 = 972288
    // samples.
    sleepThreshold = static_cast<int64_t> (plan.totalLatency) + static_cast<int64_t> (20.0 * fs) + 8192;

    hpssSpread = plan.hpssSpread;
    tonalSpread = plan.tonalSpread;
    decohSpread = plan.decohSpread;

    // The applied values are taken from the targets before the settings are built, so the nodes
    // start with them. The first chunk then sees no change and sends nothing.
    departApplied = departFull ? 1 : 0;
    crossfadeApplied = crossfadeTarget;
    apply (preparationSettings (plan, config));

    // Set to -1 so that the call below is not skipped as unchanged for any target in 0..1.
    lastMacro = -1.0f;
    macroSmoothed = macroTarget;
    mixSmoothed = mixTarget;
    applyMacro (macroTarget);

    applyChainShimmerSettings (shimmer, config.shimmerFast);
    shimmerActive = false;
    kWeighting.prepare (fs);
    shimmerDry.setSize (2, blockSize, false, true, true);
    loudness.resize (static_cast<size_t> (blockSize));

    pulsationSmoothed = pulsationTarget;
    shimmerSmoothed = shimmerTarget;
    swell.prepare (fs);

    const juce::dsp::ProcessSpec spec { fs, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (numChannels) };
    hpss.prepare (spec);
    tonal.prepare (spec);

    // At half rate the decoherence nodes get half the rate and half the block, plus 4 samples. A
    // block of 512 gives 256 + 4 = 260.
    const int f = halfRateDecoh ? 2 : 1;
    const juce::dsp::ProcessSpec decohSpec { fs / f, static_cast<juce::uint32> (blockSize / f + 4),
                                             static_cast<juce::uint32> (numChannels) };
    decoh.prepare (decohSpec);
    decoh2.prepare (decohSpec);

    if (halfRateDecoh)
        prepareHalfRatePath (blockSize);

    shimmer.prepare (spec);

    // The decoherence latencies count in half-rate samples, so f doubles them; 127 more samples
    // are added on the half-rate path. Example: hpss 2048, tonal 1024, each decoh 512 at half rate
    // gives 2048 + 1024 + 2 * 1024 + 127 = 5247.
    const int32_t newLatency = hpss.getLatencySamples() + (tonalStageOff ? 0 : tonal.getLatencySamples())
                             + f * (decoh.getLatencySamples() + decoh2.getLatencySamples())
                             + (halfRateDecoh ? 127 : 0);
    // At least 1, because the dry ring's position is taken modulo this length.
    const int32_t newDelayLength = std::max (1, newLatency);

    // The new rings and buffer are built in locals and moved in only at the end. An allocation
    // that throws therefore leaves dryOut empty and the chain unprepared.
    std::array<std::vector<float>, 2> newRings;
    for (auto& ring : newRings)
        ring.assign (static_cast<size_t> (newDelayLength), 0.0f);

    juce::AudioBuffer<float> newDryOut (2, blockSize);
    newDryOut.clear();

    const auto fsf = static_cast<float> (fs);
    // A one-pole coefficient per sample with a 20 ms time constant. smoothOverChunk scales it by
    // 64 because it steps once per 64 samples: at 48 kHz, 1 - exp(-1/960) ≈ 0.00104, about 0.0665
    // per step.
    smoothingCoeff = 1.0f - std::exp (-1.0f / (0.02f * fsf));
    // A gate falls by this much every 64 samples, so it goes from 1 to 0 in two seconds. At 48 kHz
    // that is 0.000667 per step over 1500 steps.
    tailGateStep = 64.0f / (2.0f * fsf);
    tailHoldSamples = static_cast<int64_t> (4.0 * fs);

    cutFilters.prepare (fs);

    dryRings = std::move (newRings);
    dryDelayLength = newDelayLength;
    dryOut = std::move (newDryOut);
    latencySamples = newLatency;

    reset();
}

// The decoherence values are divided by f because those nodes run at half rate when halfRateDecoh
// is set. Integer division truncates, so a spread of 301 becomes 150.
NodeSettings<40> Chain::preparationSettings (const ChainPlan& plan, const ChainConfig& config) const noexcept
{
    using Id = ChainNodeId;
    const int f = halfRateDecoh ? 2 : 1;
    // Above 64 kHz the decoh2 shift2 setting is doubled to 410.
    const int m = sampleRate > 64000.0 ? 2 : 1;
    const auto fl = [] (int v) { return static_cast<float> (v); };
    const auto& n = names;

    NodeSettings<40> s;
    s.add (Id::hpss, n.size, fl (plan.hpssSize));
    s.add (Id::hpss, n.ovl, 2.0f);
    s.add (Id::hpss, n.look, fl (plan.hpssLook));
    s.add (Id::hpss, n.kt, 9.0f);
    s.add (Id::hpss, n.tkf, 17.0f);
    s.add (Id::hpss, n.tfloor, -12.0f);
    s.add (Id::hpss, n.tk, 0.0f);
    s.add (Id::hpss, n.even, 1.0f);
    // A planned tonal size of 0 or less falls back to 4096.
    s.add (Id::tonal, n.size, fl (plan.tonalSize > 0 ? plan.tonalSize : 4096));
    s.add (Id::tonal, n.ovl, 2.0f);
    s.add (Id::tonal, n.even, 1.0f);
    s.add (Id::tonal, n.off, fl (plan.tonalOffset));
    s.add (Id::decoh, n.spread, fl (plan.decohSpread / f));
    s.add (Id::decoh2, n.spread, fl (plan.decohSpread / f));
    s.add (Id::hpss, n.spread, fl (plan.hpssSpread));
    s.add (Id::hpss, n.fast, plan.hpssSpread > 0 ? 1.0f : 0.0f);
    s.add (Id::hpss, n.vpow, config.hpssVpow ? 1.0f : 0.0f);
    s.add (Id::tonal, n.spread, fl (plan.tonalSpread));
    s.add (Id::decoh, n.part2, fl (plan.decohPart2 / f));
    s.add (Id::decoh2, n.part2, fl (plan.decohPart2 / f));
    // The offsets 0 and 2 keep the two decoherence nodes two phase steps apart, modulo 4, in every
    // instance.
    s.add (Id::decoh, n.phase2, fl (decohPhaseForInstance (instanceIndex, 0)));
    s.add (Id::decoh2, n.phase2, fl (decohPhaseForInstance (instanceIndex, 2)));
    s.add (Id::decoh2, n.shift2, fl (205 * m));
    s.add (Id::decoh, n.part, fl (plan.decohPart / f));
    s.add (Id::decoh, n.off, fl (plan.decohOffset / f));
    s.add (Id::decoh, n.seed, 1.0f);
    s.add (Id::decoh2, n.part, fl (plan.decohPart / f));
    s.add (Id::decoh2, n.off, fl (plan.decoh2Offset / f));
    s.add (Id::decoh2, n.seed, 2.0f);
    s.add (Id::decoh2, n.t, 5.6f);
    s.add (Id::decoh2, n.rise, 0.3f);
    s.add (Id::decoh2, n.hop, 1.0f);
    s.add (Id::decoh, n.depart, fl (departApplied));
    s.add (Id::decoh2, n.depart, fl (departApplied));
    s.add (Id::decoh, n.crossfade, crossfadeApplied);
    s.add (Id::decoh2, n.crossfade, crossfadeApplied);
    return s;
}

NodeSettings<9> Chain::macroSettings (float amount) const noexcept
{
    using Id = ChainNodeId;
    // Only entries 1 to 9 of the table are read here. With the tonal stage off, its curve values
    // go to the hpss tk and ttop settings and the tonal mix entry is not used. That yields at most
    // 1 + 3 + 4 + 1 = 9 rows, the capacity.
    const auto v = interpolateMacroTable (amount);
    const auto& n = names;

    NodeSettings<9> s;
    s.add (Id::hpss, n.mix, v[1]);

    if (tonalStageOff)
    {
        s.add (Id::hpss, n.tk, v[2]);
        s.add (Id::hpss, n.ttop, v[3]);
    }
    else
    {
        s.add (Id::tonal, n.k, v[2]);
        s.add (Id::tonal, n.top, v[3]);
        s.add (Id::tonal, n.mix, v[4]);
    }

    s.add (Id::decoh, n.t, v[5]);
    s.add (Id::decoh, n.rise, v[6]);
    s.add (Id::decoh, n.hop, v[7]);
    s.add (Id::decoh, n.mix, v[8]);
    // With the second decoherence stage switched off, its mix is held at 0 whatever the macro.
    s.add (Id::decoh2, n.mix, secondDecohOff ? 0.0f : v[9]);
    return s;
}

void Chain::applyMacro (float amount) noexcept
{
    if (! std::isfinite (amount))
        return;

    // Moves smaller than 0.0001 are skipped: after 0.5, an amount of 0.50004 sends nothing, which
    // keeps repeated settings off the nodes every chunk.
    if (std::abs (amount - lastMacro) < 0.0001f)
        return;

    lastMacro = amount;
    apply (macroSettings (amount));
}

// An id outside the four enumerators gets null, and apply() then skips that row.
Node* Chain::nodeFor (ChainNodeId id) noexcept
{
    switch (id)
    {
        case ChainNodeId::hpss:   return &hpss;
        case ChainNodeId::tonal:  return &tonal;
        case ChainNodeId::decoh:  return &decoh;
        case ChainNodeId::decoh2: return &decoh2;
    }

    return nullptr;
}

// Rows are sent in the order they were added. Each name points into `names`, which lives as long
// as the chain.
template <size_t Capacity>
void Chain::apply (const NodeSettings<Capacity>& settings) noexcept
{
    for (size_t i = 0; i < settings.count; ++i)
    {
        const auto& row = settings.rows[i];

        if (auto* node = nodeFor (row.node))
            node->setParam (*row.name, row.value);
    }
}

void Chain::setOnDecoherenceNodes (const std::string& name, float value) noexcept
{
    for (auto id : { ChainNodeId::decoh, ChainNodeId::decoh2 })
        if (auto* node = nodeFor (id))
            node->setParam (name, value);
}

// With sleepWhenSilent set, the chain starts asleep and wakes on the first chunk with sound. The
// start delays stack the spreads of the stages before each stage; swell comes after both
// decoherence stages. Example: spreads 100, 200, 300 give tonal 100, decoh 300, decoh2 600, swell
// 900.
void Chain::reset() noexcept
{
    sleeping = sleepWhenSilent;
    silentChunkCount = 0;

    tonalStartDelay = hpssSpread;
    decohStartDelay = hpssSpread + tonalSpread;
    decoh2StartDelay = hpssSpread + tonalSpread + decohSpread;
    swellStartDelay = hpssSpread + tonalSpread + 2 * decohSpread;

    if (halfRateDecoh)
        resetHalfRatePath();

    hpss.reset();
    tonal.reset();
    decoh.reset();
    decoh2.reset();
    shimmer.reset();

    shimmerActive = false;
    kWeighting.reset();
    shimmerDry.clear();
    swell.reset();

    for (auto& ring : dryRings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    dryWritePos = 0;
    smoothingPhase = 0;
    dryOut.clear();

    silentSamples = 0;
    tailGate = 1.0f;
    shimmerPresence = {};
    swellPresence = {};

    cutFilters.reset();
}

// Chunks never exceed the prepared block size, so dryOut, loudness and shimmerDry always fit.
// Example: 1000 samples at 512 run as 512 then 488. The buffer is marked not clear because chunks
// write through raw channel pointers.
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

float Chain::smoothTowards (float smoothed, float target, float k) noexcept
{
    const float next = smoothed + (target - smoothed) * k;
    return next == smoothed ? target : next;
}

float Chain::stepGate (float gate, float active, float closeStep) noexcept
{
    const float x = gate + (active > 0.5f ? 1.0f : -closeStep);
    return x < 0.0f ? 0.0f : std::min (1.0f, x);
}

// Example: 0.95 is 0.05 past the knee, tanh(0.5) ≈ 0.462, giving 0.946; large magnitudes approach
// 1 without reaching it. The negated test lets a NaN return unchanged.
float Chain::safetyClip (float y) noexcept
{
    constexpr float knee = 0.9f;
    constexpr float range = 1.0f - knee;
    const float magnitude = std::abs (y);

    if (! (magnitude > knee))
        return y;

    return std::copysign (knee + range * std::tanh ((magnitude - knee) / range), y);
}

namespace
{
    bool allZero (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept
    {
        // A NaN compares unequal to 0, so it counts as sound.
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = block.getChannelPointer (static_cast<size_t> (c));

            for (int i = 0; i < n; ++i)
                if (x[i] != 0.0f)
                    return false;
        }

        return true;
    }

    /** Highest index holding sound (non-zero or NaN) in any channel, or -1. */
    int lastSoundIndex (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept
    {
        int last = -1;

        for (int c = 0; c < channels; ++c)
        {
            const auto* x = block.getChannelPointer (static_cast<size_t> (c));

            // Each later channel scans only above the index already found. If the left channel has
            // sound at 300, the right scans from n - 1 down to 301.
            for (int i = n - 1; i > last; --i)
                if (x[i] != 0.0f)
                {
                    last = i;
                    break;
                }
        }

        return last;
    }

    void zeroChannelsFrom (const juce::dsp::AudioBlock<float>& block, int firstChannel, int n) noexcept
    {
        // Clears the buffer channels beyond those the chain processes; a mono chain fed a stereo
        // buffer outputs silence on the right.
        for (auto c = static_cast<size_t> (firstChannel); c < block.getNumChannels(); ++c)
            std::fill_n (block.getChannelPointer (c), n, 0.0f);
    }

    // Uses up a start delay chunk by chunk. A delay of 700 over 512-sample chunks takes 512,
    // leaving 188, then takes 188, leaving 0.
    int takeFrom (int32_t& delay, int n) noexcept
    {
        const int take = std::clamp (static_cast<int> (delay), 0, n);
        delay -= take;
        return take;
    }
}

void Chain::processChunk (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = static_cast<int> (block.getNumSamples());
    const int ch = std::min (static_cast<int> (block.getNumChannels()), static_cast<int> (numChannels));

    // An unprepared chain, or one planned with no latency, leaves the audio untouched.
    if (n < 1 || ch < 1 || latencySamples < 1)
        return;

    // While asleep, a silent chunk skips every stage and node state is left as it was. Any sound
    // wakes the chain and it processes this chunk in full.
    if (sleeping)
    {
        if (allZero (block, ch, n))
        {
            zeroChannelsFrom (block, ch, n);
            silentSamples += n;
            return;
        }

        sleeping = false;
        silentChunkCount = 0;
    }

    // Written so that a NaN target also counts as a change.
    if (! (crossfadeTarget == crossfadeApplied))
    {
        crossfadeApplied = crossfadeTarget;
        setOnDecoherenceNodes (names.crossfade, crossfadeApplied);
    }

    const int32_t depart = departFull ? 1 : 0;

    if (depart != departApplied)
    {
        departApplied = depart;
        setOnDecoherenceNodes (names.depart, static_cast<float> (depart));
    }

    // silentSamples counts trailing silence across chunks. Example: n 512 with the last sound at
    // 500 gives 11. Any sound reopens the tail gate at once.
    if (const int last = lastSoundIndex (block, ch, n); last < 0)
    {
        silentSamples += n;
    }
    else
    {
        silentSamples = n - 1 - last;
        tailGate = 1.0f;
    }

    const float tailActive = silentSamples <= tailHoldSamples ? 1.0f : 0.0f;

    const bool staggered = hpssSpread + tonalSpread + decohSpread > 0;

    if (staggered)
    {
        // The taps read the input as delayed by the spreads ahead of each stage, which is the
        // signal that stage receives. Samples before the stage's remaining start delay are not
        // scanned.
        scanPresenceTap (block, ch, n, shimmerPresence, hpssSpread + tonalSpread, std::min (static_cast<int> (decohStartDelay), n));
        scanPresenceTap (block, ch, n, swellPresence, hpssSpread + tonalSpread + 2 * decohSpread, std::min (static_cast<int> (swellStartDelay), n));
    }

    smoothOverChunk (n, tailActive);

    applyMacro (macroSmoothed);

    // A macro of 0 closes the effect and 0.05 or more opens it fully; 0.02 gives 0.4.
    const float effectGate = std::clamp (macroSmoothed / 0.05f, 0.0f, 1.0f);

    // Must come before the stages, which overwrite the block in place; afterwards the input is
    // gone.
    delayDry (block, ch, n);

    // The takes are computed before any stage runs, so each stage starts exactly when its start
    // delay runs out within this chunk.
    const int tonalTake = takeFrom (tonalStartDelay, n);
    const int decohTake = takeFrom (decohStartDelay, n);
    const int decoh2Take = takeFrom (decoh2StartDelay, n);
    const int swellTake = takeFrom (swellStartDelay, n);

    processMaskStages (block, ch, n, tonalTake);

    const float shimmerGate = staggered ? shimmerPresence.gate : tailGate;
    const float shimmerAmount = effectGate * shimmerSmoothed * shimmerGate;

    // Shimmer runs only on the part past the decoherence start delay; when that delay covers the
    // whole chunk it does not run at all.
    if (decohTake <= 0)
        processShimmerStage (block, ch, n, shimmerAmount);
    else if (decohTake < n)
        processShimmerStage (block.getSubBlock (static_cast<size_t> (decohTake)), ch, n - decohTake, shimmerAmount);

    processDecoherence (block, ch, n, decohTake, decoh2Take);

    const float swellGate = staggered ? swellPresence.gate : tailGate;
    processSwell (block, ch, n, pulsationSmoothed * 0.7f * effectGate * swellGate, swellTake);

    writeSpectrumTap (block, ch, n);
    processCutFilters (block, ch, n, effectGate);
    mixWithDry (block, ch, n, effectGate);
    zeroChannelsFrom (block, ch, n);

    // Sleep needs silence past the threshold and an all-zero output, for 8 consecutive chunks; any
    // other chunk restarts the count.
    if (sleepWhenSilent)
    {
        if (silentSamples > sleepThreshold && allZero (block, ch, n))
        {
            if (++silentChunkCount >= 8)
                sleeping = true;
        }
        else
        {
            silentChunkCount = 0;
        }
    }
}

// The steps of processChunk, in the order it takes them.

void Chain::scanPresenceTap (const juce::dsp::AudioBlock<float>& block, int channels, int n,
                             PresenceGate& gate, int tap, int first) const noexcept
{
    if (first >= n)
        return;

    int last = -1;

    for (int c = 0; c < channels; ++c)
    {
        const auto* x = block.getChannelPointer (static_cast<size_t> (c));
        const auto& ring = dryRings[static_cast<size_t> (c)];

        // Stops at the first index that holds sound, and does not scan below `first` or below an
        // index already found in another channel.
        for (int i = n - 1; i >= first && i > last; --i)
        {
            const int source = i - tap;
            float sample;

            if (source >= 0)
            {
                sample = x[source];
            }
            else
            {
                // The input written tap - i samples before this chunk began. The remainder of
                // a negative position is negative in C++; bring it back into the ring.
                int index = static_cast<int> ((static_cast<int64_t> (dryWritePos) + source) % dryDelayLength);
                if (index < 0)
                    index += dryDelayLength;

                sample = ring[static_cast<size_t> (index)];
            }

            if (sample != 0.0f)
            {
                last = i;
                break;
            }
        }
    }

    // Silence counts only the scanned samples from `first` on. Sound reopens the gate and keeps
    // the trailing silence, as in processChunk.
    if (last < 0)
    {
        gate.silentSamples += n - first;
    }
    else
    {
        gate.gate = 1.0f;
        gate.silentSamples = n - 1 - last;
    }

    gate.active = gate.silentSamples <= tailHoldSamples ? 1.0f : 0.0f;
}

void Chain::smoothOverChunk (int n, float tailActive) noexcept
{
    // Steps fall every 64 samples of the stream, wherever the chunks begin. The start delays
    // are read as they stand before this chunk takes from them.
    const float k = std::min (1.0f, smoothingCoeff * 64.0f);
    const bool staggered = hpssSpread + tonalSpread + decohSpread > 0;

    // The first step falls where the stream reaches the next multiple of 64. Phase 10 puts it at
    // index 54; phase 0 puts it at index 0. After a chunk of 100, the phase is 110 & 63 = 46.
    for (int i = (64 - smoothingPhase) & 63; i < n; i += 64)
    {
        macroSmoothed = smoothTowards (macroSmoothed, macroTarget, k);
        mixSmoothed = smoothTowards (mixSmoothed, mixTarget, k);
        pulsationSmoothed = smoothTowards (pulsationSmoothed, pulsationTarget, k);
        shimmerSmoothed = smoothTowards (shimmerSmoothed, shimmerTarget, k);

        tailGate = stepGate (tailGate, tailActive, tailGateStep);

        if (staggered)
        {
            // A staggered gate steps only at positions past its stage's remaining start delay, so
            // it cannot close before that stage has had input.
            if (i >= decohStartDelay)
                shimmerPresence.gate = stepGate (shimmerPresence.gate, shimmerPresence.active, tailGateStep);

            if (i >= swellStartDelay)
                swellPresence.gate = stepGate (swellPresence.gate, swellPresence.active, tailGateStep);
        }
    }

    smoothingPhase = static_cast<int32_t> ((smoothingPhase + n) & 63);

    // Also keeps a NaN target out: std::clamp would pass a NaN through.
    const auto unit = [] (float v) { return v > 0.0f ? std::min (v, 1.0f) : 0.0f; };
    macroSmoothed = unit (macroSmoothed);
    mixSmoothed = unit (mixSmoothed);
    pulsationSmoothed = unit (pulsationSmoothed);
    shimmerSmoothed = unit (shimmerSmoothed);
}

// Example: with a ring of 1000, position 900 and 256 samples, the runs are 100 and 156 and the
// position ends at 156. Each sample comes out exactly dryDelayLength samples after it went in,
// matching the wet latency.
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

    // The position moves once, after all channels, since each channel starts from the same
    // position.
    dryWritePos = static_cast<int32_t> ((static_cast<int64_t> (dryWritePos) + n) % dryDelayLength);
    dryOut.setNotClear();
}

// hpss always processes the whole block; tonal is skipped when switched off and held back by its
// start delay otherwise.
void Chain::processMaskStages (const juce::dsp::AudioBlock<float>& block, int channels, int n, int tonalTake) noexcept
{
    hpss.process (block);

    if (! tonalStageOff)
        processWithStartDelay (block, channels, n, tonal, tonalTake);
}

void Chain::processWithStartDelay (const juce::dsp::AudioBlock<float>& block, int channels, int n,
                                   Node& node, int delay) noexcept
{
    // The first `delay` samples are zeroed so the stage outputs silence until its input arrives,
    // and the node sees only the rest. Example: delay 100 with n 512 zeroes 100 samples and
    // processes 412.
    if (delay <= 0)
    {
        node.process (block);
        return;
    }

    const int silent = std::min (delay, n);

    for (int c = 0; c < channels; ++c)
        std::fill_n (block.getChannelPointer (static_cast<size_t> (c)), silent, 0.0f);

    if (delay < n)
        node.process (block.getSubBlock (static_cast<size_t> (delay)));
}

void Chain::processShimmerStage (const juce::dsp::AudioBlock<float>& block, int channels, int n, float amount) noexcept
{
    lab::processShimmerStage (amount, block, channels, n,
                              { shimmer, shimmerActive, shimmerDry, loudness.data(), kWeighting });
}

// The decoherence stage (processDecoherence) has a file of its own: ChainDecoherence.cpp.

void Chain::processSwell (const juce::dsp::AudioBlock<float>& block, int channels, int n, float depth, int first) noexcept
{
    swell.apply (depth, block, channels, n, first);
}

void Chain::writeSpectrumTap (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept
{
    if (spectrumTap == nullptr || ! spectrumTap->active.load (std::memory_order_relaxed))
        return;

    auto& tap = *spectrumTap;
    // Averages the channels to mono: a scale of 0.5 for stereo and 1 for mono.
    const float scale = 1.0f / static_cast<float> (channels);
    const auto* left = block.getChannelPointer (0);
    const auto* right = channels > 1 ? block.getChannelPointer (1) : nullptr;

    // Only this thread writes the position. It keeps counting past the ring's end (see
    // SpectrumTap), and only its low bits index the ring.
    auto p = tap.writePos.load (std::memory_order_relaxed);

    for (int i = 0; i < n; ++i)
    {
        const float sum = right != nullptr ? left[i] + right[i] : left[i];
        tap.samples[static_cast<size_t> (SpectrumTap::wrap (p))].store (sum * scale, std::memory_order_relaxed);
        ++p;

        // The position is published every 1024 samples and at the end. Release ordering lets a
        // reader that sees a position also see the samples stored before it.
        if ((p & 1023) == 0)
            tap.writePos.store (p, std::memory_order_release);
    }

    tap.writePos.store (p, std::memory_order_release);
}

void Chain::processCutFilters (const juce::dsp::AudioBlock<float>& block, int channels, int n, float amount) noexcept
{
    cutFilters.process (amount, block, channels, n);
}

void Chain::mixWithDry (const juce::dsp::AudioBlock<float>& block, int channels, int n, float effectGate) noexcept
{
    // Example: mix 0.25, wet 0.8, dry 0.4 gives (0.8 - 0.4) * 0.25 + 0.4 = 0.5. With the effect
    // gate closed, the output is the delayed dry signal alone, so timing stays the same.
    const float mix = mixSmoothed;
    const bool open = effectGate > 0.0f;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = block.getChannelPointer (static_cast<size_t> (c));
        const auto* dry = dryOut.getReadPointer (c);

        for (int i = 0; i < n; ++i)
        {
            const float d = dry[i];
            float y = open ? (out[i] - d) * mix + d : d;

            // Non-finite first, so the limiter never turns an infinity into a full-scale sample.
            if (! std::isfinite (y))
                y = 0.0f;
            else if (standaloneSafetyClip)
                y = safetyClip (y);

            out[i] = y;
        }
    }
}

} // namespace lab
