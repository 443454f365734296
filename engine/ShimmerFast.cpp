// The block-wise path of ShimmerNode: runs of at most one control segment, with windows,
// tap gains and slow gains interpolated between control points.

#include "ShimmerNode.h"
#include "ShimmerMath.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{
    constexpr int segment = ShimmerNode::segmentLength;

    // Gives each head a window sin^1.5(pi × frac(phase + i × 0.125)), with the heads 0.125 of a
    // cycle apart. The windows are scaled so that their squares sum to 1, and all of them become 0
    // if every head is near its zero.
    void computeHeadWindows (double phase, float* windows) noexcept
    {
        double w[ShimmerNode::numHeads];
        double sumSquares = 0.0;

        for (int i = 0; i < ShimmerNode::numHeads; ++i)
        {
            w[i] = std::pow (std::sin (juce::MathConstants<double>::pi * shimmermath::frac (i * 0.125 + phase)), 1.5);
            sumSquares += w[i] * w[i];
        }

        const double norm = sumSquares > 1e-12 ? 1.0 / std::sqrt (sumSquares) : 0.0;

        for (int i = 0; i < ShimmerNode::numHeads; ++i)
            windows[i] = static_cast<float> (w[i] * norm);
    }

    // One Schroeder allpass over a run. Every delay exceeds a segment, so the delayed samples
    // of the whole run are already in the line before any of the run is written.
    void allpassRun (float* line, int length, int delay, int& position, float g, float* x, int n) noexcept
    {
        int w = position;
        // Wrapped only once, so delay must not exceed length.
        int r = w - delay;

        if (r < 0)
            r += length;

        // The vector kernel runs only when neither the read span nor the write span wraps and the
        // two do not overlap. For example, length 100, w = 95, n = 10 gives w + n = 105 and falls
        // to the per-sample loop.
        if (w + n <= length && r + n <= length && (r + n <= w || w + n <= r))
        {
            vectorKernels().allpassStraight (line + r, line + w, g, x, n);
            w += n;
        }
        else
        {
            for (int k = 0; k < n; ++k)
            {
                const float d = line[r];
                // The line stores x + g·d and the output is d - g·u.
                const float u = d * g + x[k];
                line[w] = u;
                x[k] = d - u * g;

                if (++w == length) w = 0;
                if (++r == length) r = 0;
            }
        }

        // w reaches length only when the vector branch ends exactly at the buffer end.
        position = w == length ? 0 : w;
    }

    float validOrZero (float x) noexcept
    {
        // NaN fails the comparison, so it becomes 0 along with infinities and huge values.
        return std::abs (x) < 3e38f ? x : 0.0f;
    }
}

// Splits the tap delay v = 8 + sweep × phase into an integer part and Lagrange weights for the
// remainder; v = 12.3 gives delay 12 with weights for 0.7. It also records fastSampleCount so that
// reads can count samples from this refresh.
void ShimmerNode::refreshTapInterpolation (int voice, double sweep, const double phases[2]) noexcept
{
    for (int tap = 0; tap < 2; ++tap)
    {
        const double v = 8.0 + sweep * phases[tap];
        const double whole = std::trunc (v);
        tapIntDelay[voice][tap] = static_cast<int> (whole);
        tapRefCount[voice][tap] = fastSampleCount;
        shimmermath::lagrangeWeights (1.0 - (v - whole), tapWeights[voice][tap]);
    }
}

