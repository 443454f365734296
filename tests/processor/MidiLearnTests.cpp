/*
 * Tests the processor's MIDI learn, where each of eight slots maps one controller number to one
 * parameter. A slot is armed, the next controller message binds it, and afterwards that controller
 * drives the parameter, whether it comes from the host's MIDI buffer or from a hardware input
 * opened through the injected FakeMidiInputBackend. The MidiLearn fixture hands the fake backend
 * to the processor, keeps a raw pointer to it for plugging and playing devices, and runs MIDI
 * through processBlock with a silent buffer. Device messages wait in a queue and are applied in
 * the next block after the host's; other tests cover queue limits, concurrent devices,
 * allocation-free processing, how bindings and the device switch are saved and loaded, and device
 * rescans.
 */
#include "AllocationCounter.h"
#include "FakeMidiInputBackend.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using velmora::VelmoraProcessor;
using namespace testsupport;

namespace
{
    // Indices into velmora::midiLearnIds, so these constants must follow that array's order.
    constexpr int velmoraSlot = 0, mixSlot = 1, shimmerSlot = 3, lowCutHzSlot = 4, lowCutOnSlot = 5, highCutOnSlot = 7;

    // The state property holding one slot's controller, e.g. midiCC_mix for mixSlot.
    juce::String midiCcProperty (int slot)
    {
        return juce::String ("midiCC_") + velmora::midiLearnIds[(size_t) slot];
    }

    // Every value the host is told about for one parameter, in order.
    struct NotifiedValues : juce::AudioProcessorParameter::Listener
    {
        // Registers on construction and unregisters on destruction, so it must not outlive the
        // parameter it listens to.
        explicit NotifiedValues (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~NotifiedValues() override { parameter.removeListener (this); }

        // Receives normalised values, so a listener sees 0 to 1 even for parameters with wider raw
        // ranges.
        void parameterValueChanged (int, float value) override { values.push_back (value); }
        void parameterGestureChanged (int, bool) override {}

        juce::AudioProcessorParameter& parameter;
        std::vector<float> values;
    };

    class MidiLearn : public testing::Test
    {
    protected:
        MidiLearn()
        {
            // The raw pointer is taken before the move empties backend; the processor then owns
            // the backend, so devices is only valid while processor lives.
            auto backend = std::make_unique<FakeMidiInputBackend>();
            devices = backend.get();
            processor = std::make_unique<VelmoraProcessor> (std::move (backend));
        }

        // processBlock takes a non-const buffer, so a copy is passed; with no argument the block
        // carries no host MIDI and only drains queued device messages.
        void processBlock (const juce::MidiBuffer& midi = {})
        {
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            auto copy = midi;
            processor->processBlock (buffer, copy);
        }

        // Raw bytes allow malformed messages that the MidiMessage factory functions would not
        // build.
        void sendFromHost (std::initializer_list<juce::uint8> bytes)
        {
            juce::MidiBuffer midi;
            midi.addEvent (bytes.begin(), (int) bytes.size(), 0);
            processBlock (midi);
        }

        void sendControllerFromHost (int channel, int cc, int value)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), 0);
            processBlock (midi);
        }

        // Writes a binding directly, without learning, so midiMapDirty and the saved state are not
        // touched.
        void bind (int slot, int cc) { processor->midiLearnCc[(size_t) slot].store (cc); }
        int boundController (int slot) const { return processor->midiLearnCc[(size_t) slot].load(); }
        // The raw value in the parameter's own units, e.g. Hz for lowcuthz.
        float value (int slot) { return rawValue (*processor, velmora::midiLearnIds[(size_t) slot]); }
        juce::AudioProcessorParameter& parameter (int slot) { return *processor->midiLearnParams[(size_t) slot]; }


        FakeMidiInputBackend* devices = nullptr;
        std::unique_ptr<VelmoraProcessor> processor;
    };
}

