/*
 * Converts the page's arguments to text, int and bool without overflow. Each Arguments accessor
 * checks has(index) first, then calls hasTextForm, toInt or toBool. Strings go through
 * leadingInteger and doubles through saturate.
 */
#include "BridgeArguments.h"

#include <climits>
#include <cmath>

namespace velmora::bridge
{

namespace
{
    int saturate (double value) noexcept
    {
        if (std::isnan (value))
            return 0;

        // NaN is handled first because comparisons with NaN are false. The clamp happens in
        // double, so the cast that follows is always in range.
        return static_cast<int> (juce::jlimit (static_cast<double> (INT_MIN), static_cast<double> (INT_MAX), value));
    }

    /** The leading decimal integer of a text, as juce::String::getIntValue reads it (white
        space, an optional "-", digits), saturating instead of wrapping. */
    int leadingInteger (const juce::String& text) noexcept
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative)
            ++p;

        // Accumulated as a negative number: its range holds INT_MIN.
        int value = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const int digit = static_cast<int> (*p - '0');

            // This test runs before multiplying. With digit 9, (INT_MIN + 9) / 10 truncates to
            // -214748363, so a value of -214748364 saturates. With digit 8 it instead reaches
            // exactly INT_MIN.
            if (value < (INT_MIN + digit) / 10)
                return negative ? INT_MIN : INT_MAX;

            value = value * 10 - digit;
        }

        if (negative)
            return value;

        // "2147483648" accumulates to INT_MIN, and negating that would overflow, so it reads as
        // INT_MAX.
        return value == INT_MIN ? INT_MAX : -value;
    }
}

int toInt (const juce::var& value) noexcept
{
    if (value.isString())
        return leadingInteger (value.toString());

    if (value.isDouble())
        return saturate (static_cast<double> (value));

    if (value.isInt64())
        return static_cast<int> (juce::jlimit<juce::int64> (INT_MIN, INT_MAX, static_cast<juce::int64> (value)));

    return static_cast<int> (value);
}

bool toBool (const juce::var& value) noexcept
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        // Any nonzero leading integer counts as true, so "2abc" is true. Text that is not a
        // number, such as "no", is false.
        return leadingInteger (text) != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
    }

    return static_cast<bool> (value);
}

bool hasTextForm (const juce::var& value) noexcept
{
    return ! (value.isObject() || value.isArray() || value.isMethod() || value.isBinaryData());
}

bool Arguments::hasText (int index) const noexcept
{
    return has (index) && hasTextForm (values.getReference (index));
}

juce::String Arguments::text (int index) const
{
    return hasText (index) ? values.getReference (index).toString() : juce::String();
}

int Arguments::integer (int index) const noexcept
{
    return has (index) ? toInt (values.getReference (index)) : 0;
}

bool Arguments::boolean (int index) const noexcept
{
    return has (index) && toBool (values.getReference (index));
}

} // namespace velmora::bridge
