// The decoherence node's partition tick: the forward transform and first product of each
// input block, the silence and "depart" rules, and the renewal schedule that rotates the three
// response slots and hands the generating one its work.

#include "DecohShared.h"

#include "SpectralMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{

using decohdetail::ceilDiv;
using decohdetail::clampLowFirst;
using decohdetail::silenceChannel;

int DecohNode::halfSecondParts() const noexcept
{
    // For example, 48000 Hz and P = 512 give 46.875, rounded to 47 ticks.
    return std::max (1, static_cast<int> (std::llround (sampleRate * 0.5 / partSize)));
}

int DecohNode::renewalPeriodFor (int slot) const noexcept
{
    // The slot's length times hop, in ticks. For example, 24000 samples, hop 0.5 and P = 512 give
    // 23.4, rounded to 23.
    const double periods = static_cast<double> (slotLength[static_cast<size_t> (slot)]) * static_cast<double> (hop) / partSize;
    return std::max (1, static_cast<int> (std::llround (periods)));
}

void DecohNode::updateSingleParts() noexcept
{
    // These are the ticks of the period in which only the current response is heard. For example,
    // xf = 0.25 over 20 ticks gives 15. The clamp to Q - 1 leaves at least one crossfade tick.
    const auto single = static_cast<int> (std::llround ((1.0 - static_cast<double> (xf)) * renewPeriod));
    singleParts = std::clamp (single, 0, std::max (0, renewPeriod - 1));
}

void DecohNode::recomputeActiveParts() noexcept
{
    activeParts = std::max (firstLevelParts (currentSlot), firstLevelParts (nextSlot));
}

// True while depart is on, the current partition has sound, and the heard history is still shorter
// than t, so the response is still growing.
bool DecohNode::departGrowing() const noexcept
{
    return depart && ! channels.empty()
        && channels[0].presence[static_cast<size_t> (presenceIndex)] == 1
        && historyPresentSamples() < samplesOfT();
}

bool DecohNode::level2Ready (int slot) const noexcept
{
    const auto s = static_cast<size_t> (slot);
    // Short second levels (under 3 blocks), muted or idle states, and a valid second-level output
    // all count as ready.
    return level2Size == 0 || slotLevel2Parts[s] < 3 || muted || idle || level2Slots[s].valid;
}

