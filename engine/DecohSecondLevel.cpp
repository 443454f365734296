// The decoherence node's second partition level: the tails of long responses convolved on a
// grid of P2 = D x P samples, multiplied once per second-level period instead of once per
// partition. Its input block is transformed and its products summed during the period after
// the block; the sums are inverse-transformed at the start of the period after that and read,
// P samples per tick, during it.

#include "DecohNode.h"

#include "DecohNoise.h"
#include "SpectralMath.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{
    // Offset of row index in an array whose rows are width floats wide.
    size_t row (int index, int width) noexcept { return static_cast<size_t> (index) * static_cast<size_t> (width); }
}

float* DecohNode::level2RawSubBlock (DecohChannel& ch, int slot, int k) noexcept
{
    // Partition k lies in block k / D at sub-block k % D. For example, D = 4 and k = 9 give block
    // 2 at offset P.
    const int j = k / level2Ratio;

    if (level2Size == 0 || j >= level2MemoryParts)
        return nullptr;

    return ch.level2ResponseRe[static_cast<size_t> (slot)].data() + row (j, level2Bins)
         + static_cast<size_t> ((k % level2Ratio) * partSize);
}

bool DecohNode::level2WithinHorizon (int j) const noexcept
{
    const int lead = std::clamp (phase2, 0, std::max (level2Ratio - 1, 0));
    // A block is due once its start, moved earlier by the phase lead, falls before workHorizon.
    // For example, with D = 4, lead 0 and horizon 10, rows up to 3 qualify (8 < 10) but row 4 (12)
    // does not.
    return (j - 1) * level2Ratio - lead < workHorizon;
}

bool DecohNode::level2Valid (int slot) const noexcept
{
    // Right after a period ended, the output that the coming ticks will read is the one just
    // built, whose validity is still in nextValid; valid describes the block it replaces.
    const auto& flags = level2Slots[static_cast<size_t> (slot)];
    return periodJustEnded ? flags.nextValid : flags.valid;
}

bool DecohNode::level2RotationMustWait() const noexcept
{
    if (level2Size == 0 || slotLevel2Parts[static_cast<size_t> (generatingSlot)] <= 2 || muted)
        return false;

    // Recomputes the period and single-response span that the rotated slot would get, as
    // manageSlots does after a rotation.
    int period = renewalPeriodFor (generatingSlot);

    if (departGrowing())
        period = std::min (period, halfSecondParts());

    const int single = std::clamp (static_cast<int> (std::llround ((1.0 - static_cast<double> (xf)) * period)), 0,
                                   std::max (0, period - 1));

    // A single-response span of at least 3D + 1 ticks leaves the second level time to become valid
    // before it is heard.
    if (single >= 3 * level2Ratio + 1)
        return false;

    const auto& flags = level2Slots[static_cast<size_t> (generatingSlot)];
    return ! (flags.valid || (level2PeriodEnded && flags.nextValid));
}

void DecohNode::level2ClearSlot (int slot) noexcept
{
    const auto s = static_cast<size_t> (slot);
    auto& flags = level2Slots[s];

    // The four spectra are zeroed only if products or an inverse job may have written to them.
    if (flags.macDone || flags.jobType == 1)
        for (auto& ch : channels)
            for (auto* v : { &ch.level2AccRe[s], &ch.level2AccIm[s], &ch.level2ReadyRe[s], &ch.level2ReadyIm[s] })
                zero (*v);

    flags = {};
}

void DecohNode::level2Reset() noexcept
{
    level2Phase = std::clamp (phase2, 0, level2Ratio - 1);
    level2Sub = level2Phase;
    // Counts the samples already gone in the current period, starting from the phase's sub-block.
    level2Counter = level2Phase * partSize + inPos;
    // level2MemoryParts is the ring's last entry, so the first period's end wraps the position to
    // 0.
    level2Pos = level2MemoryParts;
    jobsTotal = jobsDone = urgentJobs = 0;
    soundInPeriod = mutedInPeriod = periodJustEnded = level2PeriodEnded = false;
    macSteps = macStepsDone = 0;
    std::fill (level2Presence.begin(), level2Presence.end(), uint8_t { 0 });

    for (auto& ch : channels)
    {
        // The history stays: its presence flags, cleared above, keep old rows out of every
        // product.
        for (auto& input : ch.level2Input)
            zero (input);

        for (size_t s = 0; s < 3; ++s)
            for (auto* v : { &ch.level2AccRe[s], &ch.level2AccIm[s], &ch.level2ReadyRe[s], &ch.level2ReadyIm[s],
                             &ch.level2Out[s], &ch.level2Build[s], &ch.level2Tail[s] })
                zero (*v);
    }

    for (int s = 0; s < 3; ++s)
        level2ClearSlot (s);
}

