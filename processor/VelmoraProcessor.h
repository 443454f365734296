#pragma once

#include "FactoryPresets.h"
#include "MidiInputBackend.h"
#include "ParameterLayout.h"

#include <Chain.h>
#include <SpectrumTap.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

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
    reporting, the latency-mode switch, the per-block audio path, the saved state and MIDI learn
    with the system's MIDI inputs.

    Lock order: the framework's callback lock, then prepareMutex. The host is told about a
    new latency only after both are released, so a host that re-activates the plug-in from
    that notification cannot deadlock on them. stateLock comes before the parameter tree's own
    lock and is never held while the callback lock or prepareMutex is taken.
*/
class VelmoraProcessor : public juce::AudioProcessor,
                         private juce::Timer,
                         private juce::AsyncUpdater,
                         private juce::MidiInputCallback
{
public:
    VelmoraProcessor();
    explicit VelmoraProcessor (std::unique_ptr<MidiInputBackend> midiInputBackendToUse);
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

    //==============================================================================
    // Presets and saved state

    static juce::var makeFactoryPresets() { return velmora::makeFactoryPresets(); }

    void setPresetName (const juce::String& name);
    juce::String getPresetName() const;

    //==============================================================================
    // MIDI learn. Controller numbers and values are 0..127.

    /** Audio thread: completes an armed learn, then sets every parameter bound to cc. */
    void applyMidiCc (int cc, int value) noexcept;

    /** Audio thread: the host's control changes in buffer order, then the queued device ones. */
    void processMidiCcs (const juce::MidiBuffer& midi) noexcept;

    /** A device's callback thread: queues a control change; dropped when the queue is full. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Reads the map and the device switch from the state tree (takes stateLock). */
    void loadMidiMapFromState();

    /** Message thread: writes the whole map into the state tree (takes stateLock). */
    void saveMidiMapToState();

    /** Message thread: unbinds one slot (0..7), disarms it if armed, and saves the map. */
    void clearMidiLearnSlot (int slot);

    /** Message thread: opens and closes devices to match the switch and the device list. */
    void refreshMidiInputs();

    /** Message thread: sets the device switch, stores it in the state and refreshes. */
    void setMidiDevicesEnabled (bool on);

    static constexpr int numMidiLearnSlots = static_cast<int> (midiLearnIds.size());
    static constexpr int midiCcQueueCapacity = 256;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;
    lab::Chain chain;
    SpectrumTap spectrumTap;

    std::array<juce::RangedAudioParameter*, numMidiLearnSlots> midiLearnParams {};
    std::array<std::atomic<int>, numMidiLearnSlots> midiLearnCc {};
    std::atomic<int> midiLearnArmed { -1 };
    std::atomic<bool> midiMapDirty { false };
    std::atomic<bool> midiDevicesEnabled { false };

private:
    juce::AbstractFifo midiCcFifo { midiCcQueueCapacity };
    std::array<std::atomic<int>, midiCcQueueCapacity> midiCcFifoData {};
    juce::SpinLock midiCcWriteLock;     // devices may call back on several threads at once
    std::unique_ptr<MidiInputBackend> midiInputBackend;
    std::vector<std::unique_ptr<OpenedMidiInput>> midiInputs;
    int midiRescanTicks = 0;

public:
    std::atomic<double> preparedSampleRate { 0.0 };
    int preparedBlockSize = 0;
    int preparedChannels = 2;
    std::atomic<bool> latencyModeShort { false };
    std::atomic<bool> prepared { false };

    std::mutex prepareMutex;
    juce::CriticalSection stateLock;

private:
    std::atomic<int> preparedLatency { 0 };                       // the chain's latency after the latest preparation
    std::atomic<bool> latencyReportPending { false };
    std::atomic<juce::Thread::ThreadID> latencyReporter { nullptr };  // the thread telling the host, if any

    void timerCallback() override;
    void handleAsyncUpdate() override;

    /** Prepares the chain; the caller holds prepareMutex. */
    void prepareChain() noexcept;

    /** Tells the host the latency of the latest preparation, if it changed. Called after
        prepareMutex and the callback lock are released. */
    void reportLatency();
    void tellHostLatestLatency();
    void fillOutputChannels (juce::AudioBuffer<float>& buffer) noexcept;
    void processAudio (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool bypassed) noexcept;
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
