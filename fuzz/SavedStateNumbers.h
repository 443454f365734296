#pragma once

// The numbers a value written in a saved state restores as: the text read as the framework's
// number reader reads it, after the two repairs the restore makes for what that reader would read
// wrongly. Written from what the reader does with text, by nothing of the product's.

#include <juce_core/juce_core.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace velmorafuzz
{

namespace statenumbers
{
    /** The framework's number reader from text[i], where the white space it skips ends.

        It takes one sign, then "nan" or "inf" in any letter case (a NaN, an infinity; "n" or "i"
        followed by anything else reads 0), or digits with at most one point: no digit at all
        reads 0. It keeps 18 digits, counting from the first digit before the point that is not
        a leading zero, and every digit after the point, zeros included; digits beyond are
        dropped, each one dropped before the point adding one to the exponent. With an 'e' or
        'E' after the digits (its sign and digits optional), an exponent above 309 reads as an
        infinity and one below -308 as zero, whatever the digits; otherwise the kept digits and
        exponent are read exactly. Without one, the exponent of the dropped digits is written in
        three places, a place holding the character '0' + its quotient, so from 1000 dropped
        digits on that exponent is no longer read as one.

        The restore's repairs come first: a number whose digits are all zero is zero whatever
        its exponent, and an exponent of more than nine significant digits (leading zeros do not
        count) is taken as 999. */
    inline double readAt (const std::string& s, size_t i)
    {
        constexpr auto infinity = std::numeric_limits<double>::infinity();
        const auto at = [&] (size_t k) { return k < s.size() ? s[k] : '\0'; };
        const auto lower = [&] (size_t k) { return (char) std::tolower ((unsigned char) at (k)); };
        const auto isDigit = [&] (size_t k) { return at (k) >= '0' && at (k) <= '9'; };

        std::string written;
        bool negative = false;

        if (at (i) == '-' || at (i) == '+')
        {
            negative = at (i++) == '-';
            written += negative ? "-" : "";
        }

        if (lower (i) == 'n')
            return lower (i + 1) == 'a' && lower (i + 2) == 'n' ? std::numeric_limits<double>::quiet_NaN() : 0.0;

        if (lower (i) == 'i')
            return lower (i + 1) == 'n' && lower (i + 2) == 'f' ? (negative ? -infinity : infinity) : 0.0;

        int kept = 0;
        long dropped = 0;
        bool point = false, anyDigit = false, allZero = true;

        for (;; ++i)
        {
            if (isDigit (i))
            {
                anyDigit = true;
                allZero = allZero && at (i) == '0';

                if (point ? kept < 18 : (kept < 18 && (kept > 0 || at (i) != '0')))
                {
                    written += at (i);
                    ++kept;
                }
                else if (! point && kept >= 18)
                {
                    ++dropped;
                }
            }
            else if (at (i) == '.' && ! point)
            {
                written += '.';
                point = true;
            }
            else
            {
                break;
            }
        }

        if (! anyDigit)
            return 0.0;

        if (allZero)
            return negative ? -0.0 : 0.0;

        const auto threePlaces = [] (long exponent)
        {
            std::string places;

            for (long divisor = 100; divisor > 1; divisor /= 10)
            {
                const auto digit = exponent / divisor;
                places += (char) (unsigned char) ((48 + digit) & 0xFF);
                exponent -= digit * divisor;
            }

            return places + (char) (unsigned char) ((48 + exponent) & 0xFF);
        };

        if (lower (i) == 'e')
        {
            ++i;
            bool exponentNegative = false;

            if (at (i) == '-' || at (i) == '+')
                exponentNegative = at (i++) == '-';

            while (at (i) == '0')
                ++i;

            const auto significant = i;

            while (isDigit (i))
                ++i;

            long exponent = i - significant > 9 ? 999 : (i > significant ? std::stol (s.substr (significant, i - significant)) : 0);
            exponent = dropped + (exponentNegative ? -exponent : exponent);

            if (exponent > 309)
                return negative ? -infinity : infinity;

            if (exponent < -308)
                return negative ? -0.0 : 0.0;

            written += exponent < 0 ? "e-" : "e";
            written += threePlaces (std::abs (exponent));
        }
        else if (dropped > 0)
        {
            written += "e" + threePlaces (dropped);
        }

        static const auto cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
        return strtod_l (written.c_str(), nullptr, cLocale);
    }
}

/** The numbers a value's text may restore as, before the restore replaces what is not finite.
    The reader skips white space first: tab to carriage return and space, and beyond ASCII what
    the host's locale counts as white space, so where a character beyond ASCII comes before the
    number, either it ends the reading at 0, or it is skipped: two numbers, one for each. */
inline std::vector<double> restoredNumbers (const juce::String& text)
{
    const auto s = text.toStdString();
    size_t i = 0;
    bool beyondAscii = false;

    for (; i < s.size(); ++i)
    {
        const auto c = (unsigned char) s[i];

        if (c >= 0x80)
            beyondAscii = true;
        else if (c != ' ' && (c < 9 || c > 13))
            break;
    }

    const auto read = statenumbers::readAt (s, i);

    if (beyondAscii)
        return { 0.0, read };

    return { read };
}

} // namespace velmorafuzz
