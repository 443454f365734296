#pragma once

#include <juce_core/juce_core.h>

namespace velmora::platform
{

/** Hands a web address, a mail link or a file's full path to the desktop, which opens it with
    the user's browser, mail program or the program for that kind of file.

    On Linux this runs `xdg-open` (found on PATH) with the text as its one argument: no shell
    sees the text, so quotes, `$(`, backticks or spaces in it are just characters, and an
    executable file is opened, never run. The opener runs detached and is reaped at once; the
    call waits only until it has started, never for it to finish.

    True when the opener was started. That is all the result can say: the desktop may still
    fail to open the target later, and nobody hears of it. An empty text, or one that begins
    with "-" (which the opener would read as an option), is refused. */
bool openWithDesktop (const juce::String& addressOrPath);

} // namespace velmora::platform
