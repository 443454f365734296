#pragma once

// Named checks that stop a fuzz run with a clear message, and what they show of the input.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace velmorafuzz
{

/** Whether a check is switched off by name in VELMORA_FUZZ_IGNORE (names separated by commas),
    so a campaign can run on past a fault already known and reported. */
inline bool isIgnored (const char* name)
{
    static const auto ignored = []
    {
        std::set<std::string> names;

        if (const char* list = std::getenv ("VELMORA_FUZZ_IGNORE"))
            for (const auto& n : juce::StringArray::fromTokens (list, ",", {}))
                names.insert (n.trim().toStdString());

        return names;
    }();

    return ignored.count (name) != 0;
}

/** Stops the run when the condition does not hold: the check's name and what was seen go to the
    standard error stream, and abort() lets libFuzzer keep the input. */
inline void check (bool condition, const char* name, const juce::String& details = {})
{
    if (condition || isIgnored (name))
        return;

    std::fprintf (stderr, "\n==velmora-fuzz== check failed: %s\n%s\n", name, details.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

/** Up to 300 characters of text for a message, with control characters escaped. */
inline juce::String shown (const juce::String& text)
{
    juce::String out;

    for (auto p = text.getCharPointer(); ! p.isEmpty() && out.length() < 300;)
    {
        const auto c = p.getAndAdvance();
        out += c < 32 ? "\\x" + juce::String::toHexString ((int) c) : juce::String::charToString (c);
    }

    return out;
}

inline juce::String shown (const juce::var& value)
{
    return shown (juce::JSON::toString (value, true));
}

} // namespace velmorafuzz
