#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/*  Text from outside (a saved state, a JSON file, a network body) is screened before the
    framework parses it: its parsers recurse without limit, split UTF-16 surrogate pairs and
    overflow integers inside their number readers. The saved-state reader and the editor's
    stores share these screens. */
namespace velmora
{

/** Whether the bytes up to the first zero byte (or size) are well-formed UTF-8: no stray or
    missing continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isWellFormedUtf8 (const char* text, size_t size) noexcept;

/** The text with every exponent of more than nine significant digits shortened to 999. The
    framework's number reader gathers an exponent's digits in an int, which overflows past nine
    of them; such an exponent lies far beyond any double's range either way, so the shorter one
    reads as the same infinity or zero. */
juce::String withBoundedExponents (const juce::String& text);

/** Bytes from outside decoded as text: UTF-16 in either byte order after its byte-order mark,
    otherwise UTF-8 with or without one. Decoding stops at the first U+0000, as the parsers
    would; when endedAtZero is given, it is set to whether such a character cut the text short
    of its bytes. Text that is not well-formed UTF-8 is read as the framework reads a file of such
    text (juce::File::loadFileAsString): each of its bytes as its Windows-1252 character, so a
    file another editor wrote in a Western 8-bit code page keeps its content. Nothing when
    UTF-16 text is not well-formed (an odd number of bytes, an unpaired surrogate). When
    readAsWindows1252 is given, it is set to whether that byte-by-byte reading was taken: the
    well-formed UTF-8 sequences of such text then read as two or three characters each, so
    text written back as UTF-8 would no longer hold the bytes it was read from. */
std::optional<juce::String> decodeText (const void* data, size_t size, bool* readAsWindows1252 = nullptr,
                                        bool* endedAtZero = nullptr);

/** Bounds on what the framework's JSON parser spends on object members. It adds each member
    with a search through those its object already holds, so an object of n members costs about
    n * n / 2 steps; and it turns each key into an identifier, entered into the process-wide
    sorted pool of them, which costs a search of the pool for every member. The screen enters a
    document's keys into the pool itself, in sorted order, before the parse (entered in the
    document's order, each new key would move every name sorted after it), so what remains to
    bound is the searches, the members and the distinct keys.

    The bounds are those of the largest document that must read whole: a presets file at its
    size limit, as the store writes it, filled with the smallest presets the page saves. Such a
    preset takes at least smallestWrittenPresetBytes: a name of one byte and the page's eight
    values of one digit each, each on a line of its own. A file of the limit so filled holds
    largestPresetsFileCount presets in one object, and their eight values in each, so any file
    of the page's presets that the store writes within the limit reads, whatever their names.
    At the bounds a parse takes a few tenths of a second at most on a busy machine
    (bench/JsonScreenBench.cpp), where 300000 tiny keys in one object would take minutes and
    are refused. A settings file or an update answer, within their size limits, cannot reach
    any of the bounds. */
constexpr size_t largestPresetsFileBytes = 4194304;
constexpr size_t smallestWrittenPresetBytes = 171;
constexpr int presetValuesCount = 8;
constexpr int largestPresetsFileCount = (int) (largestPresetsFileBytes / smallestWrittenPresetBytes);

/** The searches the parser may make over a document, all its objects together; the members
    it may hold, each of which costs a search of the pool; and the distinct keys it may hold (as
    written, escapes left as they are). */
constexpr juce::uint64 maxJsonMemberSearches =
    (juce::uint64) largestPresetsFileCount * (largestPresetsFileCount - 1) / 2
    + (juce::uint64) largestPresetsFileCount * presetValuesCount * (presetValuesCount - 1) / 2;
constexpr int maxJsonMembers = largestPresetsFileCount * (1 + presetValuesCount);
constexpr int maxJsonKeys = largestPresetsFileCount + presetValuesCount;

/** The bytes of the keys as written: of the distinct ones, and of every member's. The pool
    compares a key with others a character at a time, so keys that share a long beginning cost
    each of the pool's searches for them (the screen's once per key, the parser's once per
    member) that length. A preset's name holds at most 40 code points, written in at most
    longestWrittenNameBytes, and its values' keys take presetValueKeysBytes (those of the
    page's eight values); presets of names that long take the most bytes a file within the size
    limit can give to keys. The values' keys count among the distinct ones as names would. */
constexpr size_t longestWrittenNameBytes = 40 * 4;
constexpr size_t presetValueKeysBytes = 60;
constexpr size_t presetsOfTheLongestNames =
    largestPresetsFileBytes / (smallestWrittenPresetBytes - 1 + longestWrittenNameBytes);
constexpr size_t maxJsonKeyBytes = (presetsOfTheLongestNames + presetValuesCount) * longestWrittenNameBytes;
constexpr size_t maxJsonMemberKeyBytes = presetsOfTheLongestNames * (longestWrittenNameBytes + presetValueKeysBytes);

/** The values the parser may make for a document: objects, arrays, strings, numbers and
    literals together, the document itself included. Each one it makes costs an allocation or
    more, whatever the members, so a file of nothing but small values (a million empty objects,
    arrays nested within the depth limit one after another) would cost several times what the
    largest presets file does: those hold one object, an object for each preset and its values. */
constexpr int maxJsonValues = 1 + largestPresetsFileCount * (1 + presetValuesCount);

/** The most members one object alone may have within maxJsonMemberSearches. */
constexpr int maxJsonObjectMembers = []
{
    juce::uint64 members = 0;

    while ((members + 1) * members / 2 <= maxJsonMemberSearches)
        ++members;

    return (int) members;
}();

/** The largest double that the framework's JSON writer, at its 15 decimal places, writes as a
    number its parser reads back as finite. The writer gives 16 significant digits, and the two
    doubles above this one (the largest and the one below it, of either sign) round up to
    1.797693134862316e308, beyond any double: that text reads back as an infinity, which the
    writer would then write as null. This one comes out as 1.797693134862315e308, which reads
    back as a double a little below it. */
constexpr double largestDoubleWrittenFinite = 1.7976931348623153e308;

/** What a JSON text holds that the value parsed from it does not: a file rewritten from that
    value would lose it. */
struct JsonTextFindings
{
    bool textAfterTheValue = false; // anything but white space after the top-level value
    bool endedAtZero = false;       // a zero character, and whatever followed it (see decodeText)
    bool repeatedKey = false;       // a key given twice in one object: the parser keeps the last
                                    // value, in the first one's place
    bool numberBeyondDoubles = false;   // a number the parser reads as an infinity, which the
                                        // framework's writer writes back as null
    bool numberWrittenBeyondDoubles = false;    // a double beyond largestDoubleWrittenFinite
                                                // (either sign): the writer's 15 places would
                                                // make it a number beyond any double, so a file's
                                                // writer gives back that largest one instead

