// The decoherence node's noise responses: their length, envelope and gain, latched per slot;
// their generation and transformation partition by partition; and the work units that spread
// that generation over the samples of a partition period.

#include "DecohShared.h"

#include "DecohNoise.h"
#include "SpectralMath.h"

#include <algorithm>
#include <cmath>

namespace lab
{

using decohdetail::ceilDiv;

// Rounds t seconds to the nearest sample count; for example, t = 0.5 at 48000 Hz gives 24000.
int DecohNode::samplesOfT() const noexcept
{
    return static_cast<int> (std::llround (static_cast<double> (t) * sampleRate));
}

int DecohNode::partsOfT() const noexcept
{
    // For example, 24000 samples at partSize 512 gives ceilDiv 47. The result is at least 1 even
    // when t rounds to zero samples, and never exceeds memoryParts.
    const int n = ceilDiv (samplesOfT(), partSize);
    return n < 1 ? 1 : std::min (memoryParts, n);
}

int DecohNode::historyPresentSamples() const noexcept
{
    if (channels.empty())
        return 0;

    // Only channel 0's presence ring is read, and every channel's ring is written alike in
    // processBlockTick.
    const auto& presence = channels[0].presence;
    const int n = partsOfT();
    int count = 0;
    int index = presenceIndex;

    // Walks backwards from the current entry over partsOfT() entries. With three entries flagged
    // 1, 0, 1 the result is 2 x partSize.
    for (int k = 0; k < n; ++k)
    {
        count += presence[static_cast<size_t> (index)] != 0 ? 1 : 0;
        // Wraps from entry 0 to memoryParts - 1, so the walk stays inside the ring.
        index = index == 0 ? memoryParts - 1 : index - 1;
    }

    return partSize * count;
}

void DecohNode::configureSlot (int slot) noexcept
{
    const int P = partSize;
    const auto s = static_cast<size_t> (slot);
    int64_t A = std::llround (static_cast<double> (t) * sampleRate);

    // With depart the length is limited to the sound heard so far, but to at least one partition.
    // While the current partition is silent it is also kept at no less than the current slot's
    // length, so silence alone never shrinks the response.
    if (depart)
    {
        int64_t B = std::max<int64_t> (P, historyPresentSamples());

        if (channels.empty() || channels[0].presence[static_cast<size_t> (presenceIndex)] == 0)
            B = std::max<int64_t> (B, slotLength[static_cast<size_t> (currentSlot)]);

        A = std::min (A, B);
    }

    // Clamps L into [P, P x memoryParts]. With P = 512 and memoryParts = 100, A = 300 gives 512
    // and A = 60000 gives 51200.
    const int L = A < P ? P : static_cast<int> (std::min<int64_t> (static_cast<int64_t> (P) * memoryParts, A));

    latchedRise = rise;
    latchedLength = L;
    latchedParts = ceilDiv (L, P);
    latchedHop = hop;
    latchedGain = decohnoise::gainForLength (L);

    slotRise[s] = rise;
    slotLength[s] = L;
    slotParts[s] = latchedParts;
    slotGain[s] = latchedGain;

    // When split, the first level keeps only 2D partitions and the second level covers the whole
    // length in level2Size blocks. For example, D = 4 and L = 51200 with level2Size 2048 give 8
    // first-level partitions and 25 second-level blocks.
    const bool split = level2Size > 0 && latchedParts > level1Limit;

    if (split)
    {
        slotLevel1Parts[s] = 2 * level2Ratio;
        slotLevel2Parts[s] = ceilDiv (L, level2Size);
    }
    else
    {
        slotLevel1Parts[s] = latchedParts;
        slotLevel2Parts[s] = 0;
    }

    if (level2Size > 0)
        level2ClearSlot (slot);

    // -1 marks that no finish pass and no second-level row pass is pending for this slot.
    slotFinishPos[s] = -1;
    slotLevel2Pos[s] = -1;
    // Resetting the count makes manageSlots schedule generation again from partition 0.
    workScheduled = 0;

    // Generation is spread over the single-response part of the renewal period when there is a
    // crossfade, otherwise over the whole period. A split slot finishes 4D + 2 ticks sooner.
    int n = xf < 1.0f ? std::max (1, singleParts) : renewPeriod;
    n = std::max (1, n);

    if (split)
        n = std::max (1, n - 4 * level2Ratio - 2);

    // For example, 100 partitions over n = 30 ticks gives 4 partitions per tick.
    workStep = ceilDiv (latchedParts, n);

    // After a parameter change at least 8 partitions are generated per tick, so the new response
    // arrives quickly.
    if (paramsChanged)
        workStep = std::max (workStep, 8);
}

void DecohNode::configureSlotWithoutCurrentLength (int slot) noexcept
{
    const auto cur = static_cast<size_t> (currentSlot);
    const int kept = slotLength[cur];
    // Zeroing the current length keeps configureSlot's depart fallback from holding the new length
    // at the current one. The old length is restored afterwards unless the slot being configured
    // is the current slot itself.
    slotLength[cur] = 0;
    configureSlot (slot);

    if (slot != currentSlot)
        slotLength[cur] = kept;

    // Recomputes the current slot's part count from whichever length it now holds.
    slotParts[cur] = ceilDiv (slotLength[cur], partSize);
}

void DecohNode::transformPartition (DecohChannel& ch, int slot, int row) noexcept
{
    // The transform reads 2P samples: the partition and P zeros.
    const int P = partSize;
    std::fill_n (scratch.begin() + P, P, 0.0f);

    // Row k of the slot's spectrum starts at k x bins. Each row holds the spectrum of one
    // partition.
    const auto offset = static_cast<size_t> (row) * static_cast<size_t> (bins);
    fft->forwardSplit (scratch.data(), ch.responseRe[static_cast<size_t> (slot)].data() + offset,
                       ch.responseIm[static_cast<size_t> (slot)].data() + offset);
}

void DecohNode::generatePartition (DecohChannel& ch, int slot, int k) noexcept
{
    const int P = partSize;
    const auto s = static_cast<size_t> (slot);

    // First-level partitions are transformed at once. Partitions past responseCapacity are
    // dropped.
    if (k < slotLevel1Parts[s])
    {
        if (k >= responseCapacity)
            return;

        noisePartition (ch.rngState, scratch.data(), slot, k);
        transformPartition (ch, slot, k);
        return;
    }

    // Later partitions are written as P-sample sub-blocks of a raw second-level block. The block
    // is only transformed once its last sub-block is written, or the response's last partition.
    float* raw = level2RawSubBlock (ch, slot, k);

    if (raw == nullptr)
        return;

    noisePartition (ch.rngState, raw, slot, k);

    const int D = level2Ratio;

    if (k % D == D - 1 || k == slotParts[s] - 1)
    {
        // Zeroes the sub-blocks after this one up to the block's end. For example, D = 4 and a
        // last partition k = 9 (k % D = 1) zero sub-blocks 2 and 3; when k % D = D - 1 the range
        // is empty.
        std::fill (raw + P, raw + (D - k % D) * P, 0.0f);
        level2TransformOrQueue (ch, slot, k / D);
    }
}

void DecohNode::finishPartition (DecohChannel& ch, int slot, int row) noexcept
{
    // Uses the slot's own finishState generator instead of the channel's rngState, then transforms
    // into the same row.
    noisePartition (ch.finishState[static_cast<size_t> (slot)], scratch.data(), slot, row);
    transformPartition (ch, slot, row);
}

void DecohNode::noisePartition (uint32_t& generator, float* samples, int slot, int k) noexcept
{
    const int P = partSize;
    const auto s = static_cast<size_t> (slot);
    const int position = k * P;
    decohnoise::fill (generator, samples, position, P, slotLength[s]);

    // The envelope cache holds weights for a single length and rise. Any slot with different
    // values invalidates every cached partition.
    if (slotLength[s] != envelopeLength || ! (slotRise[s] == envelopeRise))
    {
        std::fill (envelopeReady.begin(), envelopeReady.end(), uint8_t { 0 });
        envelopeLength = slotLength[s];
        envelopeRise = slotRise[s];
    }

    // Weights are stored by sample position, so partition k reuses them for any slot with the same
    // length and rise.
    float* weights = envelope.data() + static_cast<size_t> (position);

    if (envelopeReady[static_cast<size_t> (k)] == 0)
    {
        decohnoise::envelopeWeights (weights, position, P, slotLength[s], slotRise[s]);
        envelopeReady[static_cast<size_t> (k)] = 1;
    }

    decohnoise::applyWeights (samples, weights, position, P, slotLength[s], slotGain[s]);
}

void DecohNode::finishPartitions (int slot, int limit) noexcept
{
    const auto s = static_cast<size_t> (slot);

    // Advances the finish cursor on all channels until it reaches the limit or the first-level
    // part count.
    while (slotFinishPos[s] >= 0 && slotFinishPos[s] < firstLevelParts (slot) && slotFinishPos[s] < limit)
    {
        for (auto& ch : channels)
            finishPartition (ch, slot, slotFinishPos[s]);

        ++slotFinishPos[s];
    }

    // -1 means the finish pass has covered every first-level partition.
    if (slotFinishPos[s] >= firstLevelParts (slot))
        slotFinishPos[s] = -1;
}

void DecohNode::restartSlot (int slot, int accumulator) noexcept
{
    const auto s = static_cast<size_t> (slot);
    const auto a = static_cast<size_t> (accumulator);
    // Empties the slot to one partition before reconfiguring it. The cleared tails and accumulator
    // drop whatever the old response was still producing.
    slotLength[s] = 0;
    slotParts[s] = 1;

    for (auto& ch : channels)
    {
        zero (ch.tail[s]);
        zero (ch.accRe[a]);
        zero (ch.accIm[a]);
    }

    configureSlotWithoutCurrentLength (slot);

    // Partition 0 is generated at once on every channel, so the restarted slot responds from the
    // next tick.
    for (auto& ch : channels)
        generatePartition (ch, slot, 0);
}

//==============================================================================
bool DecohNode::doWorkUnit() noexcept
{
    // Without a spread a unit covers every channel; with one, a single channel, so that the
    // work between two samples stays small while the inverse transforms are spread out too.
    const bool perChannel = spreadSamples > 0;
    const int numCh = static_cast<int> (channels.size());

    const auto advanceChannel = [&] {
        if (++workChannel < numCh)
            return false;

        workChannel = 0;
        return true;
    };

    // Runs one unit of `work` on every channel, or with a spread on the next channel alone;
    // true once every channel has had it.
    const auto onChannels = [&] (auto&& work) {
        if (! perChannel)
        {
            for (auto& ch : channels)
                work (ch);

            return true;
        }

        work (channels[static_cast<size_t> (workChannel)]);
        return advanceChannel();
    };

    // Queued second-level transforms go first, one per unit.
    if (perChannel && transformQueueSize > 0)
    {
        level2ServeQueue();
        return true;
    }

    // Finish passes take priority over second-level rows and generation. Only partitions below
    // workHorizon are done early.
    for (int slot = 0; slot < 3; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        const int c = slotFinishPos[s];

        if (c >= 0 && c < firstLevelParts (slot) && c < workHorizon)
        {
            if (! perChannel)
            {
                finishPartitions (slot, c + 1);
                return true;
            }

            finishPartition (channels[static_cast<size_t> (workChannel)], slot, c);

            // The cursor moves on only after the last channel has had this partition.
            if (advanceChannel())
                slotFinishPos[s] = c + 1 >= firstLevelParts (slot) ? -1 : c + 1;

            return true;
        }
    }

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        const int j = slotLevel2Pos[s];

        if (j >= 0 && j < slotLevel2Parts[s] && level2WithinHorizon (j))
        {
            if (onChannels ([&] (DecohChannel& ch) { level2FinishRow (ch, slot, j); }))
                slotLevel2Pos[s] = j + 1 >= slotLevel2Parts[s] ? -1 : j + 1;

            return true;
        }
    }

