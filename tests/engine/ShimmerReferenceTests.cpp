// The shimmer node's per-sample path against a model written from its definition: loop
// length and allpass delays, head and tap placement, grain and voice phases, the Lagrange
// read, the loop filters and allpasses, the two level regulators, the crest ceiling and the
// soft limit, sample by sample. Nothing here calls into the node's helpers.

#include <ShimmerNode.h>

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
    // Spelled out so the model does not depend on M_PI being defined.
    constexpr double pi = 3.14159265358979323846;
    using Settings = std::map<std::string, float>;

    // The node's defaults; each case overrides some of them.
    Settings defaults()
    {
        return { { "size", 6000 }, { "fb", 0.995f }, { "keep", 0.7f }, { "shim", 0.3f }, { "shim2", 0 }, { "semi", 12 },
                 { "semi2", 19 }, { "tone", 6000 }, { "low", 220 }, { "diff", 0.5f }, { "win", 700 }, { "xfade", 900 },
                 { "wide", 0.35f }, { "mix", 1 }, { "in", 0.08f }, { "scat", 1 }, { "grain", 1400 }, { "ceil", 0.006f },
                 { "react", 4 }, { "feed", 1 }, { "feedt", 2.5f }, { "hold", 0.7f }, { "crest", 8 }, { "gain", 12 },
                 { "sizemax", 16000 } };
    }

    // Passes values within ±1 unchanged. Above that it bends toward ±2: 1.5 becomes 1 + tanh(0.5)
    // ≈ 1.462, so the result never reaches 2.
    double softLimit (double x) { return std::abs (x) > 1.0 ? (x < 0 ? -1.0 : 1.0) * (1.0 + std::tanh (std::abs (x) - 1.0)) : x; }
    // Floor-based, so negative input wraps upward: frac(-0.25) = 0.75.
    double frac (double x) { return x - std::floor (x); }

    // One-pole glide: each step moves current toward target by the factor coeff, where coeff =
    // exp(-1/(fs × seconds)).
    struct Smoother
    {
        float coeff = 0.0f, current = 0.0f, target = 0.0f;
        void step() { current = (current - target) * coeff + target; }
    };

    // First-order section in transposed direct form II. The single state z1 carries b1·x - a1·y to
    // the next sample.
    struct FirstOrder
    {
        double b0 = 1, b1 = 0, a1 = 0, z1 = 0;

        double step (double x)
        {
            const double out = b0 * x + z1;
            z1 = b1 * x - a1 * out;
            return out;
        }
    };

    class ShimmerReference
    {
    public:
        ShimmerReference (const Settings& p, int channels) : prm (p), numChannels (channels)
        {
            // L in samples for sizemax plus 4030 ms: 16000 gives 961480 and the shortLoop's 500
            // gives 4530 × 48 + 40 = 217480.
            L = static_cast<int> (40 - std::trunc (((get ("sizemax") + 4000.0) + 30.0) * -0.001 * fs));
            loop.assign (2, std::vector<float> ((size_t) L));

            const double baseMs[6] = { 13.7, 23.9, 41.3, 67.1, 97.3, 131.7 };

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 6; ++s)
                {
                    // Channel 1 is scaled by 1.17 and every delay is rounded up in samples: 13.7
                    // ms is 657.6, stored as 658.
                    delay[c][s] = static_cast<int> (1 - std::trunc ((((1.0 + 0.17 * c) * -baseMs[s]) * 0.001) * fs));
                    // allpassLength is the longest delay plus 4, so the read index r in process
                    // stays distinct from the write index.
                    allpassLength = std::max (allpassLength, delay[c][s] + 4);
                }

            for (auto& line : allpass)
                line.assign ((size_t) allpassLength, 0.0f);

            // Glide times in setTargets order: grain, scat and size 250 ms; fb and the three
            // weights 100 ms; ratios 50 ms; win 250 ms; xfade, diff and wide 50 ms; mix and gain
            // 20 ms.
            const double seconds[15] = { 0.25, 0.25, 0.25, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05, 0.25, 0.05, 0.05, 0.05, 0.02, 0.02 };

            for (int i = 0; i < 15; ++i)
                controls[i].coeff = static_cast<float> (std::exp (-1.0 / (fs * seconds[i])));

            // Clamped to between 0.1 Hz and 0.49 fs before the bilinear prewarp, so tan stays
            // finite.
            const double kt = std::tan (std::max (0.1, std::min ((double) get ("tone"), 0.49 * fs)) * pi / fs);
            const double kl = std::tan (std::max (0.1, std::min ((double) get ("low"), 0.49 * fs)) * pi / fs);

            for (int c = 0; c < 2; ++c)
            {
                // Matched bilinear low-pass (b0 = b1) and high-pass (b1 = -b0), sharing the pole
                // formula (k - 1)/(k + 1).
                lowPass[c].b0 = lowPass[c].b1 = kt / (1 + kt);
                lowPass[c].a1 = (kt - 1) / (kt + 1);
                highPass[c].b0 = 1 / (1 + kl);
                highPass[c].b1 = -1 / (1 + kl);
                highPass[c].a1 = (kl - 1) / (kl + 1);
            }

            // Reset.
            outLevel = get ("ceil");
            // The reset draws use the size in samples at that moment, at least 1. fillCount is
            // still 0 here.
            const double span = std::max (get ("size") * 0.001 * fs, 1.0);

            for (int k = 0; k < 2; ++k)
            {
                // Draw order, 8 heads and then 4 taps for channel 0 and then channel 1, fixes
                // which random values each offset receives.
                for (auto& offset : headOffset[k])
                    offset = draw (span, get ("scat"));

                for (auto& voice : tapOffset[k])
                    for (auto& offset : voice)
                        offset = draw (span, get ("scat"));
            }

            setTargets();

            // Smoothers start at their targets, so nothing glides on the first samples.
            for (auto& control : controls)
                control.current = control.target;
        }

        // The value is only stored. It takes effect when the next process call runs setTargets, so
        // changes land at block boundaries.
        void set (const std::string& name, float value) { prm[name] = value; }

        /** One process call over the block, in place. */
        void process (std::vector<std::vector<float>>& block, int start, int n)
        {
            // Channels processed are the fewer of those prepared and those in the block. A stereo
            // block on a mono model uses only channel 0.
            const int ch = std::min (numChannels, (int) block.size());
            setTargets();
            // One-pole coefficients from time constants in seconds. The 0.001 floor keeps the
            // exponent finite when a time is 0.
            const double outCoeff = 1 - std::exp (-1 / std::max (get ("react") * fs, 0.001));
            const double inCoeff = 1 - std::exp (-1 / std::max (get ("feedt") * fs, 0.001));
            const double attack = 1 - std::exp (-1 / (fs * 0.003)), release = 1 - std::exp (-1 / (fs * 0.12));
            // Decibels to a linear factor: crest 8 gives about 2.512 and crest 2 gives about
            // 1.259.
            const double crestFactor = std::pow (10.0, get ("crest") / 20.0);
            const float ceil = get ("ceil");

            for (int t = start; t < start + n; ++t)
            {
                for (auto& control : controls)
                    control.step();

                // The loop size in samples (controls[2]) bounds the draw span. W is twice the win
                // window and X is the crossfade, all in samples.
                const double c = std::max (controls[2].current * 0.001 * fs, 1.0);
                const double W = 2 * std::max (controls[9].current * 0.001 * fs, 1.0);
                const double X = std::max (controls[10].current * 0.001 * fs, 1.0);
                // Without the output regulator, that is with ceil at 1e-4 or below, feedback is
                // capped at 0.995 so the loop cannot grow.
                const double feedback = ceil > 1e-4f ? controls[3].current : std::min (controls[3].current, 0.995f);
                // The keep, shim and shim2 weights are normalised to sum to 1. The defaults 0.7,
                // 0.3 and 0 give wKeep 0.7 and voice weights 0.3 and 0.
                const float sum = (controls[5].current + controls[4].current) + controls[6].current;
                const double wKeep = sum > 1e-6f ? controls[4].current / sum : 0.0;
                const double weight[2] = { sum > 1e-6f ? controls[5].current / sum : 0.0, sum > 1e-6f ? controls[6].current / sum : 0.0 };

                // Grain phase and the eight heads, each re-placed when its window is at zero.
                const double g0 = grainPhase;
                // One grain period is grain ms in samples, at least 64. Grain 100 ms advances the
                // phase by 1/4800 per sample.
                double g1 = g0 + 1 / std::max (controls[0].current * 0.001 * fs, 64.0);

                if (g1 >= 1)
                    g1 -= std::floor (g1);

                grainPhase = g1;
                double windows[8], squares = 0;

                for (int i = 0; i < 8; ++i)
                {
                    // The heads are spaced 1/8 of a period apart. b > a means this head's phase
                    // wrapped, which is where its window is zero, so it can be moved without a
                    // click.
                    const double a = frac (i * 0.125 + g1), b = frac (i * 0.125 + g0);

                    if (b > a)
                        for (int k = 0; k < ch; ++k)
                            headOffset[k][i] = draw (c, controls[1].current);

                    // A sin^1.5 window, normalised below so the squares of the eight windows sum
                    // to 1.
                    windows[i] = std::pow (std::sin (pi * a), 1.5);
                    squares += windows[i] * windows[i];
                }

                for (auto& w : windows)
                    w = squares <= 1e-12 ? 0.0 : w / std::sqrt (squares);

                // Transposing voices.
                double p[2], q[2], gainA[2], gainB[2];

                for (int j = 0; j < 2; ++j)
                {
                    // The ratio comes from controls[7 + j] as 2^(semi/12). An octave up, with
                    // ratio 2, gives an increment of -1/W, so the phase runs backward. A ratio of
                    // 1 stands still.
                    const double inc = (1 - (double) controls[7 + j].current) / W;
                    const double old = voicePhase[j];
                    double phase = old + inc;
                    // A wrap in either direction counts, since upward ratios run the phase below
                    // 0.
                    const bool wrapped = phase >= 1 || phase < 0;
                    phase -= std::floor (phase);

                    // Catches a NaN phase, which fails both comparisons, and restarts it at 0.
                    if (! (phase >= 0 && phase < 1))
                        phase = 0;

                    // Crossing 0.5 without a wrap is where q, half a period behind, wraps.
                    const bool crossed = ! wrapped && ((phase < 0.5) != (old < 0.5));
                    // The crossfade length as a fraction of the phase, capped at 0.5. It shrinks
                    // as the voice moves more slowly.
                    const double m = std::min (0.5, std::abs (inc) * X);
                    voicePhase[j] = p[j] = phase;
                    q[j] = phase < 0.5 ? phase + 0.5 : phase - 0.5;
                    gainA[j] = tapGain (p[j], weight[j], m);
                    gainB[j] = tapGain (q[j], weight[j], m);

                    // Each tap is moved when its own phase wraps, which is where tapGain makes its
                    // gain 0.
                    if (wrapped)
                        for (int k = 0; k < ch; ++k)
                            tapOffset[k][j][0] = draw (c, controls[1].current);

                    if (crossed)
                        for (int k = 0; k < ch; ++k)
                            tapOffset[k][j][1] = draw (c, controls[1].current);
                }

                // Read, filter, diffuse.
                double loopOut[2] = {};

                for (int k = 0; k < ch; ++k)
                {
                    double s = 0;

                    if (wKeep > 1e-6)
                    {
                        for (int i = 0; i < 8; ++i)
                            s += windows[i] * loop[(size_t) k][(size_t) (((writePos - headOffset[k][i]) % L + L) % L)];

                        s *= wKeep;
                    }

                    for (int j = 0; j < 2; ++j)
                        if (weight[j] > 1e-6)
                        {
                            double v = 0;

                            if (gainA[j] > 1e-7)
                                v += gainA[j] * read (k, tapOffset[k][j][0] + 8 + W * p[j]);

                            if (gainB[j] > 1e-7)
                                v += gainB[j] * read (k, tapOffset[k][j][1] + 8 + W * q[j]);

                            s += weight[j] * v;
                        }

                    // Rounded to float before each filter, matching the float width of the loop
                    // samples.
                    float y = static_cast<float> (s);
                    y = static_cast<float> (lowPass[k].step (y));
                    y = static_cast<float> (highPass[k].step (y));
                    double yd = y;
                    const double g = controls[11].current;

                    for (int stage = 0; stage < 6; ++stage)
                    {
                        // Six Schroeder allpasses per channel in series, stored as lines k × 6 +
                        // stage. Each writes u = x + g·d and outputs d - g·u.
                        auto& line = allpass[(size_t) (k * 6 + stage)];
                        const int w = allpassPos[k][stage];
                        const int r = w - delay[k][stage] < 0 ? w - delay[k][stage] + allpassLength : w - delay[k][stage];
                        const double d = line[(size_t) r];
                        const double u = d * g + yd;
                        line[(size_t) w] = static_cast<float> (u);
                        allpassPos[k][stage] = (w + 1) % allpassLength;
                        yd = d - g * u;
                    }

                    // A non-finite loop output is replaced by 0 before it reaches the regulators
                    // or the write-back.
                    loopOut[k] = std::isfinite (yd) ? yd : 0.0;
                }

                // Input regulator, towards a mean absolute level of 0.05.
                double input[2] = {}, meanIn = 0;

                for (int k = 0; k < ch; ++k)
                {
                    input[k] = block[(size_t) k][(size_t) t];
                    // The mean absolute input is taken over the channels processed.
                    meanIn += std::abs (input[k]) / ch;
                }

                inLevel += (meanIn - inLevel) * inCoeff;

                if (! (inLevel > 0) || ! std::isfinite (inLevel))
                    inLevel = 0;

                double gIn = 1;

                if (get ("feed") > 1e-4f)
                {
                    // The gain pulls the input level toward 0.05. The 0.0005 floor limits it to
                    // 100. With feed 0.6 and an input level of 0.2, the gain is 0.25^0.6 ≈ 0.435.
                    gIn = 0.05 / std::max (0.0005, inLevel);

                    if (get ("feed") < 0.999f)
                        gIn = std::pow (gIn, (double) get ("feed"));
                }

                // With "in" at 0, the injection follows the feedback. At fb 0.995 it is √0.009975
                // ≈ 0.0999, and it never falls below 0.01.
                const double inj = get ("in") > 0 ? get ("in") : std::sqrt (std::max (1 - feedback * feedback, 0.0001));

                // Output regulator.
                double base = 1, scale = 1;

                if (ceil > 1e-4f)
                {
                    // With one channel this divides by 1, so only loopOut[0] counts.
                    const double meanOut = (std::abs (loopOut[0]) + (ch == 2 ? std::abs (loopOut[1]) : 0.0)) / ch;
                    outLevel += (meanOut - outLevel) * outCoeff;

                    if (! (outLevel > 0) || ! std::isfinite (outLevel))
                        outLevel = 0;

                    // The output gain pulls the loop level toward ceil and is capped at 100 by the
                    // 1% floor. hold below 0.999 softens it by a power law.
                    base = ceil / std::max (0.01 * ceil, outLevel);

                    if (get ("hold") < 0.999f)
                        base = std::pow (base, (double) get ("hold"));

                    // scale only reduces feedback, and only while the loop is louder than the
                    // ceiling. This is what holds a loop gain above 1 in place.
                    scale = outLevel > ceil ? ceil / outLevel : 1.0;
                }

                // Write back and output.
                double out[2] = {}, peak = 0;

                for (int k = 0; k < ch; ++k)
                {
                    // Width crossfeeds the other channel into the write-back. A single channel
                    // feeds itself.
                    const double other = ch == 2 ? loopOut[1 - k] : loopOut[k];
                    const double width = controls[12].current;
                    double e = (width * other + loopOut[k] * (1 - width)) * feedback * scale + input[k] * gIn * inj;
                    e = std::isfinite (e) ? softLimit (e) : 0.0;
                    loop[(size_t) k][(size_t) writePos] = static_cast<float> (e);

                    // The wet signal is mix × loop × base × gain and the dry signal is input × (1
                    // - mix), with the subtraction done in float.
                    const double o = controls[13].current * loopOut[k] * base * controls[14].current
                                   + input[k] * (double) (1.0f - controls[13].current);
                    out[k] = std::isfinite (o) ? o : 0.0;
                    peak = std::max (peak, std::abs (out[k]));
                }

                // The peak ceiling runs only when crest > 0 and the output regulator is on. It
                // uses a 3 ms attack and a 120 ms release.
                if (get ("crest") > 0 && ceil > 1e-4f)
                {
                    peakLevel += (peak - peakLevel) * (peak > peakLevel ? attack : release);

                    if (! (peakLevel > 0) || ! std::isfinite (peakLevel))
                        peakLevel = 0;

                    // In the fourth table row: 0.006 × 1.259 × 30 ≈ 0.227.
                    const double limit = ceil * crestFactor * controls[14].current;

                    if (peakLevel > limit)
                    {
                        ++ceilingEngaged;

                        for (int k = 0; k < ch; ++k)
                            out[k] *= limit / peakLevel;
                    }
                }

                for (int k = 0; k < ch; ++k)
                    block[(size_t) k][(size_t) t] = static_cast<float> (softLimit (out[k]));

                // A mono block on a stereo model copies channel 0 into channel 1 of the loop.
                if (ch == 1 && numChannels == 2)
                    loop[1][(size_t) writePos] = loop[0][(size_t) writePos];

                // fillCount grows to L and widens the draw range as more of the loop holds written
                // sound.
                if (fillCount < L)
                    fillCount += 1;

                writePos = (writePos + 1) % L;
            }
        }

        // Counts the samples where the peak ceiling scaled the output. The test compares it with
        // crestLimits.
        int ceilingEngaged = 0;

    private:
        Settings prm;
        int numChannels;
        // The model runs only at 48 kHz, the rate the test prepares the node at.
        const double fs = 48000.0;
        int L = 0, writePos = 0, allpassLength = 0;
        std::vector<std::vector<float>> loop;
        std::vector<float> allpass[12];
        int delay[2][6] {}, allpassPos[2][6] {};
        // The two voices start half a period apart.
        double voicePhase[2] = { 0.25, 0.75 }, grainPhase = 0;
        int headOffset[2][8] {}, tapOffset[2][2][2] {};
        uint32_t rng = 0x5eed1234;
        // The input follower starts at its 0.05 target, so the input gain starts at 1.
        double fillCount = 0, outLevel = 0, inLevel = 0.05, peakLevel = 0;
        Smoother controls[15];
        FirstOrder lowPass[2], highPass[2];

        // map::at throws on an unknown name, so every name used must be in the settings, which
        // defaults() covers.
        float get (const std::string& name) const { return prm.at (name); }

        void setTargets()
        {
            const char* names[15] = { "grain", "scat", "size", "fb", "keep", "shim", "shim2", "semi", "semi2",
                                      "win", "xfade", "diff", "wide", "mix", "gain" };

            for (int i = 0; i < 15; ++i)
                controls[i].target = get (names[i]);

            // Semitones are smoothed as frequency ratios, not as semitone values.
            controls[7].target = static_cast<float> (std::pow (2.0, get ("semi") / 12.0));
            controls[8].target = static_cast<float> (std::pow (2.0, get ("semi2") / 12.0));
        }

        // Xorshift with shifts 13, 17 and 5. The top 24 bits give u in [0, 1). In a fresh 50 ms
        // loop, hi = min(5760, 2400) = 2400 and lo = 1200, so offsets fall in 1208 to 2408.
        int draw (double span, double scatter)
        {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            const double u = (rng >> 8) / 16777216.0;
            const double interval = 0.06 * fs;
            const double hi = std::min (std::max (fillCount, 2 * interval), span);
            const double lo = std::min (0.5 * hi, std::max ((1 - scatter) * span, interval));
            const double d = std::trunc (u * (hi - lo) + (lo + 8) + 0.5);
            // Clamped to [1, L - 8] so a read at offset + 8 + W still lies inside the loop.
            return d < 1 ? 1 : static_cast<int> (std::min (d, (double) (L - 8)));
        }

        // The gain fades in over [0, m], holds at 1 to 0.5, fades out over (0.5, 0.5 + m] and is 0
        // after that. With m at 0 it becomes a hard half-period gate.
        static double tapGain (double phase, double weight, double m)
        {
            if (weight <= 1e-6)
                return 0;

            if (m <= 1e-12)
                return phase <= 0.5 ? 1 : 0;

            if (phase <= m)
                return std::pow (std::sin (phase / m * pi / 2), 1.5);

            if (phase <= 0.5)
                return 1;

            if (phase <= 0.5 + m)
                return std::pow (std::sin ((0.5 + m - phase) / m * pi / 2), 1.5);

            return 0;
        }

        double read (int k, double pos) const
        {
            // Clamped to [4, L - 6] so the six points never wrap onto the write position.
            pos = std::min ((double) (L - 6), std::max (4.0, pos));
            const int P = static_cast<int> (std::trunc (pos));
            // x counts from the newer point. The six samples run from 3 samples older than the
            // integer delay to 2 samples newer.
            const double x = 1 - (pos - P);
            int i = writePos - P - 3;

            while (i < 0)
                i += L;

            double s[6];

            for (auto& v : s)
            {
                v = loop[(size_t) k][(size_t) i];
                i = i + 1 == L ? 0 : i + 1;
            }

            // Fifth-order Lagrange weights for points at -2 to 3 around x, applied to s[5] down to
            // s[0].
            return -x * (x + 1) * (x - 1) * (x - 2) * (x - 3) / 120 * s[0] + (x + 2) * x * (x - 1) * (x - 2) * (x - 3) / 24 * s[1]
                 - (x + 2) * (x + 1) * (x - 1) * (x - 2) * (x - 3) / 12 * s[2] + (x + 2) * (x + 1) * x * (x - 2) * (x - 3) / 12 * s[3]
                 - (x + 2) * (x + 1) * x * (x - 1) * (x - 3) / 24 * s[4] + (x + 2) * (x + 1) * x * (x - 1) * (x - 2) / 120 * s[5];
        }
    };

    struct ShimmerCase
    {
        Settings overrides;
        int channels;     // prepared
        int blockChannels;
        // Settings applied at sample changeAt, to both the node and the model, before the block
        // that starts there.
        Settings changes; // applied from sample changeAt on
        float amplitude = 0.3f;
        bool crestLimits = false;
    };

    // The changes land after 5000 of the 9000 samples, leaving 4000 to check their effect.
    constexpr int total = 9000, changeAt = 5000;

    // A 50 ms loop read back within the run, grains of 100 ms and voices sweeping 60 ms, so heads
    // and taps are re-placed many times; the regulators with short time constants.
    const Settings shortLoop { { "sizemax", 500 }, { "size", 50 }, { "grain", 100 }, { "win", 30 }, { "xfade", 10 },
                               { "semi2", -5 }, { "shim2", 0.2f }, { "react", 0.2f }, { "feedt", 0.1f }, { "mix", 0.8f } };

    // Copies the base settings and then overrides them entry by entry.
    Settings with (Settings s, const Settings& more)
    {
        for (const auto& [name, value] : more)
            s[name] = value;

        return s;
    }
}

