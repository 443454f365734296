// The screen that outside text passes before the framework's parsers see it. These tests also
// run under the address and undefined-behaviour sanitizers, which catch the overflows that the
// number screen exists to prevent.
#include <TextScreen.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using velmora::decodeText;
using velmora::isWellFormedUtf8;
using velmora::parseJsonScreened;

namespace
{
    std::optional<juce::var> parse (const std::string& text, int maxDepth = 8)
    {
        return parseJsonScreened (juce::String::fromUTF8 (text.data(), (int) text.size()), maxDepth);
    }

    std::optional<juce::String> decode (const std::string& bytes)
    {
        return decodeText (bytes.data(), bytes.size());
    }

    std::string repeated (const char* utf8, int times)
    {
        return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times).toStdString();
    }

    juce::var firstElement (const juce::var& array)
    {
        return array.isArray() && array.size() > 0 ? array[0] : juce::var();
    }

    const std::string gasp = "\xF0\x9F\x8C\xAB";   // U+1F32B, outside the BMP
}

//==============================================================================
struct Utf8Case { const char* name; std::string bytes; bool wellFormed; };

void PrintTo (const Utf8Case& c, std::ostream* os)  { *os << c.name; }

class Utf8Validity : public testing::TestWithParam<Utf8Case> {};

TEST_P (Utf8Validity, MatchesTheEncodingRules)
{
    const auto& c = GetParam();
    EXPECT_EQ (isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed);
}

