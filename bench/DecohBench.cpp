#include <DecohNode.h>
#include <RealFft.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// The decoherence node at 48 kHz, partition 2048, t 5.6 s, permanent crossfade (xf 1), stereo,
// beside the work no implementation of it can avoid: per partition and channel one forward and
// two inverse transforms of 4096 points and 2 x 132 complex multiply-adds of 2049 bins.
// Both report "cpu_per_audio_s": seconds of computation per second of audio.

namespace
{
    constexpr double rate = 48000.0;
    constexpr int partition = 2048;
    constexpr int channels = 2;
    constexpr int block = 512;

    std::vector<std::vector<float>> noise (int samples)
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::vector<std::vector<float>> x (channels, std::vector<float> ((size_t) samples));

        for (auto& ch : x)
            for (auto& v : ch)
                v = dist (rng);

        return x;
    }

    void runSeconds (lab::DecohNode& node, std::vector<std::vector<float>>& signal)
    {
        float* pointers[channels] = { signal[0].data(), signal[1].data() };
        const auto total = signal[0].size();

        for (size_t start = 0; start < total; start += block)
            node.process (juce::dsp::AudioBlock<float> (pointers, channels, start, std::min<size_t> (block, total - start)));
    }

    void setAudioSecondsCounter (benchmark::State& state, double secondsPerIteration)
    {
        state.counters["cpu_per_audio_s"] = benchmark::Counter (secondsPerIteration * (double) state.iterations(),
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void prepareNode (lab::DecohNode& node, int part2)
    {
        node.setParam ("part", (float) partition);
        node.setParam ("t", 5.6f);
        node.setParam ("xf", 1.0f);
        node.setParam ("part2", (float) part2);
        node.prepare ({ rate, block, channels });

        // Reach the steady state: both responses complete, the history full.
        auto warmUp = noise ((int) rate * 8);
        runSeconds (node, warmUp);
    }
}

// Argument: the second-level partition (0 = single level). The same 5.6 s responses either way.
static void decohNodeSecondOfAudio (benchmark::State& state)
{
    lab::DecohNode node;
    prepareNode (node, (int) state.range (0));
    const auto source = noise ((int) rate);
    auto signal = source;

    for (auto _ : state)
    {
        signal = source;
        runSeconds (node, signal);
        benchmark::ClobberMemory();
    }

    setAudioSecondsCounter (state, 1.0);
}

BENCHMARK (decohNodeSecondOfAudio)->Arg (0)->Arg (8192)->Unit (benchmark::kMillisecond);

// The floor: one partition period's transforms and products, per channel, with the node's
// split spectrum layout.
static void decohUnavoidableWorkPerPartition (benchmark::State& state)
{
    const int parts = 132;
    const int bins = partition + 1;
    lab::RealFft fft (12);
    std::vector<float> buffer (4 * partition, 0.0f);
    std::vector<float> historyRe ((size_t) (parts * bins), 0.25f), historyIm ((size_t) (parts * bins), -0.25f);
    std::vector<float> responseRe ((size_t) (2 * parts * bins), 0.5f), responseIm ((size_t) (2 * parts * bins), 0.125f);
    std::vector<float> accRe ((size_t) (2 * bins)), accIm ((size_t) (2 * bins));

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
        {
            fft.forward (buffer.data());

            for (int r = 0; r < 2; ++r)
            {
                float* __restrict yRe = accRe.data() + r * bins;
                float* __restrict yIm = accIm.data() + r * bins;

                for (int j = 0; j < parts; ++j)
                {
                    const float* __restrict aRe = historyRe.data() + j * bins;
                    const float* __restrict aIm = historyIm.data() + j * bins;
                    const float* __restrict bRe = responseRe.data() + (r * parts + j) * bins;
                    const float* __restrict bIm = responseIm.data() + (r * parts + j) * bins;

                    for (int k = 0; k < bins; ++k)
                    {
                        yRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
                        yIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
                    }
                }

                fft.inverse (buffer.data());
            }
        }

        benchmark::DoNotOptimize (accRe.data());
        benchmark::ClobberMemory();
    }

    setAudioSecondsCounter (state, partition / rate);
}

BENCHMARK (decohUnavoidableWorkPerPartition)->Unit (benchmark::kMicrosecond);
