#include <Chain.h>

#include <benchmark/benchmark.h>

// Cost of preparing the chain (allocation and set-up), as a host pays it on every activation
// and a latency-mode change pays it with audio blocked.
static void chainPrepare (benchmark::State& state)
{
    const double sampleRate = static_cast<double> (state.range (0));
    lab::Chain chain;
    lab::ChainConfig config;

    for (auto _ : state)
    {
        chain.prepare (sampleRate, 512, 2, config);
        benchmark::DoNotOptimize (chain.latencySamples);
    }

    state.SetLabel ("latency " + std::to_string (chain.latencySamples));
}

BENCHMARK (chainPrepare)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);

// One 512-sample stereo block of noise through the chain with the effect open, reported as
// seconds of CPU per second of audio ("cpu_per_audio").
static void chainProcessBlock (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const double sampleRate = static_cast<double> (state.range (0));
    lab::Chain chain;
    chain.macroTarget = 0.5f;
    chain.prepare (sampleRate, 512, 2, lab::ChainConfig {});

    juce::AudioBuffer<float> source (2, 512);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            source.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    juce::AudioBuffer<float> buffer (2, 512);

    for (auto _ : state)
    {
        state.PauseTiming();
        buffer.makeCopyOf (source, true);
        state.ResumeTiming();
        chain.process (buffer);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * 512);
    state.counters["cpu_per_audio"] = benchmark::Counter (static_cast<double> (state.iterations()) * 512.0 / sampleRate,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (chainProcessBlock)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
