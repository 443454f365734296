#pragma once

#include "ParameterLayout.h"

#include <Chain.h>
#include <SpectrumTap.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

namespace velmora
{

using lab::SpectrumTap;

/** Latencies of both modes for the current rate, as the editor's latency query shows them. */
struct LatencyInfo
{
    int normalSamples = 0;
    int shortSamples = 0;
    int currentSamples = 0;
    double sampleRate = 0.0;
};

/** The host-facing processor: the 12 parameters, the engine, preparation and latency
    reporting, the latency-mode switch and the per-block audio path.

    Lock order: the framework's callback lock, then prepareMutex. The host is told about a
    new latency only after both are released, so a host that re-activates the plug-in from
    that notification cannot deadlock on them.
*/
class VelmoraProcessor : public juce::AudioProcessor,
                         private juce::Timer,
                         private juce::AsyncUpdater
{
public:
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    const juce::String getName() const override { return "Velmora"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 20.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    void reset() override;

    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Velmora"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Re-prepares the chain when the `latence` choice differs from the prepared mode; true
        when it did. Takes the callback lock, then prepareMutex. */
    bool applyLatencyModeIfChanged();

    LatencyInfo getLatencyInfo() const;

    /** Copies the parameters into the chain's targets. Audio thread, or under prepareMutex. */
    void pushParametersToChain (bool bypassed) noexcept;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;
    lab::Chain chain;
    SpectrumTap spectrumTap;

    std::atomic<double> preparedSampleRate { 0.0 };
    int preparedBlockSize = 0;
    int preparedChannels = 2;
    std::atomic<bool> latencyModeShort { false };
    std::atomic<bool> prepared { false };

    std::mutex prepareMutex;
    juce::CriticalSection stateLock;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;

    /** Prepares the chain; the caller holds prepareMutex. Returns the latency to report. */
    int prepareChain() noexcept;
    void reportLatency (int latency);
    void fillOutputChannels (juce::AudioBuffer<float>& buffer) noexcept;
    void processAudio (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    bool latencyModeRequestedShort() const noexcept;
    void waitForMessageThreadCallbacks();

    juce::AudioParameterBool* bypassParameter = nullptr;

    std::atomic<float>* macroValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* pulsationValue = nullptr;
    std::atomic<float>* shimmerValue = nullptr;
    std::atomic<float>* latencyModeValue = nullptr;
    std::atomic<float>* departValue = nullptr;
    std::atomic<float>* crossfadeValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* lowCutHzValue = nullptr;
    std::atomic<float>* lowCutOnValue = nullptr;
    std::atomic<float>* highCutHzValue = nullptr;
    std::atomic<float>* highCutOnValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraProcessor)
};

} // namespace velmora
