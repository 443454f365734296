// The latency-mode switch on restore prepares the chain, so these run only in the regular
// processor tests: under the address sanitizer the FFT library's aligned_alloc of sizes that are
// not a multiple of the alignment is refused.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using velmora::VelmoraProcessor;
using namespace testsupport;

namespace
{
    // Builds a saved-state block: four marker bytes, the text's UTF-8 byte count as an int, the
    // XML itself, then a zero byte. Only the latency parameter is set, to `mode`.
    juce::MemoryBlock stateWithLatencyMode (int mode)
    {
        const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA presetName=\"Restored\">"
                                  "<PARAM id=\"latence\" value=\"" + juce::String (mode) + "\"/></VELMORA>";
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // The written length covers the text alone, so the terminating zero is added separately.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    void restore (VelmoraProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
}

TEST (SavedStateLatency, RestoringShortIntoAPreparedNormalInstanceChangesTheLatencyAtOnce)
{
    VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // Normal mode at this rate and block size reports 14336 samples. The restore below must drop
    // that to 8192 without another prepareToPlay.
    ASSERT_EQ (processor.getLatencySamples(), 14336);
    LatencyListener listener;
    processor.addListener (&listener);

    restore (processor, stateWithLatencyMode (1));

    EXPECT_EQ (processor.getLatencySamples(), 8192);
    EXPECT_EQ (processor.chain.latencySamples, 8192);
    EXPECT_TRUE (processor.latencyModeShort.load());
    // The check is at least one, not exactly one, because the restore may notify listeners more
    // than once.
    EXPECT_GE (listener.notifications, 1);
    processor.removeListener (&listener);
}

TEST (SavedStateLatency, RestoringFromAnotherThreadWhileBlocksRunKeepsTheLockOrder)
{
    VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto shortState = stateWithLatencyMode (1);
    const auto normalState = stateWithLatencyMode (0);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            buffer.clear();
            // The audio thread holds the callback lock around each block, as a host does. A
            // restore that took its own locks in another order could deadlock here, so finishing
            // the test is itself the check.
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (buffer, midi);
        }
    });

    std::thread state ([&]
    {
        for (int i = 0; i < 6; ++i)
        {
            // Even iterations restore short and odd ones normal. The last, i = 5, leaves normal
            // mode, hence the 14336 expected at the end.
            restore (processor, (i % 2) == 0 ? shortState : normalState);
            juce::MemoryBlock block;
            processor.getStateInformation (block);
        }
    });

    state.join();
    // Blocks keep running until every restore has finished.
    stop.store (true);
    audio.join();
    EXPECT_EQ (processor.getLatencySamples(), 14336);
}