TEST_F (MidiLearn, StartsUnboundWithTheDevicesOff)
{
    for (int slot = 0; slot < 8; ++slot)
    {
        // -1 marks an unbound slot; midiLearnArmed uses -1 for nothing armed.
        EXPECT_EQ (boundController (slot), -1);
        ASSERT_NE (processor->midiLearnParams[(size_t) slot], nullptr);
        EXPECT_EQ (processor->midiLearnParams[(size_t) slot]->paramID, velmora::midiLearnIds[(size_t) slot]);
    }

    EXPECT_EQ (processor->midiLearnArmed.load(), -1);
    EXPECT_FALSE (processor->midiDevicesEnabled.load());
    EXPECT_EQ (devices->numOpen(), 0);
}

TEST_F (MidiLearn, CompletesWithinTheBlockAndReachesTheStateOnTheNextTick)
{
    processor->midiLearnArmed.store (mixSlot);
    setParameter (*processor, "mix", 0.0f);

    // Channel 16 and value 127: the learn takes any channel, binds controller 20 and applies the
    // value within the same block.
    sendControllerFromHost (16, 20, 127);

    EXPECT_FLOAT_EQ (value (mixSlot), 1.0f);
    EXPECT_EQ (boundController (mixSlot), 20);
    EXPECT_EQ (processor->midiLearnArmed.load(), -1);
    EXPECT_TRUE (processor->midiMapDirty.load());
    // The audio thread only sets midiMapDirty; the state is written later on the message thread,
    // which pumpUntil waits for.
    EXPECT_FALSE (processor->apvts.state.hasProperty ("midiCC_mix"));

    ASSERT_TRUE (pumpUntil ([&] { return ! processor->midiMapDirty.load(); }));

    const auto& state = processor->apvts.state;
    // presetName first, then one midiCC_ property per slot in slot order, with -1 stored for the
    // unbound ones.
    ASSERT_EQ (state.getNumProperties(), 9);
    EXPECT_EQ (state.getPropertyName (0).toString(), "presetName");

    for (int slot = 0; slot < 8; ++slot)
    {
        EXPECT_EQ (state.getPropertyName (slot + 1).toString(), midiCcProperty (slot));
        EXPECT_EQ ((int) state.getProperty (midiCcProperty (slot)), slot == mixSlot ? 20 : -1);
    }
}

TEST_F (MidiLearn, LearningAControllerTakesItFromTheSlotThatHadIt)
{
    bind (mixSlot, 20);
    processor->midiLearnArmed.store (shimmerSlot);

    // A learn keeps a controller on one slot: mix loses 20 and shimmer gets it, with 64 giving
    // 64/127 ≈ 0.504.
    sendControllerFromHost (1, 20, 64);

    EXPECT_EQ (boundController (mixSlot), -1);
    EXPECT_EQ (boundController (shimmerSlot), 20);
    EXPECT_NEAR (value (shimmerSlot), 64.0f / 127.0f, 0.001f);
}

TEST_F (MidiLearn, AControllerBoundToSeveralSlotsSetsAllOfThem)
{
    // Bound directly, one controller can sit on two slots, and a single message then sets both.
    bind (velmoraSlot, 7);
    bind (shimmerSlot, 7);

    sendControllerFromHost (3, 7, 127);

    EXPECT_FLOAT_EQ (value (velmoraSlot), 1.0f);
    EXPECT_FLOAT_EQ (value (shimmerSlot), 1.0f);
}

struct ControllerValueRow
{
    int slot;
    int controllerValue;
    float atLeast, atMost;   // the parameter's value in its own units
};

class ControllerValues : public MidiLearn, public testing::WithParamInterface<ControllerValueRow> {};

TEST_P (ControllerValues, SetTheBoundParameterThroughItsRange)
{
    const auto row = GetParam();
    // Bound directly, so no learn runs and the message only sets the value.
    bind (row.slot, 30);

    // From the opposite end, so that a message that changes nothing cannot pass.
    setParameter (*processor, velmora::midiLearnIds[(size_t) row.slot], row.atLeast > 0.5f ? 0.0f : 1.0e6f);
    sendControllerFromHost (9, 30, row.controllerValue);

    EXPECT_GE (value (row.slot), row.atLeast);
    EXPECT_LE (value (row.slot), row.atMost);
}