void DecohNode::processBlockTick() noexcept
{
    const int P = partSize;
    const int S = spreadSamples;

    // Deferred inverse steps left from the previous tick must end before the accumulators are
    // swapped again.
    while (S > 0 && ifftStep < ifftSteps)
        deferredInverseStep();

    flushWork();

    if (level2Size > 0)
    {
        // Sub-position 0 starts a second-level period, whose output blocks are swapped in now.
        if (level2Sub == 0)
            level2OutputSwap();

        level2WakeHoldTick();
    }

    workHorizon = tickCount + 3;
    // Saturates rather than overflowing after months of running; past the first few ticks
    // only its bound matters.
    tickCount = std::min (tickCount + 1, std::numeric_limits<int>::max() - 8);

    // Crossfade position of the coming period.
    const int c = renewCount, d = singleParts, Q = renewPeriod;
    float from = 0.0f, to = 0.0f;

    // Only the current response plays while c < d. For example, with Q = 20, d = 15 and c = 17, g
    // = 5 gives from 0.4 and to 0.6. A crossfade of one tick (g < 2) goes 0 to 1 at once.
    if (c >= d)
    {
        int g = Q - d;

        if (g < 2)
            g = 1;

        from = static_cast<float> (c - d) / static_cast<float> (g);
        to = static_cast<float> (c - d + 1) / static_cast<float> (g);
    }

    // While a rotation waits for its response to be scheduled, the crossfade has already
    // reached its end; starting it over at every period would make the outgoing response
    // jump back in. It holds at its end instead until the rotation takes place.
    if (rotationWaiting)
        from = to = 1.0f;

    periodFrom = from;
    periodTo = to;
    presenceIndex = (presenceIndex + 1) % memoryParts;
    historyIndex = (historyIndex + 1) % historyLength;

    // The gains are computed when the first inverse transform needs them: never while the
    // node is muted or idle.
    fadeFrom = from;
    fadeTo = to;

    bool silent = true;

    // Silent only when every sample of every channel's input is exactly zero.
    for (const auto& ch : channels)
        for (float x : ch.inBlock)
            silent = silent && x == 0.0f;

    silenceAndDepart (silent);

    const int longest = std::max (slotLength[static_cast<size_t> (currentSlot)], slotLength[static_cast<size_t> (nextSlot)]);
    // Idle once the silence outlasts the longer active response by two partitions. For example,
    // 24000 samples at P = 512 need more than 49 silent parts.
    idle = eco && silentParts > ceilDiv (longest, P) + 2;

    // Written after silenceAndDepart, which may clear all flags, so this partition's flag
    // survives.
    for (auto& ch : channels)
        ch.presence[static_cast<size_t> (presenceIndex)] = silent ? 0 : 1;

    idleTicks = idle ? std::min (idleTicks + 1, 8) : 0;
    twoActive = c >= d;
    stepSlot = { currentSlot, nextSlot };

    if (level2Size > 0)
        level2TickFlags();

    const auto cur = static_cast<size_t> (currentSlot);
    const auto next = static_cast<size_t> (nextSlot);
    const auto hOffset = static_cast<size_t> (historyIndex) * static_cast<size_t> (bins);
    bool gainsReady = false;
    deferredChannels = 0;

    for (size_t ci = 0; ci < channels.size(); ++ci)
    {
        auto& ch = channels[ci];
        auto& coming = S > 0 ? ch.outBlockNext : ch.outBlock;

        if (ci < channelPending.size())
            channelPending[ci] = 1;

        float* xRe = ch.historyRe.data() + hOffset;
        float* xIm = ch.historyIm.data() + hOffset;

        // The history row is zeroed so that later products never use a stale spectrum. Output is
        // cleared only on the first two idle ticks in the spread mode (one per output block).
        if (idle)
        {
            std::fill_n (xRe, bins, 0.0f);
            std::fill_n (xIm, bins, 0.0f);

            if (S == 0 || idleTicks <= 2)
            {
                silenceChannel (ch, coming);
                std::fill (ch.presence.begin(), ch.presence.end(), uint8_t { 0 });
            }

            continue;
        }

        // The input is transformed even when muted, so the history is current when sound returns.
        std::copy (ch.inBlock.begin(), ch.inBlock.end(), scratch.begin());
        std::fill_n (scratch.begin() + P, P, 0.0f);
        fft->forwardSplit (scratch.data(), xRe, xIm);

        if (muted)
        {
            if (mutedTicks < 2)
                silenceChannel (ch, coming);

            continue;
        }

        // During a crossfade the same input spectrum is multiplied by both responses into
        // accumulators 0 and 1.
        if (twoActive)
            complexMacPair (xRe, xIm,
                            ch.responseRe[cur].data(), ch.responseIm[cur].data(), ch.accRe[0].data(), ch.accIm[0].data(),
                            ch.responseRe[next].data(), ch.responseIm[next].data(), ch.accRe[1].data(), ch.accIm[1].data(),
                            bins);
        else
            complexMac (xRe, xIm, ch.responseRe[cur].data(), ch.responseIm[cur].data(), ch.accRe[0].data(), ch.accIm[0].data(), bins);

        // With a spread the sums move to the next accumulators and the inverse transforms are left
        // to the deferred steps of the coming samples.
        if (S > 0 && ci < channelPending.size())
        {
            std::swap (ch.accRe, ch.accNextRe);
            std::swap (ch.accIm, ch.accNextIm);
            channelPending[ci] = 0;
            ++deferredChannels;
            continue;
        }

        // Gains are computed once per tick, and only when a channel reaches an inverse transform
        // here.
        if (! gainsReady)
        {
            fadeGainsFor (fadeFrom, fadeTo);
            gainsReady = true;
        }

        inverseInto (ch, 0, currentSlot, ch.accRe[0], ch.accIm[0], coming);

        if (twoActive)
            inverseInto (ch, 1, nextSlot, ch.accRe[1], ch.accIm[1], coming);

        // Both accumulators are cleared for the next tick's sums.
        for (size_t a = 0; a < 2; ++a)
        {
            zero (ch.accRe[a]);
            zero (ch.accIm[a]);
        }
    }

    // While the node stays muted nothing writes the output blocks, accumulators and tails, so
    // once two muted ticks in a row have cleared them (the second for the other output block
    // of the spread mode) they stay cleared.
    mutedTicks = muted ? std::min (mutedTicks + 1, 2) : 0;

    level2PeriodEnded = false;
    manageSlots (silent);

    // Set by manageSlots through level2InputSide when D ticks of input have been gathered.
    if (level2PeriodEnded)
    {
        level2PlanPeriod();
        level2Counter = 0;
        level2Sub = 0;
        periodJustEnded = true;
    }

    const int w = countWork();
    unitsTotal = unitsLeft = w;
    unitsDone = 0;
    // Spreads the units evenly over the P samples. For example, 3 units and P = 512 put the first
    // one at sample 128.
    nextUnitPos = w > 0 ? P / (w + 1) : P;

    ifftStep = 0;
    // One deferred step per deferred channel and per active response.
    ifftSteps = deferredChannels * (twoActive ? 2 : 1);
}

