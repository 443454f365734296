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

// One 512-sample stereo block through the chain.
static void chainProcessBlock (benchmark::State& state)
{
    lab::Chain chain;
    chain.prepare (static_cast<double> (state.range (0)), 512, 2, lab::ChainConfig {});
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();

    for (auto _ : state)
    {
        chain.process (buffer);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * 512);
}

BENCHMARK (chainProcessBlock)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
