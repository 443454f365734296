#include "ChangeLock.h"

#include <atomic>

namespace velmora
{

namespace
{
    // The longest real hold is a save of a full presets file (4 MiB): about half a second on a
    // quiet machine. Six of those leave room for a writer queued behind two others on a loaded
    // machine, while the message thread that waits (and the page's answer with it) is never held
    // as long as a host would take for a hang.
    constexpr std::chrono::milliseconds defaultWaitLimit { 3000 };

    std::atomic<std::chrono::milliseconds::rep> waitLimitMs { defaultWaitLimit.count() };
}

ChangeLock::ChangeLock (const juce::File& dataFile, std::optional<std::chrono::milliseconds> wait)
{
    // No path, no folder to write in: there is nothing to hold and nothing will be written.
    if (dataFile == juce::File())
        return;

    dataFile.getParentDirectory().createDirectory();   // a failure shows as a lock not had
    lock.emplace (platform::lockFileFor (dataFile), wait.value_or (waitLimit()));
}

std::chrono::milliseconds ChangeLock::waitLimit()
{
    return std::chrono::milliseconds (waitLimitMs.load());
}

void ChangeLock::setWaitLimitForTests (std::optional<std::chrono::milliseconds> limit)
{
    waitLimitMs = limit.value_or (defaultWaitLimit).count();
}

} // namespace velmora
