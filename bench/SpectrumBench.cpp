#include <SpectrumAnalyser.h>

#include <benchmark/benchmark.h>

namespace
{
    // A tap full of noise, as the chain leaves it while audio plays.
    void fillWithNoise (lab::SpectrumTap& tap)
    {
        juce::Random random (3);

        for (auto& sample : tap.samples)
            sample.store (random.nextFloat() * 2.0f - 1.0f);

        tap.writePos.store (50000);
    }

    // The analysis of one editor tick: copy, window, transform, 120 bands. It runs on the message
    // thread once every 42 ms.
    void spectrumAnalyse (benchmark::State& state)
    {
        lab::SpectrumTap tap;
        fillWithNoise (tap);

        velmora::SpectrumAnalyser analyser;
        analyser.prepare (48000.0);
        std::vector<float> levels;

        for (auto _ : state)
        {
            analyser.analyse (tap, levels);
            benchmark::DoNotOptimize (levels.data());
        }
    }

    // A whole tick as the editor runs it, including the array of 120 levels handed to the page.
    void spectrumFeedTick (benchmark::State& state)
    {
        lab::SpectrumTap tap;
        fillWithNoise (tap);
        velmora::SpectrumFeed feed;

        for (auto _ : state)
        {
            auto frame = feed.nextFrame (tap, 48000.0);
            benchmark::DoNotOptimize (frame);
        }
    }
}

BENCHMARK (spectrumAnalyse)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectrumFeedTick)->Unit (benchmark::kMicrosecond);
