#pragma once

#include "ProcessorTestSupport.h"

#include <Launcher.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport
{

/** A fake `xdg-open`, alone on PATH while alive (so that the machine's own can never run): it
    records the arguments of every start and opens nothing. Scripts given to it name other
    programs by full path.

    Starts run concurrently, so each writes its own record (the arguments, each ended by a NUL
    character) under a private name and then renames it into the records folder: a record there
    is always whole, and two starts never mix their arguments. Records are named by the time of
    the start, so their names sort oldest first. */
class FakeOpener
{
public:
    FakeOpener()
    {
        if (const char* path = std::getenv ("PATH"))
            previousPath = path;

        records().createDirectory();
        setScript ("");
        ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~FakeOpener()
    {
        if (previousPath.has_value())
            ::setenv ("PATH", previousPath->c_str(), 1);
        else
            ::unsetenv ("PATH");

        folder.deleteRecursively();
    }

    /** Shell lines the fake runs after it has recorded its arguments. */
    void setScript (const juce::String& afterRecording)
    {
        const auto writing = "'" + folder.getFullPathName() + "'/writing.$$";

        script().replaceWithText ("#!/bin/sh\n"
                                  "printf '%s\\0' \"$@\" > " + writing + "\n"
                                  "/bin/mv " + writing + " '" + records().getFullPathName() + "'/$(/bin/date +%s%N).$$\n"
                                  + afterRecording,
                                  false, false, "\n");
        script().setExecutePermission (true);
    }

    /** The argument lists of the starts recorded so far, oldest first. */
    std::vector<juce::StringArray> starts() const
    {
        auto files = records().findChildFiles (juce::File::findFiles, false);
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

        std::vector<juce::StringArray> result;

        for (const auto& file : files)
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);

            juce::StringArray arguments;
            juce::MemoryOutputStream current;

            for (size_t i = 0; i < bytes.getSize(); ++i)
            {
                if (const auto byte = static_cast<char> (bytes[i]); byte == '\0')
                {
                    arguments.add (current.toUTF8());
                    current.reset();
                }
                else
                {
                    current.writeByte (byte);
                }
            }

            result.push_back (arguments);
        }

        return result;
    }

    /** Waits until `count` starts are recorded; the opener runs detached, so its record comes
        some time after the launch has returned. */
    bool waitForStarts (size_t count, int limitMs = 30000) const
    {
        return pumpUntil ([&] { return starts().size() >= count; }, limitMs);
    }

    /** The starts that `action` made, `expected` of them awaited. The opener runs detached, so
        its record comes some time after the launch has returned; a marker started after the
        action and awaited too shows that nothing more is on its way. */
    template <typename Action>
    std::vector<juce::StringArray> startsOf (Action&& action, size_t expected = 0)
    {
        const auto before = starts().size();
        action();
        velmora::platform::openWithDesktop (marker);

        const auto since = [&]
        {
            const auto all = starts();
            return std::vector<juce::StringArray> (all.begin() + (std::ptrdiff_t) std::min (before, all.size()), all.end());
        };

        const auto isMarker = [] (const juce::StringArray& start) { return start == juce::StringArray { marker }; };

        pumpUntil ([&]
        {
            const auto recorded = since();
            return recorded.size() >= expected + 1 && std::any_of (recorded.begin(), recorded.end(), isMarker);
        }, 30000);

        auto recorded = since();
        recorded.erase (std::remove_if (recorded.begin(), recorded.end(), isMarker), recorded.end());
        return recorded;
    }

    juce::File script() const  { return folder.getChildFile ("xdg-open"); }
    juce::File records() const { return folder.getChildFile ("records"); }

    const juce::File folder = juce::File::createTempFile ("fake-opener");
    static constexpr const char* marker = "https://127.0.0.1/marker";

private:
    std::optional<std::string> previousPath;
};

} // namespace testsupport

namespace juce
{
    // Lets test failures show argument lists as text.
    inline void PrintTo (const StringArray& strings, std::ostream* os)
    {
        *os << "[" << strings.joinIntoString ("] [") << "]";
    }
}
