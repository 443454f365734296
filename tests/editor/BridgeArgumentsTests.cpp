// How the page's arguments are read: juce::var's coercions, without its overflows.
#include <BridgeArguments.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using velmora::bridge::Arguments;

namespace
{
    // One row of the coercion table: a value as the page could pass it, and what integer, boolean
    // and text must return for it at index 0; `what` names the row in the message of a failed
    // expectation.
    struct Coercion
    {
        const char* what;
        juce::var value;
        // Expected integer: fractions truncate toward zero (18.9 gives 18, -0.5 gives 0), anything
        // beyond int clamps to INT_MAX or INT_MIN instead of wrapping, and NaN and non-numeric
        // words give 0.
        int asInt;
        // Expected boolean: zero, false, the text "false", a word without digits, empty text and
        // void read false, while any nonzero number and texts such as " TRUE " and "yes" read true
        // even though their integer is 0.
        bool asBool;
        // Expected text: rows built from doubles compare against juce::var's own toString, so the
        // table fixes no format for huge values, infinity or NaN.
        juce::String asText;
    };

    std::vector<Coercion> coercions()
    {
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        const auto infinity = std::numeric_limits<double>::infinity();

        // The two int64 rows guard the cast to int: 2^32 + 18 is 4294967314, whose low 32 bits
        // alone would read as 18, yet the row expects INT_MAX; the same digits as text and a run
        // of 400 nines must clamp the same way.
        return {
            { "an int",                     juce::var (18),                          18,      true,  "18" },
            { "zero",                       juce::var (0),                           0,       false, "0" },
            { "a negative int",             juce::var (-5),                          -5,      true,  "-5" },
            { "a fraction",                 juce::var (18.9),                        18,      true,  "18.9" },
            { "a negative fraction",        juce::var (-0.5),                        0,       true,  "-0.5" },
            { "a huge double",              juce::var (1.0e300),                     INT_MAX, true,  juce::var (1.0e300).toString() },
            { "a huge negative double",     juce::var (-1.0e300),                    INT_MIN, true,  juce::var (-1.0e300).toString() },
            { "infinity",                   juce::var (infinity),                    INT_MAX, true,  juce::var (infinity).toString() },
            { "NaN",                        juce::var (nan),                         0,       true,  juce::var (nan).toString() },
            { "a huge int64",               juce::var ((juce::int64) 1 << 40),       INT_MAX, true,  "1099511627776" },
            { "an int64 that would wrap",   juce::var (((juce::int64) 1 << 32) + 18), INT_MAX, true, "4294967314" },
            { "true",                       juce::var (true),                        1,       true,  "1" },
            { "false",                      juce::var (false),                       0,       false, "0" },
            { "digits",                     juce::var ("42"),                        42,      true,  "42" },
            { "digits after white space",   juce::var ("  7 apples"),                7,       true,  "  7 apples" },
            { "a negative text",            juce::var ("-12"),                       -12,     true,  "-12" },
            { "a fraction as text",         juce::var ("3.9"),                       3,       true,  "3.9" },
            { "digits beyond int",          juce::var ("4294967314"),                INT_MAX, true,  "4294967314" },
            { "a long digit run",           juce::var (juce::String::repeatedString ("9", 400)), INT_MAX, true, juce::String::repeatedString ("9", 400) },
            { "negative digits beyond int", juce::var ("-99999999999"),              INT_MIN, true,  "-99999999999" },
            { "INT_MIN as text",            juce::var ("-2147483648"),               INT_MIN, true,  "-2147483648" },
            { "\"true\"",                   juce::var (" TRUE "),                    0,       true,  " TRUE " },
            { "\"yes\"",                    juce::var ("yes"),                       0,       true,  "yes" },
            { "\"false\"",                  juce::var ("false"),                     0,       false, "false" },
            { "a word",                     juce::var ("site"),                      0,       false, "site" },
            { "an empty text",              juce::var (""),                          0,       false, "" },
            { "nothing",                    juce::var(),                             0,       false, "" },
        };
    }
}

// Each row is read through a one-element Arguments; hasText is expected true for every row, void
// and the empty text included, so it reports what kind of value is there, not whether the text is
// non-empty.
TEST (BridgeArguments, CoercesEveryJsonTypeWithoutOverflow)
{
    for (const auto& c : coercions())
    {
        const juce::Array<juce::var> values { c.value };
        const Arguments args { values };

        // Streaming `what` after each expectation makes a failure name its row, since the loop
        // alone gives no position.
        EXPECT_EQ (args.integer (0), c.asInt) << c.what;
        EXPECT_EQ (args.boolean (0), c.asBool) << c.what;
        EXPECT_EQ (args.text (0), c.asText) << c.what;
        EXPECT_TRUE (args.hasText (0)) << c.what;
    }
}

// For objects, arrays, native functions and memory blocks, integer and boolean must match
// juce::var's own int and bool casts, while hasText is false and text is empty rather than any
// conversion of the value.
TEST (BridgeArguments, ObjectsAndArraysReadAsVarReadsThemButHaveNoText)
{
    const juce::Array<juce::var> values {
        juce::var (new juce::DynamicObject()),
        juce::var (juce::Array<juce::var> { 1, 2 }),
        juce::var (juce::var::NativeFunction ([] (const juce::var::NativeFunctionArgs&) { return juce::var ("x"); })),
        juce::var (juce::MemoryBlock ("xyz", 3)),
    };
    const Arguments args { values };

    for (int i = 0; i < values.size(); ++i)
    {
        // Comparing with a cast of the same var keeps this test on juce's coercion for these types
        // instead of fixing numbers of its own.
        EXPECT_EQ (args.integer (i), static_cast<int> (values[i])) << i;
        EXPECT_EQ (args.boolean (i), static_cast<bool> (values[i])) << i;
        EXPECT_TRUE (args.has (i)) << i;
        EXPECT_FALSE (args.hasText (i)) << i;
        EXPECT_EQ (args.text (i), juce::String()) << i;
    }
}

// With a single argument, both indices past the end and a negative index read as absent: has and
// hasText false, integer 0, boolean false, empty text; index 0 shows the one value is present.
TEST (BridgeArguments, AMissingArgumentReadsAsEmpty)
{
    const juce::Array<juce::var> values { 5 };
    const Arguments args { values };

    EXPECT_TRUE (args.has (0));

    // Index -1 checks the lower bound as well as the upper one.
    for (const int index : { 1, 2, -1 })
    {
        EXPECT_FALSE (args.has (index));
        EXPECT_FALSE (args.hasText (index));
        EXPECT_EQ (args.integer (index), 0);
        EXPECT_FALSE (args.boolean (index));
        EXPECT_EQ (args.text (index), juce::String());
    }
}