void DecohNode::silenceAndDepart (bool silent) noexcept
{
    if (silent)
    {
        // Capped so the count cannot overflow during long silence.
        silentParts = std::min (silentParts + 1, memoryParts + 8);
        return;
    }

    const int n = partsOfT();

    // With depart, sound after silence of at least half of t forgets the history. For example,
    // with n = 40, silence of 20 to 39 parts restarts only the next slot with a half-second period
    // starting its crossfade at once, while silence of 40 or more restarts both slots.
    if (depart && silentParts >= std::max (1, n / 2))
    {
        for (auto& ch : channels)
            std::fill (ch.presence.begin(), ch.presence.end(), uint8_t { 0 });

        if (silentParts >= n)
        {
            restartSlot (currentSlot, 0);
            restartSlot (nextSlot, 1);
            renewPeriod = renewalPeriodFor (nextSlot);
            updateSingleParts();
            renewCount = 0;
        }
        else
        {
            restartSlot (nextSlot, 1);
            renewPeriod = halfSecondParts();
            updateSingleParts();
            renewCount = singleParts;
        }

        paramsChanged = changeGenerated = false;
        recomputeActiveParts();
        // Reconfigured without the current length, so the depart fallback does not keep the old
        // length.
        configureSlotWithoutCurrentLength (generatingSlot);
    }

    silentParts = 0;
}

void DecohNode::manageSlots (bool silent) noexcept
{
    // Change detection: a change of t, rise or hop is heard with the next response.
    const int tSamples = samplesOfT();
    const float latchedSeconds = static_cast<float> (latchedLength) / static_cast<float> (sampleRate);
    float wanted = clampLowFirst (t, 0.2f, 5.6f);

    // While depart is still growing or the partition is silent, the latched length counts as
    // wanted, so growth is not taken for a change.
    if (depart && (channels.empty() || channels[0].presence[static_cast<size_t> (presenceIndex)] == 0
                   || historyPresentSamples() < tSamples))
        wanted = latchedSeconds;

    // A difference of over 2 % in length or hop, or over 0.02 in rise, counts as a change.
    if (std::abs (wanted - latchedSeconds) > 0.02f * latchedSeconds
        || std::abs (rise - latchedRise) > 0.02f
        || std::abs (hop - latchedHop) > 0.02f * latchedHop)
    {
        paramsChanged = true;

        // Reconfigures only while less than half of the response is scheduled; otherwise the
        // change waits for the next rotation.
        if (workScheduled < latchedParts / 2)
            configureSlot (generatingSlot);
    }

    // Shrinks the period to half a second while keeping its progress. For example, renewCount 10
    // of 40 with g = 20 becomes 5, then at least singleParts, so the crossfade is under way.
    const auto shortenPeriod = [this] {
        const int g = halfSecondParts();

        if (g < renewPeriod)
        {
            renewCount = static_cast<int> (std::llround (static_cast<double> (renewCount) * g / renewPeriod));
            renewPeriod = g;
            updateSingleParts();
            renewCount = std::max (renewCount, singleParts);
        }
    };

    // Growth pace.
    if (departGrowing())
    {
        if (level2Ready (nextSlot))
            shortenPeriod();

        workStep = std::max (workStep, 8);
    }

    // Scheduling the generating slot.
    if (workScheduled < latchedParts)
    {
        workFrom = workScheduled;
        // For example, 10 partitions with a step of 4 are scheduled as 0-3, 4-7 and 8-9 over three
        // ticks.
        workRemaining = std::min (latchedParts - workScheduled, workStep);
        workSlot = generatingSlot;
        workScheduled = std::min (workScheduled + workStep, latchedParts);

        if (workScheduled >= latchedParts && paramsChanged)
            changeGenerated = true;
    }

    // Shortening after a change.
    if (changeGenerated && workScheduled >= latchedParts && level2Ready (nextSlot))
    {
        shortenPeriod();
        paramsChanged = changeGenerated = false;
    }

    if (level2Size > 0)
        level2InputSide (silent);

    // Renewal.
    ++renewCount;
    rotationWaiting = false;

    if (renewCount < renewPeriod)
        return;

    // The rotation waits with renewCount held at Q - 1, so the next tick tries again.
    // rotationWaiting freezes the crossfade at its end.
    if (workScheduled < latchedParts || level2RotationMustWait())
    {
        renewCount = renewPeriod - 1;
        rotationWaiting = true;
        return;
    }

    // Rotates the three slots: next becomes current, the generated slot becomes next, and the old
    // current is regenerated.
    const int oldCurrent = currentSlot;
    currentSlot = nextSlot;
    nextSlot = generatingSlot;
    generatingSlot = oldCurrent;
    renewCount = 0;

    // While this tick's deferred inverse steps are pending, clearing the old slot's tails is
    // handed to slotToClear instead of being done now.
    if (spreadSamples > 0 && deferredChannels > 0)
        slotToClear = generatingSlot;
    else
        clearTails (generatingSlot);

    renewPeriod = renewalPeriodFor (nextSlot);
    updateSingleParts();
    recomputeActiveParts();
    configureSlot (generatingSlot);
}

} // namespace lab
