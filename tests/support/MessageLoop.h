#pragma once

#include <juce_events/juce_events.h>

namespace testsupport
{

/** Runs the message loop until `condition` holds or `limitMs` has passed; true if it held.
    Timers are only promised to fire eventually on a loaded machine, so tests wait for the
    effect rather than for a fixed time. */
template <typename Condition>
bool pumpUntil (Condition condition, int limitMs = 30000)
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

/** Runs the message loop for this long. */
inline void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace testsupport
