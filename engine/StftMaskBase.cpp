/*
 * Runs the STFT engine that the mask subclasses share. process cuts each block into runs that end
 * exactly at event points, and processRun handles the samples of each run per channel. frameEvents
 * then fires at the end of the run. Without spread, a finished frame is analysed, masked and
 * resynthesised at once. With spread, the frame is copied to a snapshot and its analyse, mask
 * steps and synthesis run at evenly spaced points of the next hop, staging the output that is
 * swapped in at spreadSamples. prepare must come before reset and process; until then
 * channelStates is empty and both do nothing.
 */
#include "StftMaskBase.h"

#include "ChainConfig.h"
#include "ParamUtils.h"
#include "VectorKernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace lab
{

namespace
{
    constexpr float outputLimit = 8.0f;

    // Non-finite input enters the frame and the dry delay as 0, so it cannot reach the transform
    // or the energy trackers.
    float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

    // Finite output is clamped to +-outputLimit; NaN and infinity become 0.
    float limited (float y) noexcept
    {
        return std::isfinite (y) ? std::clamp (y, -outputLimit, outputLimit) : 0.0f;
    }

    void zero (std::vector<float>& v) noexcept { std::fill (v.begin(), v.end(), 0.0f); }
}

StftMaskBase::StftMaskBase()
{
    // This is a one-pole coefficient with a two-second time constant, so at the default 48000 Hz
    // it is about 1 / 96000. Setting it here keeps it valid before prepare.
    energyCoeff = 1.0f - std::exp (-1.0f / (2.0f * static_cast<float> (sampleRate)));
}

StftMaskBase::~StftMaskBase() = default;

//==============================================================================
void StftMaskBase::setSizeParam (float value) noexcept
{
    // A non-finite size is ignored. The size only takes effect at the next prepare.
    if (std::isfinite (value))
        sizeParam = value;
}

void StftMaskBase::setOverlapParam (float value) noexcept { overlapParam = toIntSetting (value, overlapParam); }
void StftMaskBase::setOffsetParam (float value) noexcept  { offsetParam = toIntSetting (value, offsetParam); }
void StftMaskBase::setSpreadParam (float value) noexcept  { spreadParam = toIntSetting (value, spreadParam); }
void StftMaskBase::setMixAmount (float value) noexcept    { mixAmount = clampSetting (value, mixAmount, 0.0f, 1.0f); }
void StftMaskBase::setEvenAmount (float value) noexcept   { evenAmount = clampSetting (value, evenAmount, 0.0f, 1.0f); }
// The value must be 0.5 or more to enable eco; a NaN disables it because the comparison is false.
void StftMaskBase::setEcoEnabled (float value) noexcept   { ecoEnabled = value >= 0.5f; }

// By default the single mask step computes the whole mask, which matches the default numMaskSteps
// of 1.
void StftMaskBase::maskStep (float* maskToFill, int step)
{
    juce::ignoreUnused (step);
    computeMask (maskToFill);
}

// Rows are numBins floats each, indexed by slot with no bounds check, so slot must lie in [0,
// historyFrames).
const float* StftMaskBase::magnitudeRow (int slot) const noexcept
{
    return magnitudeHistory.data() + static_cast<size_t> (slot) * static_cast<size_t> (numBins);
}

// Spectra are laid out slot by slot, then channel by channel, with spectrumSize floats each:
// numBins interleaved real and imaginary pairs.
float* StftMaskBase::spectrum (int slot, int channel) noexcept
{
    const auto index = (static_cast<size_t> (slot) * static_cast<size_t> (numChannels) + static_cast<size_t> (channel))
                       * static_cast<size_t> (spectrumSize);
    return spectrumHistory.data() + index;
}

int StftMaskBase::slotBehind (int slot, int frames) const noexcept
{
    // Non-negative even when the slot is behind the start of the ring.
    const int r = (slot - frames) % historyFrames;
    // For example, slot 0, frames 2 and historyFrames 3 give -2 % 3 = -2, which becomes 1.
    return r < 0 ? r + historyFrames : r;
}

//==============================================================================
void StftMaskBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = sanitiseSampleRate (spec.sampleRate);
    numChannels = std::max (1, static_cast<int> (spec.numChannels));

    // The size is rounded to the nearest power of two, with order clamped to 9..14. For example,
    // 3000 gives log2 of about 11.55, so order 12 (4096); anything under 512 gives 512.
    const auto order = std::lround (std::log2 (std::max (sizeParam, 512.0f)));
    fftOrder = static_cast<int> (std::clamp (order, 9L, 14L));
    fftSize = 1 << fftOrder;
    // Any overlap setting of 2 or less gives 2; every other value gives 4.
    overlap = overlapParam <= 2 ? 2 : 4;
    hopSize = fftSize / overlap;
    numBins = fftSize / 2 + 1;
    spectrumSize = fftSize + 2;
    historyFrames = std::max (1, historyParam);
    // Look-ahead is kept below the history length so that readSlot is always a slot that has been
    // written. For example, with one history frame lookFrames is 0.
    lookFrames = std::clamp (lookParam, 0, historyFrames - 1);

    fft = std::make_unique<RealFft> (fftOrder);

    window.resize (static_cast<size_t> (fftSize));
    for (int i = 0; i < fftSize; ++i)
    {
        // This is a periodic Hann window (divided by fftSize, not fftSize - 1). At overlap 2 its
        // square root is used at both analysis and synthesis.
        const float hann = 0.5f - 0.5f * std::cos (6.2831855f * static_cast<float> (i) / static_cast<float> (fftSize));
        window[static_cast<size_t> (i)] = overlap == 2 ? std::sqrt (hann) : hann;
    }

    // The squared window sums to 1 at overlap 2 (square-root Hann) and to 1.5 at overlap 4.
    olaGain = overlap == 2 ? 1.0f : 0.6666667f;

    const auto bins = static_cast<size_t> (numBins);
    const auto frames = static_cast<size_t> (historyFrames);
    fftBuffer.assign (2 * static_cast<size_t> (fftSize), 0.0f);
    // The mask starts at 1, so every bin passes until a mask has been computed.
    mask.assign (bins, 1.0f);
    outgoingMagnitudes.assign (bins, 0.0f);
    magnitudeHistory.assign (frames * bins, 0.0f);
    spectrumHistory.assign (frames * static_cast<size_t> (numChannels) * static_cast<size_t> (spectrumSize), 0.0f);

    // Spread is rounded down to a multiple of 64 and capped at hopSize - 64. For example, 1000
    // with a hop of 512 gives min(960, 448) = 448; negative values give 0.
    const int spread = (spreadParam / 64) * 64;
    spreadSamples = std::min (std::max (0, spread), hopSize - 64);
    // For example, fftSize 4096, hop 1024, lookFrames 0 and no spread give a latency of 4096
    // samples.
    nodeLatency = hopSize * lookFrames + fftSize + spreadSamples;
    energyCoeff = 1.0f - std::exp (-1.0f / (2.0f * static_cast<float> (sampleRate)));

    channelStates.clear();
    // Clearing before resizing rebuilds every channel state from its defaults.
    channelStates.resize (static_cast<size_t> (numChannels));

    const auto n = static_cast<size_t> (fftSize);
    const auto hop = static_cast<size_t> (hopSize);

    for (auto& state : channelStates)
    {
        state.inputFrame.assign (n, 0.0f);
        state.wetSum.assign (n, 0.0f);
        state.restSum.assign (n, 0.0f);
        state.wetOut.assign (hop, 0.0f);
        state.restOut.assign (hop, 0.0f);
        // The dry delay is exactly one latency long, so the dry sample leaving it lines up with
        // the wet sample.
        state.dryDelay.assign (static_cast<size_t> (nodeLatency), 0.0f);

        // The snapshot and staging buffers are only sized when spread is on; otherwise they stay
        // empty and zeroing them is a no-op.
        if (spreadSamples > 0)
        {
            state.frameSnapshot.assign (n, 0.0f);
            state.wetNext.assign (hop, 0.0f);
            state.restNext.assign (hop, 0.0f);
        }
    }

    // Subclass buffers are sized after numBins is final, and reset runs last so that every buffer
    // exists when it is cleared.
    allocateScratch();
    reset();
}

