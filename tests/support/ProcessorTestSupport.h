/*
 * Helpers that drive a VelmoraProcessor in tests the way a host would: parameters are set in plain
 * units through the host notification path and read back from the values the processor reads, a
 * listener counts latency-change notifications and runs an optional hook on each one, and seeded
 * noise fills test buffers.
 */
#pragma once

#include "MessageLoop.h"

#include <VelmoraProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

namespace testsupport
{

/** Sets a parameter in its own units (Hz, choice index, 0/1), as a host automating it would. */
inline void setParameter (velmora::VelmoraProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    // The plain value is mapped to the parameter's 0 to 1 range before the host-style set, so
    // listeners are notified as under automation.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float rawValue (velmora::VelmoraProcessor& processor, const char* id)
{
    // Reads the stored plain value directly, without going through a listener.
    return processor.apvts.getRawParameterValue (id)->load();
}

/** Counts the latency-changed notifications a host would receive. */
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
        {
            ++notifications;
            // The latency is read at notification time, so it shows what a host would see then.
            lastLatency = p->getLatencySamples();

            if (onLatencyChanged)
                onLatencyChanged();
        }
    }

    int notifications = 0;
    int lastLatency = -1;
    std::function<void()> onLatencyChanged;
};

inline juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // A fixed seed gives the same buffer each run on the same standard library.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));

    return buffer;
}

} // namespace testsupport
