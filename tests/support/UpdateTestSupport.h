#pragma once

// Shared pieces of the update checker's tests: a temporary home folder (the settings file lives
// under it), a message loop run until something has happened, a recording listener and a clock
// the test moves by hand.
#include <UpdateChecker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test
{

/** Runs the message loop until the condition holds or the limit has passed; true if it held. */
template <typename Condition>
bool pumpUntil (Condition condition, int limitMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

inline void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

struct RecordingListener : UpdateChecker::Listener
{
    void updateCheckFinished (const UpdateResult& result) override
    {
        results.push_back (result);

        if (onResult)
            onResult (result);
    }

    std::vector<UpdateResult> results;
    std::function<void (const UpdateResult&)> onResult;
};

/** A clock that stands still until the test moves it. */
class ManualClock
{
public:
    ManualClock() : millis (juce::Time (2026, 2, 1, 9, 15, 2, 125, true).toMilliseconds()) {}

    UpdateChecker::Clock function()     { return [this] { return juce::Time (millis.load()); }; }
    juce::Time now() const              { return juce::Time (millis.load()); }
    void advance (juce::RelativeTime by) { millis += by.inMilliseconds(); }

private:
    std::atomic<juce::int64> millis;
};

/** Points HOME at an empty temporary folder (the settings file goes under it) and clears the
    variables that would send requests through a proxy or move the configuration folder. */
class TemporaryHome : public testing::Test
{
protected:
    void SetUp() override
    {
        for (auto* name : { "HOME", "XDG_CONFIG_HOME", "http_proxy", "HTTP_PROXY", "https_proxy",
                            "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        {
            if (const char* value = std::getenv (name))
                saved.emplace_back (name, std::string (value));

            ::unsetenv (name);
        }

        home = juce::File::createTempFile ("velmora-home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::unsetenv ("HOME");

        for (auto& [name, value] : saved)
            ::setenv (name.c_str(), value.c_str(), 1);

        home.deleteRecursively();
    }

    juce::File settingsFile() const
    {
        return home.getChildFile (".config/TarnwellForge/Velmora/Settings.json");
    }

    void writeSettings (const juce::String& text) const
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    /** The settings file's object, or a void var when there is none or it does not parse. */
    juce::var storedSettings() const
    {
        return settingsFile().existsAsFile() ? juce::JSON::parse (settingsFile().loadFileAsString()) : juce::var();
    }

    juce::File home;
    std::vector<std::pair<std::string, std::string>> saved;
};

} // namespace velmora::test
