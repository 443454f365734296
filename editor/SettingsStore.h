#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{

/** The folder that holds the plug-in's per-user files. */
juce::File getAppDataFolder();

/** The few values that persist between sessions, in Settings.json. */
struct Settings
{
    bool checkForUpdates = true;
    juce::String lastUpdateCheck;
    juce::String latestSeen;

    /** Not stored: Settings.json exists but could not be read or parsed. */
    bool fileUnusable = false;

    static Settings load();
    bool save() const;
};

} // namespace velmora