class ShimmerReferenceRun : public testing::TestWithParam<ShimmerCase> {};

TEST_P (ShimmerReferenceRun, PerSamplePathFollowsItsDefinition)
{
    // The node and the model both run inside this scope, so the same denormal flushing applies to
    // both.
    juce::ScopedNoDenormals noDenormals;
    const auto c = GetParam();
    auto settings = defaults();

    for (const auto& [name, value] : c.overrides)
        settings[name] = value;

    lab::ShimmerNode node;

    for (const auto& [name, value] : settings)
        node.setParam (name, value);

    node.prepare ({ 48000.0, 512, (juce::uint32) c.channels });
    // Built from the same merged settings as the node, so their reset draws match.
    ShimmerReference reference (settings, c.channels);

    // Noise whose level drops by half after 3000 samples, so the input regulator moves.
    std::vector<std::vector<float>> input;

    for (int k = 0; k < c.blockChannels; ++k)
    {
        auto x = testsupport::whiteNoise (total, 40u + (uint32_t) k, c.amplitude);

        for (size_t i = 3000; i < x.size(); ++i)
            x[i] *= 0.5f;

        input.push_back (x);
    }

    auto expected = input, actual = input;
    std::vector<float*> pointers;

    for (auto& x : actual)
        pointers.push_back (x.data());

    for (int start = 0, k = 0; start < total; ++k)
    {
        // Irregular block lengths 1, 398, 95 and so on up to 700 exercise every boundary case.
        // Blocks are cut at changeAt so the changes take effect exactly at sample 5000.
        int n = std::min (1 + (k * 397) % 700, total - start);

        if (start < changeAt)
            n = std::min (n, changeAt - start);

        if (start == changeAt)
            for (const auto& [name, value] : c.changes)
            {
                node.setParam (name, value);
                reference.set (name, value);
            }

        // Wraps the channel pointers as a sub-block starting at start. The node processes in
        // place, in actual.
        node.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), (size_t) start, (size_t) n));
        reference.process (expected, start, n);
        start += n;
    }

    double loudest = 0.0;

    for (size_t k = 0; k < expected.size(); ++k)
        for (size_t i = 0; i < (size_t) total; ++i)
        {
            loudest = std::max (loudest, (double) std::abs (expected[k][i]));
            // Any drift above 1e-6 at any sample fails the test, so a mismatch shows at the first
            // sample where it appears.
            ASSERT_NEAR (actual[k][i], expected[k][i], 1.0e-6)
                << "channel " << k << ", sample " << i;
        }

    EXPECT_GT (loudest, 0.01) << "the loop must be heard within the run";
    // Only the row marked crestLimits may engage the peak ceiling, and that row must engage it.
    EXPECT_EQ (reference.ceilingEngaged > 0, c.crestLimits);
}

