#include "ApplicationData.h"

namespace velmora::platform
{

juce::File roamingApplicationDataFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE builds this folder from "~", which it takes from HOME: an empty HOME would give
    // "/.config", a relative one a folder under whatever the host's working directory is, and
    // "~" itself never resolves. None of those is the user's own folder.
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    if (! home.startsWithChar ('/'))
        return {};
   #endif

    // On Windows this is the roaming folder; on Linux JUCE gives ~/.config (unless the user's
    // user-dirs.dirs names another), where a Linux user expects per-user settings.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File velmoraDataFolder()
{
    const auto base = roamingApplicationDataFolder();

    // Without a base, JUCE would root the two sub-folders at the top of a drive, where other
    // users could have put files of their own.
    if (base == juce::File())
        return {};

    return base.getChildFile ("TarnwellForge").getChildFile ("Velmora");
}

} // namespace velmora::platform