    bool dropsText() const noexcept
    {
        return textAfterTheValue || endedAtZero || repeatedKey || numberBeyondDoubles || numberWrittenBeyondDoubles;
    }
};

/** JSON text from outside parsed with juce::JSON::parse after a screen:
    - nesting deeper than maxDepth is refused (the parser recurses once per level);
    - members beyond maxJsonMemberSearches, maxJsonMembers, maxJsonKeys, maxJsonKeyBytes and
      maxJsonMemberKeyBytes are refused, and so are values beyond maxJsonValues;
    - a minus sign that is not followed by a digit is refused (the parser would add up any
      character as a digit);
    - a number that the parser would overflow on (an integer beyond the int64 range, an
      exponent of more than nine significant digits) or read as another value (a zero with an
      exponent beyond the range of doubles, which it takes for infinity; a number with a
      fraction or an exponent of which it would keep only 18 digits, the zeros after the point
      among them, or judge the range by the written exponent alone) is rewritten into the
      shortest form of the double it stands for, which the parser reads as it is: an infinity
      or zero when out of range, and a value below the normal doubles, which it reads as zero
      however written, as zero. The form ends where the number ended, so that what follows it
      is read as before, and a minus sign before it stays, so -0 stays -0;
    every other number is left as written.
    As with juce::JSON::parse, anything after the top-level object or array is ignored; when
    findings is given, it tells whether there was anything there, whether a key was given
    twice in one object, whether a number read as an infinity and whether one read as a double
    beyond largestDoubleWrittenFinite. Nothing when the screen refuses the text or the parser
    reports an error; otherwise the parser's result: an object or an array, or a void var for
    text that holds only white space. */
std::optional<juce::var> parseJsonScreened (const juce::String& text, int maxDepth,
                                            JsonTextFindings* findings = nullptr);

/** decodeText, then parseJsonScreened: nothing when either refuses. readAsWindows1252 is
    decodeText's, and findings also tells whether a zero character ended the text. */
std::optional<juce::var> parseJsonScreened (const void* data, size_t size, int maxDepth,
                                            bool* readAsWindows1252 = nullptr,
                                            JsonTextFindings* findings = nullptr);

/** A parsed JSON value read where text is expected: its text form as juce::var converts it (a
    number or a boolean as its digits), except that an object or an array has none and reads
    as empty text, as a missing value does; juce::var would give "[Array]" or the object's
    address, which must never reach the page or a file. */
juce::String jsonValueText (const juce::var& value);

} // namespace velmora