void StftMaskBase::reset()
{
    if (channelStates.empty())
        return;

    // Starting part-way into the last hop moves every frame boundary by the offset. For example,
    // fftSize 4096, hop 1024 and offset 100 give inputPos 3172, so the first frame fires after 924
    // samples.
    inputPos = fftSize - hopSize + std::clamp (offsetParam, 0, hopSize - 1);
    dryPos = 0;
    // -1 makes the first frame's increment land on slot 0.
    writeSlot = -1;
    readSlot = 0;
    frameCount = 0;
    idleFrames = 0;
    gainCounter = 0;
    stepIndex = stepCount = 0;
    idleSkip = false;

    zero (outgoingMagnitudes);
    zero (magnitudeHistory);
    zero (spectrumHistory);

    for (auto& state : channelStates)
    {
        for (auto* v : { &state.inputFrame, &state.wetSum, &state.wetOut, &state.dryDelay, &state.restSum,
                         &state.restOut, &state.frameSnapshot, &state.wetNext, &state.restNext })
            zero (*v);

        state.dryEnergy = state.wetEnergy = 0.0f;
        // The compensation gain returns to unity at once, with no ramp.
        state.wetGain = 1.0f;
        state.wetGainStep = 0.0f;
    }
}

//==============================================================================
void StftMaskBase::process (const juce::dsp::AudioBlock<float>& block)
{
    if (channelStates.empty())
        return;

    // Channels of the block beyond those prepared are left untouched.
    const int channels = std::min (numChannels, static_cast<int> (block.getNumChannels()));
    const int n = static_cast<int> (block.getNumSamples());

    const int frameStart = fftSize - hopSize;
    int i = 0;

    while (i < n)
    {
        // A run ends at every point where something other than the sample itself happens:
        // a gain update, the wrap of a delay line, the end of a frame, a staggered step or
        // the swap of the staged hop.
        const int pos = inputPos - frameStart;
        // The gain is updated every 64 samples, the dry delay wraps at nodeLatency and a frame
        // ends at fftSize; the run stops at the first of these.
        int run = std::min ({ n - i, 64 - gainCounter, nodeLatency - dryPos, fftSize - inputPos });
        // pos is the position inside the current hop. Without spread, the wet output is read at
        // that same index of wetOut.
        int readIndex = pos;
        int energyIndex = -1;

        if (spreadSamples > 0)
        {
            // With spread, the new hop is only swapped in at spreadSamples, so until then the tail
            // of the previous wetOut is read. For example, with hop 1024 and spread 448, pos 0
            // reads index 576 and pos 448 reads index 0.
            if (pos < spreadSamples)
            {
                run = std::min (run, spreadSamples - pos);
                readIndex = pos - spreadSamples + hopSize;
            }
            else
            {
                readIndex = pos - spreadSamples;
            }

            // The run stops at the next step point so that the step runs exactly there.
            if (stepIndex < stepCount)
                if (const int point = stepPoint (stepIndex); point > pos)
                    run = std::min (run, point - pos);

            // With spread, dry energy is measured on the input delayed by spreadSamples, read from
            // the dry delay, instead of on the current input.
            energyIndex = dryPos - spreadSamples;
            if (energyIndex < 0)
                energyIndex += nodeLatency;

            // The run also stops where that reference index would wrap.
            run = std::min (run, nodeLatency - energyIndex);
        }

        for (int c = 0; c < channels; ++c)
            processRun (c, block.getChannelPointer (static_cast<size_t> (c)), i, run, readIndex, energyIndex);

        // Because no run crosses a multiple of 64, the counter returns to 0 exactly on each
        // boundary.
        gainCounter = (gainCounter + run) & 63;
        dryPos += run;
        if (dryPos == nodeLatency)
            dryPos = 0;

        inputPos += run;
        i += run;

        // Runs end on event points, so one check after each run catches every event.
        frameEvents();
    }
}

