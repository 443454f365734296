#pragma once

#include <juce_core/juce_core.h>

namespace velmora::platform
{

/** The per-user folder where the plug-in keeps its files: Windows' roaming application-data
    folder, and on Linux JUCE's user application-data folder (the XDG config folder, normally
    ~/.config). */
juce::File roamingApplicationDataFolder();

/** The plug-in's own folder inside it: TarnwellForge/Velmora. Not created here. */
juce::File velmoraDataFolder();

} // namespace velmora::platform
