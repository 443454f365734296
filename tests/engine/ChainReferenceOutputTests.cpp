#include <Chain.h>

#include "KernelSets.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

// The chain's output fixed bit for bit: the digests below were recorded from the plain scalar
// code, and every faster path (each set of vector kernels this processor runs, other memory
// layouts, less repeated work) must give exactly the same samples. A changed digest means
// changed sound, however small.
//
// Each render runs 12 seconds of a signal with tones, noise bursts and a stretch of silence
// long enough for the decoherence nodes to fall idle and wake again, in irregular host blocks
// (some larger than the prepared size), so that the block path's chunking, the renewal and
// crossfade of the responses, the idle skip and the start after silence are all in it.

namespace
{
    constexpr double rate = 48000.0;
    constexpr int seconds = 12;

    struct Setting
    {
        const char* name;
        bool shortLatency;
        int channels;
        bool everyStage;
        uint64_t digest;
    };

    void PrintTo (const Setting& setting, std::ostream* os) { *os << setting.name; }

    // Tones from integer phase counters and noise from an integer generator: the input holds
    // the same bits on every machine and library.
    juce::AudioBuffer<float> source (int channels)
    {
        const int n = seconds * static_cast<int> (rate);
        const auto noise = testsupport::whiteNoise (n * 2, 0x5eed1234u, 0.25f);
        juce::AudioBuffer<float> buffer (channels, n);

        for (int c = 0; c < channels; ++c)
        {
            auto* x = buffer.getWritePointer (c);

            for (int i = 0; i < n; ++i)
            {
                const int second = i / static_cast<int> (rate);
                const bool sounding = second < 3 || second >= 10;
                const bool burst = (i / 6000) % 5 == 0;

                // Two sawtooth tones (periods 109 and 241 + c samples) and bursts of noise.
                const float sawA = static_cast<float> (i % 109) / 109.0f - 0.5f;
                const float sawB = static_cast<float> (i % (241 + c)) / static_cast<float> (241 + c) - 0.5f;
                const float v = 0.3f * sawA + 0.2f * sawB + (burst ? noise[static_cast<size_t> (2 * i + c)] : 0.0f);
                x[i] = sounding ? v : 0.0f;
            }
        }

        return buffer;
    }

    uint64_t fnv1a (uint64_t hash, const float* values, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, values + i, sizeof bits);

            for (int b = 0; b < 4; ++b)
            {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 0x100000001b3ull;
            }
        }

        return hash;
    }

    struct Render
    {
        juce::AudioBuffer<float> output;
        uint64_t digest = 0xcbf29ce484222325ull;
    };

    Render render (const Setting& setting)
    {
        auto chain = std::make_unique<lab::Chain>();
        chain->instanceIndex = 0;
        lab::SpectrumTap tap;

        if (setting.everyStage)
        {
            // Every stage of the wet path at work: shimmer, swell, both cut filters, a short
            // crossfade, the full start, part dry, and the spectrum tap written.
            chain->macroTarget = 0.9f;
            chain->mixTarget = 0.8f;
            chain->pulsationTarget = 0.6f;
            chain->shimmerTarget = 0.5f;
            chain->crossfadeTarget = 0.15f;
            chain->departFull = true;
            chain->cutFilters.lowCutOn = true;
            chain->cutFilters.lowCutHz = 180.0f;
            chain->cutFilters.highCutOn = true;
            chain->cutFilters.highCutHz = 5000.0f;
            tap.active.store (true);
            chain->spectrumTap = &tap;
        }

        lab::ChainConfig config;
        config.latencyShort = setting.shortLatency;
        chain->prepare (rate, 512, setting.channels, config);

        Render r;
        r.output = source (setting.channels);
        const int total = r.output.getNumSamples();
        const int blockSizes[] = { 512, 300, 512, 77, 1024, 512, 441 };
        int start = 0;

        for (size_t k = 0; start < total; ++k)
        {
            // Halfway through, the macro moves: the decoherence responses change length and
            // shape while they sound.
            if (setting.everyStage && start >= total / 2)
                chain->macroTarget = 0.35f;

            const int n = std::min (blockSizes[k % std::size (blockSizes)], total - start);
            juce::AudioBuffer<float> view (r.output.getArrayOfWritePointers(), setting.channels, start, n);
            chain->process (view);
            start += n;
        }

        for (int c = 0; c < setting.channels; ++c)
            r.digest = fnv1a (r.digest, r.output.getReadPointer (c), total);

        if (setting.everyStage)
        {
            std::vector<float> tapSamples (lab::SpectrumTap::size);

            for (size_t i = 0; i < tapSamples.size(); ++i)
                tapSamples[i] = tap.samples[i].load();

            r.digest = fnv1a (r.digest, tapSamples.data(), static_cast<int> (tapSamples.size()));
        }

        return r;
    }

    double energy (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        double sum = 0.0;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = from; i < to; ++i)
                sum += static_cast<double> (buffer.getSample (c, i)) * buffer.getSample (c, i);

        return sum;
    }

    class ChainReferenceOutput : public testing::TestWithParam<std::tuple<Setting, const lab::VectorKernels*>> {};

}

TEST_P (ChainReferenceOutput, MatchesTheRecordedDigest)
{
    const auto& [setting, kernels] = GetParam();
    const testsupport::KernelsInUse inUse (*kernels);
    const auto r = render (setting);

    // The render carries the wet signal, not only the delayed dry one: sound after the input
    // has stopped, during the silent stretch (the decoherence tails).
    const int fs = static_cast<int> (rate);
    EXPECT_GT (energy (r.output, 4 * fs, 5 * fs), 1.0e-3);

    EXPECT_EQ (r.digest, setting.digest) << "digest now 0x" << std::hex << r.digest;
}

INSTANTIATE_TEST_SUITE_P (Chain, ChainReferenceOutput, testing::Combine (testing::Values (
    Setting { "DefaultsNormal", false, 2, false, 0x95f27f3b8cccde6cull },
    Setting { "DefaultsShort", true, 2, false, 0xd015750a647d8328ull },
    Setting { "EveryStageNormal", false, 2, true, 0x588170cfec9bf3f8ull },
    Setting { "EveryStageShort", true, 2, true, 0xc739701d5a01d378ull },
    Setting { "EveryStageMonoNormal", false, 1, true, 0x73c9b798bc742c18ull }),
    testing::ValuesIn (lab::supportedVectorKernels())),
    [] (const auto& info) {
        return std::string (std::get<0> (info.param).name) + "_" + testsupport::kernelSetName (*std::get<1> (info.param));
    });