void ShimmerNode::processFast (const juce::dsp::AudioBlock<float>& block, int n, int ch) noexcept
{
    updateLoopFilters (false);

    // A fresh start of the fast path aligns segments to a count of 0.
    if (! fastRunning)
        fastSampleCount = 0;

    const auto d = deriveFromControls();
    const double fs = sampleRate;
    // The grain length is the control in ms times fs / 1000, at least 64 samples; 50 ms at 48 kHz
    // gives 2400 samples and an increment of 1/2400.
    const double grainIncrement = 1.0 / std::max ((double) controls[grainControl].current * 0.001 * fs, 64.0);
    // Per-sample voice phase steps; ratio 1 gives 0, and the distance search then skips that
    // voice.
    const double increments[2] = { (1.0 - (double) controls[ratio1Control].current) / d.sweep,
                                   (1.0 - (double) controls[ratio2Control].current) / d.sweep };
    const double fades[2] = { std::min (0.5, std::abs (increments[0]) * d.crossfade),
                              std::min (0.5, std::abs (increments[1]) * d.crossfade) };
    const double inj = injection (d.feedback);
    computeFollowerCoefficients();

    // Crest in dB is turned into a linear factor of ceil × gain (6 dB gives about 1.995 × ceil ×
    // gain). A value of -1 switches the peak limiter off below.
    const double crestLimit = (crest > 0.0f && ceil > 1e-4f)
                                ? std::pow (10.0, (double) crest / 20.0) * ceil * controls[gainControl].current
                                : -1.0;

    for (int done = 0; done < n;)
    {
        const int pos = static_cast<int> (fastSampleCount % segment);
        // Each run stays inside the current control segment and the block; processFastRun returns
        // at least 1, so the loop always advances.
        const int bound = std::min (segment - pos, n - done);
        done += processFastRun (block, done, bound, ch, d, grainIncrement, increments, fades, inj, crestLimit);
    }
}

