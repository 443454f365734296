#include "VelmoraProcessor.h"

#include <VelmoraEditor.h>

#include <cmath>
#include <memory>

namespace velmora
{

namespace
{
    bool isOn (const std::atomic<float>* value) noexcept
    {
        return value != nullptr && value->load (std::memory_order_relaxed) > 0.5f;
    }

    float load (const std::atomic<float>* value, float fallback) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }

    float clamp01 (float x) noexcept
    {
        return x < 0.0f ? 0.0f : std::min (1.0f, x);
    }

    // A non-finite value leaves the previous target in place.
    void setUnitTarget (float& target, float value) noexcept
    {
        if (std::isfinite (value))
            target = clamp01 (value);
    }

    float cutFrequency (float value, float fallback, float low, float high) noexcept
    {
        if (! std::isfinite (value))
            return fallback;

        return value < low ? low : std::min (high, value);
    }
}

VelmoraProcessor::VelmoraProcessor()
    : VelmoraProcessor (makeSystemMidiInputBackend())
{
}

VelmoraProcessor::VelmoraProcessor (std::unique_ptr<MidiInputBackend> midiInputBackendToUse)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "VELMORA", createParameterLayout()),
      midiInputBackend (std::move (midiInputBackendToUse))
{
    for (auto& cc : midiLearnCc)
        cc.store (-1);

    const auto raw = [this] (const char* id) { return apvts.getRawParameterValue (id); };
    macroValue = raw (ParamIds::velmora);
    mixValue = raw (ParamIds::mix);
    pulsationValue = raw (ParamIds::pulsation);
    shimmerValue = raw (ParamIds::shimmer);
    latencyModeValue = raw (ParamIds::latence);
    departValue = raw (ParamIds::depart);
    crossfadeValue = raw (ParamIds::fondu);
    bypassValue = raw (ParamIds::bypass);
    lowCutHzValue = raw (ParamIds::lowCutHz);
    lowCutOnValue = raw (ParamIds::lowCutOn);
    highCutHzValue = raw (ParamIds::highCutHz);
    highCutOnValue = raw (ParamIds::highCutOn);

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (ParamIds::bypass));

    for (size_t slot = 0; slot < midiLearnParams.size(); ++slot)
        midiLearnParams[slot] = apvts.getParameter (midiLearnIds[slot]);

    apvts.state.setProperty ("presetName", "Init", nullptr);

    // A processor built outside a plug-in wrapper (tests, tools) keeps the layout defaults.
    if (wrapperType != wrapperType_Undefined)
        applyPresetValues (makeFactoryPresets().getProperty ("Init", {}), midiLearnParams);

    setLatencySamples (lab::chainLatencySamples (48000.0, 0));

    loadMidiMapFromState();

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        refreshMidiInputs();

    startTimer (50);

    // The module's update checker outlives a shutdown of the framework after the last instance
    // has gone; what it had pending then (a switch still to save, a check whose result went with
    // the framework) is taken up by the next one.
    UpdateChecker::resumeModuleChecker();
}

VelmoraProcessor::~VelmoraProcessor()
{
    stopTimer();
    cancelPendingUpdate();
    waitForMessageThreadCallbacks();

    // Closed before anything a device callback writes into is destroyed.
    midiInputs.clear();
}

void VelmoraProcessor::waitForMessageThreadCallbacks()
{
    // Without an editor on Linux the wrapper runs JUCE's message loop on a thread of its own,
    // while the host destroys instances from another thread. stopTimer() does not wait for a
    // callback that has already started there, so wait until the message thread has worked
    // through everything queued before this point. If no loop runs, nothing can be in flight.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return;

    auto reached = std::make_shared<juce::WaitableEvent>();

    if (juce::MessageManager::callAsync ([reached] { reached->signal(); }))
        reached->wait (2000);
}

bool VelmoraProcessor::latencyModeRequestedShort() const noexcept
{
    return isOn (latencyModeValue);
}

void VelmoraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    {
        const std::lock_guard<std::mutex> lock (prepareMutex);

        preparedSampleRate.store (lab::sanitiseSampleRate (sampleRate), std::memory_order_relaxed);
        preparedBlockSize = maximumExpectedSamplesPerBlock;
        preparedChannels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
        prepared.store (true);

        spectrumTap.clear();
        chain.spectrumTap = &spectrumTap;

        prepareChain();
    }

    reportLatency();
}

void VelmoraProcessor::prepareChain() noexcept
{
    pushParametersToChain (false);

    lab::ChainConfig config;
    config.latencyShort = latencyModeRequestedShort();
    latencyModeShort.store (config.latencyShort);

    chain.standaloneSafetyClip = (wrapperType == wrapperType_Standalone);

    try
    {
        chain.prepare (preparedSampleRate.load (std::memory_order_relaxed), preparedBlockSize, preparedChannels, config);
    }
    catch (...)
    {
        // Out of memory: the chain is left unprepared and passes audio through undelayed.
        chain.unprepare();
    }

    preparedLatency.store (chain.latencySamples);
}

