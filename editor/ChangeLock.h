#pragma once

#include <FileLock.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>

namespace velmora
{

/** Holds off every other writer of one of the user's files, in this process or in another host,
    for as long as it lives, so that a read-change-write of the file loses nothing another writer
    did meanwhile. The lock is the file named dataFile's name with ".lock" added, beside the path
    given (see platform::lockFileFor); dataFile's folder and any missing folder above it are
    created first, as the write that follows would create them, even while another host makes
    them too. Waits for another writer at most waitLimit(), in the order the writers came (see
    platform::FileLock); a lock not had by then is not held, and the caller then changes nothing.
    Message thread or a worker's, never the audio thread. */
class ChangeLock
{
public:
    /** A wait given replaces waitLimit(), for a caller that would rather try again later than
        hold its thread that long. */
    explicit ChangeLock (const juce::File& dataFile, std::optional<std::chrono::milliseconds> wait = std::nullopt);

    bool isHeld() const noexcept    { return lock.has_value() && lock->isHeld(); }

    /** How long a writer waits for another before it gives up. */
    static std::chrono::milliseconds waitLimit();

    /** Lets a test shorten the wait, so that a refusal is seen at once; an empty limit brings
        the default back. */
    static void setWaitLimitForTests (std::optional<std::chrono::milliseconds> limit);

private:
    std::optional<platform::FileLock> lock;

    JUCE_DECLARE_NON_COPYABLE (ChangeLock)
};

} // namespace velmora
