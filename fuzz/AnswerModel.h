#pragma once

// What the update checker must make of an announcement's text, by the announcement's rules
// alone: the text read by our own reader (the framework parser's grammar, the screen's
// documented bounds), each field taken as text as the framework's juce::var gives it, trimmed
// and cut as the rules say, versions read by our own reader.

#include "AnnouncedVersion.h"
#include "JsonBounds.h"
#include "NumberText.h"
#include "OwnDecoding.h"
#include "ReferenceJson.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace velmorafuzz
{

namespace detail
{
    // White space as the framework trims it: what iswspace takes in the "C" locale.
    inline bool isTrimmedSpace (juce::juce_wchar c)     { return c == ' ' || (c >= '\t' && c <= '\r'); }

    inline std::vector<juce::juce_wchar> codePointsOf (const juce::String& text)
    {
        std::vector<juce::juce_wchar> codePoints;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            codePoints.push_back (p.getAndAdvance());

        return codePoints;
    }

    /** The text's first count code points. */
    inline juce::String cut (const juce::String& text, size_t count)
    {
        auto codePoints = codePointsOf (text);
        codePoints.resize (std::min (codePoints.size(), count));
        return textOf (std::move (codePoints));
    }

    /** The text without white space at either end. */
    inline juce::String trimmed (const juce::String& text)
    {
        auto codePoints = codePointsOf (text);

        while (! codePoints.empty() && isTrimmedSpace (codePoints.back()))
            codePoints.pop_back();

        const auto first = std::find_if_not (codePoints.begin(), codePoints.end(), isTrimmedSpace);
        return textOf ({ first, codePoints.end() });
    }
}

/** What the checker must report for an announcement, as UpdateResult has it, checkedAt apart;
    download is the address as announced, which the checker then holds to the site's rule. */
struct ExpectedAnswer
{
    bool ok = false, available = false;
    juce::String version, date, notes, error, announcedDownload;
};

/** The announcement's rules, on its text:
    - the text must be one JSON object (text after it is not read), by our reader within the
      checker's nesting limit (maxDepth) and the screen's other documented bounds; otherwise
      the check fails with "empty answer" when the text is white space only, or else "not a
      JSON object";
    - the "version" value as text (see valueText: a number by the framework's text of it),
      trimmed of white space, cut to 40 characters, is the version; where our version reader
      does not read it, the check fails with "version unreadable: " and that text, which it
      keeps as its version; likewise "own version unreadable" for the checker's own;
    - otherwise it succeeds: "date" and "notes" as text, cut to 40 and 400 characters and not
      trimmed; the download address a "download" string, or of a "download" object its
      "windows" text, or when that is empty its "win_x64" text, else none; a newer version
      available when the announced one is above the own, part by part. */
inline ExpectedAnswer expectedAnswer (const juce::String& text, const juce::String& ownVersion, int maxDepth)
{
    ExpectedAnswer expected;
    const ReferenceJson reading (text);

    if (! reading.valid || boundPassed (reading, maxDepth).isNotEmpty() || reading.value.getDynamicObject() == nullptr)
    {
        expected.error = detail::trimmed (text).isEmpty() ? "empty answer" : "not a JSON object";
        return expected;
    }

    const auto& answer = reading.value;
    expected.version = detail::cut (detail::trimmed (valueText (answer.getProperty ("version", {}))), 40);
    const auto remote = versionOf (expected.version);
    const auto own = versionOf (ownVersion);

    if (! remote.has_value())
    {
        expected.error = "version unreadable: " + expected.version;
        return expected;
    }

    if (! own.has_value())
    {
        expected.error = "own version unreadable";
        return expected;
    }

    expected.ok = true;
    expected.available = *own < *remote;
    expected.date = detail::cut (valueText (answer.getProperty ("date", {})), 40);
    expected.notes = detail::cut (valueText (answer.getProperty ("notes", {})), 400);

    const auto download = answer.getProperty ("download", {});

    if (download.isString())
    {
        expected.announcedDownload = download.toString();
    }
    else if (download.getDynamicObject() != nullptr)
    {
        expected.announcedDownload = valueText (download.getProperty ("windows", {}));

        if (expected.announcedDownload.isEmpty())
            expected.announcedDownload = valueText (download.getProperty ("win_x64", {}));
    }

    return expected;
}

} // namespace velmorafuzz