//==============================================================================
void DecohNode::level2TransformRow (DecohChannel& ch, int slot, int j) noexcept
{
    const auto s = static_cast<size_t> (slot);
    const auto offset = row (j, level2Bins);
    // The raw samples of row j sit in the Re array. The zero-padded forward transform's
    // interleaved result is then split back into Re and Im in place.
    const float* raw = ch.level2ResponseRe[s].data() + offset;
    std::copy (raw, raw + level2Size, level2Scratch.begin());
    std::fill (level2Scratch.begin() + level2Size, level2Scratch.end(), 0.0f);
    level2Fft->forward (level2Scratch.data());

    for (int k = 0; k < level2Bins; ++k)
    {
        ch.level2ResponseRe[s][offset + static_cast<size_t> (k)] = level2Scratch[static_cast<size_t> (2 * k)];
        ch.level2ResponseIm[s][offset + static_cast<size_t> (k)] = level2Scratch[static_cast<size_t> (2 * k + 1)];
    }
}

void DecohNode::level2TransformOrQueue (DecohChannel& ch, int slot, int j) noexcept
{
    // With a spread every work unit stays small: the transform becomes a unit of its own.
    if (spreadSamples > 0 && transformQueueSize < static_cast<int> (transformQueue.size()))
    {
        // The channel's index comes from its address, so ch must be an element of channels.
        const auto channelIndex = static_cast<int> (&ch - channels.data());
        const auto tail = static_cast<size_t> ((transformQueueHead + transformQueueSize) % static_cast<int> (transformQueue.size()));
        transformQueue[tail] = { slot, j, channelIndex };
        ++transformQueueSize;
        return;
    }

    level2TransformRow (ch, slot, j);
}

void DecohNode::level2ServeQueue() noexcept
{
    // Serves the queue first in, first out. doWorkUnit calls it only when the queue is not empty.
    const auto entry = transformQueue[static_cast<size_t> (transformQueueHead)];
    transformQueueHead = (transformQueueHead + 1) % static_cast<int> (transformQueue.size());
    --transformQueueSize;
    level2TransformRow (channels[static_cast<size_t> (entry.channel)], entry.slot, entry.row);
}

void DecohNode::level2FinishRow (DecohChannel& ch, int slot, int j) noexcept
{
    const auto s = static_cast<size_t> (slot);
    const int P = partSize;
    float* raw = ch.level2ResponseRe[s].data() + row (j, level2Bins);

    // Regenerates all D sub-blocks of row j from the slot's level2FinishState. Sub-blocks past the
    // response's last partition are zeroed.
    for (int i = 0; i < level2Ratio; ++i)
    {
        float* sub = raw + static_cast<size_t> (i * P);
        const int k = j * level2Ratio + i;

        if (k < slotParts[s])
            noisePartition (ch.level2FinishState[s], sub, slot, k);
        else
            std::fill_n (sub, P, 0.0f);
    }

    level2TransformOrQueue (ch, slot, j);
}

//==============================================================================
void DecohNode::level2InputSide (bool silent) noexcept
{
    // Each tick's block goes into the period buffer at its sub-block. With D = 4, sub-positions 0
    // to 3 fill it and the fourth tick ends the period.
    const auto offset = static_cast<size_t> (level2Sub * partSize);

    for (auto& ch : channels)
        std::copy (ch.inBlock.begin(), ch.inBlock.end(), ch.level2Input[0].begin() + static_cast<long> (offset));

    soundInPeriod = soundInPeriod || ! silent;
    mutedInPeriod = mutedInPeriod || muted;

    if (++level2Sub >= level2Ratio)
    {
        level2EndPeriod();
        level2PeriodEnded = true;
    }
}