void StftMaskBase::processRun (int c, float* channel, int start, int run, int readIndex, int energyIndex) noexcept
{
    auto& state = channelStates[static_cast<size_t> (c)];
    float* samples = channel + start;
    float* frame = state.inputFrame.data() + inputPos;
    const float* wet = state.wetOut.data() + readIndex;
    float* delay = state.dryDelay.data() + dryPos;
    const float* reference = energyIndex >= 0 ? state.dryDelay.data() + energyIndex : nullptr;

    float dryEnergy = state.dryEnergy;
    float wetEnergy = state.wetEnergy;
    const float k = energyCoeff;
    const float mix = mixAmount;

    for (int j = 0; j < run; ++j)
    {
        const float x = finiteOrZero (samples[j]);
        frame[j] = x;

        const float w = wet[j];
        const float d = delay[j];
        const float e = reference != nullptr ? reference[j] : x;    // read before the write below
        // This write happens after d was read, so d is the input from nodeLatency samples ago.
        delay[j] = x;

        // Both trackers are one-pole mean-square followers with the two-second coefficient.
        dryEnergy += (e * e - dryEnergy) * k;
        wetEnergy += (w * w - wetEnergy) * k;

        // The locals are flushed before the update and reloaded after it, because updateGainTarget
        // may zero a tracker that is no longer finite.
        if (j == 0 && gainCounter == 0)
        {
            state.dryEnergy = dryEnergy;
            state.wetEnergy = wetEnergy;
            updateGainTarget (state);
            dryEnergy = state.dryEnergy;
            wetEnergy = state.wetEnergy;
        }

        // The gain ramps linearly and reaches its target over the 64 samples until the next
        // update.
        state.wetGain += state.wetGainStep;
        // Mix 0 outputs the delayed dry signal and mix 1 the compensated wet signal. For example,
        // mix 0.5, d 0.2 and a gained wet of 0.6 give 0.4.
        samples[j] = limited (d + mix * (state.wetGain * w - d));
    }

    state.dryEnergy = dryEnergy;
    state.wetEnergy = wetEnergy;

    // The complementary output gets only the limit, with no mix and no compensation gain.
    if (secondOutput != nullptr)
    {
        float* rest = secondOutput[c] + start;
        const float* restOut = state.restOut.data() + readIndex;

        for (int j = 0; j < run; ++j)
            rest[j] = limited (restOut[j]);
    }
}

