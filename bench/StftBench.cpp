#include <StftMaskBase.h>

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
        void computeMask (float* m) override { std::fill_n (m, numBins, 0.5f); }
    };
}

// One 512-sample stereo block of noise at 48 kHz; "cpu_per_audio" is seconds of CPU per
// second of audio.
static void stftEngineBlock (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const double sampleRate = 48000.0;
    UnitMaskNode node;
    node.configure (static_cast<float> (state.range (0)), static_cast<float> (state.range (1)));
    node.prepare ({ sampleRate, 512, 2 });

    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (1);

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        state.ResumeTiming();

        node.process (juce::dsp::AudioBlock<float> (buffer));
        benchmark::ClobberMemory();
    }

    state.counters["cpu_per_audio"] = benchmark::Counter (static_cast<double> (state.iterations()) * 512.0 / sampleRate,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (stftEngineBlock)->Args ({ 2048, 2 })->Args ({ 2048, 4 })->Args ({ 4096, 2 })->Unit (benchmark::kMicrosecond);
