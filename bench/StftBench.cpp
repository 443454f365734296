/*
 * Measures the per-block CPU cost of the STFT mask nodes on stereo noise. A unit-mask node gives
 * the engine's cost alone at three pairs of frame size and overlap. The harmonic-percussive and
 * tonal nodes run with fixed parameter sets. Every case goes through benchmarkNoiseBlocks, which
 * prepares the node for 48 kHz 512-sample stereo blocks, refills the buffer outside the timed
 * region and reports CPU time per second of audio.
 */
#include <HpssNode.h>
#include <StftMaskBase.h>
#include <TonalMaskNode.h>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
    // The engine's own cost: framing, transforms, overlap-add, dry delay and gain, with a
    // mask that costs nothing.
    class UnitMaskNode : public lab::StftMaskBase
    {
    public:
        const char* id() const override { return "unit"; }
        void configure (float size, float overlap) { setSizeParam (size); setOverlapParam (overlap); }

    protected:
        // Every bin gets the same constant, so filling the mask is a single pass over numBins
        // values.
        void computeMask (float* m) override { std::fill_n (m, numBins, 0.5f); }
    };

    // Runs 512-sample stereo blocks of fresh noise at 48 kHz through a node set up by the
    // caller; "cpu_per_audio" is seconds of CPU per second of audio.
    void benchmarkNoiseBlocks (benchmark::State& state, lab::Node& node)
    {
        const juce::ScopedNoDenormals noDenormals;
        const double sampleRate = 48000.0;
        node.prepare ({ sampleRate, 512, 2 });

        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (1);

        for (auto _ : state)
        {
            // Writing fresh noise is paused out of the timing, so only process is measured, and
            // the input never repeats from block to block.
            state.PauseTiming();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            state.ResumeTiming();

            node.process (juce::dsp::AudioBlock<float> (buffer));
            benchmark::ClobberMemory();
        }

        // kIsRate divides the audio seconds by elapsed CPU time and kInvert flips that, giving CPU
        // seconds per audio second; for example, 1000 iterations count as 1000 × 512 / 48000 ≈
        // 10.67 s of audio.
        state.counters["cpu_per_audio"] = benchmark::Counter (static_cast<double> (state.iterations()) * 512.0 / sampleRate,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    template <typename NodeType>
    void maskNodeBlock (benchmark::State& state, std::initializer_list<std::pair<const char*, float>> settings)
    {
        NodeType node;
        // Parameters are set by name before benchmarkNoiseBlocks calls prepare, so they are in
        // place when the node is prepared.
        for (const auto& [name, value] : settings)
            node.setParam (name, value);

        benchmarkNoiseBlocks (state, node);
    }
}

static void stftEngineBlock (benchmark::State& state)
{
    UnitMaskNode node;
    // range(0) is the frame size and range(1) the overlap, taken from the Args lists below.
    node.configure (static_cast<float> (state.range (0)), static_cast<float> (state.range (1)));
    benchmarkNoiseBlocks (state, node);
}

BENCHMARK (stftEngineBlock)->Args ({ 2048, 2 })->Args ({ 2048, 4 })->Args ({ 4096, 2 })->Unit (benchmark::kMicrosecond);

// The chain's settings at 48 kHz, Normal mode.
static void hpssNodeBlock (benchmark::State& state)
{
    maskNodeBlock<lab::HpssNode> (state, { { "size", 2048 }, { "ovl", 2 }, { "look", 4 }, { "kt", 9 }, { "even", 1 } });
}

static void tonalNodeBlock (benchmark::State& state)
{
    maskNodeBlock<lab::TonalMaskNode> (state, { { "size", 4096 }, { "ovl", 2 }, { "even", 1 }, { "off", 384 } });
}

BENCHMARK (hpssNodeBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (tonalNodeBlock)->Unit (benchmark::kMicrosecond);
