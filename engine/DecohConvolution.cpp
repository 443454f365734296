// The decoherence node's per-block processing: input and output through the partition
// blocks with the dry/wet mix, the partition products paced over the samples, and the inverse
// transforms with their crossfade gains (deferred across the period in the spread mode).

#include "DecohShared.h"

#include "SpectralMath.h"

#include <algorithm>
#include <cmath>

namespace lab
{

using decohdetail::pi;

// Runs the block through the node in chunks that stop at the partition end and, in spread mode, at
// each deferred-inverse milestone, at the output swap point and at the wrap of the long dry delay.
// Each chunk mixes dry and wet, then advances the sample-paced work. When a partition fills,
// processBlockTick runs and the per-partition counters restart.
void DecohNode::process (const juce::dsp::AudioBlock<float>& block)
{
    if (channels.empty())
        return;

    freshlyReset = false;
    // An equal-power mix: mix 0 gives dry 1 and wet 0, mix 1 gives dry 0 and wet 1, and mix 0.5
    // gives about 0.707 each.
    const float angle = mix * 3.1415927f * 0.5f;
    dryGain = std::cos (angle);
    wetGain = std::sin (angle);
    // Muting happens only in eco mode, and only when the wet gain is effectively zero.
    muted = eco && wetGain <= 1.0e-4f;

    if (! muted)
        mutedTicks = 0;

    // level2WakeCheck runs while wasMuted still holds the previous block's state.
    if (level2Size > 0)
        level2WakeCheck();

    wasMuted = muted;

    const int numBlockChannels = static_cast<int> (std::min (channels.size(), block.getNumChannels()));
    const int n = static_cast<int> (block.getNumSamples());
    const int P = partSize;
    const int S = spreadSamples;
    int done = 0;

    while (done < n)
    {
        int len = std::min (P - inPos, n - done);

        if (S > 0)
        {
            // Deferred inverse step k runs once inPos reaches (k + 1) * S / (ifftSteps + 1); with
            // S = 256 and 3 steps, that is at 64, 128 and 192.
            while (ifftStep < ifftSteps && inPos >= (ifftStep + 1) * S / (ifftSteps + 1))
                deferredInverseStep();

            // At inPos == S the deferred output becomes the audible block, and the old one becomes
            // the target for the next deferred inverses.
            if (inPos == S)
                for (auto& ch : channels)
                    std::swap (ch.outBlock, ch.outBlockNext);

            // The chunk is cut to end at the next milestone, but never to fewer than one sample.
            if (ifftStep < ifftSteps)
                len = std::min (len, std::max (1, (ifftStep + 1) * S / (ifftSteps + 1) - inPos));

            if (inPos < S)
                len = std::min (len, S - inPos);

            // spreadPos wraps at P + S, the length of the long dry delay.
            len = std::min (len, P + S - spreadPos);
        }

        if (level2Size > 0 && wakeRamp < 1.0f && ! muted)
        {
            // Returning from mute with an incomplete second level: the wet part is held at 0,
            // then faded in, one sample at a time.
            len = 1;

            // While wakeHold is set the ramp stays where it is; otherwise it rises from 0 to 1
            // over 4P samples.
            if (! wakeHold)
                wakeRamp = std::min (1.0f, wakeRamp + 1.0f / static_cast<float> (4 * P));

            const float rampAngle = wakeRamp * mix * 3.1415927f * 0.5f;
            dryGain = std::cos (rampAngle);
            wetGain = std::sin (rampAngle);
        }

        processChunk (block, numBlockChannels, done, len);
        runSampleWork (inPos, len);

        if (S > 0)
        {
            spreadPos += len;

            if (spreadPos == P + S)
                spreadPos = 0;
        }

        inPos += len;
        done += len;

        // Only here does inPos reach P, because every chunk length was capped at P - inPos.
        if (inPos == P)
        {
            processBlockTick();
            inPos = 0;
            macCount = 0;
            macPhase = 0;
        }
    }
}

void DecohNode::processChunk (const juce::dsp::AudioBlock<float>& block, int numBlockChannels, int start, int len) noexcept
{
    const int P = partSize;
    const int S = spreadSamples;
    // In spread mode the wet output lags S samples. With P = 512 and S = 128, inPos 100 reads 484
    // of the previous output block, and inPos 300 reads 172 of the block swapped in at inPos S.
    const int readPos = S > 0 ? inPos - S + (inPos < S ? P : 0) : inPos;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        auto& ch = channels[c];
        float* in = ch.inBlock.data() + inPos;
        // The dry delay is P + S samples long in spread mode and P otherwise, so the dry path is
        // delayed as much as the wet one.
        float* dryCells = S > 0 ? ch.longDryDelay.data() + spreadPos : ch.dryDelay.data() + inPos;

        if (static_cast<int> (c) >= numBlockChannels)
        {
            // A channel the block does not carry is fed silence, so the node never keeps
            // transforming a stale input block.
            std::fill_n (in, len, 0.0f);
            std::fill_n (dryCells, len, 0.0f);
            continue;
        }

        float* io = block.getChannelPointer (c) + start;
        const float* wet = ch.outBlock.data() + readPos;

        for (int i = 0; i < len; ++i)
        {
            // A non-finite input is stored as 0, and the output is clamped to ±8, or zeroed if it
            // is non-finite.
            const float x = std::isfinite (io[i]) ? io[i] : 0.0f;
            in[i] = x;
            const float dry = dryCells[i];
            // The cell is read before it is overwritten, so the dry sample comes out one full
            // delay length later.
            dryCells[i] = x;
            const float y = wet[i] * wetGain + dry * dryGain;
            io[i] = std::isfinite (y) ? std::clamp (y, -8.0f, 8.0f) : 0.0f;
        }
    }
}