// Rows: changes of feedback, interval, loop size and width mid-run; the input regulator's power
// law, a low scatter and an injection taken from the feedback; no output regulator with a voice
// standing still; a loop gain above 1 held by the regulator, with the crest ceiling and the soft
// limit at work; mono; a mono block on a stereo node.
INSTANTIATE_TEST_SUITE_P (Table, ShimmerReferenceRun, testing::Values (
    ShimmerCase { shortLoop, 2, 2, { { "fb", 0.9f }, { "semi", 7 }, { "size", 35 }, { "wide", 0.1f } } },
    ShimmerCase { with (shortLoop, { { "feed", 0.6f }, { "hold", 0.4f }, { "in", 0 }, { "scat", 0.3f } }), 2, 2, { { "mix", 1 } } },
    ShimmerCase { with (shortLoop, { { "ceil", 0 }, { "semi", 0 }, { "diff", 0.8f } }), 2, 2, {} },
    ShimmerCase { with (shortLoop, { { "fb", 1.5f }, { "gain", 30 }, { "crest", 2 }, { "mix", 0.5f } }), 2, 2, {}, 2.0f, true },
    ShimmerCase { shortLoop, 1, 1, { { "keep", 0 } } },
    ShimmerCase { shortLoop, 2, 1, {} }));
