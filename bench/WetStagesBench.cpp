/*
 * Times the chain's wet stages on 512-sample noise blocks. It covers the cut filters alone in mono
 * and stereo, the pulsation swell alone, and the whole chain at 48 and 96 kHz with shimmer,
 * pulsation and both cuts engaged. Each case reports samples processed and uses ClobberMemory so
 * the processing is not optimised away.
 */
#include <Chain.h>
#include <CutFilters.h>
#include <PulsationSwell.h>

#include <benchmark/benchmark.h>

namespace
{
    juce::AudioBuffer<float> noiseBlock (int channels, int n)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        juce::Random random (3);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        return buffer;
    }
}

// Both cuts on and settled, 512 samples: arg 2 is the stereo block path, arg 1 the mono
// per-sample path.
static void cutFiltersSettled (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    lab::CutFilters filters;
    filters.lowCutOn = filters.highCutOn = true;
    filters.prepare (48000.0);

    auto buffer = noiseBlock (channels, 512);
    juce::dsp::AudioBlock<float> block (buffer);

    // Ten untimed blocks let the filters' state settle first, so the loop measures steady running.
    for (int i = 0; i < 10; ++i)
        filters.process (1.0f, block, channels, 512);

    for (auto _ : state)
    {
        // The same block is filtered again in place each iteration, so the input is the previous
        // output rather than fresh noise.
        filters.process (1.0f, block, channels, 512);
        benchmark::ClobberMemory();
    }

    // One item is one sample per channel, so the reported rate is samples per second.
    state.SetItemsProcessed (state.iterations() * 512);
}

BENCHMARK (cutFiltersSettled)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

// The swell at full depth on a stereo 512-sample chunk.
static void pulsationSwell (benchmark::State& state)
{
    lab::PulsationSwell swell;
    swell.prepare (48000.0);
    swell.reset();

    auto buffer = noiseBlock (2, 512);
    juce::dsp::AudioBlock<float> block (buffer);

    for (auto _ : state)
    {
        swell.apply (0.7f, block, 2, 512, 0);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * 512);
}

BENCHMARK (pulsationSwell)->Unit (benchmark::kMicrosecond);

// One stereo 512-sample block through the whole chain with every wet stage working: shimmer,
// pulsation and both cuts on.
static void chainBlockWithWetStages (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    lab::Chain chain;
    chain.shimmerTarget = 1.0f;
    chain.pulsationTarget = 1.0f;
    chain.cutFilters.lowCutOn = chain.cutFilters.highCutOn = true;
    // range(0) is the sample rate, from the Arg list below.
    chain.prepare (static_cast<double> (state.range (0)), 512, 2, lab::ChainConfig {});

    const auto source = noiseBlock (2, 512);
    juce::AudioBuffer<float> buffer (2, 512);

    // 200 untimed blocks are 102400 samples, about 2.1 s of audio at 48 kHz and 1.1 s at 96 kHz.
    for (int i = 0; i < 200; ++i)
    {
        buffer.makeCopyOf (source, true);
        chain.process (buffer);
    }

    for (auto _ : state)
    {
        // Copying the same source before each block keeps every iteration's input identical.
        buffer.makeCopyOf (source, true);
        chain.process (buffer);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * 512);
}

BENCHMARK (chainBlockWithWetStages)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
