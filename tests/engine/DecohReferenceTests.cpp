// The decoherence node against a model built from the definitions alone: per-channel xorshift
// noise under the bump envelope, the renewal schedule with its constant-power crossfade and the
// overlap-add of each response, computed sample by sample in the time domain. Nothing here
// calls into the node's helpers.

#include <DecohNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double sampleRate = 48000.0;

    struct Impulse
    {
        int time;
        float amplitude;
    };

    struct ReferenceCase
    {
        int partition;
        float t, rise, hop, xf;
        int seed;
        int changeTick = 0;  // first tick that sees tAfter (0: t never changes)
        float tAfter = 0.0f;
        int length = 48000;
        bool expectWait = false;
    };

    //==========================================================================
    class Generator
    {
    public:
        Generator (int seed, int channel)
            : state (static_cast<uint32_t> (static_cast<int64_t> (seed) * 7919 - static_cast<int64_t> (channel) * 1640531527LL
                                            - 1640519182LL))
        {
        }

        float next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<float> (static_cast<double> (state >> 8) / 8388608.0 - 1.0);
        }

        void skip (int count)
        {
            for (int i = 0; i < count; ++i)
                next();
        }

    private:
        uint32_t state;
    };

    struct Response
    {
        int length = 0, parts = 0;
        float rise = 0.0f, gain = 0.0f;
        std::vector<std::vector<float>> samples; // [channel][position], drawn when it is first heard
        std::vector<std::vector<double>> tail;   // [channel][P]: second half of its last block
    };

    double roundHalfAway (double x) { return x < 0.0 ? -std::floor (-x + 0.5) : std::floor (x + 0.5); }

    /** The schedule and the signal of the node, tick by tick. */
    class Reference
    {
    public:
        Reference (const ReferenceCase& c, int channels)
            : rc (c), P (c.partition), numChannels (channels),
              memoryParts (static_cast<int> (std::ceil (sampleRate * 5.6 / c.partition)))
        {
            for (int ch = 0; ch < channels; ++ch)
                generators.emplace_back (c.seed, ch);

            // After a reset: responses 0 and 1 drawn one after the other, response 2 generated.
            responses.push_back (configure (c.t));
            draw (responses[0]);
            responses.push_back (configure (c.t));
            draw (responses[1]);
            renewPeriod = periodOf (responses[1]);
            singleParts = singlePartsFor (renewPeriod);
            responses.push_back (configure (c.t));
            startGeneration (responses[2]);
        }

        /** Output samples of every channel for the whole input. */
        std::vector<std::vector<double>> run (const std::vector<std::vector<Impulse>>& input, int total)
        {
            const float angle = 1.0f * 3.1415927f * 0.5f;
            const double wetGain = std::sin (angle), dryGain = std::cos (angle);
            std::vector<std::vector<double>> out (static_cast<size_t> (numChannels), std::vector<double> (static_cast<size_t> (total)));

            for (int k = 1; k * P < total; ++k)
            {
                const auto block = tick (k, input);

                for (int ch = 0; ch < numChannels; ++ch)
                    for (int m = 0; m < P && k * P + m < total; ++m)
                        out[(size_t) ch][(size_t) (k * P + m)] = block[(size_t) ch][(size_t) m] * wetGain;
            }

            // The dry path: the input one partition late.
            for (int ch = 0; ch < numChannels; ++ch)
                for (const auto& impulse : input[(size_t) ch])
                    if (impulse.time + P < total)
                        out[(size_t) ch][(size_t) (impulse.time + P)] += impulse.amplitude * dryGain;

            return out;
        }

        int waits = 0, rotations = 0;

    private:
        ReferenceCase rc;
        int P, numChannels, memoryParts;
        std::vector<Generator> generators;
        std::vector<Response> responses; // in the order they were generated
        int current = 0, next = 1, generating = 2;
        int renewCount = 0, renewPeriod = 1, singleParts = 0;
        int workStep = 1, workScheduled = 0;
        int latchedLength = 0, latchedParts = 1;
        bool paramsChanged = false, changeGenerated = false, rotationWaiting = false;

        Response configure (float t) const
        {
            Response r;
            const double a = roundHalfAway (static_cast<double> (t) * sampleRate);
            r.length = a < P ? P : static_cast<int> (std::min (static_cast<double> (P) * memoryParts, a));
            r.parts = (r.length + P - 1) / P;
            r.rise = rc.rise;
            r.gain = static_cast<float> (1.0 / std::sqrt (r.length * 0.375 / 3.0));
            r.tail.assign (static_cast<size_t> (numChannels), std::vector<double> (static_cast<size_t> (P)));
            return r;
        }

        void startGeneration (const Response& r)
        {
            latchedLength = r.length;
            latchedParts = r.parts;
            workScheduled = 0;
            int n = rc.xf < 1.0f ? std::max (1, singleParts) : renewPeriod;
            n = std::max (1, n);
            workStep = (r.parts + n - 1) / n;

            if (paramsChanged)
                workStep = std::max (workStep, 8);
        }

        void draw (Response& r)
        {
            r.samples.assign (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (r.length)));
            const double e = static_cast<double> (r.rise) * r.length;

            for (int ch = 0; ch < numChannels; ++ch)
                for (int n = 0; n < r.length; ++n)
                {
                    const double w = n < e ? 0.5 - 0.5 * std::cos (pi * n / e)
                                           : 0.5 + 0.5 * std::cos (pi * (n - e) / std::max (r.length - e, 1.0));
                    const float noise = generators[(size_t) ch].next();
                    r.samples[(size_t) ch][(size_t) n] = noise * static_cast<float> (w) * r.gain;
                }
        }

        int periodOf (const Response& r) const
        {
            return std::max (1, static_cast<int> (roundHalfAway (r.length * static_cast<double> (rc.hop) / P)));
        }

        int singlePartsFor (int period) const
        {
            return std::clamp (static_cast<int> (roundHalfAway ((1.0 - rc.xf) * period)), 0, period - 1);
        }

        // Block convolution of the input with one response, for the period that tick k starts:
        // partition j meets the input block k - 1 - j, and the 2P-sample result overlaps the
        // next block by P samples.
        std::vector<double> convolve (const Response& r, int ch, int k, const std::vector<Impulse>& input) const
        {
            std::vector<double> y (static_cast<size_t> (2 * P));

            for (const auto& impulse : input)
            {
                const int b = impulse.time / P, j = k - 1 - b;

                if (b < 0 || j < 0 || j >= r.parts)
                    continue;

                const int offset = impulse.time - b * P;

                for (int u = 0; u < P && j * P + u < r.length; ++u)
                    y[(size_t) (offset + u)] += impulse.amplitude * static_cast<double> (r.samples[(size_t) ch][(size_t) (j * P + u)]);
            }

            return y;
        }

        std::vector<std::vector<double>> tick (int k, const std::vector<std::vector<Impulse>>& input)
        {
            // Crossfade position of the coming period; held at its end while a rotation waits.
            const int c = renewCount, d = singleParts, Q = renewPeriod;
            double from = 0.0, to = 0.0;

            if (c >= d)
            {
                const int g = Q - d < 2 ? 1 : Q - d;
                from = static_cast<float> (c - d) / static_cast<float> (g);
                to = static_cast<float> (c - d + 1) / static_cast<float> (g);
            }

            if (rotationWaiting)
                from = to = 1.0;

            const bool twoActive = c >= d;
            std::vector<std::vector<double>> block (static_cast<size_t> (numChannels), std::vector<double> (static_cast<size_t> (P)));

            for (int ch = 0; ch < numChannels; ++ch)
                for (int l = 0; l < (twoActive ? 2 : 1); ++l)
                {
                    auto& r = responses[(size_t) (l == 0 ? current : next)];
                    const auto y = convolve (r, ch, k, input[(size_t) ch]);
                    auto& tail = r.tail[(size_t) ch];

                    for (int m = 0; m < P; ++m)
                    {
                        const double theta = (from + (to - from) * m / P) * pi * 0.5;
                        const float gain = static_cast<float> (l == 0 ? std::cos (theta) : std::sin (theta));
                        block[(size_t) ch][(size_t) m] += (y[(size_t) m] + tail[(size_t) m]) * gain;
                        tail[(size_t) m] = y[(size_t) (P + m)];
                    }
                }

            manageSlots (k);
            return block;
        }

        void manageSlots (int k)
        {
            // A change of t restarts the response being generated if less than half of it
            // has been scheduled; the noise it had drawn is gone.
            const float t = rc.changeTick > 0 && k >= rc.changeTick ? rc.tAfter : rc.t;
            const float latchedSeconds = static_cast<float> (latchedLength) / static_cast<float> (sampleRate);
            const float wanted = std::clamp (t, 0.2f, 5.6f);

            if (std::abs (wanted - latchedSeconds) > 0.02f * latchedSeconds)
            {
                paramsChanged = true;

                if (workScheduled < latchedParts / 2)
                {
                    const int drawn = std::min (workScheduled * P, latchedLength);

                    for (auto& g : generators)
                        g.skip (drawn);

                    responses[(size_t) generating] = configure (t);
                    startGeneration (responses[(size_t) generating]);
                }
            }

            if (workScheduled < latchedParts)
            {
                workScheduled = std::min (workScheduled + workStep, latchedParts);

                if (workScheduled >= latchedParts && paramsChanged)
                    changeGenerated = true;
            }

            if (changeGenerated && workScheduled >= latchedParts)
            {
                const int g = std::max (1, static_cast<int> (roundHalfAway (sampleRate * 0.5 / P)));

                if (g < renewPeriod)
                {
                    renewCount = static_cast<int> (roundHalfAway (static_cast<double> (renewCount) * g / renewPeriod));
                    renewPeriod = g;
                    singleParts = singlePartsFor (renewPeriod);
                    renewCount = std::max (renewCount, singleParts);
                }

                paramsChanged = changeGenerated = false;
            }

            ++renewCount;
            rotationWaiting = false;

            if (renewCount < renewPeriod)
                return;

            if (workScheduled < latchedParts)
            {
                renewCount = renewPeriod - 1;
                rotationWaiting = true;
                ++waits;
                return;
            }

            ++rotations;
            current = next;
            next = generating;
            draw (responses[(size_t) next]);
            renewCount = 0;
            renewPeriod = periodOf (responses[(size_t) next]);
            singleParts = singlePartsFor (renewPeriod);
            responses.push_back (configure (t));
            generating = static_cast<int> (responses.size()) - 1;
            startGeneration (responses[(size_t) generating]);
        }
    };

    //==========================================================================
    // Sparse impulses, closer together than any response is long so that the node never
    // goes idle, at different places and levels on each channel.
    std::vector<std::vector<Impulse>> impulses (int channels, int total, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::vector<std::vector<Impulse>> result (static_cast<size_t> (channels));

        for (auto& ch : result)
            for (int time = 37 + std::uniform_int_distribution<int> (0, 400) (rng); time < total;
                 time += std::uniform_int_distribution<int> (700, 2500) (rng))
                ch.push_back ({ time, std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng) });

        return result;
    }

    std::vector<std::vector<float>> runNode (const ReferenceCase& c, const std::vector<std::vector<Impulse>>& input)
    {
        std::vector<std::vector<float>> signal (input.size(), std::vector<float> (static_cast<size_t> (c.length)));

        for (size_t ch = 0; ch < input.size(); ++ch)
            for (const auto& impulse : input[ch])
                signal[ch][(size_t) impulse.time] = impulse.amplitude;

        lab::DecohNode node;
        node.setParam ("part", static_cast<float> (c.partition));
        node.setParam ("t", c.t);
        node.setParam ("rise", c.rise);
        node.setParam ("hop", c.hop);
        node.setParam ("xf", c.xf);
        node.setParam ("seed", static_cast<float> (c.seed));
        node.prepare ({ sampleRate, 512, static_cast<juce::uint32> (input.size()) });

        std::vector<float*> pointers;

        for (auto& ch : signal)
            pointers.push_back (ch.data());

        // Irregular blocks, cut where t changes: the tick that ends the first block after the
        // change is the first to see it.
        const int changeAt = c.changeTick > 0 ? (c.changeTick - 1) * c.partition + 1 : c.length;
        int start = 0;

        for (int k = 0; start < c.length; ++k)
        {
            int n = std::min (37 + (k * 173) % 700, c.length - start);

            if (start < changeAt)
                n = std::min (n, changeAt - start);
            else if (start == changeAt)
                node.setParam ("t", c.tAfter);

            node.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), (size_t) start, (size_t) n));
            start += n;
        }

        return signal;
    }
}

class DecohReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P (DecohReference, StereoOutputIsTheRenewedNoiseResponsesCrossfaded)
{
    const auto c = GetParam();
    const auto input = impulses (2, c.length, static_cast<unsigned> (c.seed));

    Reference reference (c, 2);
    const auto expected = reference.run (input, c.length);
    ASSERT_GE (reference.rotations, 3) << "the run must cover several renewals";
    ASSERT_EQ (reference.waits > 0, c.expectWait);

    const auto out = runNode (c, input);

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) c.length; ++i)
            ASSERT_NEAR (out[ch][i], expected[ch][i], 1.0e-6) << "channel " << ch << ", sample " << i;
}

// P 256, t 0.2 s: 38 partitions, renewed every 19 (hop 0.5). xf 0.15 and 0.5: the current
// response plays alone for 40 of 47 and 11 of 21 partitions (10.5 rounds away from zero).
// The last row lengthens t from 0.2 to 1 s three ticks into a renewal period of 8 ticks: the
// longer response needs 8 ticks of scheduling, so the rotation waits with its crossfade held
// at the end.
INSTANTIATE_TEST_SUITE_P (Table, DecohReference, testing::Values (
    ReferenceCase { 256, 0.2f, 0.3f, 0.5f, 1.0f, 1 },
    ReferenceCase { 256, 0.25f, 0.7f, 1.0f, 0.15f, 7 },
    ReferenceCase { 512, 0.3f, 0.45f, 0.75f, 0.5f, 9999, 0, 0.0f, 60000 },
    ReferenceCase { 128, 0.2f, 0.3f, 0.1f, 1.0f, 3, 84, 1.0f, 60000, true }));
