/*
 * Deterministic test signals and measurements on them: linear-congruential white noise, a sine,
 * the windowed amplitude of one frequency, RMS, and copying per-channel vectors into a buffer.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace testsupport
{

/** Deterministic white noise in [-amplitude, amplitude). */
inline std::vector<float> whiteNoise (int n, uint32_t seed, float amplitude = 1.0f)
{
    std::vector<float> out ((size_t) n);
    // Seed 0 is treated as 1, so seeds 0 and 1 give the same sequence.
    uint32_t x = seed != 0 ? seed : 1u;

    for (auto& v : out)
    {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits lie in [0, 16777216); scaling by 2/16777216 gives [0, 2), and
        // subtracting 1 gives [-1, 1). For example, 8388608 maps to 0.
        v = amplitude * (static_cast<float> (x >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }

    return out;
}

inline std::vector<float> sine (int n, double frequency, double sampleRate, float amplitude = 1.0f)
{
    std::vector<float> out ((size_t) n);

    for (int i = 0; i < n; ++i)
        out[(size_t) i] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * frequency * i / sampleRate));

    return out;
}

/** Amplitude of the component at `frequency` in samples [start, start + length). */
inline double toneAmplitude (const float* x, int start, int length, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0;

    for (int i = 0; i < length; ++i)
    {
        // A Hann window keeps neighbouring components from leaking into the measurement.
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / length);
        const double phase = 2.0 * M_PI * frequency * (start + i) / sampleRate;
        re += w * x[start + i] * std::cos (phase);
        im -= w * x[start + i] * std::sin (phase);
    }

    // The Hann window's average is 0.5, so the correlation with a sine of amplitude A is about A/2
    // times 0.5 × length. Doubling it and dividing by 0.5 × length therefore gives back A.
    return 2.0 * std::sqrt (re * re + im * im) / (0.5 * length);
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    // An empty range returns 0 instead of dividing by zero.
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

/** Copies per-channel signals into a buffer. */
inline juce::AudioBuffer<float> toBuffer (const std::vector<std::vector<float>>& channels)
{
    // The buffer's length comes from the first channel, so there must be at least one channel and
    // each channel must be at least that long.
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data(), buffer.getNumSamples());

    return buffer;
}

} // namespace testsupport