// The switches turn on from 64 (64/127 above one half) and stay off at 63; 64 on the skewed low
// cut range lands just above its 130 Hz centre, and 127 reaches the 400 Hz top.
INSTANTIATE_TEST_SUITE_P (Table, ControllerValues, testing::Values (
    ControllerValueRow { lowCutOnSlot, 64, 1.0f, 1.0f },
    ControllerValueRow { lowCutOnSlot, 63, 0.0f, 0.0f },
    ControllerValueRow { lowCutOnSlot, 127, 1.0f, 1.0f },
    ControllerValueRow { highCutOnSlot, 64, 1.0f, 1.0f },
    ControllerValueRow { highCutOnSlot, 0, 0.0f, 0.0f },
    ControllerValueRow { mixSlot, 127, 1.0f, 1.0f },
    ControllerValueRow { mixSlot, 0, 0.0f, 0.0f },
    ControllerValueRow { lowCutHzSlot, 64, 130.01f, 132.0f },   // just above the centre
    ControllerValueRow { lowCutHzSlot, 127, 400.0f, 400.0f }));

TEST_F (MidiLearn, HostControllersOnEveryChannelDriveTheBinding)
{
    bind (mixSlot, 20);

    // Values 7 to 112, one per channel, each expected as value / 127 in mix's 0 to 1 range.
    for (int channel = 1; channel <= 16; ++channel)
    {
        const int controllerValue = channel * 7;
        sendControllerFromHost (channel, 20, controllerValue);
        EXPECT_NEAR (value (mixSlot), (float) controllerValue / 127.0f, 0.001f) << "channel " << channel;
    }
}

TEST_F (MidiLearn, OtherMessagesAndOtherControllersChangeNothing)
{
    bind (mixSlot, 20);
    processor->midiLearnArmed.store (shimmerSlot);
    const float mixBefore = value (mixSlot);
    const float shimmerBefore = value (shimmerSlot);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 20, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 20), 1);
    midi.addEvent (juce::MidiMessage::programChange (1, 20), 2);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 1000), 3);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 20, 90), 4);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 20), 5);
    // A controller status with only the controller byte and no value byte is ignored, so it
    // neither sets mix nor completes the armed learn.
    const juce::uint8 truncatedController[] { 0xB0, 20 };
    midi.addEvent (truncatedController, 2, 6);
    processBlock (midi);

    devices->plug ("keys");
    processor->setMidiDevicesEnabled (true);
    ASSERT_TRUE (devices->play ("keys", juce::MidiMessage::noteOn (2, 20, (juce::uint8) 127)));
    ASSERT_TRUE (devices->play ("keys", juce::MidiMessage::pitchWheel (2, 0)));
    processBlock();

    // Notes, program change, pitch wheel and pressure messages from the host or a device leave
    // both values, the armed slot and midiMapDirty unchanged.
    EXPECT_EQ (value (mixSlot), mixBefore);
    EXPECT_EQ (value (shimmerSlot), shimmerBefore);
    EXPECT_EQ (processor->midiLearnArmed.load(), shimmerSlot);
    EXPECT_FALSE (processor->midiMapDirty.load());

    // Another controller is learned but does not move the unrelated binding.
    sendControllerFromHost (1, 21, 127);
    EXPECT_EQ (value (mixSlot), mixBefore);
    EXPECT_EQ (boundController (shimmerSlot), 21);
}

struct MalformedBytesRow
{
    // Raw bytes sent on channel 5 (status 0xB4).
    juce::uint8 controller, value;
    // The controller number expected after the top bit is removed.
    int learned;
    // Shimmer's expected value after the data byte is masked to 7 bits.
    float normalised;
};

class MalformedDataBytes : public MidiLearn, public testing::WithParamInterface<MalformedBytesRow> {};

