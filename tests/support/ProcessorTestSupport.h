#pragma once

#include <VelmoraProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

namespace testsupport
{

/** Sets a parameter in its own units (Hz, choice index, 0/1), as a host automating it would. */
inline void setParameter (velmora::VelmoraProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float rawValue (velmora::VelmoraProcessor& processor, const char* id)
{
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
            lastLatency = p->getLatencySamples();

            if (onLatencyChanged)
                onLatencyChanged();
        }
    }

    int notifications = 0;
    int lastLatency = -1;
    std::function<void()> onLatencyChanged;
};

/** Runs the message loop until `condition` holds or `limitMs` has passed; true if it held.
    Timers are only promised to fire eventually on a loaded machine, so tests wait for the
    effect rather than for a fixed time. */
template <typename Condition>
bool pumpUntil (Condition condition, int limitMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));

    return buffer;
}

} // namespace testsupport
