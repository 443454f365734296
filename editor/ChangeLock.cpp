#include "ChangeLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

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

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait.value_or (waitLimit());
    const auto folder = dataFile.getParentDirectory();

    // Two hosts making the first change of a new user at once both make the folders; a folder
    // removed while they are made (the user clearing them out) is made again while the wait
    // lasts. Any other failure shows at once as a lock not had.
    for (;;)
    {
        const int folderFailure = platform::makeFolderAndParents (folder);
        const auto left = std::max (std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()),
                                    std::chrono::milliseconds (0));
        lock.emplace (platform::lockFileFor (dataFile), left);

        const bool folderGone = folderFailure == ENOENT || (folderFailure == 0 && ! folder.isDirectory());

        if (lock->isHeld() || ! folderGone || Clock::now() >= deadline)
            return;

        lock.reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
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
