/*
 * Checks the processor's observable behaviour through its public members: defaults at construction
 * and under a wrapper type, which bus layouts are accepted, how raw parameter values are repaired
 * and clamped when pushed to the chain, bypass, latency reporting across modes and sample rates,
 * and how audio passes through. Most tests build a fresh processor, sometimes prepare it, then
 * call processBlock on hand-built buffers and inspect the chain's targets or the output samples.
 * Parameters change either straight through the raw atomic with storeRaw or through setParameter
 * from the support header. Audio tests set mix to 0 so that the output is the input delayed by
 * exactly the reported latency, which delayOfImpulse measures.
 */
#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using velmora::VelmoraProcessor;
using namespace testsupport;

namespace
{
    // Non-finite values written straight into raw parameters, to reach the repair paths of the
    // chain push.
    constexpr float quietNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // Writes the atomic behind a parameter directly, so out-of-range or non-finite values reach
    // the processor without passing through the parameter's range and without notifying the host.
    void storeRaw (VelmoraProcessor& p, const char* id, float value)
    {
        p.apvts.getRawParameterValue (id)->store (value);
    }

    // Returns the index of the first non-zero sample in the channel, or -1 if the channel is all
    // zero; with one impulse in the input, this is where that impulse lands in the output.
    int delayOfImpulse (const juce::AudioBuffer<float>& buffer, int channel)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != 0.0f)
                return i;

        return -1;
    }
}

TEST (Processor, ConstructedOutsideAWrapperStartsAtTheLayoutDefaults)
{
    VelmoraProcessor processor;
    EXPECT_EQ (processor.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
    // The tree's type names the saved root tag, and a new instance starts with the preset name
    // Init.
    EXPECT_EQ (processor.apvts.state.getType().toString(), "VELMORA");
    EXPECT_EQ (processor.apvts.state.getProperty ("presetName").toString(), "Init");
    EXPECT_FLOAT_EQ (rawValue (processor, "velmora"), 0.5f);
    EXPECT_FLOAT_EQ (rawValue (processor, "pulsation"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "lowcuton"), 0.0f);
    // The latency is already reported at construction, before any prepareToPlay, and matches the
    // 48 kHz normal-mode value that getLatencyInfo gives unprepared.
    EXPECT_EQ (processor.getLatencySamples(), 14336);
    EXPECT_FALSE (processor.prepared.load());
    EXPECT_EQ (processor.getName(), "Velmora");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Velmora");
    // Index 7 lies past the single program, and the same name is still expected.
    EXPECT_EQ (processor.getProgramName (7), "Velmora");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 20.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
}

TEST (Processor, ConstructsUnderThePluginFormatWrapperSeam)
{
    // The AAX wrapper builds a temporary processor while it describes the effect.
    for (auto type : { juce::AudioProcessor::wrapperType_AAX, juce::AudioProcessor::wrapperType_VST3 })
    {
        // The type is static state read by the next constructor, so it is set just before
        // construction and reset just after; left set, it would reach processors built by later
        // tests.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        VelmoraProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        EXPECT_EQ (processor.wrapperType, type);
        EXPECT_EQ (processor.getLatencySamples(), 14336);

        processor.prepareToPlay (48000.0, 512);
        // Under a plug-in wrapper, prepare leaves the chain's standalone safety clip off.
        EXPECT_FALSE (processor.chain.standaloneSafetyClip);
    }
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    // One input and one output bus per row, with the expected verdict: mono or stereo in with at
    // least as many outputs as inputs is accepted; stereo to mono, disabled buses, surround and
    // quadraphonic input are refused.
    struct Row { Set in, out; bool accepted; };

    const std::vector<Row> rows {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::stereo(), false },
    };

    VelmoraProcessor processor;

    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        // The streamed channel descriptions name the failing row in the test output.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), row.accepted)
            << row.in.getDescription() << " -> " << row.out.getDescription();
    }
}

