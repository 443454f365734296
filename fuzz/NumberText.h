#pragma once

// A JSON value's text where text is expected, as the framework's juce::var gives it: what a
// reader of a field that may hold a number or a boolean is left with. Written here with the C
// library's formatting, by the rules the framework's conversion follows, and by nothing of it.

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace velmorafuzz
{

namespace detail
{
    /** A number written with a point: trailing zeros after the point dropped, one digit kept. */
    inline std::string withoutTrailingZeros (std::string mantissa)
    {
        const auto point = mantissa.find ('.');

        if (point == std::string::npos)
            return mantissa;

        const auto lastKept = std::max (mantissa.find_last_not_of ('0'), point + 1);
        return mantissa.substr (0, lastKept + 1);
    }
}

/** The text of a double as the framework's juce::var gives it (maxDecimalPlaces 0): about 16
    significant digits, in one of three forms.
    - Magnitudes of 1e6 and more, 1e-5 and less, zero among them (and infinities): scientific,
      15 digits after the point, then trailing zeros after the point dropped (one kept), the
      exponent's plus sign and leading zeros dropped, an exponent of zero dropped with its e:
      1e7 is "1.0e7", 1.5e-6 "1.5e-6", 0 "0.0", -0.0 "-0.0", an infinity "inf" or "-inf".
    - A whole number between them: its digits and ".0": 364 is "364.0".
    - Any other between them: fixed, 15 digits after the point below 10 and one more for each
      power of ten below that (16 from 0.1, ... 20 below 1e-4), one fewer for each above it (14
      from 10, ... 10 from 1e5), then trailing zeros dropped (one kept): 1.3 is "1.3". */
inline juce::String doubleText (double d)
{
    const auto magnitude = std::abs (d);
    char form[400];

    if (! std::isfinite (d))
        return d < 0 ? "-inf" : "inf";

    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
    {
        std::snprintf (form, sizeof (form), "%.15e", d);
        const std::string written (form);
        const auto e = written.find ('e');
        auto mantissa = detail::withoutTrailingZeros (written.substr (0, e));
        const auto exponent = std::stoi (written.substr (e + 1));
        return exponent == 0 ? juce::String (mantissa) : juce::String (mantissa + "e" + std::to_string (exponent));
    }

    if (d == std::trunc (d))
    {
        std::snprintf (form, sizeof (form), "%.1f", d);
        return form;
    }

    int places = 15;

    for (const double power : { 1.0e1, 1.0e2, 1.0e3, 1.0e4, 1.0e5 })
        places -= magnitude >= power ? 1 : 0;

    for (const double power : { 1.0, 1.0e-1, 1.0e-2, 1.0e-3, 1.0e-4 })
        places += magnitude < power ? 1 : 0;

    std::snprintf (form, sizeof (form), "%.*f", places, d);
    return juce::String (detail::withoutTrailingZeros (form));
}

/** A value read from JSON where text is expected, as the framework's juce::var gives it: a
    string as it is, an integer as its decimal digits, a double as doubleText, true as "1" and
    false as "0"; nothing else (null, a missing value, an object, an array) holds text. */
inline juce::String valueText (const juce::var& value)
{
    if (value.isString())
        return value.toString();

    if (value.isInt() || value.isInt64())
        return juce::String (std::to_string ((juce::int64) value));

    if (value.isDouble())
        return doubleText ((double) value);

    if (value.isBool())
        return (bool) value ? "1" : "0";

    return {};
}

} // namespace velmorafuzz