// A data byte has 7 bits; a host or a driver may still deliver a byte with the top bit set.
TEST_P (MalformedDataBytes, AreMaskedToSevenBitsFromTheHostAndFromDevices)
{
    const auto row = GetParam();
    NotifiedValues notified (parameter (shimmerSlot));

    processor->midiLearnArmed.store (shimmerSlot);
    sendFromHost ({ 0xB4, row.controller, row.value });
    EXPECT_EQ (boundController (shimmerSlot), row.learned);
    EXPECT_NEAR (value (shimmerSlot), row.normalised, 0.001f);

    // Shimmer is reset and re-armed so the device path is checked on its own, with the same bytes
    // as the host path.
    setParameter (*processor, "shimmer", 0.0f);
    devices->plug ("pads");
    processor->setMidiDevicesEnabled (true);
    processor->midiLearnArmed.store (shimmerSlot);
    ASSERT_TRUE (devices->play ("pads", juce::MidiMessage (0xB4, row.controller, row.value)));
    processBlock();
    EXPECT_EQ (boundController (shimmerSlot), row.learned);
    EXPECT_NEAR (value (shimmerSlot), row.normalised, 0.001f);

    // Every value reported to the host must stay within 0 to 1, even for bytes above 127.
    for (float v : notified.values)
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << v;
}

// Besides the commented rows, 0x80 masks to controller 0 and 0xFF to 127, while value bytes 0x7F
// and 0xFF both give 127, i.e. 1.0.
INSTANTIATE_TEST_SUITE_P (Table, MalformedDataBytes, testing::Values (
    MalformedBytesRow { 0x94, 0x40, 0x14, 64.0f / 127.0f },   // controller 148 is controller 20
    MalformedBytesRow { 0x80, 0x7F, 0x00, 1.0f },
    MalformedBytesRow { 0x14, 0xC0, 0x14, 64.0f / 127.0f },   // value 192 is value 64
    MalformedBytesRow { 0xFF, 0xFF, 0x7F, 1.0f }));

struct ClearRow
{
    int slot;
    // Whether the given slot is expected to lose its binding, which only a slot from 0 to 7 does.
    bool unbinds;
    int armedAfter;
};

class ClearSlot : public MidiLearn, public testing::WithParamInterface<ClearRow> {};

TEST_P (ClearSlot, UnbindsOnlyAValidSlotAndDisarmsItWhenArmed)
{
    const auto row = GetParam();

    for (int slot = 0; slot < 8; ++slot)
        bind (slot, 40 + slot);

    // Slot 2 is armed, so clearing it disarms it while clearing another slot leaves it armed.
    processor->midiLearnArmed.store (2);
    processor->clearMidiLearnSlot (row.slot);

    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ (boundController (slot), row.unbinds && slot == row.slot ? -1 : 40 + slot) << "slot " << slot;

    EXPECT_EQ (processor->midiLearnArmed.load(), row.armedAfter);
    // Clearing a valid slot writes the whole map to the state at once; midiCC_velmora, slot 0's
    // property, shows whether anything was written.
    EXPECT_EQ (processor->apvts.state.hasProperty ("midiCC_velmora"), row.unbinds);

    if (row.unbinds)
        for (int slot = 0; slot < 8; ++slot)
            EXPECT_EQ ((int) processor->apvts.state.getProperty (midiCcProperty (slot)), slot == row.slot ? -1 : 40 + slot);
}

// Slots 8 and -1 lie outside 0 to 7 and change nothing, not even the armed slot.
INSTANTIATE_TEST_SUITE_P (Table, ClearSlot, testing::Values (
    ClearRow { 8, false, 2 }, ClearRow { -1, false, 2 },
    ClearRow { 2, true, -1 }, ClearRow { 5, true, 2 }, ClearRow { 0, true, 2 }));

struct StoredMapRow
{
    juce::var stored;
    int loaded;
};

class StoredMap : public MidiLearn, public testing::WithParamInterface<StoredMapRow> {};

TEST_P (StoredMap, LoadsClampedToTheControllerRange)
{
    const auto row = GetParam();
    // Bound to 99 beforehand, so a missing or invalid stored value must reset the slot rather than
    // keep the old binding.
    bind (lowCutHzSlot, 99);
    processor->apvts.state.setProperty ("midiCC_lowcuthz", row.stored, nullptr);
    processor->loadMidiMapFromState();
    EXPECT_EQ (boundController (lowCutHzSlot), row.loaded);
    // Slots with no stored property load as -1.
    EXPECT_EQ (boundController (mixSlot), -1);
}