TEST (Processor, ParameterPushRepairsAndClampsValues)
{
    VelmoraProcessor processor;
    auto& chain = processor.chain;

    // Pushing the defaults gives a macro target of 0.5 and a mix target of 1.
    processor.pushParametersToChain (false);
    EXPECT_EQ (chain.macroTarget, 0.5f);
    EXPECT_EQ (chain.mixTarget, 1.0f);

    // A NaN or infinite level keeps the chain's previous target, out-of-range levels are clamped
    // (mix 1.5 to 1, pulsation -0.25 to 0), a NaN cutoff takes its 130 Hz default and 25000 Hz is
    // clamped to 20000.
    storeRaw (processor, "velmora", quietNan);
    storeRaw (processor, "mix", 1.5f);
    storeRaw (processor, "pulsation", -0.25f);
    storeRaw (processor, "shimmer", inf);
    storeRaw (processor, "lowcuthz", quietNan);
    storeRaw (processor, "highcuthz", 25000.0f);
    storeRaw (processor, "fondu", 1.0f);
    storeRaw (processor, "depart", 1.0f);
    storeRaw (processor, "lowcuton", 1.0f);
    processor.pushParametersToChain (false);

    EXPECT_EQ (chain.macroTarget, 0.5f);          // previous target kept
    EXPECT_EQ (chain.mixTarget, 1.0f);
    EXPECT_EQ (chain.pulsationTarget, 0.0f);
    EXPECT_EQ (chain.shimmerTarget, 0.0f);        // previous target kept
    EXPECT_EQ (chain.cutFilters.lowCutHz, 130.0f);
    EXPECT_EQ (chain.cutFilters.highCutHz, 20000.0f);
    // Fondu on gives a crossfade target of 0.15; below, fondu off gives 1.0.
    EXPECT_EQ (chain.crossfadeTarget, 0.15f);
    EXPECT_TRUE (chain.departFull);
    EXPECT_TRUE (chain.cutFilters.lowCutOn);
    // highcuton was never stored, so it stays at its default, off.
    EXPECT_FALSE (chain.cutFilters.highCutOn);

    storeRaw (processor, "velmora", 0.3f);
    storeRaw (processor, "shimmer", 0.6f);
    // 5 Hz is clamped to the 20 Hz floor, while negative infinity on the high cut takes its 6500
    // Hz default rather than the floor.
    storeRaw (processor, "lowcuthz", 5.0f);
    storeRaw (processor, "highcuthz", -inf);
    storeRaw (processor, "fondu", 0.0f);
    processor.pushParametersToChain (false);

    EXPECT_EQ (chain.macroTarget, 0.3f);
    EXPECT_EQ (chain.shimmerTarget, 0.6f);
    EXPECT_EQ (chain.cutFilters.lowCutHz, 20.0f);
    EXPECT_EQ (chain.cutFilters.highCutHz, 6500.0f);
    EXPECT_EQ (chain.crossfadeTarget, 1.0f);
}

TEST (Processor, BypassSetsTheMixTargetToZero)
{
    VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    storeRaw (processor, "mix", 0.8f);
    buffer.clear();
    // processBlock pushes the parameters, so the mix target follows the stored 0.8.
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.chain.mixTarget, 0.8f);

    // A host bypass drives the mix target to 0 for that call only; the next normal block brings
    // 0.8 back.
    processor.processBlockBypassed (buffer, midi);
    EXPECT_EQ (processor.chain.mixTarget, 0.0f);

    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.chain.mixTarget, 0.8f);

    // The plug-in's own bypass parameter has the same effect through an ordinary processBlock.
    setParameter (processor, "bypass", 1.0f);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.chain.mixTarget, 0.0f);
}

TEST (Processor, LatencyModeSwitchAfterPrepareReachesTheHostWithinOneTick)
{
    VelmoraProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 14336);
    // Prepare at 48 kHz in normal mode keeps the construction latency, so the listener gets no
    // call.
    EXPECT_EQ (listener.notifications, 0);       // unchanged latency: the host is not bothered

    setParameter (processor, "latence", 1.0f);
    // The mode switch reaches the reported latency on a later message-loop tick, so the test pumps
    // until it appears; the assert fails if it never does.
    ASSERT_TRUE (pumpUntil ([&] { return processor.getLatencySamples() == 8192; }));

    EXPECT_EQ (processor.getLatencySamples(), 8192);
    EXPECT_EQ (processor.chain.latencySamples, 8192);
    EXPECT_TRUE (processor.latencyModeShort.load());
    EXPECT_GE (listener.notifications, 1);
    EXPECT_EQ (listener.lastLatency, 8192);

    // With the short mode already applied, a second call finds nothing to change.
    EXPECT_FALSE (processor.applyLatencyModeIfChanged());
    processor.removeListener (&listener);
}

TEST (Processor, LatencyModeChangeBeforePrepareWaitsForPrepare)
{
    VelmoraProcessor processor;
    setParameter (processor, "latence", 1.0f);

    // Unprepared, there is nothing to apply yet, so the construction latency stays.
    EXPECT_FALSE (processor.applyLatencyModeIfChanged());
    EXPECT_EQ (processor.getLatencySamples(), 14336);

    processor.prepareToPlay (96000.0, 256);
    // Prepare picks up the short mode: at 96 kHz it gives 16384, twice the 48 kHz short value of
    // 8192.
    EXPECT_EQ (processor.getLatencySamples(), 16384);
}

TEST (Processor, LatencyInfoWithoutPreparationUses48k)
{
    VelmoraProcessor processor;
    // Unprepared, the info assumes 48 kHz, and the current count is the normal one.
    const auto info = processor.getLatencyInfo();
    EXPECT_EQ (info.sampleRate, 48000.0);
    EXPECT_EQ (info.normalSamples, 14336);
    EXPECT_EQ (info.shortSamples, 8192);
    EXPECT_EQ (info.currentSamples, 14336);

    processor.prepareToPlay (88200.0, 128);
    const auto prepared = processor.getLatencyInfo();
    EXPECT_EQ (prepared.sampleRate, 88200.0);
    // At 88.2 kHz both counts are twice their 48 kHz values (14336 to 28672, 8192 to 16384), not
    // scaled by the rate ratio of 1.8375.
    EXPECT_EQ (prepared.normalSamples, 28672);
    EXPECT_EQ (prepared.shortSamples, 16384);
    EXPECT_EQ (prepared.currentSamples, 28672);
}