void StftMaskBase::updateGainTarget (StftChannel& state) const noexcept
{
    // A tracker that has overflowed (a huge but finite input squares to infinity) starts
    // again from silence instead of holding a NaN for ever.
    if (! std::isfinite (state.dryEnergy)) state.dryEnergy = 0.0f;
    if (! std::isfinite (state.wetEnergy)) state.wetEnergy = 0.0f;
    if (! std::isfinite (state.wetGain))   state.wetGain = 1.0f;

    float target = 1.0f;

    if (evenAmount > 0.0f)
    {
        // The small constants keep both silent trackers at g = 1. For example, dry energy four
        // times the wet gives g 2; evenAmount 0.5 then gives a target of 1.5.
        const float g = std::sqrt ((state.dryEnergy + 1.0e-12f) / (state.wetEnergy + 1.0e-12f));
        target = 1.0f + evenAmount * (std::clamp (g, 0.5f, 2.0f) - 1.0f);
    }

    // The step is one 64th of the distance, matching the 64-sample update period.
    state.wetGainStep = (target - state.wetGain) * 0.015625f;
}

void StftMaskBase::frameEvents() noexcept
{
    const int frameStart = fftSize - hopSize;

    // Without spread, a full frame is processed at once and the last hop is refilled from
    // frameStart.
    if (spreadSamples == 0)
    {
        if (inputPos == fftSize)
        {
            runFrame();
            inputPos = frameStart;
        }

        return;
    }

    if (inputPos == fftSize)
    {
        inputPos = frameStart;
        beginStaggeredFrame();
    }

    const int pos = inputPos - frameStart;

    // The loop runs every step whose point has been reached, including step 0 at pos 0 right after
    // a frame begins.
    while (stepIndex < stepCount && pos >= stepPoint (stepIndex))
    {
        const int step = stepIndex;
        runStep (step);
        stepIndex = step + 1;
    }

    // This is where the staged output of the staggered frame replaces the hop being read.
    if (pos == spreadSamples)
        for (auto& state : channelStates)
        {
            std::swap (state.wetOut, state.wetNext);
            std::swap (state.restOut, state.restNext);
        }
}