// Numbers are truncated and clamped to -1 to 127, e.g. 12.9 gives 12, 300 and infinity give 127,
// -7 and NaN give -1; strings are parsed, "33" giving 33 and "abc" 0; true gives 1.
INSTANTIATE_TEST_SUITE_P (Table, StoredMap, testing::Values (
    StoredMapRow { juce::var(), -1 }, StoredMapRow { 300, 127 }, StoredMapRow { -7, -1 },
    StoredMapRow { 12, 12 }, StoredMapRow { 12.9, 12 }, StoredMapRow { "33", 33 },
    StoredMapRow { 1.0e20, 127 }, StoredMapRow { -1.0e20, -1 },
    StoredMapRow { std::numeric_limits<double>::quiet_NaN(), -1 }, StoredMapRow { 0, 0 },
    StoredMapRow { std::numeric_limits<double>::infinity(), 127 }, StoredMapRow { -std::numeric_limits<double>::infinity(), -1 },
    StoredMapRow { "abc", 0 }, StoredMapRow { true, 1 }));

TEST_F (MidiLearn, TheDeviceSwitchIsStoredAndLoaded)
{
    processor->setMidiDevicesEnabled (true);
    // Turning the switch on stores midiDevices in the state, and loading reads it back; with the
    // property removed it loads as off.
    EXPECT_TRUE ((bool) processor->apvts.state.getProperty ("midiDevices"));

    processor->midiDevicesEnabled.store (false);
    processor->loadMidiMapFromState();
    EXPECT_TRUE (processor->midiDevicesEnabled.load());

    processor->apvts.state.removeProperty ("midiDevices", nullptr);
    processor->loadMidiMapFromState();
    EXPECT_FALSE (processor->midiDevicesEnabled.load());
}

TEST_F (MidiLearn, DeviceMessagesAreAppliedAfterTheHostsInArrivalOrder)
{
    bind (mixSlot, 20);
    devices->plug ("keys");
    processor->setMidiDevicesEnabled (true);
    NotifiedValues notified (parameter (mixSlot));

    for (int v : { 10, 20, 30 })
        ASSERT_TRUE (devices->play ("keys", juce::MidiMessage::controllerEvent (1, 20, v)));

    // play only queues the messages; nothing is applied until the next processBlock.
    EXPECT_TRUE (notified.values.empty()) << "device messages wait for the next block";

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 5), 0);
    processBlock (midi);

    // The host's value 5 comes first, then the device values in play order.
    const std::vector<float> expected { 5.0f / 127, 10.0f / 127, 20.0f / 127, 30.0f / 127 };
    EXPECT_EQ (notified.values, expected);
}

TEST_F (MidiLearn, TheQueueHoldsTheFirst255MessagesInOrderAndDropsTheRest)
{
    bind (mixSlot, 20);
    devices->plug ("keys");
    processor->setMidiDevicesEnabled (true);
    NotifiedValues notified (parameter (mixSlot));

    for (int i = 0; i < 300; ++i)
        devices->play ("keys", juce::MidiMessage::controllerEvent (1, 20, i % 128));

    processBlock();
    // Of 300 messages only the first 255 fit; values run i % 128, so message 200 is 72 / 127.
    ASSERT_EQ (notified.values.size(), 255u);

    for (int i = 0; i < 255; ++i)
        EXPECT_EQ (notified.values[(size_t) i], (float) (i % 128) / 127.0f) << "message " << i;

    processBlock();
    EXPECT_EQ (notified.values.size(), 255u) << "the dropped messages are gone";

    // With room again the queue accepts messages, and wraps around its storage correctly.
    for (int round = 0; round < 3; ++round)
    {
        notified.values.clear();

        // Three more rounds of 200 push the queue's read and write positions past the end of its
        // storage, checking the wrap-around.
        for (int i = 0; i < 200; ++i)
            devices->play ("keys", juce::MidiMessage::controllerEvent (1, 20, (i + round) % 128));

        processBlock();
        ASSERT_EQ (notified.values.size(), 200u);
        EXPECT_EQ (notified.values.back(), (float) ((199 + round) % 128) / 127.0f);
    }
}