// With a second level, every sample is visited, because level2SampleWork runs on each.
void DecohNode::runSampleWork (int position, int count) noexcept
{
    if (level2Size > 0)
    {
        for (int i = 0; i < count; ++i)
            runSampleWorkAt (position + i);

        return;
    }

    // Between the samples where a work unit or a partition product falls, only the products'
    // pacing moves on: those stretches are stepped over at once.
    const int P = partSize;
    // Each sample adds activeParts - 1 to macPhase, and each wrap past P runs one product, so a
    // partition paces activeParts - 1 products evenly.
    const int step = activeParts - 1;

    for (int i = 0; i < count;)
    {
        int quiet = count - i;

        if (unitsLeft > 0)
            quiet = std::min (quiet, std::max (0, nextUnitPos - (position + i)));

        // This is the number of samples that add step without reaching P: P 512, step 10 and
        // macPhase 0 give 51 quiet samples (phase 510); the next sample reaches 520 and runs a
        // product.
        if (step > 0)
            quiet = std::min (quiet, (P - 1 - macPhase) / step);

        macPhase += quiet * step;
        i += quiet;

        if (i < count)
            runSampleWorkAt (position + i++);
    }
}

void DecohNode::runSampleWorkAt (int position) noexcept
{
    const int P = partSize;

    if (unitsLeft > 0 && position >= nextUnitPos)
    {
        if (doWorkUnit())
        {
            ++unitsDone;
            --unitsLeft;
            // Units are spread evenly: with P 512 and 3 units they fall at 128, 256 and 384; the
            // product is formed in 64 bits.
            nextUnitPos = static_cast<int> (static_cast<int64_t> (unitsDone + 1) * P / (unitsTotal + 1));
        }
        else
        {
            // A failed unit ends the units for this partition.
            unitsLeft = 0;
        }
    }

    macPhase += activeParts - 1;

    while (macPhase >= P)
    {
        macPhase -= P;
        ++macCount;

        // When idle or muted, macCount still advances so the pacing stays aligned, but no product
        // is computed.
        if (! idle && ! muted)
            productFor (macCount);
    }

    if (level2Size > 0)
        level2SampleWork();
}

// Multiply-accumulates the input spectrum from j partitions back with partition j of the current
// response, of the next response, or of both.
void DecohNode::productFor (int j) noexcept
{
    // Rows from before the reset hold old input; no tick has written them since.
    if (j > tickCount)
        return;

    // This is the history row written j - 1 ticks ago, wrapped: index 2, j 5 and length 40 give
    // 38.
    int h = historyIndex - j + 1;

    if (h < 0)
        h += historyLength;

    const bool curActive = j < firstLevelParts (currentSlot);
    // The next response joins only once renewCount has reached singleParts.
    const bool nextActive = renewCount >= singleParts && j < firstLevelParts (nextSlot);

    if (! curActive && ! nextActive)
        return;

    // A partition of a response still being generated is produced before its first use.
    if (nextActive && workRemaining > 0 && workSlot == nextSlot && j >= workFrom)
        while (workFrom <= j && workRemaining > 0)
            if (! doWorkUnit())
                break;

    const auto hOffset = static_cast<size_t> (h) * static_cast<size_t> (bins);
    const auto jOffset = static_cast<size_t> (j) * static_cast<size_t> (bins);
    const auto cur = static_cast<size_t> (currentSlot);
    const auto next = static_cast<size_t> (nextSlot);

    for (auto& ch : channels)
    {
        const float* xRe = ch.historyRe.data() + hOffset;
        const float* xIm = ch.historyIm.data() + hOffset;

        // When both responses are active, one paired call reads the history row once for both
        // accumulators.
        if (curActive && nextActive)
            complexMacPair (xRe, xIm,
                            ch.responseRe[cur].data() + jOffset, ch.responseIm[cur].data() + jOffset, ch.accRe[0].data(), ch.accIm[0].data(),
                            ch.responseRe[next].data() + jOffset, ch.responseIm[next].data() + jOffset, ch.accRe[1].data(), ch.accIm[1].data(),
                            bins);
        else if (curActive)
            complexMac (xRe, xIm, ch.responseRe[cur].data() + jOffset, ch.responseIm[cur].data() + jOffset,
                        ch.accRe[0].data(), ch.accIm[0].data(), bins);
        else
            complexMac (xRe, xIm, ch.responseRe[next].data() + jOffset, ch.responseIm[next].data() + jOffset,
                        ch.accRe[1].data(), ch.accIm[1].data(), bins);
    }
}

