#pragma once

// Two JSON values compared as JSON: what the checks hold the product's values against with.

#include "Checks.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace velmorafuzz
{

namespace detail
{
    /** sameJson's walk: on a difference, where gets what differs, and each level on the way back
        puts its step in front, so a path is made only for the one difference reported. */
    inline bool sameJsonAt (const juce::var& a, const juce::var& b, juce::String& where)
    {
        auto differs = [&] (const juce::String& what)
        {
            where = ": " + what;
            return false;
        };

        const bool aNumber = a.isInt() || a.isInt64() || a.isDouble();
        const bool bNumber = b.isInt() || b.isInt64() || b.isDouble();

        if (aNumber || bNumber)
        {
            if (! (aNumber && bNumber))
                return differs ("a number and " + shown (aNumber ? b : a));

            if ((a.isInt() || a.isInt64()) && (b.isInt() || b.isInt64()))
                return (juce::int64) a == (juce::int64) b || differs (a.toString() + " against " + b.toString());

            const double x = a, y = b;

            if (x == y || (std::isnan (x) && std::isnan (y)))
                return true;

            if (std::isfinite (x) && std::isfinite (y) && std::abs (x - y) <= 1e-15 * (1.0 + std::max (std::abs (x), std::abs (y))))
                return true;

            return differs (juce::String (x, 17) + " against " + juce::String (y, 17));
        }

        if (a.isString() || b.isString())
            return (a.isString() && b.isString() && a.toString() == b.toString())
                || differs (shown (a.toString()) + " against " + shown (b.toString()));

        if (a.isBool() || b.isBool())
            return (a.isBool() && b.isBool() && (bool) a == (bool) b) || differs ("booleans differ");

        if (a.isVoid() || b.isVoid())
            return (a.isVoid() && b.isVoid()) || differs ("null against a value");

        if (auto* x = a.getDynamicObject())
        {
            auto* y = b.getDynamicObject();

            if (y == nullptr)
                return differs ("an object against another kind");

            const auto& xs = x->getProperties();
            const auto& ys = y->getProperties();

            if (xs.size() != ys.size())
                return differs (juce::String (xs.size()) + " members against " + juce::String (ys.size()));

            for (int i = 0; i < xs.size(); ++i)
            {
                if (xs.getName (i) != ys.getName (i))
                    return differs ("member " + juce::String (i) + " is " + shown (xs.getName (i).toString())
                                    + " against " + shown (ys.getName (i).toString()));

                if (! sameJsonAt (*xs.getVarPointerAt (i), *ys.getVarPointerAt (i), where))
                {
                    where = "." + shown (xs.getName (i).toString()) + where;
                    return false;
                }
            }

            return true;
        }

        if (auto* x = a.getArray())
        {
            auto* y = b.getArray();

            if (y == nullptr)
                return differs ("an array against another kind");

            if (x->size() != y->size())
                return differs (juce::String (x->size()) + " elements against " + juce::String (y->size()));

            for (int i = 0; i < x->size(); ++i)
            {
                if (! sameJsonAt (x->getReference (i), y->getReference (i), where))
                {
                    where = "[" + juce::String (i) + "]" + where;
                    return false;
                }
            }

            return true;
        }

        return differs ("values of a kind JSON has not");
    }
}

/** Two values the same as JSON: numbers by value whatever their type (an int read one way may be
    a double the other), a difference of 1e-15 allowed, relative and absolute, for the framework's
    rounding of long mantissas and its writing of 15 decimal places at most, objects as their
    members in order, arrays element by element. where, when given and empty, gets the path to
    the first difference and what differs there. */
inline bool sameJson (const juce::var& a, const juce::var& b, juce::String* where = nullptr)
{
    juce::String found;

    if (detail::sameJsonAt (a, b, found))
        return true;

    if (where != nullptr && where->isEmpty())
        *where = "$" + found;

    return false;
}

} // namespace velmorafuzz
