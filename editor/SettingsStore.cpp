#include "SettingsStore.h"

#include <ApplicationData.h>

namespace velmora
{

juce::File getAppDataFolder()
{
    return platform::velmoraDataFolder();
}

namespace
{
    juce::File settingsFile()   { return getAppDataFolder().getChildFile ("Settings.json"); }
}

Settings Settings::load()
{
    Settings settings;
    const auto file = settingsFile();

    if (! file.existsAsFile())
        return settings;

    const auto parsed = file.getSize() <= 16384 ? juce::JSON::parse (file.loadFileAsString()) : juce::var();

    if (auto* object = parsed.getDynamicObject())
    {
        settings.checkForUpdates = object->hasProperty ("checkForUpdates") ? (bool) object->getProperty ("checkForUpdates") : true;
        settings.lastUpdateCheck = object->getProperty ("lastUpdateCheck").toString().substring (0, 40);
        settings.latestSeen = object->getProperty ("latestSeen").toString().substring (0, 40);
    }
    else
    {
        settings.fileUnusable = true;
    }

    return settings;
}

bool Settings::save() const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("checkForUpdates", checkForUpdates);
    object->setProperty ("lastUpdateCheck", lastUpdateCheck);
    object->setProperty ("latestSeen", latestSeen);

    const auto file = settingsFile();
    file.getParentDirectory().createDirectory();
    return file.replaceWithText (juce::JSON::toString (juce::var (object.release())), false, false, "\r\n");
}

} // namespace velmora
