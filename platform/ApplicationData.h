#pragma once

#include <juce_core/juce_core.h>

namespace velmora::platform
{

/** The per-user folder where the plug-in keeps its files: Windows' roaming application-data
    folder, and on Linux JUCE's user application-data folder (the XDG config folder, normally
    ~/.config). The empty File when there is none: on Linux, when HOME is unset, empty or not
    an absolute path. */
juce::File roamingApplicationDataFolder();

/** The plug-in's own folder inside it: TarnwellForge/Velmora. Not created here. The empty File
    when there is no roaming folder: never a folder at the root of a drive or file system. */
juce::File velmoraDataFolder();

} // namespace velmora::platform