TEST_F (MidiLearn, DevicesPlayingOnSeveralThreadsAtOnceLoseAndCorruptNothing)
{
    // Each device drives its own slot (slots 0 to 3 on controllers 10 to 13), so order can be
    // checked per device.
    constexpr int numDevices = 4, messagesEach = 60;    // 240 fit in the queue
    std::vector<std::unique_ptr<NotifiedValues>> notified;

    for (int d = 0; d < numDevices; ++d)
    {
        devices->plug ("dev" + juce::String (d));
        bind (d, 10 + d);
        notified.push_back (std::make_unique<NotifiedValues> (parameter (d)));
    }

    processor->setMidiDevicesEnabled (true);
    ASSERT_EQ (devices->numOpen(), numDevices);

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;

        for (int d = 0; d < numDevices; ++d)
            threads.emplace_back ([&, d]
            {
                // Each thread waits until all have started, so the four write to the queue at the
                // same time.
                ++ready;
                while (ready.load() < numDevices) {}

                for (int i = 0; i < messagesEach; ++i)
                    devices->play ("dev" + juce::String (d), juce::MidiMessage::controllerEvent (1, 10 + d, i));
            });

        for (auto& t : threads)
            t.join();

        processBlock();

        for (int d = 0; d < numDevices; ++d)
        {
            auto& values = notified[(size_t) d]->values;
            ASSERT_EQ (values.size(), (size_t) messagesEach) << "device " << d << ", attempt " << attempt;

            for (int i = 0; i < messagesEach; ++i)
                ASSERT_EQ (values[(size_t) i], (float) i / 127.0f) << "device " << d << ", message " << i;

            values.clear();
        }
    }
}

TEST_F (MidiLearn, ArmingDuringACompletingLearnIsNeverLost)
{
    // The audio thread keeps completing learns while the editor arms one slot and, a moment
    // later, replaces it with another: the slot armed last must end up bound, never disarmed
    // by the completion of the one it replaced.
    std::atomic<bool> stop { false };
    // Calls applyMidiCc without a block, with controller k % 128 and value 64, so any armed slot
    // keeps being completed.
    std::thread audio ([&]
    {
        for (int k = 0; ! stop.load (std::memory_order_relaxed); ++k)
            processor->applyMidiCc (k % 128, 64);
    });

    // A fixed seed makes the spin lengths, and so the timing pattern, repeat from run to run.
    std::minstd_rand random (7);
    int lost = 0;

    for (int i = 0; i < 5000 && lost == 0; ++i)
    {
        const int first = i % 8, second = (i + 3) % 8;
        // Clearing the second slot's binding lets the loop below see when that slot gets learned.
        processor->midiLearnCc[(size_t) second].store (-1);
        processor->midiLearnArmed.store (first);

        // A random short delay lands the second arming at varying points of a completing learn of
        // the first slot.
        for (volatile int spin = (int) (random() % 64); spin > 0; spin = spin - 1) {}

        processor->midiLearnArmed.store (second);

        // Only a lost arming waits this long; a busy machine may hold the audio thread back a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (processor->midiLearnCc[(size_t) second].load() == -1)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ++lost;
                break;
            }
        }
    }

    stop.store (true);
    audio.join();
    EXPECT_EQ (lost, 0);
}

TEST_F (MidiLearn, ApplyingControllersAllocatesNothing)
{
    processor->prepareToPlay (48000.0, 256);
    bind (mixSlot, 20);
    bind (lowCutOnSlot, 21);
    devices->plug ("keys");
    processor->setMidiDevicesEnabled (true);

    juce::MidiBuffer midi;
    // 100 host controllers on all 16 channels and controllers 20 to 22, plus 255 device messages
    // that fill the queue.
    midi.ensureSize (4096);

    for (int i = 0; i < 100; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 20 + i % 3, i), i);

    for (int i = 0; i < 255; ++i)
        devices->play ("keys", juce::MidiMessage::controllerEvent (1, 21, i % 128));

    processor->midiLearnArmed.store (shimmerSlot);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();

    long allocations = 0;
    {
        const AllocationCounter counter;
        processor->processBlock (buffer, midi);
        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0);
    // The first host event, i = 0, is controller 20 on channel 1, so the armed shimmer slot learns
    // 20.
    EXPECT_EQ (boundController (shimmerSlot), 20);
}