int StftMaskBase::stepPoint (int step) const noexcept
{
    // For example, spread 448 with 3 steps gives points 0, 149 and 298. The 64-bit product cannot
    // overflow.
    return static_cast<int> ((static_cast<int64_t> (step) * spreadSamples) / stepCount);
}

//==============================================================================
bool StftMaskBase::frameIsSilent() noexcept
{
    bool silent = true;

    for (auto& state : channelStates)
    {
        for (float x : state.inputFrame)
            if (x != 0.0f)
            {
                silent = false;
                break;
            }

        if (! silent)
            break;
    }

    // memory is the history length plus the frames that overlap a sample, so skipping starts only
    // after every non-zero value has left them. For example, one history frame at overlap 4 gives
    // memory 5, and the seventh silent frame in a row skips. The counter is capped so it cannot
    // overflow, and it keeps counting even with eco off.
    const int memory = historyFrames + fftSize / hopSize;
    idleFrames = silent ? std::min (idleFrames + 1, memory + 8) : 0;
    return ecoEnabled && idleFrames > memory + 1;
}

void StftMaskBase::retireOldestMagnitudes() noexcept
{
    // The slot just advanced to holds the oldest magnitudes. They are copied out for the subclass,
    // then zeroed because analyse adds into that row.
    auto* row = magnitudeHistory.data() + static_cast<size_t> (writeSlot) * static_cast<size_t> (numBins);
    std::copy (row, row + numBins, outgoingMagnitudes.begin());
    std::fill (row, row + numBins, 0.0f);

    // Subclasses only ask whether it has passed a few frames; it must not wrap on a long run.
    if (frameCount < INT_MAX)
        ++frameCount;
}

void StftMaskBase::zeroSpectraOfSlot (int slot) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        std::fill_n (spectrum (slot, c), spectrumSize, 0.0f);
}

void StftMaskBase::shiftLeft (std::vector<float>& v, int by) noexcept
{
    const auto size = v.size();
    const auto offset = static_cast<size_t> (by);
    // The tail keeps its old values: the input frame refills it before its next use, and
    // overlapAdd zeroes it in the sums.
    std::memmove (v.data(), v.data() + offset, sizeof (float) * (size - offset));
}

void StftMaskBase::runFrame() noexcept
{
    writeSlot = (writeSlot + 1) % historyFrames;
    // The silence check runs before the oldest row is retired, so it always sees the frame just
    // completed.
    const bool skip = frameIsSilent();
    retireOldestMagnitudes();

    if (skip)
    {
        // The skipped slot's spectra are zeroed so that a later look-behind read resynthesises
        // silence.
        zeroSpectraOfSlot (writeSlot);
        readSlot = slotBehind (writeSlot, lookFrames);
        computeMask (mask.data());    // not applied: keeps the subclass's statistics in step

        for (auto& state : channelStates)
        {
            zero (state.wetOut);
            zero (state.wetSum);
            zero (state.restOut);
            zero (state.restSum);
            shiftLeft (state.inputFrame, hopSize);
        }

        return;
    }

    // The spectra are written at writeSlot, but the mask and synthesis use readSlot, lookFrames
    // behind it.
    analyse (false);
    readSlot = slotBehind (writeSlot, lookFrames);
    computeMask (mask.data());
    synthesise (false);

    for (auto& state : channelStates)
        shiftLeft (state.inputFrame, hopSize);
}