void DecohNode::level2EndPeriod() noexcept
{
    // The previous period's remaining products and jobs are completed before their buffers are
    // reused.
    while (macStepsDone < macSteps)
        level2ProductStep();

    while (jobsDone < jobsTotal)
        level2RunJob (jobsDone++);

    // The history ring has level2MemoryParts + 1 rows. The new row is flagged present only if the
    // period had sound.
    level2Pos = level2Pos >= level2MemoryParts ? 0 : level2Pos + 1;
    level2Presence[static_cast<size_t> (level2Pos)] = soundInPeriod ? 1 : 0;
    jobsTotal = jobsDone = 0;

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        auto& flags = level2Slots[s];

        if (flags.macNeeded && ! mutedInPeriod)
        {
            // Accumulated products move to the ready spectra for an inverse job (type 1). Without
            // products, a valid tail is only copied out (type 2).
            if (flags.macDone)
            {
                for (auto& ch : channels)
                {
                    std::swap (ch.level2AccRe[s], ch.level2ReadyRe[s]);
                    std::swap (ch.level2AccIm[s], ch.level2ReadyIm[s]);
                }

                flags.jobType = 1;
            }
            else
            {
                flags.jobType = flags.tailValid ? 2 : 0;
            }

            // nextValid follows wasActive, so output counts as valid only from the second period
            // in a row with products.
            flags.nextValid = flags.wasActive;
            flags.wasActive = true;
        }
        else
        {
            // Not needed or muted: the sums are dropped and the slot's output becomes invalid.
            flags.jobType = flags.tailValid ? 2 : 0;

            if (flags.macDone)
                for (auto& ch : channels)
                {
                    zero (ch.level2AccRe[s]);
                    zero (ch.level2AccIm[s]);
                }

            flags.nextValid = flags.wasActive = false;
        }

        flags.macDone = false;

        if (flags.jobType != 0)
            for (size_t c = 0; c < channels.size(); ++c)
                level2AppendJob (slot, static_cast<int> (c));
    }

    // Every output job of this period is urgent; the forward transforms appended below are not.
    urgentJobs = jobsTotal;

    // The completed block moves to level2Input[1] for the forward job, while level2Input[0] fills
    // during the next period.
    for (auto& ch : channels)
        std::swap (ch.level2Input[0], ch.level2Input[1]);

    // A silent period gets no forward transform; its presence flag keeps the stale row out of
    // products.
    if (soundInPeriod)
        for (size_t c = 0; c < channels.size(); ++c)
            level2AppendJob (-1, static_cast<int> (c));

    soundInPeriod = false;
}

bool DecohNode::level2AppendJob (int slot, int channel) noexcept
{
    // Jobs past the array's capacity are dropped, with false returned.
    if (jobsTotal >= static_cast<int> (jobs.size()))
        return false;

    jobs[static_cast<size_t> (jobsTotal++)] = { slot, channel };
    return true;
}

void DecohNode::level2PlanPeriod() noexcept
{
    // Which slots will be heard during the next 3D partitions, following the renewal schedule.
    std::array<bool, 3> used {};
    const auto gen = static_cast<size_t> (generatingSlot);
    // Complete means fully scheduled, with no generation of the generating slot still pending.
    const bool generatingComplete = workScheduled >= latchedParts && (workRemaining == 0 || workSlot != generatingSlot);

    if (paramsChanged || changeGenerated || departGrowing())
        used[static_cast<size_t> (nextSlot)] = true;

    int cur = currentSlot, next = nextSlot, generating = generatingSlot;
    int c = renewCount, d = singleParts, Q = renewPeriod;
    bool rotated = false;

    // Simulates the renewal schedule over 3D ticks. It rotates at most once and only if generation
    // is complete; otherwise it holds at Q - 1 as manageSlots does.
    for (int i = 0; i < 3 * level2Ratio; ++i)
    {
        used[static_cast<size_t> (cur)] = true;

        if (c >= d)
            used[static_cast<size_t> (next)] = true;

        ++c;

        if (c >= Q)
        {
            if (! rotated && generatingComplete)
            {
                const int oldCurrent = cur;
                cur = next;
                next = generating;
                generating = oldCurrent;
                rotated = true;
                c = 0;
                Q = renewalPeriodFor (next);

                if (departGrowing())
                    Q = std::min (Q, halfSecondParts());

                d = std::clamp (static_cast<int> (std::llround ((1.0 - static_cast<double> (xf)) * Q)), 0, std::max (0, Q - 1));
            }
            else
            {
                c = Q - 1;
            }
        }
    }

    macSteps = 0;

    for (size_t s = 0; s < 3; ++s)
    {
        auto& flags = level2Slots[s];
        // A slot needs products only when heard, when it has more than 2 blocks, and, for the
        // generating slot, when its generation is complete.
        flags.macNeeded = used[s] && slotLevel2Parts[s] > 2 && (s != gen || generatingComplete);

        if (flags.macNeeded)
            macSteps = std::max (macSteps, slotLevel2Parts[s] - 2);
    }

    mutedInPeriod = false;
    macStepsDone = 0;
}