//==============================================================================
void DecohNode::fadeGainsFor (float from, float to) noexcept
{
    // theta runs linearly from `from` to `to` (in quarter turns) over the period; its cosine
    // and sine come from a rotation, exact enough in double over one period.
    const int P = partSize;
    // The angle moves by a fixed step per sample and is advanced by rotating (c, s). Cosine gains
    // for response 0 fill the first P entries and sine gains for response 1 the next P, ending one
    // step short of `to`.
    const double step = (static_cast<double> (to) - from) * pi / (2.0 * P);
    const double stepC = std::cos (step), stepS = std::sin (step);
    double c = std::cos (static_cast<double> (from) * pi * 0.5);
    double s = std::sin (static_cast<double> (from) * pi * 0.5);

    for (int m = 0; m < P; ++m)
    {
        fadeGains[static_cast<size_t> (m)] = static_cast<float> (c);
        fadeGains[static_cast<size_t> (P + m)] = static_cast<float> (s);
        const double nextC = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = nextC;
    }
}

// Overlap-add: the 2P-point inverse gives P output samples plus P that become this slot's tail.
// The output sum is scaled by the response's fade gains. Response 0 overwrites out and response 1
// adds to it, so response 0 must be written first.
void DecohNode::inverseInto (DecohChannel& ch, int response, int slot, std::vector<float>& accRe,
                             std::vector<float>& accIm, std::vector<float>& out) noexcept
{
    const int P = partSize;
    float* y = scratch.data();
    fft->inverseSplit (accRe.data(), accIm.data(), y);

    auto& tail = ch.tail[static_cast<size_t> (slot)];
    const float* gains = fadeGains.data() + static_cast<size_t> (response * P);
    // The second level's output joins only when that response's tick data is marked readable.
    const float* level2 = level2Size > 0 && level2TickReadable[static_cast<size_t> (response)]
                              ? ch.level2Out[static_cast<size_t> (slot)].data() + level2TickOffset
                              : nullptr;

    for (int m = 0; m < P; ++m)
    {
        const auto mi = static_cast<size_t> (m);
        float v = level2 != nullptr ? (y[m] + tail[mi] + level2[m]) * gains[m] : (y[m] + tail[mi]) * gains[m];

        if (response == 1)
            v += out[mi];

        out[mi] = v;
        tail[mi] = y[P + m];
    }
}

void DecohNode::clearTails (int slot) noexcept
{
    for (auto& ch : channels)
        zero (ch.tail[static_cast<size_t> (slot)]);
}

void DecohNode::deferredInverseStep() noexcept
{
    if (ifftStep == 0)
        fadeGainsFor (fadeFrom, fadeTo);

    // The steps enumerate the non-pending channels in order, each taking perChannel steps. With
    // two channels and two active responses, steps 0 and 1 are channel 0's responses 0 and 1, and
    // steps 2 and 3 are channel 1's, so response 0 always precedes response 1.
    const int perChannel = twoActive ? 2 : 1;
    int r = ifftStep;

    for (size_t c = 0; c < channels.size() && c < channelPending.size(); ++c)
    {
        if (channelPending[c] != 0)
            continue;

        if (r < perChannel)
        {
            auto& ch = channels[c];
            const auto a = static_cast<size_t> (r);
            inverseInto (ch, r, stepSlot[a], ch.accNextRe[a], ch.accNextIm[a], ch.outBlockNext);
            break;
        }

        r -= perChannel;
    }

    // After the last step the next-block accumulators are zeroed, any tail slot marked for
    // clearing is cleared, and the step counters return to 0.
    if (++ifftStep == ifftSteps)
        finishDeferred();
}

void DecohNode::finishDeferred() noexcept
{
    for (auto& ch : channels)
        for (size_t a = 0; a < 2; ++a)
        {
            zero (ch.accNextRe[a]);
            zero (ch.accNextIm[a]);
        }

    if (slotToClear >= 0)
        clearTails (slotToClear);

    slotToClear = -1;
    ifftStep = ifftSteps = 0;
}

} // namespace lab