int ShimmerNode::processFastRun (const juce::dsp::AudioBlock<float>& block, int start, int runBound, int ch,
                                 const Derived& d, double grainIncrement, const double increments[2],
                                 const double fades[2], double inj, double crestLimit) noexcept
{
    const int L = loopLength;
    const int pos = static_cast<int> (fastSampleCount % segment);
    const double scatter = controls[scatterControl].current;
    const float weights[2] = { d.w1, d.w2 };

    // Samples until the next head jump or voice wrap / half crossing, with one in hand.
    int highest = numHeads - 1;
    // Finds the highest head whose phase is still below 1, which is the next one to wrap. With
    // grainPhase 0.3 and at least six heads, it is head 5 (0.925 < 1 ≤ 1.05).
    while (highest > 0 && highest * 0.125 + grainPhase >= 1.0)
        --highest;

    // The number of samples until that wrap, minus one in hand. For the example above, (1 - 0.625
    // - 0.3) / (1/2400) = 180, so distance is 179.
    double distance = std::floor (((highest > 0 ? 1.0 - highest * 0.125 : 1.0) - grainPhase) / grainIncrement) - 1.0;

    for (int j = 0; j < 2; ++j)
    {
        const double inc = increments[j];

        if (inc == 0.0)
            continue;

        const double p = voicePhase[j];
        // Distance to the next half boundary in the direction of motion: a falling phase stops at
        // 0.5 or 0, a rising one at 0.5 or 1.
        const double toNext = inc < 0.0 ? (p >= 0.5 ? p - 0.5 : p) : (p < 0.5 ? 0.5 - p : 1.0 - p);
        distance = std::min (distance, std::floor (toNext / std::abs (inc)) - 1.0);
    }

    int runLength = 1;
    bool voiceEvent[2] = { false, false };
    double firstGrainPhase = 0.0;
    double firstPhases[2][2] {};

    // No event is within reach, so the whole run advances the phases plainly. firstPhases keeps
    // the state after the run's first step, and the second tap sits half a cycle from the first.
    if (distance >= 1.0)
    {
        runLength = std::min (static_cast<int> (std::min (distance, (double) segment)), runBound);

        grainPhase += grainIncrement;
        voicePhase[0] += increments[0];
        voicePhase[1] += increments[1];
        firstGrainPhase = grainPhase;

        for (int j = 0; j < 2; ++j)
        {
            const double p = voicePhase[j];
            firstPhases[j][0] = p;
            firstPhases[j][1] = p < 0.5 ? p + 0.5 : p - 0.5;
        }

        for (int r = 1; r < runLength; ++r)
        {
            grainPhase += grainIncrement;
            voicePhase[0] += increments[0];
            voicePhase[1] += increments[1];
        }
    }
    else
    {
        // An event is due, so the run is one sample handled by advanceEvents, and a wrap or
        // crossing forces the tap interpolation to be refreshed.
        VoiceStep steps[2];
        advanceEvents (ch, d.span, scatter, grainIncrement, increments, grainPhase, steps, nullptr);
        firstGrainPhase = grainPhase;

        for (int j = 0; j < 2; ++j)
        {
            firstPhases[j][0] = steps[j].p;
            firstPhases[j][1] = steps[j].q;
            voiceEvent[j] = steps[j].wrapped || steps[j].crossed;
        }
    }

    // Windows and tap gains at the control points that bound this segment.
    if (pos == 0)
    {
        // While running, the start windows reuse the last end windows, so gains stay continuous
        // across segments; the end windows are taken one segment ahead in phase.
        if (fastRunning)
            std::copy (std::begin (headWindowEnd), std::end (headWindowEnd), headWindowStart);
        else
            computeHeadWindows (firstGrainPhase, headWindowStart);

        computeHeadWindows (firstGrainPhase + segment * grainIncrement, headWindowEnd);

        for (int j = 0; j < 2; ++j)
        {
            // The negated test also skips a NaN weight.
            if (! (weights[j] > 1e-6f))
                continue;

            double pe = shimmermath::frac (firstPhases[j][0] + segment * increments[j]);
            // A non-finite end phase falls back to 0.
            if (! (pe >= 0.0 && pe < 1.0))
                pe = 0.0;
            const double qe = pe < 0.5 ? pe + 0.5 : pe - 0.5;

            for (int tap = 0; tap < 2; ++tap)
                tapGainStart[j][tap] = fastRunning ? tapGainEnd[j][tap]
                                                   : static_cast<float> (shimmermath::tapGain (firstPhases[j][tap], weights[j], fades[j]));

            tapGainEnd[j][0] = static_cast<float> (shimmermath::tapGain (pe, weights[j], fades[j]));
            tapGainEnd[j][1] = static_cast<float> (shimmermath::tapGain (qe, weights[j], fades[j]));
        }
    }

    for (int j = 0; j < 2; ++j)
        if (weights[j] > 1e-6f && (pos == 0 || voiceEvent[j]))
            refreshTapInterpolation (j, d.sweep, firstPhases[j]);

    // Read, filter and diffuse each channel's run.
    const auto& kernels = vectorKernels();
    // These arrays hold two channels, so ch must not exceed 2.
    float loopOut[2][segment];
    const float diffusion = controls[diffusionControl].current;
    const float invSegment = 1.0f / segment;

    for (int k = 0; k < ch; ++k)
    {
        const float* loop = loopBuffer.getReadPointer (k);
        float heads[segment] {};
        float voices[segment] {};

        if (d.wKeep > 1e-6f)
        {
            for (int i = 0; i < numHeads; ++i)
            {
                const int r = shimmermath::wrapIndex ((int64_t) writePos - headOffset[k][i], L);
                const float startGain = headWindowStart[i];
                // The gain at run sample s is startGain + slope × (pos + s), so a run that starts
                // mid-segment continues the same ramp across the segment.
                const float slope = (headWindowEnd[i] - headWindowStart[i]) * invSegment;

                // A contiguous read goes to the vector kernel; one that wraps falls to the
                // per-sample loop.
                if (r + runLength <= L)
                {
                    kernels.rampedAccumulate (heads, loop + r, runLength, startGain, slope, pos);
                }
                else
                {
                    for (int s = 0, idx = r; s < runLength; ++s)
                    {
                        heads[s] += (startGain + slope * static_cast<float> (pos + s)) * loop[idx];
                        if (++idx == L) idx = 0;
                    }
                }
            }
        }

        for (int j = 0; j < 2; ++j)
        {
            if (! (weights[j] > 1e-6f))
                continue;

            for (int tap = 0; tap < 2; ++tap)
            {
                // The elapsed count since the refresh, together with the stride of two per output
                // sample, makes the read point advance two samples for each sample written. The -3
                // and the six taps surround the interpolation point.
                const int i0 = shimmermath::wrapIndex ((int64_t) writePos - 3 + (fastSampleCount - tapRefCount[j][tap])
                                                       - tapIntDelay[j][tap] - tapOffset[k][j][tap], L);
                const float startGain = weights[j] * tapGainStart[j][tap];
                const float slope = weights[j] * (tapGainEnd[j][tap] - tapGainStart[j][tap]) * invSegment;
                const float* w = tapWeights[j][tap];

                // The six-tap reads span i0 .. i0 + 2 × runLength + 4, so the kernel is used only
                // when all of them lie before L.
                if (i0 + 2 * runLength + 4 < L)
                {
                    kernels.rampedAccumulateSixTaps (voices, loop + i0, runLength, w, startGain, slope, pos);
                }
                else
                {
                    for (int s = 0; s < runLength; ++s)
                    {
                        float v = 0.0f;
                        for (int m = 0; m < 6; ++m)
                            v += w[m] * loop[shimmermath::wrapIndex ((int64_t) i0 + 2 * s + m, L)];
                        voices[s] += v * (startGain + slope * static_cast<float> (pos + s));
                    }
                }
            }
        }

        float* y = loopOut[k];

        for (int s = 0; s < runLength; ++s)
        {
            // Held heads weighted by wKeep plus the pitched voices, then the loop low-pass and
            // high-pass.
            float v = d.wKeep * heads[s] + voices[s];
            v = static_cast<float> (loopLowPass[k].step (v));
            y[s] = static_cast<float> (loopHighPass[k].step (v));
        }

        for (int stage = 0; stage < numAllpasses; ++stage)
            allpassRun (allpassBuffer.getWritePointer (k * numAllpasses + stage), allpassLength,
                        allpassDelay[k][stage], allpassPos[k][stage], diffusion, y, runLength);

        // Non-finite values are zeroed before they can reach the loop buffer.
        for (int s = 0; s < runLength; ++s)
            if (! std::isfinite (y[s]))
                y[s] = 0.0f;
    }

    // Level followers per sample; slow gains at the control point, ramped across the segment.
    const float* input[2] = { block.getChannelPointer (0) + start,
                              ch > 1 ? block.getChannelPointer (1) + start : nullptr };
    const bool regulateOutput = ceil > 1e-4f;
    float inputRamp[segment], loopRamp[segment], outputRamp[segment];
    const double outputScale = (double) controls[gainControl].current * controls[mixControl].current;

    for (int s = 0; s < runLength; ++s)
    {
        double meanIn = 0.0;
        for (int k = 0; k < ch; ++k)
            meanIn += std::abs ((double) input[k][s]);
        // Mean absolute input feeds a one-pole follower, and a negative, NaN or infinite level
        // resets it to 0.
        meanIn /= ch;

        inLevel += (meanIn - inLevel) * inCoeff;
        if (! (inLevel > 0.0) || ! std::isfinite (inLevel))
            inLevel = 0.0;

        if (regulateOutput)
        {
            double meanOut = 0.0;
            for (int k = 0; k < ch; ++k)
                meanOut += std::abs ((double) loopOut[k][s]);
            meanOut /= ch;

            outLevel += (meanOut - outLevel) * outCoeff;
            if (! (outLevel > 0.0) || ! std::isfinite (outLevel))
                outLevel = 0.0;
        }

        // Slow gains are recomputed once per segment, or on the first run after a start. When
        // continuing, the old end becomes the new start; on a start, start equals end, so there is
        // no ramp.
        if (s == 0 && (pos == 0 || ! fastRunning))
        {
            double gIn = 1.0;
            if (feed > 1e-4f)
            {
                // Aims the input at a mean level of 0.05, with the level floored at 0.0005 so the
                // gain is at most 100. An inLevel of 0.01 gives 5, and feed 0.5 turns that into
                // about 2.24.
                gIn = 0.05 / std::max (0.0005, inLevel);
                if (feed < 0.999f)
                    gIn = std::pow (gIn, (double) feed);
            }

            double base = 1.0, scale = 1.0;
            if (regulateOutput)
            {
                // base lifts the output toward ceil with outLevel floored at 1% of ceil, and scale
                // cuts it when above; ceil 0.5 and outLevel 1.0 give 0.5 for both.
                base = (double) ceil / std::max (0.01 * ceil, outLevel);
                if (hold < 0.999f)
                    base = std::pow (base, (double) hold);
                scale = outLevel > ceil ? (double) ceil / outLevel : 1.0;
            }

            const double fresh[3] = { gIn, base, scale };

            for (int i = 0; i < 3; ++i)
            {
                slowGains[i][0] = fastRunning ? slowGains[i][1] : fresh[i];
                slowGains[i][1] = fresh[i];
            }

            fastRunning = true;
        }

        const double t = (double) (pos + s) / segment;
        const auto ramp = [t, this] (int i) { return slowGains[i][0] + (slowGains[i][1] - slowGains[i][0]) * t; };

        // At full feed the input gain follows inLevel per sample instead of the segment ramp.
        inputRamp[s] = static_cast<float> (feed >= 0.999f ? 0.05 / std::max (0.0005, inLevel) * inj : ramp (0) * inj);
        outputRamp[s] = static_cast<float> (ramp (1) * outputScale);
        loopRamp[s] = static_cast<float> (ramp (2) * d.feedback);
    }

    // Loop writes and outputs.
    const float width = controls[widthControl].current;
    const float dryShare = 1.0f - controls[mixControl].current;
    float out[2][segment];
    float peak[segment] {};

    for (int k = 0; k < ch; ++k)
    {
        const float* own = loopOut[k];
        // In stereo, width cross-feeds the other channel's loop output; mono uses its own.
        const float* other = ch == 2 ? loopOut[1 - k] : loopOut[k];
        float e[segment];
        float largest = 0.0f;

        for (int s = 0; s < runLength; ++s)
        {
            e[s] = validOrZero ((width * other[s] + own[s] * (1.0f - width)) * loopRamp[s] + input[k][s] * inputRamp[s]);
            largest = std::max (largest, std::abs (e[s]));

            out[k][s] = validOrZero (own[s] * outputRamp[s] + input[k][s] * dryShare);
            peak[s] = std::max (peak[s], std::abs (out[k][s]));
        }

        // Once any sample in the run exceeds 1, the whole channel run goes through softLimit.
        if (largest > 1.0f)
            for (int s = 0; s < runLength; ++s)
                e[s] = static_cast<float> (shimmermath::softLimit (e[s]));

        float* loop = loopBuffer.getWritePointer (k);

        for (int s = 0, idx = writePos; s < runLength; ++s)
        {
            loop[idx] = e[s];
            if (++idx == L) idx = 0;
        }
    }

    // A mono block in a node prepared for stereo copies the freshly written loop samples into
    // channel 1, so both lines hold the same signal.
    if (ch == 1 && numChannels == 2)
    {
        const float* src = loopBuffer.getReadPointer (0);
        float* dst = loopBuffer.getWritePointer (1);

        for (int s = 0, idx = writePos; s < runLength; ++s)
        {
            dst[idx] = src[idx];
            if (++idx == L) idx = 0;
        }
    }

    float factor[segment];

    for (int s = 0; s < runLength; ++s)
    {
        factor[s] = 1.0f;

        if (crestLimit >= 0.0)
        {
            // The peak follower uses attack when rising and release when falling. Above crestLimit
            // the factor scales the output back to it; a limit of 1 with a peak level of 1.25
            // gives 0.8.
            peakLevel += (peak[s] - peakLevel) * (peak[s] > peakLevel ? peakAttack : peakRelease);
            if (! (peakLevel > 0.0) || ! std::isfinite (peakLevel))
                peakLevel = 0.0;

            if (peakLevel > crestLimit)
                factor[s] = static_cast<float> (crestLimit / peakLevel);
        }
    }

    for (int k = 0; k < ch; ++k)
    {
        float* dst = block.getChannelPointer ((size_t) k) + start;
        float largest = 0.0f;

        for (int s = 0; s < runLength; ++s)
        {
            dst[s] = out[k][s] * factor[s];
            largest = std::max (largest, std::abs (dst[s]));
        }

        // softLimit runs on the whole run once any output sample exceeds 1.
        if (largest > 1.0f)
            for (int s = 0; s < runLength; ++s)
                dst[s] = static_cast<float> (shimmermath::softLimit (dst[s]));
    }

    writePos = shimmermath::wrapIndex ((int64_t) writePos + runLength, L);
    // fillCount saturates at the loop length.
    fillCount = std::min (fillCount + runLength, (double) L);
    fastSampleCount += runLength;
    return runLength;
}

} // namespace lab