//==============================================================================
void DecohNode::level2SampleWork() noexcept
{
    // Runs each job once the period's sample count reaches its position.
    while (jobsDone < jobsTotal && level2Counter >= level2JobPosition (jobsDone))
        level2RunJob (jobsDone++);

    // Product steps are spread evenly over the period. For example, with P2 = 2048 and 4 steps,
    // they run at samples 511, 1023, 1535 and 2047.
    while (macStepsDone < macSteps
           && level2Counter >= static_cast<int64_t> (level2Size) * (macStepsDone + 1) / macSteps - 1)
        level2ProductStep();

    ++level2Counter;
}

int DecohNode::level2JobPosition (int k) const noexcept
{
    const int P = partSize;

    // Urgent jobs are spread over the period's first partition. For example, P = 512, 2 urgent
    // jobs and shift 0 give 170 and 341.
    if (k < urgentJobs)
        return std::min (P * (k + 1) / (urgentJobs + 1) + level2Shift, P - 1);

    // The other jobs are spread over the span from P to P2 - P, plus the shift.
    const auto spanned = static_cast<int64_t> (level2Size - 2 * P) * (k - urgentJobs + 1) / (jobsTotal - urgentJobs + 1);
    return P + level2Shift + static_cast<int> (spanned);
}

void DecohNode::level2ProductStep() noexcept
{
    // Partitions from the highest down to 2; the newest block (w = 2) at the period's end.
    const int w = macSteps + 1 - macStepsDone;
    ++macStepsDone;

    if (muted)
        mutedInPeriod = true;

    // A muted or idle step still counts as done, so the step schedule stays aligned.
    if (idle || muted)
        return;

    // Response block w multiplies the history row w - 2 periods before the newest. For example,
    // position 1 and w = 5 give -2, which wraps by level2MemoryParts + 1.
    int h = level2Pos - w + 2;

    if (h < 0)
        h += level2MemoryParts + 1;

    if (level2Presence[static_cast<size_t> (h)] == 0)
        return;

    const auto hOffset = row (h, level2Bins);
    const auto wOffset = row (w, level2Bins);

    for (size_t s = 0; s < 3; ++s)
    {
        auto& flags = level2Slots[s];

        // Slots shorter than block w + 1 skip this step.
        if (! flags.macNeeded || w >= slotLevel2Parts[s])
            continue;

        for (auto& ch : channels)
            complexMac (ch.level2HistoryRe.data() + hOffset, ch.level2HistoryIm.data() + hOffset,
                        ch.level2ResponseRe[s].data() + wOffset, ch.level2ResponseIm[s].data() + wOffset,
                        ch.level2AccRe[s].data(), ch.level2AccIm[s].data(), level2Bins);

        flags.macDone = true;
    }
}

