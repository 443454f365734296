#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using velmora::VelmoraProcessor;
using namespace testsupport;
using namespace std::chrono_literals;

namespace
{
    // Runs `work` on another thread; fails instead of hanging if it deadlocks.
    template <typename Work>
    bool finishesWithin (std::chrono::seconds limit, Work&& work)
    {
        auto future = std::async (std::launch::async, std::forward<Work> (work));
        const bool finished = future.wait_for (limit) == std::future_status::ready;

        if (! finished)
        {
            ADD_FAILURE() << "deadlock: the work did not finish";
            std::abort();   // the blocked thread cannot be joined; stop here with a clear message
        }

        future.get();
        return finished;
    }
}

TEST (ProcessorConcurrency, AudioThreadRepreparesWhileTheMessageThreadSwitchesLatencyMode)
{
    // The AAX wrapper re-prepares from its audio callback, under the callback lock, whenever
    // a host block exceeds the prepared size.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
    VelmoraProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor.prepareToPlay (48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    auto audioThread = std::async (std::launch::async, [&]
    {
        juce::MidiBuffer midi;
        int prepared = 64;

        for (int k = 0; ! stop.load(); ++k)
        {
            const int blockSize = 64 + (k % 40) * 32;
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();

            const juce::ScopedLock lock (processor.getCallbackLock());

            if (blockSize > prepared)
            {
                processor.prepareToPlay (48000.0, blockSize);
                prepared = blockSize;
            }

            processor.processBlock (buffer, midi);
            ++blocks;

            if (k % 40 == 39)
                prepared = 64;    // let later blocks exceed the size again
        }
    });

    int switches = 0;
    bool applied = processor.latencyModeShort.load();

    // Always asks for the other mode. Whichever thread prepares next applies it (the audio
    // thread's re-prepare reads the parameter too), so a switch is counted when the applied
    // mode has changed, not when this thread's call made the change. Runs until both sides
    // have done enough work; the pause lets the audio thread get the lock on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 30s;

    while ((switches < 6 || blocks.load() < 40) && std::chrono::steady_clock::now() < deadline)
    {
        setParameter (processor, "latence", applied ? 0.0f : 1.0f);
        processor.applyLatencyModeIfChanged();

        if (processor.latencyModeShort.load() != applied)
        {
            applied = ! applied;
            ++switches;
        }

        std::this_thread::sleep_for (2ms);
    }

    stop = true;
    ASSERT_EQ (audioThread.wait_for (10s), std::future_status::ready) << "audio thread deadlocked";

    EXPECT_GE (switches, 6);
    EXPECT_GE (blocks.load(), 40);

    const bool isShort = rawValue (processor, "latence") > 0.5f;
    processor.applyLatencyModeIfChanged();
    EXPECT_EQ (processor.getLatencySamples(), isShort ? 8192 : 14336);
    EXPECT_EQ (processor.chain.latencySamples, processor.getLatencySamples());
}

TEST (ProcessorConcurrency, HostMayReactivateFromTheLatencyNotification)
{
    // Some hosts call back into the plug-in (deactivate, then prepare again) from inside the
    // latency-changed notification. That must not find the plug-in's own locks still held.
    VelmoraProcessor processor;
    LatencyListener listener;
    int reactivations = 0;
    listener.onLatencyChanged = [&]
    {
        if (reactivations++ < 3)
        {
            processor.releaseResources();
            processor.prepareToPlay (48000.0, 512);
        }
    };
    processor.addListener (&listener);
    processor.prepareToPlay (48000.0, 256);

    finishesWithin (10s, [&]
    {
        setParameter (processor, "latence", 1.0f);
        processor.applyLatencyModeIfChanged();
    });

    EXPECT_GE (reactivations, 1);
    EXPECT_EQ (processor.getLatencySamples(), 8192);
    processor.removeListener (&listener);
}

TEST (ProcessorConcurrency, DestructionOffTheMessageThreadWaitsForARunningCallback)
{
    // Stands in for a timer callback already running on the message thread when a host thread
    // destroys the instance.
    std::atomic<bool> callbackFinished { false };
    juce::MessageManager::callAsync ([&]
    {
        std::this_thread::sleep_for (300ms);
        callbackFinished = true;
    });

    std::atomic<bool> destroyed { false };
    std::atomic<bool> finishedBeforeDestructorReturned { false };

    std::thread host ([&]
    {
        auto processor = std::make_unique<VelmoraProcessor>();
        processor->prepareToPlay (48000.0, 512);
        processor.reset();
        finishedBeforeDestructorReturned = callbackFinished.load();
        destroyed = true;
    });

    const auto until = juce::Time::getMillisecondCounter() + 5000;

    while (! destroyed.load() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    host.join();
    EXPECT_TRUE (destroyed.load());
    EXPECT_TRUE (finishedBeforeDestructorReturned.load());
}