TEST (Processor, InvalidSampleRatesPrepareAs48k)
{
    // Zero, negative, NaN and infinite rates each fall back to 48000, and so to the 48 kHz
    // latency.
    for (double rate : { 0.0, -44100.0, (double) quietNan, (double) inf })
    {
        VelmoraProcessor processor;
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), 14336) << rate;
        EXPECT_EQ (processor.preparedSampleRate.load(), 48000.0) << rate;
        EXPECT_EQ (processor.getLatencyInfo().normalSamples, 14336) << rate;
    }
}

TEST (Processor, MonoInputReachesBothOutputs)
{
    VelmoraProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    // With mix at 0 the output is the dry input delayed by the reported latency, so impulse
    // positions can be checked exactly.
    setParameter (processor, "mix", 0.0f);

    processor.prepareToPlay (48000.0, 1024);
    const int latency = processor.getLatencySamples();
    // Latency plus room for the impulses, so each delayed impulse still lands inside this one
    // block.
    juce::AudioBuffer<float> buffer (2, latency + 1024);
    buffer.clear();
    buffer.setSample (0, 10, 0.5f);
    buffer.setSample (1, 20, 0.9f);               // whatever the host left in the second channel

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // Both outputs carry channel 0's impulse at latency + 10; the 0.9 left at index 20 of channel
    // 1 never shows, since the first non-zero sample there is at latency + 10 with the value 0.5.
    EXPECT_EQ (delayOfImpulse (buffer, 0), latency + 10);
    EXPECT_EQ (delayOfImpulse (buffer, 1), latency + 10);
    EXPECT_EQ (buffer.getSample (1, latency + 10), 0.5f);
}

TEST (Processor, BlockLargerThanPreparedIsProcessedWhole)
{
    VelmoraProcessor processor;
    setParameter (processor, "mix", 0.0f);
    // Prepared for 64-sample blocks, then handed one of latency + 1000 samples.
    processor.prepareToPlay (48000.0, 64);
    const int latency = processor.getLatencySamples();

    juce::AudioBuffer<float> buffer (2, latency + 1000);
    buffer.clear();
    buffer.setSample (0, 3, 1.0f);
    buffer.setSample (1, 700, 0.25f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // Each channel's impulse comes out at its own delayed position with its value intact, so the
    // oversized block is processed as a whole.
    EXPECT_EQ (delayOfImpulse (buffer, 0), latency + 3);
    EXPECT_EQ (delayOfImpulse (buffer, 1), latency + 700);
    EXPECT_EQ (buffer.getSample (1, latency + 700), 0.25f);
}

TEST (Processor, ProcessingBeforePrepareLeavesAudioUntouched)
{
    VelmoraProcessor processor;
    auto input = noise (2, 256, 3);
    auto buffer = input;
    juce::MidiBuffer midi;
    // Unprepared, processBlock leaves every sample exactly as it was.
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
}

TEST (Processor, AllocationFailureInPrepareStaysInsideAndPassesAudioThrough)
{
    VelmoraProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    {
        // Allocation is made to fail while prepare runs; the failure must not escape
        // prepareToPlay.
        const ScopedAllocationFailure failure (16384);
        EXPECT_NO_THROW (processor.prepareToPlay (48000.0, 512));
    }

    // A failed prepare leaves the chain unprepared.
    EXPECT_FALSE (processor.chain.isPrepared());
    EXPECT_EQ (processor.getLatencySamples(), 0);   // honest: the audio is no longer delayed
    // The listener sees the drop to 0 as well, so the host is told of it.
    EXPECT_EQ (listener.lastLatency, 0);

    auto input = noise (2, 512, 9);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // The audio passes through undelayed and unchanged.
    EXPECT_EQ (buffer.getSample (0, 100), input.getSample (0, 100));

    // A later prepare that succeeds brings the normal latency back.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 14336);
    processor.removeListener (&listener);
}

TEST (Processor, BlockProcessingAllocatesNothing)
{
    VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // 512 * 3 + 7 samples: three prepared block sizes plus a remainder, longer than the prepared
    // size.
    auto buffer = noise (2, 512 * 3 + 7, 5);
    juce::MidiBuffer midi;

    // Counts allocations from here on; processing, bypassed processing and reset together must
    // make none.
    const AllocationCounter counter;
    processor.processBlock (buffer, midi);
    processor.processBlockBypassed (buffer, midi);
    processor.reset();
    processor.processBlock (buffer, midi);
    EXPECT_EQ (counter.count(), 0);
}