void StftMaskBase::beginStaggeredFrame() noexcept
{
    // Any steps still pending from the previous frame are run before a new frame takes the slot
    // and snapshot.
    while (stepIndex < stepCount)
    {
        const int step = stepIndex;
        runStep (step);
        stepIndex = step + 1;
    }

    writeSlot = (writeSlot + 1) % historyFrames;
    idleSkip = frameIsSilent();
    retireOldestMagnitudes();

    for (auto& state : channelStates)
    {
        // The snapshot keeps the finished frame for the steps while inputFrame already receives
        // the next hop.
        std::copy (state.inputFrame.begin(), state.inputFrame.end(), state.frameSnapshot.begin());
        shiftLeft (state.inputFrame, hopSize);
    }

    if (! idleSkip)
    {
        latchParams();
        stepIndex = 0;
        // Step 0 analyses, the last step synthesises, and the mask steps lie between them; with
        // the default single mask step that makes 3 steps.
        stepCount = numMaskSteps() + 2;
        return;    // step 0 runs at once, from the frame events
    }

    // In an idle frame, zeroed staging means the swap at spreadSamples outputs silence.
    zeroSpectraOfSlot (writeSlot);
    readSlot = slotBehind (writeSlot, lookFrames);

    for (auto& state : channelStates)
    {
        zero (state.wetNext);
        zero (state.wetSum);
        zero (state.restNext);
        zero (state.restSum);
    }

    stepIndex = stepCount = 0;
}

void StftMaskBase::runStep (int step) noexcept
{
    if (step == 0)
    {
        analyse (true);
        readSlot = slotBehind (writeSlot, lookFrames);
    }
    else if (step < stepCount - 1)
    {
        maskStep (mask.data(), step - 1);
    }
    else
    {
        synthesise (true);
    }
}

void StftMaskBase::analyse (bool fromSnapshot) noexcept
{
    auto* magnitudes = magnitudeHistory.data() + static_cast<size_t> (writeSlot) * static_cast<size_t> (numBins);
    const auto n = static_cast<size_t> (fftSize);
    const float channelScale = static_cast<float> (numChannels);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& state = channelStates[static_cast<size_t> (c)];
        const auto& source = fromSnapshot ? state.frameSnapshot : state.inputFrame;

        for (size_t k = 0; k < n; ++k)
            fftBuffer[k] = source[k] * window[k];

        fft->forward (fftBuffer.data());
        // Each channel's spectrum is stored in the history, and its magnitudes are accumulated
        // into the write slot's row, which was zeroed when it was retired.
        std::copy_n (fftBuffer.data(), spectrumSize, spectrum (writeSlot, c));

        vectorKernels().addMagnitudes (fftBuffer.data(), magnitudes, numBins, channelScale);
    }
}

void StftMaskBase::synthesise (bool intoStaging) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto& state = channelStates[static_cast<size_t> (c)];
        const float* source = spectrum (readSlot, c);

        // A second pass with gain 1 - mask runs only while a complementary output is attached.
        for (int pass = 0; pass < (secondOutput != nullptr ? 2 : 1); ++pass)
        {
            const bool rest = pass == 1;

            for (int k = 0; k < numBins; ++k)
            {
                const float gain = rest ? 1.0f - mask[static_cast<size_t> (k)] : mask[static_cast<size_t> (k)];
                fftBuffer[2 * static_cast<size_t> (k)] = source[2 * k] * gain;
                fftBuffer[2 * static_cast<size_t> (k) + 1] = source[2 * k + 1] * gain;
            }

            // These are the imaginary parts of the DC and Nyquist bins, which must be zero for a
            // real inverse transform.
            fftBuffer[1] = 0.0f;
            fftBuffer[static_cast<size_t> (fftSize) + 1] = 0.0f;
            fft->inverse (fftBuffer.data());

            auto& sum = rest ? state.restSum : state.wetSum;
            auto& out = rest ? (intoStaging ? state.restNext : state.restOut)
                             : (intoStaging ? state.wetNext : state.wetOut);
            overlapAdd (sum, out);
        }
    }
}

void StftMaskBase::overlapAdd (std::vector<float>& sum, std::vector<float>& out) noexcept
{
    const auto hop = static_cast<size_t> (hopSize);

    // The frame is multiplied by the synthesis window and olaGain and added into the running sum.
    // The first hop is complete and is copied out, and the sum moves one hop down with a zeroed
    // tail.
    vectorKernels().addWindowedFinite (fftBuffer.data(), window.data(), olaGain, sum.data(), fftSize);

    std::copy_n (sum.begin(), hop, out.begin());
    shiftLeft (sum, hopSize);
    std::fill (sum.end() - static_cast<std::ptrdiff_t> (hop), sum.end(), 0.0f);
}

} // namespace lab
