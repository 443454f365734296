#pragma once

#include <juce_core/juce_core.h>

namespace velmora::bridge
{

/** The arguments of a page's call to a native function, taken by position with the
    conversions of juce::var: a value of another JSON type is coerced, never refused, and a
    missing one reads as empty, 0 or false.

    Text is the one exception: an object, an array, a function or binary data has no text, and
    where text is taken it counts as missing. juce::var would give it a text of its own (the
    object's address, "[Array]"), which must never reach a file, the saved state or the page.

    Numbers are converted without overflow, unlike juce::var's own conversions (which turn a
    huge double or a long digit string into undefined behaviour or a wrapped value): a number
    beyond int's range saturates, NaN reads as 0, and text reads as its leading decimal
    integer (after white space and an optional sign), as juce::String::getIntValue does. */
struct Arguments
{
    const juce::Array<juce::var>& values;

    bool has (int index) const noexcept       { return juce::isPositiveAndBelow (index, values.size()); }

    /** Whether the argument is there and has a text: a number or a boolean as its digits. */
    bool hasText (int index) const noexcept;

    /** The argument's text, or an empty one when it has none or is missing. */
    juce::String text (int index) const;
    int integer (int index) const noexcept;
    bool boolean (int index) const noexcept;
};

/** Whether a var has a text form: anything but an object, an array, a function or binary data. */
bool hasTextForm (const juce::var& value) noexcept;

/** A var as an int, saturating: see Arguments. */
int toInt (const juce::var& value) noexcept;

/** A var as a bool, as juce::var converts it, reading text without overflow. */
bool toBool (const juce::var& value) noexcept;

} // namespace velmora::bridge
