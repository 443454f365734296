#pragma once

// Shared pieces of the update checker's tests: a temporary home folder (the settings file lives
// under it), a message loop run until something has happened, a recording listener and a clock
// the test moves by hand.
#include "MessageLoop.h"
#include "UserFolderSupport.h"

#include <UpdateChecker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test
{

using testsupport::pumpUntil;
using testsupport::pumpFor;

struct RecordingListener : UpdateChecker::Listener
{
    void updateCheckFinished (const UpdateResult& result) override
    {
        results.push_back (result);

        if (onResult)
            onResult (result);
    }

    void updateStateChanged() override
    {
        ++stateChanges;

        if (onStateChange)
            onStateChange();
    }

    std::vector<UpdateResult> results;
    std::function<void (const UpdateResult&)> onResult;

    int stateChanges = 0;
    std::function<void()> onStateChange;
};

/** The test program's child that holds the settings file's lock, as another host's change
    would, from when it is ready until it is told to go. */
inline constexpr const char* settingsLockHolder = "UpdateCheckerChild.HoldsTheSettingsLockUntilToldToGo";

/*  A one-shot of the framework's timer, armed now, that only notes it has run. The timer can run
    a call earlier than its delay: the time since the timer thread's last pass (up to a few
    hundred milliseconds while the message thread is busy) is charged to a timer armed during it.
    Two one-shots of the same delay armed one after the other are charged alike, though, and the
    first runs no later than the second: so tests compare a delayed call with a twin, not with a
    clock. */
inline std::shared_ptr<bool> armTwin (int delayMs)
{
    auto ran = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (delayMs, [ran] { *ran = true; });
    return ran;
}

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

/** A temporary HOME (the settings file goes under it), without the variables that would send
    requests to 127.0.0.1 through a proxy. */
class UpdateTestHome : public testsupport::TemporaryHome
{
protected:
    void SetUp() override
    {
        TemporaryHome::SetUp();

        for (auto* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        {
            if (const char* value = std::getenv (name))
                savedProxies.emplace_back (name, std::string (value));

            ::unsetenv (name);
        }
    }

    void TearDown() override
    {
        for (auto& [name, value] : savedProxies)
            ::setenv (name.c_str(), value.c_str(), 1);

        TemporaryHome::TearDown();
    }

    juce::File settingsFile() const     { return appDataFolder().getChildFile ("Settings.json"); }

    void writeSettings (const std::string& text) const
    {
        testsupport::writeFile (settingsFile(), text);
    }

    /** The settings file's object, or a void var when there is none. */
    juce::var storedSettings() const
    {
        return settingsFile().existsAsFile() ? juce::JSON::parse (settingsFile().loadFileAsString()) : juce::var();
    }

    std::vector<std::pair<std::string, std::string>> savedProxies;
};

} // namespace velmora::test
