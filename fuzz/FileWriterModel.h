#pragma once

// What the product's JSON file writer may refuse of a value, and which doubles the framework's
// writer, at the 15 decimal places the files are written with, cannot give back as numbers.

#include "JsonBounds.h"
#include "ReferenceJson.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>

namespace velmorafuzz
{

namespace detail
{
    inline bool holdsLoneSurrogateText (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c >= 0xd800 && c <= 0xdfff)
                return true;
        }

        return false;
    }
}

/** A string or a key holding half of a surrogate pair on its own: its UTF-8 form is three bytes
    that no UTF-8 reader takes. */
inline bool holdsLoneSurrogate (const juce::var& value)
{
    if (value.isString())
        return detail::holdsLoneSurrogateText (value.toString());

    if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            if (detail::holdsLoneSurrogateText (member.name.toString()) || holdsLoneSurrogate (member.value))
                return true;

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            if (holdsLoneSurrogate (element))
                return true;

    return false;
}

/** Why the file writer, given the nesting limit maxDepth, may refuse a value read within the
    bounds, if it may: a lone surrogate, or a text beyond the bounds once written in the file's
    form (escapes lengthen keys). Empty when it must write it. */
inline juce::String whyTheWriterMayRefuse (const juce::var& value, int maxDepth)
{
    if (holdsLoneSurrogate (value))
        return "a lone surrogate";

    const auto asWritten = juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                                            .withSpacing (juce::JSON::Spacing::multiLine)
                                                            .withEncoding (juce::JSON::Encoding::utf8)
                                                            .withMaxDecimalPlaces (15));
    const ReferenceJson counted (asWritten, ReferenceJson::Mode::countOnly);
    return counted.valid ? boundPassed (counted, maxDepth) : juce::String ("written text unread");
}

/** Whether the framework's writer, at the 15 decimal places the product's files are written
    with, writes this finite double as a number that reads back beyond any double. Rounding to
    those places moves a value by far less than a thousandth, so only doubles this near the
    largest are worth writing. */
inline bool writtenBeyondDoubles (double value)
{
    if (! std::isfinite (value) || std::abs (value) < 1.79e308)
        return false;

    const auto written = juce::JSON::toString (juce::var (value), juce::JSON::FormatOptions{}.withMaxDecimalPlaces (15));
    return std::isinf (std::strtod (written.toRawUTF8(), nullptr));
}

} // namespace velmorafuzz
