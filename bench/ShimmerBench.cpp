#include <ShimmerNode.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr double benchRate = 48000.0;
    constexpr int benchBlock = 512;

    // The settings the chain gives the node; sizemax from the benchmark argument.
    std::unique_ptr<lab::ShimmerNode> makeNode (bool fast, float sizemax, double rate = benchRate)
    {
        const std::vector<std::pair<std::string, float>> settings {
            { "sizemax", sizemax }, { "fast", fast ? 1.0f : 0.0f }, { "size", 2000 }, { "mix", 1 }, { "fb", 0.995f },
            { "keep", 0.7f }, { "shim", 0.3f }, { "shim2", 0 }, { "semi", 12 }, { "semi2", 19 }, { "tone", 6000 },
            { "low", 220 }, { "diff", 0.5f }, { "win", 700 }, { "xfade", 900 }, { "wide", 0.35f }, { "in", 0.08f },
            { "scat", 1 }, { "grain", 1400 }, { "ceil", 0.006f }, { "react", 4 }, { "crest", 8 }, { "hold", 0.7f },
            { "feed", 1 }, { "feedt", 2.5f }, { "gain", 12 }
        };

        auto node = std::make_unique<lab::ShimmerNode>();
        for (const auto& [name, value] : settings)
            node->setParam (name, value);

        node->prepare ({ rate, benchBlock, 2 });
        return node;
    }

    juce::AudioBuffer<float> noiseBlock()
    {
        juce::AudioBuffer<float> buffer (2, benchBlock);
        juce::Random random (7);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < benchBlock; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        return buffer;
    }

    // Seconds of processing per second of stereo audio at 48 kHz.
    void reportRealTimeShare (benchmark::State& state)
    {
        state.counters["cpu_s_per_audio_s"] = benchmark::Counter (
            static_cast<double> (state.iterations()) * benchBlock / benchRate,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

// One stereo block of 512 samples at the chain's settings; arg 1 takes the block path.
static void shimmerProcess (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto node = makeNode (state.range (0) != 0, 2000.0f);
    const auto source = noiseBlock();
    juce::AudioBuffer<float> buffer (2, benchBlock);

    // Fill the loop first so the measurement sees a running cloud, not an empty buffer.
    for (int i = 0; i < 400; ++i)
    {
        buffer.makeCopyOf (source, true);
        node->process (juce::dsp::AudioBlock<float> (buffer));
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        node->process (juce::dsp::AudioBlock<float> (buffer));
        benchmark::ClobberMemory();
    }

    state.SetLabel (node->fastPathApplies() ? "fast path" : "per-sample path");
    reportRealTimeShare (state);
}

BENCHMARK (shimmerProcess)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// Reset alone clears the loop (2 x L floats) and the allpass lines. Args: sizemax in ms
// (2000 is what the chain uses, 16000 the largest the node accepts) and the sample rate. Between resets, untimed,
// a block marks the buffers as holding sound (a clear buffer is not cleared again) and a large
// write pushes them out of the caches, as hours of other audio work would.
static void shimmerReset (benchmark::State& state)
{
    auto node = makeNode (true, static_cast<float> (state.range (0)), static_cast<double> (state.range (1)));
    auto buffer = noiseBlock();
    std::vector<char> evict (64 << 20);

    for (auto _ : state)
    {
        state.PauseTiming();
        node->process (juce::dsp::AudioBlock<float> (buffer));
        std::fill (evict.begin(), evict.end(), static_cast<char> (state.iterations()));
        benchmark::DoNotOptimize (evict.data());
        state.ResumeTiming();

        node->reset();
        benchmark::ClobberMemory();
    }

    state.SetLabel ("loop " + std::to_string (node->loopLength) + " samples/channel");
}

BENCHMARK (shimmerReset)
    ->Args ({ 2000, 48000 })->Args ({ 2000, 96000 })->Args ({ 2000, 192000 })->Args ({ 16000, 48000 })
    ->Unit (benchmark::kMicrosecond);

// The block in which the stage switches back on: reset, then one 512-sample block, with the
// caches cold as above. Compare with shimmerProcess/1 and with the 10.67 ms a 512-sample
// block lasts at 48 kHz.
static void shimmerBlockWithReset (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto node = makeNode (true, static_cast<float> (state.range (0)));
    const auto source = noiseBlock();
    juce::AudioBuffer<float> buffer (2, benchBlock);
    std::vector<char> evict (64 << 20);

    for (auto _ : state)
    {
        state.PauseTiming();
        buffer.makeCopyOf (source, true);
        std::fill (evict.begin(), evict.end(), static_cast<char> (state.iterations()));
        benchmark::DoNotOptimize (evict.data());
        state.ResumeTiming();

        node->reset();
        node->process (juce::dsp::AudioBlock<float> (buffer));
        benchmark::ClobberMemory();
    }
}

BENCHMARK (shimmerBlockWithReset)->Arg (2000)->Arg (16000)->Unit (benchmark::kMicrosecond);
