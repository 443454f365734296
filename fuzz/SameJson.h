#pragma once

// Two JSON values compared as JSON: what the checks hold the product's values against with. The
// numbers of two values are held to a rule: equal to the last bit, for values that both come
// from our own reading (the C library's exact reading of digits), where no parser's rounding
// stands between them and a tolerance would hide a changed number; or within the framework's
// rounding, where one side is the framework's reading; or a rule of the caller's.

#include "Checks.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace velmorafuzz
{


namespace detail
{
    inline bool isJsonNumber (const juce::var& v)     { return v.isInt() || v.isInt64() || v.isDouble(); }

    /** Numbers equal by value, whatever their type: a whole number read as an integer one way
        and as a double the other is the same number only when the double is exactly it. */
    inline bool sameNumber (const juce::var& a, const juce::var& b)
    {
        const bool aWhole = a.isInt() || a.isInt64(), bWhole = b.isInt() || b.isInt64();

        if (aWhole && bWhole)
            return (juce::int64) a == (juce::int64) b;

        if (! aWhole && ! bWhole)
            return (double) a == (double) b || (std::isnan ((double) a) && std::isnan ((double) b));

        const auto whole = (juce::int64) (aWhole ? a : b);
        const auto d = (double) (aWhole ? b : a);
        return std::isfinite (d) && d == std::floor (d) && d >= -0x1p63 && d < 0x1p63 && (juce::int64) d == whole;
    }

    inline juce::String numberText (const juce::var& v)
    {
        return v.isDouble() ? juce::String ((double) v, 17, true) : v.toString();
    }

    template <typename NumbersMatch>
    bool sameExactlyAt (const juce::var& a, const juce::var& b, NumbersMatch& numbersMatch, juce::String& where)
    {
        const auto differs = [&] (const juce::String& what)
        {
            where = ": " + what;
            return false;
        };

        if (isJsonNumber (a) || isJsonNumber (b))
            return numbersMatch (a, b)
                || differs ((isJsonNumber (a) ? numberText (a) : shown (a)) + " against "
                            + (isJsonNumber (b) ? numberText (b) : shown (b)));

        if (a.isString() || b.isString())
            return (a.isString() && b.isString() && a.toString() == b.toString())
                || differs (shown (a) + " against " + shown (b));

        if (a.isBool() || b.isBool())
            return (a.isBool() && b.isBool() && (bool) a == (bool) b) || differs (shown (a) + " against " + shown (b));

        if (a.isVoid() || b.isVoid())
            return (a.isVoid() && b.isVoid()) || differs ("null against a value");

        if (auto* x = a.getDynamicObject())
        {
            auto* y = b.getDynamicObject();

            if (y == nullptr)
                return differs ("an object against another kind");

            const auto& xs = x->getProperties();
            const auto& ys = y->getProperties();

            for (int i = 0; i < juce::jmin (xs.size(), ys.size()); ++i)
            {
                if (xs.getName (i) != ys.getName (i))
                    return differs ("member " + juce::String (i) + " is " + shown (xs.getName (i).toString())
                                    + " against " + shown (ys.getName (i).toString()));

                if (! sameExactlyAt (*xs.getVarPointerAt (i), *ys.getVarPointerAt (i), numbersMatch, where))
                {
                    where = "." + shown (xs.getName (i).toString()) + where;
                    return false;
                }
            }

            return xs.size() == ys.size()
                || differs (juce::String (xs.size()) + " members against " + juce::String (ys.size()));
        }

        if (auto* x = a.getArray())
        {
            auto* y = b.getArray();

            if (y == nullptr)
                return differs ("an array against another kind");

            for (int i = 0; i < juce::jmin (x->size(), y->size()); ++i)
            {
                if (! sameExactlyAt (x->getReference (i), y->getReference (i), numbersMatch, where))
                {
                    where = "[" + juce::String (i) + "]" + where;
                    return false;
                }
            }

            return x->size() == y->size()
                || differs (juce::String (x->size()) + " elements against " + juce::String (y->size()));
        }

        return differs ("values of a kind JSON has not");
    }
}

/** Two values the same as JSON, objects as their members in order, arrays element by element,
    where numbersMatch (a's value, b's value) is asked wherever either side is a number. where,
    when given and empty, gets the path to the first difference and what differs there. */
template <typename NumbersMatch>
bool sameJsonWith (const juce::var& a, const juce::var& b, NumbersMatch&& numbersMatch, juce::String* where = nullptr)
{
    juce::String found;

    if (detail::sameExactlyAt (a, b, numbersMatch, found))
        return true;

    if (where != nullptr && where->isEmpty())
        *where = "$" + found;

    return false;
}

/** Two values the same as JSON with every number equal exactly, by value whatever its type. */
inline bool sameJsonExactly (const juce::var& a, const juce::var& b, juce::String* where = nullptr)
{
    return sameJsonWith (a, b, [] (const juce::var& x, const juce::var& y)
    {
        return detail::isJsonNumber (x) && detail::isJsonNumber (y) && detail::sameNumber (x, y);
    }, where);
}

/** Two values the same as JSON: numbers by value whatever their type (an int read one way may be
    a double the other), a difference of 1e-15 allowed, relative and absolute, for the framework's
    rounding of long mantissas and its writing of 15 decimal places at most. */
inline bool sameJson (const juce::var& a, const juce::var& b, juce::String* where = nullptr)
{
    return sameJsonWith (a, b, [] (const juce::var& x, const juce::var& y)
    {
        if (! detail::isJsonNumber (x) || ! detail::isJsonNumber (y))
            return false;

        if ((x.isInt() || x.isInt64()) && (y.isInt() || y.isInt64()))
            return (juce::int64) x == (juce::int64) y;

        const double p = x, q = y;

        return p == q || (std::isnan (p) && std::isnan (q))
            || (std::isfinite (p) && std::isfinite (q) && std::abs (p - q) <= 1e-15 * (1.0 + std::max (std::abs (p), std::abs (q))));
    }, where);
}

} // namespace velmorafuzz