void VelmoraProcessor::reportLatency()
{
    // Preparations finish on several threads (the host's, the mode switch's, the AAX audio
    // callback), and a host may prepare again from inside the notification. Only one thread at a
    // time tells the host, and always the latency of the latest preparation, read when it tells:
    // a value captured earlier could overwrite a newer one. A report that finds another thread
    // telling leaves it a note and returns rather than wait (that thread may be inside a host that
    // waits for this one); the telling thread goes round again for it. The same thread coming back
    // from inside the notification tells at once, so a re-preparing host sees its new latency.
    latencyReportPending.store (true);

    const auto self = juce::Thread::getCurrentThreadId();

    if (latencyReporter.load() == self)
    {
        tellHostLatestLatency();
        return;
    }

    for (;;)
    {
        juce::Thread::ThreadID none = nullptr;

        if (! latencyReportPending.load() || ! latencyReporter.compare_exchange_strong (none, self))
            return;

        tellHostLatestLatency();
        latencyReporter.store (nullptr);
    }
}

void VelmoraProcessor::tellHostLatestLatency()
{
    while (latencyReportPending.exchange (false))
    {
        const auto latency = preparedLatency.load();

        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }
}

bool VelmoraProcessor::applyLatencyModeIfChanged()
{
    if (! prepared.load() || latencyModeShort.load() == latencyModeRequestedShort())
        return false;

    bool changed = false;

    {
        const juce::ScopedLock scopedCallbackLock (getCallbackLock());
        const std::lock_guard<std::mutex> lock (prepareMutex);

        if (prepared.load() && latencyModeShort.load() != latencyModeRequestedShort())
        {
            prepareChain();
            changed = true;
        }
    }

    if (changed)
        reportLatency();

    return changed;
}

void VelmoraProcessor::handleAsyncUpdate()
{
    if (applyLatencyModeIfChanged())
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));
}

void VelmoraProcessor::timerCallback()
{
    handleAsyncUpdate();

    if (midiMapDirty.exchange (false))
        saveMidiMapToState();

    if (++midiRescanTicks >= 40)
    {
        midiRescanTicks = 0;
        refreshMidiInputs();
    }
}

LatencyInfo VelmoraProcessor::getLatencyInfo() const
{
    double rate = preparedSampleRate.load (std::memory_order_relaxed);

    if (! (rate > 0.0))
        rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;

    rate = lab::sanitiseSampleRate (rate);

    return { lab::chainLatencySamples (rate, 0), lab::chainLatencySamples (rate, 1), getLatencySamples(), rate };
}

void VelmoraProcessor::reset()
{
    chain.reset();
}

void VelmoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processAudio (buffer, midi, false);
}

void VelmoraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processAudio (buffer, midi, true);
}

void VelmoraProcessor::processAudio (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool bypassed) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    fillOutputChannels (buffer);
    processMidiCcs (midi);
    pushParametersToChain (bypassed);
    chain.process (buffer);
}

void VelmoraProcessor::fillOutputChannels (juce::AudioBuffer<float>& buffer) noexcept
{
    const int ins = getTotalNumInputChannels();
    const int outs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    int firstToClear = ins;

    if (ins == 1 && outs >= 2)
    {
        if (n > 0 && ! buffer.hasBeenCleared())
            buffer.copyFrom (1, 0, buffer, 0, 0, n);

        firstToClear = 2;
    }

    if (buffer.hasBeenCleared())
        return;

    for (int c = firstToClear; c < outs; ++c)
        buffer.clear (c, 0, n);
}

void VelmoraProcessor::pushParametersToChain (bool bypassed) noexcept
{
    setUnitTarget (chain.macroTarget, load (macroValue, 0.5f));

    const bool bypassOn = bypassParameter != nullptr ? bypassParameter->get() : isOn (bypassValue);
    setUnitTarget (chain.mixTarget, (bypassed || bypassOn) ? 0.0f : load (mixValue, 1.0f));

    setUnitTarget (chain.pulsationTarget, load (pulsationValue, 0.0f));
    setUnitTarget (chain.shimmerTarget, load (shimmerValue, 0.0f));

    chain.crossfadeTarget = isOn (crossfadeValue) ? 0.15f : 1.0f;
    chain.departFull = isOn (departValue);

    auto& cuts = chain.cutFilters;
    cuts.lowCutOn = isOn (lowCutOnValue);
    cuts.lowCutHz = cutFrequency (load (lowCutHzValue, 130.0f), 130.0f, 20.0f, 400.0f);
    cuts.highCutOn = isOn (highCutOnValue);
    cuts.highCutHz = cutFrequency (load (highCutHzValue, 6500.0f), 6500.0f, 1500.0f, 20000.0f);
}

bool VelmoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.isDisabled() || out.isDisabled())
        return false;

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    return new VelmoraEditor (*this);
}

} // namespace velmora

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velmora::VelmoraProcessor();
}
