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

    const auto until = juce::Time::getMillisecondCounter() + 60000;

    while (! destroyed.load() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    host.join();
    EXPECT_TRUE (destroyed.load());
    EXPECT_TRUE (finishedBeforeDestructorReturned.load());
}

namespace
{
    /** A host's latency listener that may be called on several threads: records whether two
        notifications were ever under way at once, and what the host read in each. */
    struct ConcurrentLatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (! details.latencyChanged)
                return;

            if (++inside > 1)
                overlapped = true;

            lastLatency = p->getLatencySamples();

            if (onLatencyChanged)
                onLatencyChanged();

            --inside;
        }

        std::atomic<int> inside { 0 };
        std::atomic<bool> overlapped { false };
        std::atomic<int> lastLatency { -1 };
        std::function<void()> onLatencyChanged;
    };
}

TEST (ProcessorConcurrency, APrepareOnAnotherThreadDuringANotificationNeverLeavesAnOlderLatency)
{
    // The host is being told about a mode switch when another of its threads prepares at a new
    // rate, and then, still inside the notification, it prepares again at the old rate. The
    // notifications must not overlap, and what the host is left with is the latency of the
    // last preparation, not the one the other thread computed in between.
    VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_EQ (processor.getLatencySamples(), 14336);

    ConcurrentLatencyListener listener;
    std::atomic<bool> firstNotification { true };
    listener.onLatencyChanged = [&]
    {
        if (! firstNotification.exchange (false))
            return;

        auto otherThread = std::async (std::launch::async, [&] { processor.prepareToPlay (96000.0, 512); });
        ASSERT_EQ (otherThread.wait_for (10s), std::future_status::ready) << "the other thread's prepare never returned";
        EXPECT_EQ (processor.chain.latencySamples, 16384);

        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (processor.getLatencySamples(), 8192) << "a host that prepares again sees its new latency at once";
    };
    processor.addListener (&listener);

    finishesWithin (20s, [&]
    {
        setParameter (processor, "latence", 1.0f);
        processor.applyLatencyModeIfChanged();
    });

    processor.removeListener (&listener);
    EXPECT_FALSE (listener.overlapped.load()) << "two threads told the host at once";
    EXPECT_EQ (processor.chain.latencySamples, 8192);
    EXPECT_EQ (processor.getLatencySamples(), 8192);
    EXPECT_EQ (listener.lastLatency.load(), 8192);
}

TEST (ProcessorConcurrency, ReportsFromRacingThreadsEndOnTheLatestPreparation)
{
    // Two host threads prepare at different rates over and over while the message thread
    // switches the mode; whenever all of them have stopped, the host holds the chain's latency.
    VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ConcurrentLatencyListener listener;
    processor.addListener (&listener);

    for (int round = 0; round < 40; ++round)
    {
        std::atomic<int> ready { 0 };
        const auto startTogether = [&ready] { ++ready; while (ready.load() < 3) std::this_thread::yield(); };

        auto first = std::async (std::launch::async, [&] { startTogether(); processor.prepareToPlay (44100.0, 256); });
        auto second = std::async (std::launch::async, [&] { startTogether(); processor.prepareToPlay (96000.0, 256); });
        startTogether();
        setParameter (processor, "latence", (round % 2) == 0 ? 1.0f : 0.0f);
        processor.applyLatencyModeIfChanged();

        ASSERT_EQ (first.wait_for (10s), std::future_status::ready);
        ASSERT_EQ (second.wait_for (10s), std::future_status::ready);
        ASSERT_EQ (processor.getLatencySamples(), processor.chain.latencySamples) << "round " << round;
    }

    processor.removeListener (&listener);
    EXPECT_FALSE (listener.overlapped.load()) << "two threads told the host at once";
}