    // Scheduled generation comes last; workFrom advances once every channel has generated the
    // partition.
    if (workRemaining > 0)
    {
        if (onChannels ([&] (DecohChannel& ch) { generatePartition (ch, workSlot, workFrom); }))
        {
            ++workFrom;
            --workRemaining;
        }

        return true;
    }

    // false means no work is left; flushWork's loop depends on this.
    return false;
}

void DecohNode::flushWork() noexcept
{
    while (doWorkUnit()) {}

    unitsTotal = unitsLeft = unitsDone = 0;
}

int DecohNode::countWork() const noexcept
{
    // Counts in doWorkUnit's units. For example, workRemaining 3 plus finish cursor 5 under
    // horizon 7 (2 more) gives 5. With a spread and 2 channels that becomes 10.
    int w = workRemaining;

    for (int slot = 0; slot < 3; ++slot)
    {
        const int c = slotFinishPos[static_cast<size_t> (slot)];

        if (c >= 0)
            w += std::max (0, std::min (workHorizon, firstLevelParts (slot)) - c);

        const int j0 = slotLevel2Pos[static_cast<size_t> (slot)];

        if (j0 >= 0)
            for (int j = j0; j < slotLevel2Parts[static_cast<size_t> (slot)]; ++j)
                if (level2WithinHorizon (j))
                    w += spreadSamples > 0 ? 2 : 1;
    }

    if (spreadSamples > 0)
    {
        const int numCh = static_cast<int> (channels.size());
        w *= numCh;

        if (level2Size > 0 && workRemaining > 0)
        {
            const auto s = static_cast<size_t> (workSlot);
            const int D = level2Ratio;

            // Each generated partition that completes a second-level block queues one transform
            // per channel.
            for (int k = workFrom; k < workFrom + workRemaining; ++k)
                if (k >= slotLevel1Parts[s] && (k % D == D - 1 || k == slotParts[s] - 1))
                    w += numCh;
        }
    }

    return w;
}

} // namespace lab
