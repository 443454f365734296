#pragma once

// What the presets store promises about a save: whether it can write the presets at all, what
// the file holds after it (each number as the documented writer gives it back), and when the
// file's bytes must first be kept in the .bak copy. Written here from the store's documentation.

#include "SameJson.h"
#include "JsonBounds.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmorafuzz
{

struct PresetsModel
{
    /** A file larger than this is neither read nor replaced. */
    static constexpr size_t largestFileBytes = 4194304;

    /** The largest double the writer's 15 places give back as a finite number; a double beyond
        it (either sign) is written as this one, so its file is kept in the .bak first. */
    static constexpr double largestDoubleWrittenFinite = 1.7976931348623153e308;

    /** Whether the store can write these presets: only finite numbers, text, booleans and null,
        nested within maximumDepth, taking (as the framework writes them, 15 places, CR LF line
        ends) a little less than the file's size limit, and within the screen's bounds once
        written. The margin is for the writer's own form of numbers, which may take a few bytes
        more. */
    static bool storeCanWrite (const juce::var& presets, int maximumDepth)
    {
        if (! holdsOnlyWritableValues (presets, maximumDepth))
            return false;

        const auto text = juce::JSON::toString (presets, juce::JSON::FormatOptions{}
                                                             .withSpacing (juce::JSON::Spacing::multiLine)
                                                             .withMaxDecimalPlaces (15));
        const auto lines = (size_t) text.length() - (size_t) text.removeCharacters ("\n").length();

        if (text.getNumBytesAsUTF8() + lines > largestFileBytes - 65536)
            return false;

        return screenMustAdmit (text, maximumDepth);
    }

    /** Whether a save writes a number of the value as another, smaller one: a double beyond
        largestDoubleWrittenFinite. */
    static bool holdsDoubleWrittenSmaller (const juce::var& value)
    {
        return holdsDouble (value, [] (double d) { return std::isfinite (d) && std::abs (d) > largestDoubleWrittenFinite; });
    }

    /** The double a written double reads back as, by the C library: the writer gives 15 decimal
        places, in scientific form (16 significant digits) from 1e6 up and to 1e-5 down, in fixed
        form between; a value below the normal doubles reads as zero, as our reader has it. */
    static double readBackAsWritten (double d)
    {
        if (std::abs (d) > largestDoubleWrittenFinite)
            d = std::copysign (largestDoubleWrittenFinite, d);

        char text[512];
        std::snprintf (text, sizeof (text), std::abs (d) >= 1e6 || std::abs (d) <= 1e-5 ? "%.15e" : "%.15f", d);
        const auto read = std::strtod (text, nullptr);
        return std::abs (read) < std::numeric_limits<double>::min() ? std::copysign (0.0, read) : read;
    }

    /** Whether a number read by our reader from the file after a save is what the save must
        have written for the value our reader read before it: a whole number as it was; a double
        as readBackAsWritten gives it, or, when it is a whole number within 64 bits, as any whole
        number nearest to it (the text may have held an integer of more digits than our reader
        takes as one, which the writer gives back digit for digit); an infinity as null, as JSON
        has no infinity. */
    static bool numberAsWritten (const juce::var& onFile, const juce::var& before)
    {
        if (before.isDouble() && ! std::isfinite ((double) before))
            return onFile.isVoid();

        if (! detail::isJsonNumber (onFile) || ! detail::isJsonNumber (before))
            return false;

        if (! before.isDouble())
            return detail::sameNumber (onFile, before);

        const auto d = (double) before;

        if (detail::sameNumber (onFile, juce::var (readBackAsWritten (d))))
            return true;

        if (d != std::floor (d) || std::abs (d) >= 0x1p63)
            return false;

        return onFile.isDouble() ? (double) onFile == d : (double) (juce::int64) onFile == d;
    }

    /** Whether what our reader reads from the file after a save is the presets it read before
        it, each number as the writer gives it back (see numberAsWritten). */
    static bool sameAsWritten (const juce::var& onFile, const juce::var& before, juce::String* where)
    {
        return sameJsonWith (onFile, before, numberAsWritten, where);
    }
};

} // namespace velmorafuzz
