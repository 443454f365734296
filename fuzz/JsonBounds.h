#pragma once

// The bounds the JSON screen documents, as numbers of our own counted on a reading of our own,
// and whether the screen must admit a text.

#include "ReferenceJson.h"

#include <juce_core/juce_core.h>

namespace velmorafuzz
{

/** The bounds the JSON screen documents, as numbers of our own: each derived here from the
    documented rules, never taken from the product's constants, so that a wrong constant there
    shows as a text admitted beyond them.

    The documents that must read whole are the presets files the store writes within its size
    limit of 4194304 bytes. The smallest preset it writes has a name of one byte and the page's
    eight values of one digit each, each member on a line of its own, indented by two spaces a
    level, lines ended by CR LF:
        "  \"P\": {" CR LF                     10 bytes
        "    \"velmora\": 0," CR LF ...        8 lines of 12 bytes besides their keys, whose
                                               bytes are 60 (velmora 7, pulsation 9, shimmer 7,
                                               mix 3, lowcuthz 8, lowcuton 8, highcuthz 9,
                                               highcuton 9), the last line without its comma
        "  }," CR LF                           6 bytes
    10 + 8 * 12 + 60 - 1 + 6 = 171 bytes. A file of the limit holds 4194304 / 171 = 24528 such
    presets (16 bytes to spare), in one object, each an object of eight members. So:
    - members: 24528 * (1 + 8) = 220752;
    - searches of earlier members, all objects together: 24528 * 24527 / 2 in the file's
      object, 8 * 7 / 2 = 28 in each preset: 300799128 + 686784 = 301485912 (one object of
      24555 members makes 301461735 of them, one of 24556 makes 301486290);
    - distinct keys: 24528 names and the eight values' keys: 24536;
    - values, the document's own object among them: 1 + 24528 * (1 + 8) = 220753. Every member
      has a value, so a text has one value more than members at least: one beyond the members'
      bound is beyond the values' too (which the screen counts last).
    A name holds at most 40 code points, 160 bytes in UTF-8 at most. Presets of such names take
    171 - 1 + 160 = 330 bytes each, 4194304 / 330 = 12710 of them in a file (4 bytes to spare),
    and give keys the most bytes a file of the limit can:
    - bytes of distinct keys, the eight values' keys counted as names would be:
      (12710 + 8) * 160 = 2034880;
    - bytes of every member's key: 12710 * (160 + 60) = 2796200. */
namespace documented
{
    constexpr juce::int64 members = 220752;
    constexpr juce::uint64 memberSearches = 301485912;
    constexpr size_t distinctKeys = 24536;
    constexpr juce::uint64 distinctKeyBytes = 2034880;
    constexpr juce::uint64 memberKeyBytes = 2796200;
    constexpr int values = 220753;
}

/** The bounds the JSON screen documents for what it admits (see documented), checked on a
    reading of our own: nesting (maxDepth, the caller's), members, the searches of earlier
    members they cost, distinct keys and their bytes, every member's key bytes, and values.
    Empty when the text is within all of them; otherwise the first one passed, by name. */
inline juce::String boundPassed (const ReferenceJson& reading, int maxDepth)
{
    if (reading.deepest > maxDepth)
        return "nesting of " + juce::String (reading.deepest);

    if (reading.members > documented::members)
        return juce::String (reading.members) + " members";

    if (reading.memberSearches > documented::memberSearches)
        return juce::String ((juce::int64) reading.memberSearches) + " member searches";

    if (reading.rawKeys.size() > documented::distinctKeys)
        return juce::String ((juce::int64) reading.rawKeys.size()) + " distinct keys";

    if (reading.keyBytes > documented::distinctKeyBytes)
        return juce::String ((juce::int64) reading.keyBytes) + " bytes of distinct keys";

    if (reading.memberKeyBytes > documented::memberKeyBytes)
        return juce::String ((juce::int64) reading.memberKeyBytes) + " bytes of members' keys";

    if (reading.nodes > documented::values)
        return juce::String (reading.nodes) + " values";

    return {};
}

/** Whether the screen must admit the text: our reader, which follows the framework's grammar,
    reads it, and it is within the screen's documented bounds (see boundPassed). */
inline bool screenMustAdmit (const juce::String& text, int maxDepth)
{
    const ReferenceJson counted (text, ReferenceJson::Mode::countOnly);
    return counted.valid && boundPassed (counted, maxDepth).isEmpty();
}

} // namespace velmorafuzz