INSTANTIATE_TEST_SUITE_P (Table, Utf8Validity, testing::Values (
    Utf8Case { "ascii", "plain", true },
    Utf8Case { "twoThreeAndFourBytes", "\xC3\xA9\xE2\x82\xAC" + gasp, true },
    Utf8Case { "latin1", "caf\xE9", false },
    Utf8Case { "strayContinuation", "a\x80" "b", false },
    Utf8Case { "overlongSlash", "\xC0\xAF", false },
    Utf8Case { "overlongThreeBytes", "\xE0\x80\xAF", false },
    Utf8Case { "surrogate", "\xED\xA0\x80", false },
    Utf8Case { "aboveUnicode", "\xF4\x90\x80\x80", false },
    Utf8Case { "truncatedAtTheEnd", "ab\xE2\x82", false },
    Utf8Case { "badBytesAfterAZeroAreNotLookedAt", std::string ("ok\0\xFF", 4), true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct DecodeCase { const char* name; std::string bytes; std::optional<std::string> utf8; };

void PrintTo (const DecodeCase& c, std::ostream* os)  { *os << c.name; }

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P (Decoding, GivesTheTextOrRefusesIt)
{
    const auto& c = GetParam();
    const auto decoded = decode (c.bytes);
    ASSERT_EQ (decoded.has_value(), c.utf8.has_value());

    if (c.utf8.has_value())
        EXPECT_EQ (decoded->toStdString(), *c.utf8);
}

INSTANTIATE_TEST_SUITE_P (Table, Decoding, testing::Values (
    DecodeCase { "utf8", "{\"\xC3\xA9\":1}", "{\"\xC3\xA9\":1}" },
    DecodeCase { "utf8WithMark", "\xEF\xBB\xBF[1]", "[1]" },
    DecodeCase { "utf16LittleEndianWithAPair", std::string ("\xFF\xFE" "a\0\x3C\xD8\x2B\xDF" "b\0", 10), "a" + gasp + "b" },
    DecodeCase { "utf16BigEndianWithAPair", std::string ("\xFE\xFF\0a\xD8\x3C\xDF\x2B\0b", 10), "a" + gasp + "b" },
    DecodeCase { "utf16StopsAtZero", std::string ("\xFF\xFE" "a\0\0\0b\0", 8), "a" },
    DecodeCase { "utf16OddLength", std::string ("\xFF\xFE" "a\0b", 5), std::nullopt },
    DecodeCase { "utf16LoneHighAtTheEnd", std::string ("\xFF\xFE" "a\0\x3C\xD8", 6), std::nullopt },
    DecodeCase { "utf16HighWithoutLow", std::string ("\xFF\xFE\x3C\xD8" "a\0", 6), std::nullopt },
    DecodeCase { "utf16LoneLow", std::string ("\xFF\xFE\x2B\xDF", 4), std::nullopt },
    DecodeCase { "latin1", "{\"caf\xE9\":1}", "{\"caf\xC3\xA9\":1}" },
    // Not UTF-8 as a whole, so every byte is one Windows-1252 character, a well-formed
    // sequence among them included: what the framework's file reading gives.
    DecodeCase { "oneStrayByteMakesTheWholeTextWindows1252", "\xC3\xA9 \xE9", "\xC3\x83\xC2\xA9 \xC3\xA9" },
    DecodeCase { "windows1252BeyondLatin1", "\x80\x8A\x9F\xA0\xFF", "\xE2\x82\xAC\xC5\xA0\xC5\xB8\xC2\xA0\xC3\xBF" },
    DecodeCase { "windows1252UndefinedBytes", "\x81\x8D\x8F\x90\x9D", "\x07\x07\x07\x07\x07" },
    DecodeCase { "windows1252AfterAUtf8Mark", "\xEF\xBB\xBF" "caf\xE9", "caf\xC3\xA9" },
    DecodeCase { "windows1252StopsAtZero", std::string ("caf\xE9\0\xE9", 6), "caf\xC3\xA9" },
    DecodeCase { "truncatedSequenceAtTheEnd", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A" },
    DecodeCase { "utf8StopsAtZero", std::string ("[1]\0[[", 6), "[1]" },
    DecodeCase { "nothing", "", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A store that would write such text back as UTF-8 must know that it is no longer the same.
TEST (Decoding, TellsWhetherTheBytesWereReadAsWindows1252)
{
    const std::vector<std::pair<std::string, bool>> cases {
        { "{\"caf\xC3\xA9\": 1}", false },
        { "\xEF\xBB\xBF{\"caf\xC3\xA9\": 1}", false },
        { std::string ("\xFF\xFE" "a\0\xE9\0", 6), false },
        { std::string ("caf\xC3\xA9\0\xE9", 7), false },
        { "", false },
        { "{\"caf\xE9\": 1}", true },
        { "\xEF\xBB\xBF" "caf\xE9", true },
        { "{\"Caf\xC3\xA9\": 1, \"Ol\xE9\": 2}", true },
        { "ab\xE2\x82", true } };

    for (const auto& [bytes, windows1252] : cases)
    {
        bool readAsWindows1252 = ! windows1252;
        ASSERT_TRUE (decodeText (bytes.data(), bytes.size(), &readAsWindows1252).has_value()) << bytes;
        EXPECT_EQ (readAsWindows1252, windows1252) << bytes;
    }
}

// Checked against the framework's own reading of a file, for texts that its UTF-8 test also
// finds invalid. (That test lets a lead byte through before any two bytes in its range, so it
// takes "caf\xE9\"}" for UTF-8 and reads the \xE9 as a tab; such text is read here as
// Windows-1252 as well, as the framework means to.)
TEST (Decoding, TextThatIsNotUtf8ReadsAsTheFrameworkReadsAFile)
{
    std::string everyByte;

    for (int b = 1; b < 256; ++b)
        everyByte += (char) b;

    for (const auto& bytes : { everyByte, "\xEF\xBB\xBF" + everyByte, std::string ("{\"caf\xE9\": \"\xC3\xA9\x93\"}"),
                               std::string ("\x93quoted\x94 caf\xE9"), std::string ("\xC3\xA9\xE9") })
    {
        juce::MemoryBlock file (bytes.data(), bytes.size());
        const auto decoded = decodeText (file.getData(), file.getSize());
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (*decoded, juce::MemoryInputStream (file, false).readEntireStreamAsString()) << bytes;
    }
}

//==============================================================================
TEST (JsonScreen, NestingUpToTheLimitParsesAndOneLevelMoreIsRefused)
{
    for (int limit : { 1, 2, 8, 32 })
    {
        SCOPED_TRACE (limit);
        EXPECT_TRUE (parse (repeated ("[", limit) + repeated ("]", limit), limit).has_value());
        EXPECT_FALSE (parse (repeated ("[", limit + 1) + repeated ("]", limit + 1), limit).has_value());
        EXPECT_FALSE (parse (repeated ("{\"a\":", limit) + "{}" + repeated ("}", limit), limit).has_value());
    }
}

TEST (JsonScreen, FiftyThousandOpeningBracketsAreRefusedWithoutParsing)
{
    EXPECT_FALSE (parse (repeated ("[", 50000)).has_value());
    EXPECT_FALSE (parse (repeated ("{\"k\":", 50000)).has_value());
    EXPECT_FALSE (parse ("{\"ok\": 1, \"deep\": " + repeated ("[", 50000)).has_value());
}

TEST (JsonScreen, BracketsInsideStringsDoNotCount)
{
    const auto brackets = repeated ("[{", 20);

    for (const auto& text : { "{\"" + brackets + "\": \"" + brackets + "\"}",
                              "[\"\\\"" + brackets + "\"]",
                              "['" + brackets + "']",
                              "['\\'" + brackets + "']" })
    {
        SCOPED_TRACE (text);
        const auto v = parse (text, 1);
        ASSERT_TRUE (v.has_value());
        EXPECT_TRUE (v->isObject() || v->isArray());
    }
}

TEST (JsonScreen, TextAfterTheTopLevelValueIsIgnoredAsTheParserDoes)
{
    const auto v = parse ("{\"a\": 1} " + repeated ("[", 50000) + " - x", 2);
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ ((int) v->getProperty ("a", 0), 1);
}

TEST (JsonScreen, WhatTheParserRefusesIsRefused)
{
    for (const auto* text : { "garbage", "null", "42", "\"text\"", "{\"a\": }", "[1, 2", "{\"\": 1}" })
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (parse (text).has_value());
    }

    const auto onlySpace = parse (" \r\n ");
    ASSERT_TRUE (onlySpace.has_value());
    EXPECT_TRUE (onlySpace->isVoid());
}

//==============================================================================
// Numbers whose digits would overflow inside the framework's reader come back as the double
// they stand for; all others exactly as the framework reads them.
struct NumberCase { const char* name; const char* text; juce::var expected; };

void PrintTo (const NumberCase& c, std::ostream* os)  { *os << c.name; }

class JsonNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P (JsonNumbers, ReadAsTheValueTheyStandFor)
{
    const auto& c = GetParam();
    const auto v = parse (std::string ("[") + c.text + "]");
    ASSERT_TRUE (v.has_value());
    const auto n = firstElement (*v);

    EXPECT_EQ (n.isDouble(), c.expected.isDouble());
    EXPECT_EQ (n.isInt64(), c.expected.isInt64());
    EXPECT_EQ (n.isInt(), c.expected.isInt());

    const auto got = static_cast<double> (n), expected = static_cast<double> (c.expected);

    if (std::isinf (expected) || expected == 0.0)
    {
        EXPECT_EQ (got, expected);
        EXPECT_EQ (std::signbit (got), std::signbit (expected));
    }
    else
    {
        EXPECT_DOUBLE_EQ (got, expected);
    }

    if (c.expected.isInt64())
        EXPECT_EQ (static_cast<juce::int64> (n), static_cast<juce::int64> (c.expected));
}

constexpr auto infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P (Table, JsonNumbers, testing::Values (
    NumberCase { "smallInteger", "42", 42 },
    NumberCase { "negativeInteger", "-3", -3 },
    NumberCase { "minusThenSpace", "- 5", -5 },
    NumberCase { "fraction", "0.5", 0.5 },
    NumberCase { "exponent", "1e3", 1000.0 },
    NumberCase { "largestInt64", "9223372036854775807", (juce::int64) 9223372036854775807LL },
    NumberCase { "mostNegativeReadable", "-9223372036854775807", (juce::int64) -9223372036854775807LL },
    NumberCase { "justAboveInt64", "9223372036854775808", 9223372036854775808.0 },
    NumberCase { "int64MinimumOverflowsAsAMagnitude", "-9223372036854775808", -9223372036854775808.0 },
    NumberCase { "thirtyDigits", "123456789012345678901234567890", 123456789012345678901234567890.0 },
    NumberCase { "thirtyDigitsNegative", "-123456789012345678901234567890", -123456789012345678901234567890.0 },
    NumberCase { "thirtyDigitsWithFraction", "123456789012345678901234567890.75", 123456789012345678901234567890.75 },
    NumberCase { "thirtyDigitsWithExponent", "100000000000000000000000000000e-29", 1.0 },
    NumberCase { "leadingZerosDoNotOverflow", "0000000000000000000000000000001", 1 },
    NumberCase { "manyZerosDoNotOverflow", "0000000000000000000000000000000.000e5", 0.0 },
    NumberCase { "twelveDigitExponent", "1e123456789012", infinity },
    NumberCase { "twelveDigitNegativeExponent", "1e-123456789012", 0.0 },
    NumberCase { "twelveDigitExponentNegativeValue", "-2.5E+123456789012", -infinity },
    NumberCase { "twelveDigitExponentNegativeValueToZero", "-2.5e-123456789012", -0.0 },
    NumberCase { "exponentLeadingZerosDoNotCount", "1.5e0000000000003", 1500.0 },
    NumberCase { "bothOverflows", "123456789012345678901234567890e-99999999999999", 0.0 },
    NumberCase { "zeroWithAnOverlongExponent", "0e12345678901", 0.0 },
    NumberCase { "negativeZeroWithAnOverlongExponent", "-0.0e-12345678901", -0.0 },
    // Zeros the framework alone reads as infinity: every exponent beyond the range of doubles
    // that the reader's int can hold.
    NumberCase { "zeroWithAThreeDigitExponent", "0e400", 0.0 },
    NumberCase { "zeroJustBeyondTheRange", "0e310", 0.0 },
    NumberCase { "zeroWithAFractionAndAFiveDigitExponent", "0.000e12345", 0.0 },
    NumberCase { "zerosWithAnExponent", "00e346", 0.0 },
    NumberCase { "zeroWithAPointAndNoFraction", "0.e400", 0.0 },
    NumberCase { "zeroWithANineDigitExponent", "0e999999999", 0.0 },
    NumberCase { "zeroWithLeadingZerosInTheExponent", "0E+0000000999", 0.0 },
    NumberCase { "negativeZeroWithACapitalAndAPlus", "-0E+999", -0.0 },
    NumberCase { "negativeZeroWithAFraction", "-0.00e400", -0.0 },
    NumberCase { "zeroWithALargeNegativeExponent", "0e-400", 0.0 },
    // Not zeros: left as written, read as the framework reads them.
    NumberCase { "oneWithAThreeDigitExponent", "1e400", infinity },
    NumberCase { "aDigitInTheFraction", "0.001e400", infinity },
    NumberCase { "zeroWithAnExponentWithinTheRange", "0e308", 0.0 },
    // Numbers the framework's reader alone takes for another value: it keeps 18 digits, the
    // zeros after the point among them, and judges the range by the written exponent.
    NumberCase { "pointBeforeAnExponentBeyondTheRange", "0.001e310", 1e307 },
    NumberCase { "negativeWithThePointBeforeTheExponent", "-0.001e310", -1e307 },
    NumberCase { "digitsAfterEighteenZerosAfterThePoint", "0.0000000000000000000012e30", 1.2e9 },
    NumberCase { "digitsAfterEighteenZerosWithoutExponent", "0.00000000000000000000125", 1.25e-21 },
    NumberCase { "integerDigitsBeforeAnExponentBelowTheRange", "10000e-310", 1e-306 },
    NumberCase { "nineteenDigitsJustAboveTheLargestDouble", "1.797693134862315808e308", infinity },
    NumberCase { "pointAndTheLargestDouble", "0.17976931348623157e309", 1.7976931348623157e308 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A rewritten number reads as the very double its text stands for, not merely one near it: the
// framework's reader would round the digits it keeps to another double where the digits it
// drops carry the value past a point halfway between two doubles.
TEST (JsonScreen, RewrittenNumbersReadAsTheNearestDoubleToTheirText)
{
    for (const auto* text : { "24089154938208864257", "24089154938208864257.0e0", "2408915493820886425700000000000e-11",
                              "0.000000000000000000024089154938208864257e39", "2408915493820886425700000000000e-999999999999" })
    {
        const auto read = parse (std::string ("[") + text + "]");
        ASSERT_TRUE (read.has_value()) << text;
        EXPECT_EQ (static_cast<double> (firstElement (*read)), std::strtod (text, nullptr)) << text;
    }
}

// A number the screen rewrites ends where it ended: what follows it cannot join the new form
// into another number, so text the parser alone refuses stays refused, and no exponent of more
// than nine digits reaches it.
struct JoinCase { const char* name; const char* text; };

void PrintTo (const JoinCase& c, std::ostream* os)  { *os << c.name; }

class RewrittenNumbers : public testing::TestWithParam<JoinCase> {};

TEST_P (RewrittenNumbers, StayApartFromWhatFollows)
{
    EXPECT_FALSE (parse (GetParam().text).has_value());
}

INSTANTIATE_TEST_SUITE_P (Table, RewrittenNumbers, testing::Values (
    JoinCase { "zeroThenAnOverlongExponent", "[0e9999999999e99999999999]" },
    JoinCase { "zeroThenAShortExponent", "[0e9999999999e5]" },
    JoinCase { "zeroWithCapitalsAndSigns", "[0E-9999999999E+5]" },
    JoinCase { "zeroWithAFraction", "{\"a\": 0.000e12345678901e1}" },
    JoinCase { "negativeZero", "[-0e12345678901e-3]" },
    JoinCase { "zeroThenAFraction", "[0e12345678901.5]" },
    JoinCase { "overlongExponentThenAnother", "[1e9999999999e99999999999]" },
    JoinCase { "longIntegerThenAnExponent", "[123456789012345678901234567890e1e5]" },
    JoinCase { "longIntegerThenAFraction", "[123456789012345678901234567890.5.5]" },
    JoinCase { "zeroWithAThreeDigitExponentThenAnother", "[0e400e5]" },
    JoinCase { "zeroWithAThreeDigitExponentThenAFraction", "[0e400.5]" },
    JoinCase { "negativeZeroThenAnotherExponent", "[-0E+999E1]" },
    JoinCase { "zeroThenALetter", "{\"a\": 0e400x}" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (JsonScreen, AMinusSignNotFollowedByADigitIsRefused)
{
    // The parser would add up whatever follows the sign as digits: "-x" reads as -72, and a
    // long run after a quote overflows.
    for (const auto* text : { "[-x]", "[-.5]", "[-]", "[- ]", "{\"a\": -\"5555555555555555555555555\"}", "[-e5]" })
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (parse (text).has_value());
    }
}

TEST (JsonScreen, WhatTheParserSpendsOnMembersIsBounded)
{
    using velmora::maxJsonKeys;
    using velmora::maxJsonObjectMembers;

    // Objects of members keys "k:<first>", "k:<first + 1>"... (or the one key "k:<first>" when
    // repeated); colons inside keys and string values are no members.
    const auto object = [] (int first, int members, bool repeated = false)
    {
        std::string text = "{";

        for (int i = first; i < first + members; ++i)
            text += (i == first ? "\"k:" : ",\"k:") + std::to_string (repeated ? first : i) + "\":\"a:b\"";

        return text + "}";
    };

    const auto array = [] (const std::vector<std::string>& elements)
    {
        std::string text = "[";

        for (const auto& element : elements)
            text += (text.size() == 1 ? "" : ",") + element;

        return text + "]";
    };

    // One object: as many distinct keys as the bound, or one more; as many members as its
    // searches allow, or one more.
    const auto widest = parse (object (0, maxJsonKeys));
    ASSERT_TRUE (widest.has_value());
    EXPECT_EQ (widest->getDynamicObject()->getProperties().size(), maxJsonKeys);
    EXPECT_EQ (widest->getProperty ("k:7", {}), juce::var ("a:b"));
    EXPECT_FALSE (parse (object (0, maxJsonKeys + 1)).has_value());

    EXPECT_TRUE (parse (object (0, maxJsonObjectMembers, true)).has_value());
    EXPECT_FALSE (parse (object (0, maxJsonObjectMembers + 1, true)).has_value());

    // The searches of all objects count together: two objects of three quarters of the widest
    // are too many, even with the same keys.
    const auto threeQuarters = object (0, maxJsonObjectMembers * 3 / 4);
    EXPECT_TRUE (parse (array ({ threeQuarters })).has_value());
    EXPECT_FALSE (parse (array ({ threeQuarters, threeQuarters })).has_value());

    // Small objects: up to maxJsonKeys distinct keys, and up to maxJsonMembers members with
    // keys that repeat, which within the bound on values only objects in an object can hold:
    // as many as the largest presets file has, of as many members each.
    std::vector<std::string> small;

    for (int first = 0; first < maxJsonKeys; first += 64)
        small.push_back (object (first, std::min (64, maxJsonKeys - first)));

    std::string sameKeys = "{";

    for (int i = 0; i < velmora::largestPresetsFileCount; ++i)
        sameKeys += (i == 0 ? "\"" : ",\"") + std::to_string (i) + "\":" + object (0, velmora::presetValuesCount);

    ASSERT_EQ (velmora::largestPresetsFileCount * (1 + velmora::presetValuesCount), velmora::maxJsonMembers);

    const auto spread = parse (array (small));
    ASSERT_TRUE (spread.has_value());
    EXPECT_EQ (spread->size(), (int) small.size());
    EXPECT_TRUE (parse (sameKeys + "}").has_value());

    small.push_back (object (maxJsonKeys, 1));
    EXPECT_FALSE (parse (array (small)).has_value());

    sameKeys.back() = ',';
    EXPECT_FALSE (parse (sameKeys + "\"k:0\":0}}").has_value());

    // What a file of the size a presets file may have can hold.
    EXPECT_FALSE (parse (object (0, 300000)).has_value());
}

// The bounds are those of the largest presets file the page can fill: presets of eight values
// of one digit, under names of one byte, up to the size limit, in one object.
TEST (JsonScreen, TheBoundsAdmitAPresetsFileOfTheSmallestPresetsAtTheSizeLimit)
{
    const char* const ids[] { "velmora", "pulsation", "shimmer", "mix", "lowcuthz", "lowcuton", "highcuthz", "highcuton" };
    ASSERT_EQ (std::size (ids), (size_t) velmora::presetValuesCount);

    // The store's writer's layout: multi-line, CR LF.
    const auto preset = [&] (const std::string& name, bool last)
    {
        std::string text = "  \"" + name + "\": {\r\n";

        for (size_t i = 0; i < std::size (ids); ++i)
            text += "    \"" + std::string (ids[i]) + "\": 0" + (i + 1 < std::size (ids) ? ",\r\n" : "\r\n");

        return text + (last ? "  }\r\n" : "  },\r\n");
    };

    EXPECT_EQ (preset ("a", false).size(), velmora::smallestWrittenPresetBytes);

    // Names of one byte each as if there were enough of them: the count is the widest the
    // size limit allows, whatever the real names.
    std::string file = "{\r\n";

    for (int i = 0; i < velmora::largestPresetsFileCount; ++i)
        file += preset ("k" + std::to_string (i), i + 1 == velmora::largestPresetsFileCount);

    file += "}";
    const auto read = parse (file, 2);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->getDynamicObject()->getProperties().size(), velmora::largestPresetsFileCount);
    EXPECT_EQ (read->getProperty ("k77", {}).getDynamicObject()->getProperties().size(), velmora::presetValuesCount);
}

// What the parser makes costs an allocation or more per value, whatever the members: a document
// holds no more values than the largest presets file.
struct ValueCountCase { const char* name; std::string element; int valuesEach; };

void PrintTo (const ValueCountCase& c, std::ostream* os)  { *os << c.name; }

class JsonValueCount : public testing::TestWithParam<ValueCountCase> {};

TEST_P (JsonValueCount, UpToTheBoundIsReadAndOneElementMoreIsRefused)
{
    const auto& c = GetParam();

    // An array (one value) of as many elements as the bound leaves room for, then one more.
    const auto array = [&] (int elements)
    {
        std::string text = "[";
        text.reserve ((size_t) elements * (c.element.size() + 1) + 2);

        for (int i = 0; i < elements; ++i)
            text += (i == 0 ? "" : ",") + c.element;

        return text + "]";
    };

    const int fitting = (velmora::maxJsonValues - 1) / c.valuesEach;
    const auto atTheBound = parse (array (fitting), 32);
    ASSERT_TRUE (atTheBound.has_value());
    EXPECT_EQ (atTheBound->size(), fitting);
    EXPECT_FALSE (parse (array (fitting + 1), 32).has_value());
}

INSTANTIATE_TEST_SUITE_P (Table, JsonValueCount, testing::Values (
    ValueCountCase { "numbers", "0", 1 },
    ValueCountCase { "strings", "\"a:b\"", 1 },
    ValueCountCase { "singleQuotedStrings", "'{'", 1 },
    ValueCountCase { "trues", "true", 1 },
    ValueCountCase { "falses", "false", 1 },
    ValueCountCase { "nulls", "null", 1 },
    ValueCountCase { "emptyObjects", "{}", 1 },
    ValueCountCase { "emptyArrays", "[]", 1 },
    ValueCountCase { "arraysNestedTwice", "[[]]", 2 },
    ValueCountCase { "objectsOfOneMember", "{\"k\":0}", 2 },
    ValueCountCase { "objectsOfAStringMember", "{\"k\":\"v\"}", 2 },
    ValueCountCase { "objectsOfAnArrayMember", "{\"k\":[null]}", 3 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The shapes that cost the parser most within a presets file's size, each beyond the bound: arrays
// nested 30 deep one after another, a million empty objects, and the widest object followed by
// small ones.
// Keys that share a long beginning cost the pool's searches that length: their bytes are bounded,
// those of the distinct keys and those of all members.
TEST (JsonScreen, KeysSharingALongPrefixAreBoundedByTheirBytes)
{
    const std::string prefix (159, 'p');

    // Members "<prefix><i>":0 for i from first, as many as fit in bytes of keys.
    const auto members = [&] (size_t keyBytes)
    {
        std::string text;
        size_t used = 0;

        for (int i = 10000; used + prefix.size() + 5 <= keyBytes; ++i)   // keys of 164 bytes
        {
            text += (text.empty() ? "\"" : ",\"") + prefix + std::to_string (i) + "\":0";
            used += prefix.size() + 5;
        }

        return text;
    };

    const auto oneObject = members (velmora::maxJsonKeyBytes);
    EXPECT_TRUE (parse ("{" + oneObject + "}").has_value());
    EXPECT_FALSE (parse ("{" + oneObject + ",\"" + prefix + "99999999\":0}").has_value());

    const auto half = members (velmora::maxJsonMemberKeyBytes / 2);
    EXPECT_TRUE (parse ("[{" + half + "},{" + half + "}]").has_value());
    EXPECT_FALSE (parse ("[{" + half + "},{" + half + ",\"" + prefix + "10000\":0}]").has_value());
    EXPECT_FALSE (parse ("[{" + half + "},{" + half + "},{\"" + prefix + "10000\":0}]").has_value());

    // As many keys of the prefix as the bound on their count allows, in a presets file.
    std::string widest = "{";

    for (int i = 0; i < velmora::maxJsonKeys; ++i)
        widest += (i == 0 ? "\"" : ",\"") + prefix + std::to_string (i) + "\":0";

    ASSERT_LE (widest.size() + 1, velmora::largestPresetsFileBytes);
    EXPECT_FALSE (parse (widest + "}").has_value());
}

TEST (JsonScreen, ShapesOfManyValuesInAPresetsFileAreRefused)
{
    const auto nested = repeated ("[", 30) + repeated ("]", 30);
    std::string arrays = "{\"a\":[" + nested, emptyObjects = "{\"a\":[{}", widestThenSmall = "[{";

    while (arrays.size() + 1 + nested.size() + 2 <= velmora::largestPresetsFileBytes)
        arrays += "," + nested;

    for (int i = 1; i < 1000000; ++i)
        emptyObjects += ",{}";

    for (int i = 0; i < velmora::maxJsonKeys; ++i)
        widestThenSmall += (i == 0 ? "\"" : ",\"") + std::to_string (i) + "\":0";

    widestThenSmall += "}";

    while (widestThenSmall.size() + 8 + 1 <= velmora::largestPresetsFileBytes)
        widestThenSmall += ",{\"a\":0}";

    for (const auto& text : { arrays + "]}", emptyObjects + "]}", widestThenSmall + "]" })
    {
        SCOPED_TRACE (text.substr (0, 40));
        ASSERT_LE (text.size(), velmora::largestPresetsFileBytes);
        EXPECT_FALSE (parse (text, 32).has_value());
    }
}

//==============================================================================
// What the parsed value leaves out of the text, which a file written back from it would lose.
struct FindingsCase
{
    const char* name;
    std::string bytes;
    bool textAfterTheValue, endedAtZero, repeatedKey;
    std::vector<std::string> namesRead;   // the top-level object's keys, as the parser reads them
};

void PrintTo (const FindingsCase& c, std::ostream* os)  { *os << c.name; }

class JsonFindings : public testing::TestWithParam<FindingsCase> {};

TEST_P (JsonFindings, TellWhatTheValueDoesNotHold)
{
    const auto& c = GetParam();
    velmora::JsonTextFindings findings;
    findings.textAfterTheValue = findings.endedAtZero = findings.repeatedKey = true;

    const auto v = parseJsonScreened (c.bytes.data(), c.bytes.size(), 8, nullptr, &findings);
    ASSERT_TRUE (v.has_value());
    ASSERT_NE (v->getDynamicObject(), nullptr);

    std::vector<std::string> names;

    for (const auto& property : v->getDynamicObject()->getProperties())
        names.push_back (property.name.toString().toStdString());

    EXPECT_EQ (names, c.namesRead) << "the value is the parser's, findings or not";
    EXPECT_EQ (findings.textAfterTheValue, c.textAfterTheValue);
    EXPECT_EQ (findings.endedAtZero, c.endedAtZero);
    EXPECT_EQ (findings.repeatedKey, c.repeatedKey);
    EXPECT_EQ (findings.dropsText(), c.textAfterTheValue || c.endedAtZero || c.repeatedKey);
}

INSTANTIATE_TEST_SUITE_P (Table, JsonFindings, testing::Values (
    FindingsCase { "nothing", "{\"A\": {\"mix\": 0.5}, \"B\": {\"mix\": 0.5}}", false, false, false, { "A", "B" } },
    FindingsCase { "trailingWhiteSpace", "{\"A\": 1}\r\n \t\r\n", false, false, false, { "A" } },
    FindingsCase { "sameKeyInOtherObjects", "{\"A\": {\"A\": 1, \"mix\": 2}, \"B\": {\"mix\": 3}, \"C\": [{\"mix\": 1}, {\"mix\": 2}]}",
                   false, false, false, { "A", "B", "C" } },
    FindingsCase { "keyAsAStringValue", "{\"A\": \"A\", \"B\": \"A\"}", false, false, false, { "A", "B" } },
    FindingsCase { "twoJoinedFiles", "{\"Mine\":{\"mix\":0.5}}\r\n{\"From laptop\":{\"mix\":0.25}}\r\n", true, false, false, { "Mine" } },
    FindingsCase { "oneCharacterAfter", "{\"A\": 1}x", true, false, false, { "A" } },
    FindingsCase { "secondObjectAfterAZero", std::string ("{\"Mine\":{\"mix\":0.5}}") + '\0' + "{\"From laptop\":{\"mix\":0.25}}",
                   false, true, false, { "Mine" } },
    FindingsCase { "aZeroAtTheEnd", std::string ("{\"A\": 1}") + '\0', false, true, false, { "A" } },
    FindingsCase { "utf16WithAZero", std::string ("\xFF\xFE{\0\"\0A\0\"\0:\0" "1\0}\0\0\0 \0", 20), false, true, false, { "A" } },
    FindingsCase { "samePresetTwice", "{\"A\":{\"mix\":0.1},\"A\":{\"mix\":0.9}}", false, false, true, { "A" } },
    FindingsCase { "sameValueTwiceInAPreset", "{\"A\":{\"mix\":0.1,\"velmora\":1,\"mix\":0.9}}", false, false, true, { "A" } },
    FindingsCase { "sameKeyDeepInAnArray", "{\"A\":[{\"x\":{\"y\":1,\"z\":2,\"y\":3}}]}", false, false, true, { "A" } },
    FindingsCase { "sameKeyWithAnEscape", "{\"A\":1,\"\\u0041\":2}", false, false, true, { "A" } },
    FindingsCase { "sameKeyAfterANestedObject", "{\"A\":{\"B\":1},\"B\":2,\"A\":3}", false, false, true, { "A", "B" } },
    FindingsCase { "everything", std::string ("{\"A\":1,\"A\":2} {}") + '\0', true, true, true, { "A" } }),
    [] (const auto& info) { return std::string (info.param.name); });

// A number that reads as an infinity is written back as null: its file has text a save drops.
TEST (JsonScreen, FindsANumberBeyondAnyDouble)
{
    const std::pair<std::string, bool> cases[] {
        { "{\"A\": {\"mix\": 1e999}}", true },
        { "{\"A\": {\"mix\": -2.5E+400}}", true },
        { "{\"A\": [1, [2, 9e9999999999]]}", true },
        { "{\"A\": " + std::string (400, '9') + "}", true },
        { "{\"A\": {\"mix\": 1.7e308, \"low\": -1e-999, \"zero\": 0e999}}", false },
        { "{\"A\": \"1e999\"}", false },
    };

    for (const auto& [text, beyond] : cases)
    {
        SCOPED_TRACE (text.substr (0, 60));
        velmora::JsonTextFindings findings;
        findings.numberBeyondDoubles = ! beyond;

        ASSERT_TRUE (parseJsonScreened (text.data(), text.size(), 8, nullptr, &findings).has_value());
        EXPECT_EQ (findings.numberBeyondDoubles, beyond);
        EXPECT_EQ (findings.dropsText(), beyond);
    }
}

// The framework writes a double with 15 decimal places: the doubles above the largest kept
// finite come out as a number beyond any double, which its parser and the screen read back as
// an infinity; that one and those below it come out finite. Asked of the writer and the parser
// themselves, doubles walked down from the largest, both signs.
TEST (JsonScreen, TheLargestDoubleWrittenFiniteIsWhereTheWritersPlacesStopReadingBackFinite)
{
    const auto options = juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none).withMaxDecimalPlaces (15);

    for (const double sign : { 1.0, -1.0 })
    {
        auto d = sign * std::numeric_limits<double>::max();

        for (int step = 0; step < 8; ++step, d = std::nextafter (d, 0.0))
        {
            SCOPED_TRACE (juce::String (d, 17));
            const auto text = juce::JSON::toString (juce::var (juce::Array<juce::var> { d }), options);
            const auto byTheFramework = firstElement (juce::JSON::parse (text));
            const auto byTheScreen = parse (text.toStdString());
            ASSERT_TRUE (byTheScreen.has_value());

            const bool keptFinite = std::abs (d) <= velmora::largestDoubleWrittenFinite;
            EXPECT_EQ (std::isfinite ((double) byTheFramework), keptFinite) << text;
            EXPECT_EQ (std::isfinite ((double) firstElement (*byTheScreen)), keptFinite) << text;
            EXPECT_EQ (keptFinite, step >= 2) << "two doubles of each sign lie beyond";

            if (keptFinite)
                EXPECT_LE (std::abs ((double) byTheFramework), velmora::largestDoubleWrittenFinite)
                    << "what such a double reads back as is written finite in turn";
        }
    }
}

// A double the writer cannot give back as itself, since its places would take it beyond any
// double: its file has text a save changes, as with an infinity.
TEST (JsonScreen, FindsADoubleTheWriterWouldTakeBeyondAnyDouble)
{
    struct Case { std::string text; bool writtenBeyond, infinity; };
    const Case cases[] {
        { "{\"A\": {\"mix\": 1.7976931348623157e308}, \"B\": {\"mix\": 0.5}}", true, false },
        { "{\"A\": [0, [-1.7976931348623155e308]]}", true, false },
        { "{\"A\": 17976931348623157" + std::string (292, '0') + "}", true, false },
        { "{\"A\": 1.79769313486231570000000001e+308}", true, false },
        { "{\"A\": 1e999, \"B\": -1.7976931348623157e308}", true, true },
        { "{\"A\": 1.7976931348623153e308, \"B\": -1.797693134862315e308, \"C\": 1.79e308}", false, false },
        { "{\"A\": \"1.7976931348623157e308\", \"1.7976931348623157e308\": 1}", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 70));
        velmora::JsonTextFindings findings;
        findings.numberWrittenBeyondDoubles = ! c.writtenBeyond;
        findings.numberBeyondDoubles = ! c.infinity;

        const auto v = parseJsonScreened (c.text.data(), c.text.size(), 8, nullptr, &findings);
        ASSERT_TRUE (v.has_value());
        EXPECT_EQ (findings.numberWrittenBeyondDoubles, c.writtenBeyond);
        EXPECT_EQ (findings.numberBeyondDoubles, c.infinity);
        EXPECT_EQ (findings.dropsText(), c.writtenBeyond || c.infinity);
    }
}

TEST (JsonScreen, NumbersInsideStringsAreLeftAlone)
{
    const std::string digits = "123456789012345678901234567890e-123456789012";
    const auto v = parse ("{\"" + digits + "\": \"" + digits + "\"}");
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ (v->getProperty (juce::Identifier (digits), {}).toString().toStdString(), digits);
}

TEST (JsonScreen, TheByteFormDecodesFirst)
{
    const std::string utf16 ("\xFF\xFE{\0\"\0\x3C\xD8\x2B\xDF\"\0:\0" "1\0}\0", 18);
    const auto v = parseJsonScreened (utf16.data(), utf16.size(), 2);
    ASSERT_TRUE (v.has_value());
    EXPECT_TRUE (v->getDynamicObject()->hasProperty (juce::Identifier (juce::String::fromUTF8 (gasp.c_str()))));

    const std::string latin1 = "{\"caf\xE9\": 1}";
    const auto fromLatin1 = parseJsonScreened (latin1.data(), latin1.size(), 2);
    ASSERT_TRUE (fromLatin1.has_value());
    EXPECT_EQ ((int) fromLatin1->getProperty (juce::Identifier (juce::String::fromUTF8 ("caf\xC3\xA9")), 0), 1);
}

TEST (JsonScreen, OverlongExponentsInPlainTextAreShortened)
{
    EXPECT_EQ (velmora::withBoundedExponents ("1e1234567890 and 2E-0000012345678901"), "1e999 and 2E-999");
    EXPECT_EQ (velmora::withBoundedExponents ("1e123456789 stays"), "1e123456789 stays");
}

TEST (JsonScreen, OverlongExponentsInAValueOfMegabytesAreShortenedInOnePass)
{
    // A saved parameter value may be megabytes long; a text measured anew at every character
    // would hold the host for hours.
    const auto digits = juce::String::fromUTF8 ("\xc3\xa9") + juce::String::repeatedString ("7", 4000000);
    EXPECT_EQ (velmora::withBoundedExponents (digits + "e-1234567890 " + digits), digits + "e-999 " + digits);
}

//==============================================================================
// Random texts built from the characters that drive the parser, long digit runs included:
// whatever comes, the screen and the parser return, and nothing overflows (the sanitized run
// stops at the first undefined behaviour).
TEST (JsonScreenFuzz, RandomTextsNeverMisbehave)
{
    std::mt19937 random (20240611);
    const std::string pieces[] = { "[", "]", "{", "}", "\"", "'", "\\", ":", ",", "-", " ", ".", "e", "E", "+",
                                   "9", "0", "12345678901234567890123", "e99999999999", "true", "null", "\"k\":",
                                   "\xC3\xA9", "\\u", "d83c", "\\udf2b", "x" };
    std::uniform_int_distribution<size_t> pick (0, std::size (pieces) - 1);
    std::uniform_int_distribution<int> length (1, 60);

    for (int i = 0; i < 20000; ++i)
    {
        std::string text = i % 2 == 0 ? "[" : "{\"a\":";
        const int n = length (random);

        for (int p = 0; p < n; ++p)
            text += pieces[pick (random)];

        const auto v = parse (text, 6);

        if (v.has_value())
            EXPECT_TRUE (v->isVoid() || v->isArray() || v->isObject()) << text;
    }
}