TEST_F (MidiLearn, DevicesFollowTheSwitchAndTheDeviceList)
{
    devices->plug ("a");
    devices->plug ("b");
    processor->refreshMidiInputs();
    // Plugged devices stay closed while the device switch is off.
    EXPECT_EQ (devices->numOpen(), 0) << "the switch is off";

    processor->setMidiDevicesEnabled (true);
    EXPECT_TRUE (devices->isOpen ("a"));
    EXPECT_TRUE (devices->isOpen ("b"));

    devices->unplug ("a");
    processor->refreshMidiInputs();
    EXPECT_FALSE (devices->isOpen ("a"));
    EXPECT_TRUE (devices->isOpen ("b"));

    devices->plug ("a");
    devices->plug ("c");
    devices->setOpenFails ("c", true);
    processor->refreshMidiInputs();
    EXPECT_TRUE (devices->isOpen ("a"));
    EXPECT_FALSE (devices->isOpen ("c"));
    const int attempts = devices->openAttempts ("c");

    processor->refreshMidiInputs();
    // A failed open is retried on each refresh, while device b, open since the switch went on, was
    // opened only once.
    EXPECT_EQ (devices->openAttempts ("c"), attempts + 1) << "a failed open is tried again";
    EXPECT_EQ (devices->openAttempts ("b"), 1) << "an open device is not opened twice";

    devices->setOpenFails ("c", false);
    processor->refreshMidiInputs();
    EXPECT_TRUE (devices->isOpen ("c"));
    EXPECT_EQ (devices->numOpen(), 3);

    bind (mixSlot, 20);
    EXPECT_TRUE (devices->play ("c", juce::MidiMessage::controllerEvent (1, 20, 0)));
    processBlock();
    // Once c opens, its messages drive bindings like any other device.
    EXPECT_EQ (value (mixSlot), 0.0f);

    processor->setMidiDevicesEnabled (false);
    EXPECT_EQ (devices->numOpen(), 0) << "switching off closes every device at once";
    EXPECT_FALSE ((bool) processor->apvts.state.getProperty ("midiDevices"));
}

TEST_F (MidiLearn, TheTimerRescansTheDevicesWithinTwoSeconds)
{
    processor->setMidiDevicesEnabled (true);
    devices->plug ("late");
    EXPECT_FALSE (devices->isOpen ("late"));

    // The processor's own timer must open and close devices without an explicit refreshMidiInputs
    // call.
    EXPECT_TRUE (pumpUntil ([&] { return devices->isOpen ("late"); }, 8000));

    devices->unplug ("late");
    EXPECT_TRUE (pumpUntil ([&] { return ! devices->isOpen ("late"); }, 8000));
}

TEST_F (MidiLearn, ARestoredSwitchTakesEffectAtTheNextRescan)
{
    devices->plug ("keys");
    processor->apvts.state.setProperty ("midiDevices", true, nullptr);
    // Loading sets the switch but opens nothing; the next refresh opens the devices.
    processor->loadMidiMapFromState();
    EXPECT_EQ (devices->numOpen(), 0);

    processor->refreshMidiInputs();
    EXPECT_TRUE (devices->isOpen ("keys"));
}

TEST_F (MidiLearn, DestructionClosesTheOpenDevices)
{
    auto backend = std::make_unique<FakeMidiInputBackend>();
    auto* fake = backend.get();
    fake->plug ("keys");

    auto other = std::make_unique<VelmoraProcessor> (std::move (backend));
    other->setMidiDevicesEnabled (true);
    ASSERT_TRUE (fake->isOpen ("keys"));

    // The backend dies with the processor; an open device would outlive it and crash here.
    other.reset();
}

TEST (MidiSystemDevices, TheSystemBackendRunsWithoutDevicesOrCrashes)
{
    // Built without a fake, so the processor uses the system backend, which must cope with
    // whatever devices the machine has, including none.
    VelmoraProcessor processor;
    processor.setMidiDevicesEnabled (true);
    processor.refreshMidiInputs();
    processor.setMidiDevicesEnabled (false);
    EXPECT_FALSE (processor.midiDevicesEnabled.load());
}