void DecohNode::level2RunJob (int k) noexcept
{
    const auto job = jobs[static_cast<size_t> (k)];
    auto& ch = channels[static_cast<size_t> (job.channel)];
    const int P2 = level2Size;
    float* y = level2Scratch.data();

    // Job slot -1 transforms the previous period's input into history row level2Pos.
    if (job.slot < 0)
    {
        std::copy (ch.level2Input[1].begin(), ch.level2Input[1].end(), level2Scratch.begin());
        std::fill (level2Scratch.begin() + P2, level2Scratch.end(), 0.0f);
        level2Fft->forward (y);
        const auto offset = row (level2Pos, level2Bins);

        for (int b = 0; b < level2Bins; ++b)
        {
            ch.level2HistoryRe[offset + static_cast<size_t> (b)] = y[2 * b];
            ch.level2HistoryIm[offset + static_cast<size_t> (b)] = y[2 * b + 1];
        }
    }
    else
    {
        const auto s = static_cast<size_t> (job.slot);
        auto& flags = level2Slots[s];
        auto& build = ch.level2Build[s];
        auto& tail = ch.level2Tail[s];

        if (flags.jobType == 1)
        {
            for (int b = 0; b < level2Bins; ++b)
            {
                y[2 * b] = ch.level2ReadyRe[s][static_cast<size_t> (b)];
                y[2 * b + 1] = ch.level2ReadyIm[s][static_cast<size_t> (b)];
            }

            // Clears the imaginary parts of the first and last bins before the inverse transform.
            y[1] = 0.0f;
            y[2 * P2 + 1] = 0.0f;
            level2Fft->inverse (y);

            for (int m = 0; m < P2; ++m)
            {
                const auto mi = static_cast<size_t> (m);
                // The first P2 samples plus the previous tail form the output being built. The
                // second half becomes the new tail.
                build[mi] = flags.tailValid ? y[m] + tail[mi] : y[m];
                tail[mi] = y[P2 + m];
            }

            zero (ch.level2ReadyRe[s]);
            zero (ch.level2ReadyIm[s]);
        }
        else if (flags.jobType == 2)
        {
            // Without new products the output is the stored tail alone.
            std::copy (tail.begin(), tail.end(), build.begin());
        }
    }

    // Flags are committed after the last urgent job, or after job 0 when none is urgent.
    if (k == (urgentJobs > 0 ? urgentJobs - 1 : 0))
        for (auto& flags : level2Slots)
            if (flags.jobType != 0)
            {
                flags.tailValid = flags.jobType == 1;
                flags.outputReady = true;
                flags.jobType = 0;
            }
}

//==============================================================================
void DecohNode::level2OutputSwap() noexcept
{
    // Urgent jobs not yet run complete here, so every built output is ready before the swap.
    while (jobsDone < urgentJobs && jobsDone < jobsTotal)
        level2RunJob (jobsDone++);

    for (size_t s = 0; s < 3; ++s)
    {
        auto& flags = level2Slots[s];

        for (auto& ch : channels)
            std::swap (ch.level2Out[s], ch.level2Build[s]);

        // The built block becomes the one read, and its readiness and validity come with it.
        flags.readable = flags.outputReady;
        flags.valid = flags.nextValid;
        flags.outputReady = flags.nextValid = false;
    }

    periodJustEnded = false;
}

void DecohNode::level2TickFlags() noexcept
{
    // The sample offset at which this tick reads the second-level output.
    level2TickOffset = level2Sub * partSize;
    level2TickReadable = { level2Slots[static_cast<size_t> (currentSlot)].readable,
                           level2Slots[static_cast<size_t> (nextSlot)].readable };
}

void DecohNode::level2WakeHoldTick() noexcept
{
    if (! wakeHold)
        return;

    // True when the next slot will be heard within the next 3D ticks.
    const bool nextMatters = 3 * level2Ratio + renewCount >= singleParts;

    // Any tick that is not ready restarts the count. The hold ends on the third ready tick in a
    // row: the count is set to 2, then goes to 1, then to 0.
    if (muted || mutedInPeriod || ! level2Ready (currentSlot) || (nextMatters && ! level2Ready (nextSlot)))
    {
        wakeHoldCount = 0;
    }
    else if (wakeHoldCount == 0)
    {
        wakeHoldCount = 2;
    }
    else if (--wakeHoldCount == 0)
    {
        wakeHold = false;
    }
}

void DecohNode::level2WakeCheck() noexcept
{
    // Acts only on the tick the node leaves mute.
    if (! wasMuted || muted)
        return;

    const auto slotNotReady = [this] (int slot) {
        return slotLevel2Parts[static_cast<size_t> (slot)] > 2 && ! idle && ! level2Valid (slot);
    };

    const bool notReady = mutedInPeriod || slotNotReady (currentSlot)
                       || (3 * level2Ratio + renewCount >= singleParts && slotNotReady (nextSlot));
    const bool sound = ! channels.empty() && channels[0].presence[static_cast<size_t> (presenceIndex)] != 0;

    // When sound arrives before the second level is valid, or while a hold or ramp is still
    // running, the wake ramp restarts from 0 with the hold on.
    if ((notReady && sound) || wakeHold || wakeRamp < 1.0f)
    {
        wakeRamp = 0.0f;
        wakeHold = true;
        wakeHoldCount = 0;
    }
}

} // namespace lab
