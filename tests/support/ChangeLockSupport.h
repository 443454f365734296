#pragma once

#include <ChangeLock.h>

#include <chrono>
#include <optional>

namespace testsupport
{

/** While it lives, a writer of the user's files gives up on the lock almost at once, so that a
    refusal shows without a wait of seconds. */
struct ShortLockWait
{
    ShortLockWait()     { velmora::ChangeLock::setWaitLimitForTests (std::chrono::milliseconds (20)); }
    ~ShortLockWait()    { velmora::ChangeLock::setWaitLimitForTests (std::nullopt); }

    ShortLockWait (const ShortLockWait&) = delete;
    ShortLockWait& operator= (const ShortLockWait&) = delete;
};

} // namespace testsupport
