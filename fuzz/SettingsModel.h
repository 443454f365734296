#pragma once

// What the settings store must load from the object a file's text holds (read by our own reader),
// and what a save must then leave on file: the store's documented rules, written out here for
// every kind of JSON value, from nothing of the store's or of juce::var's conversions.

#include "Checks.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace velmorafuzz
{

/** A text key as the store must load it: the value's text, cut to its first 40 characters. A
    number's digits are the framework's own, so for a double the model says only which number
    they must stand for. */
struct ExpectedSettingsText
{
    juce::String text;              // for anything but a double
    std::optional<double> number;   // a double: its text, whatever digits it takes

    /** Whether a loaded or written text is this one. A double's text must read back, whole, as
        the double within its 16 significant digits (an infinity as "inf", with its sign). */
    bool matches (const juce::String& actual) const
    {
        if (! number.has_value())
            return actual == text;

        const auto bytes = actual.toStdString();
        char* end = nullptr;
        const auto read = std::strtod (bytes.c_str(), &end);

        if (bytes.empty() || end != bytes.c_str() + bytes.size())
            return false;

        return read == *number || std::abs (read - *number) <= 1e-15 * std::abs (*number);
    }

    juce::String described() const
    {
        return number.has_value() ? "the text of " + juce::String (*number, 17, true) : shown (text);
    }
};

/** The settings the store must load from a file. */
struct SettingsModel
{
    static constexpr int longestText = 40;

    bool checkForUpdates = true;
    ExpectedSettingsText lastUpdateCheck, latestSeen;

    /** The defaults: what a missing or unusable file loads as. */
    SettingsModel() = default;

    /** What an object read from the file loads as: each key converted as juce::var converts
        its kind of value, missing keys at their defaults. */
    explicit SettingsModel (const juce::DynamicObject& object)
    {
        if (object.hasProperty ("checkForUpdates"))
            checkForUpdates = switchFrom (object.getProperty ("checkForUpdates"));

        lastUpdateCheck = textFrom (object.getProperty ("lastUpdateCheck"));
        latestSeen = textFrom (object.getProperty ("latestSeen"));
    }

    /** A value present under "checkForUpdates" as a switch:
        - true and false as they are, null false;
        - a number on when it is not zero (whatever its size: an infinity is on, and a number
          below the normal doubles, which reads as zero, off);
        - a text on when its leading whole number is not zero or, with white space trimmed from
          both ends, it is "true" or "yes" in any case;
        - an object or an array on: the value is there. */
    static bool switchFrom (const juce::var& value)
    {
        if (value.isBool())
            return (bool) value;

        if (value.isInt() || value.isInt64())
            return (juce::int64) value != 0;

        if (value.isDouble())
            return (double) value != 0.0;

        if (value.isString())
            return leadingWholeNumber (value.toString()) != 0 || isTrueOrYes (value.toString());

        if (value.getDynamicObject() != nullptr || value.isArray())
            return true;

        return false;
    }

    /** A text's leading whole number as the C library's atoi reads the text's UTF-8 bytes (the
        reading the framework takes for a text as a number): white space skipped (space and
        \t \n \v \f \r: the C locale, which the process never leaves), one sign, decimal digits
        up to the first other character; a value beyond the 64-bit range held at its nearest
        end, as strtol holds it, and then cut to its low 32 bits. */
    static juce::int32 leadingWholeNumber (const juce::String& text)
    {
        const auto* s = text.toRawUTF8();

        while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
            ++s;

        const bool negative = *s == '-';

        if (*s == '-' || *s == '+')
            ++s;

        unsigned __int128 magnitude = 0;
        const unsigned __int128 limit = (unsigned __int128) 1 << 63;   // one beyond the largest positive

        for (; *s >= '0' && *s <= '9'; ++s)
            magnitude = juce::jmin (magnitude * 10 + (unsigned) (*s - '0'), limit + 1);

        juce::int64 value;

        if (negative)
            value = magnitude >= limit ? std::numeric_limits<juce::int64>::min() : -(juce::int64) magnitude;
        else
            value = magnitude >= limit ? std::numeric_limits<juce::int64>::max() : (juce::int64) magnitude;

        return (juce::int32) (juce::uint32) (juce::uint64) value;
    }

    /** "true" or "yes" in any mix of ASCII case, with white space (the C locale's: space and
        \t \n \v \f \r) trimmed from both ends; the C locale changes the case of ASCII letters
        alone. */
    static bool isTrueOrYes (const juce::String& text)
    {
        juce::String trimmed;
        auto start = text.getCharPointer(), end = start.findTerminatingNull();
        const auto isSpace = [] (juce::juce_wchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); };

        while (! start.isEmpty() && isSpace (*start))
            ++start;

        while (end > start && isSpace (*(end - 1)))
            --end;

        trimmed = juce::String (start, end);

        for (const auto* word : { "true", "yes" })
        {
            const auto length = (int) std::strlen (word);
            bool same = trimmed.length() == length;

            for (int i = 0; same && i < length; ++i)
            {
                auto c = trimmed[i];

                if (c >= 'A' && c <= 'Z')
                    c += 'a' - 'A';

                same = c == (juce::juce_wchar) word[i];
            }

            if (same)
                return true;
        }

        return false;
    }

    /** A value present or missing under a text key as text: a text as it is; true and false as
        "1" and "0"; a whole number as its decimal digits; a double as its text; null, a missing
        key, an object and an array as empty text. Then cut to its first 40 characters. */
    static ExpectedSettingsText textFrom (const juce::var& value)
    {
        ExpectedSettingsText expected;

        if (value.isString())
            expected.text = value.toString();
        else if (value.isBool())
            expected.text = (bool) value ? "1" : "0";
        else if (value.isInt() || value.isInt64())
            expected.text = juce::String (std::to_string ((juce::int64) value));
        else if (value.isDouble())
            expected.number = (double) value;

        expected.text = firstCharacters (expected.text, longestText);
        return expected;
    }

    /** Where the object our reader read from the file after a save differs from what the save
        must write: these settings, with the switch turned over when turnedOver and latestSeen
        replaced, as the store writes them: the three keys alone in the order checkForUpdates,
        lastUpdateCheck, latestSeen, the switch as a JSON boolean, the texts as JSON strings.
        Empty when it does not. */
    juce::String differenceOnFile (const juce::var& written, bool turnedOver, const juce::String& newLatestSeen) const
    {
        const auto* object = written.getDynamicObject();

        if (object == nullptr)
            return "no object";

        const auto& members = object->getProperties();
        const char* keys[] { "checkForUpdates", "lastUpdateCheck", "latestSeen" };

        if (members.size() != 3)
            return juce::String (members.size()) + " keys";

        for (int i = 0; i < 3; ++i)
            if (members.getName (i).toString() != keys[i])
                return "key " + juce::String (i) + " is " + shown (members.getName (i).toString());

        const auto& switchValue = *members.getVarPointerAt (0);

        if (! switchValue.isBool() || (bool) switchValue != (checkForUpdates != turnedOver))
            return "checkForUpdates is " + shown (switchValue) + ", not " + ((checkForUpdates != turnedOver) ? "true" : "false");

        const auto& last = *members.getVarPointerAt (1);

        if (! last.isString() || ! lastUpdateCheck.matches (last.toString()))
            return "lastUpdateCheck is " + shown (last) + ", not " + lastUpdateCheck.described();

        const auto& latest = *members.getVarPointerAt (2);

        if (! latest.isString() || latest.toString() != newLatestSeen)
            return "latestSeen is " + shown (latest) + ", not " + shown (newLatestSeen);

        return {};
    }

    static juce::String firstCharacters (const juce::String& text, int count)
    {
        auto end = text.getCharPointer();

        for (int i = 0; i < count && ! end.isEmpty(); ++i)
            ++end;

        return juce::String (text.getCharPointer(), end);
    }
};

} // namespace velmorafuzz
