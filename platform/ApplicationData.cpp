#include "ApplicationData.h"

namespace velmora::platform
{

juce::File roamingApplicationDataFolder()
{
    // On Windows this is the roaming folder; on Linux JUCE gives ~/.config (unless the user's
    // user-dirs.dirs names another), where a Linux user expects per-user settings.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File velmoraDataFolder()
{
    return roamingApplicationDataFolder().getChildFile ("TarnwellForge").getChildFile ("Velmora");
}

} // namespace velmora::platform
