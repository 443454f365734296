// An update answer's bytes, as the site might send them, through the checker's reading, held
// against a model of the announcement's rules: the bytes decoded and the body read by readers of
// our own, versions read by a reader of our own, each field taken, cut and checked as the
// announcement says.
#include "Checks.h"
#include "Description.h"
#include "Harness.h"
#include "JsonBounds.h"
#include "OwnDecoding.h"
#include "ReferenceJson.h"
#include "Mutations.h"

#include <TextScreen.h>
#include <UpdateChecker.h>

#include <array>
#include <tuple>

using namespace velmorafuzz;

namespace
{
    const juce::String siteRoot ("http://127.0.0.1:9/");
    const juce::String fallbackDownload = siteRoot + "products/velmora/download";
    const juce::String ownVersion ("1.1.0");

    // The checker's nesting limit for an answer, and the most it reads of one.
    constexpr int maximumDepth = 16;
    constexpr size_t mostBytesRead = 65536 + 4096 - 1;

    using Version = std::array<long, 3>;

    // A version as the announcement's rule reads it: white space around, an optional v or V, one
    // to three parts of digits up to 1000000 each, joined by dots; parts not given are 0.
    std::optional<Version> versionOf (const juce::String& text)
    {
        std::string s = text.toStdString();
        const auto isSpace = [] (char c) { return c == ' ' || (c >= 9 && c <= 13); };

        while (! s.empty() && isSpace (s.front()))
            s.erase (s.begin());

        while (! s.empty() && isSpace (s.back()))
            s.pop_back();

        if (s.empty())
            return std::nullopt;

        if (s[0] == 'v' || s[0] == 'V')
        {
            s.erase (s.begin());

            if (s.empty())
                return std::nullopt;
        }

        Version parts {};
        size_t at = 0;

        for (size_t part = 0; part < 3; ++part)
        {
            const auto start = at;
            long value = 0;

            while (at < s.size() && s[at] >= '0' && s[at] <= '9')
                if ((value = value * 10 + (s[at++] - '0')) > 1000000)
                    return std::nullopt;

            if (at == start)
                return std::nullopt;

            parts[part] = value;

            if (at == s.size())
                return parts;

            if (s[at++] != '.' || part == 2)
                return std::nullopt;
        }

        return std::nullopt;
    }

    // A field as text: objects and arrays count as missing, as does null.
    juce::String fieldText (const juce::var& object, const char* key)
    {
        const auto value = object.getProperty (key, {});
        return value.isObject() || value.isArray() ? juce::String() : value.toString();
    }

    // A number read exactly by our reader may be written by the framework's reading as another
    // text (its digits rounded): such a field's text is not held against ours.
    bool isExactText (const juce::var& object, const char* key)
    {
        return ! object.getProperty (key, {}).isDouble();
    }

    // An answer's bytes as text, as the checker promises to read them: as a file's bytes are
    // read (UTF-16 in either byte order after its mark, else UTF-8 after an optional one), but
    // refused where a file would be read as Windows-1252 or be cut at a zero character.
    std::optional<juce::String> answerTextOf (const std::string& bytes)
    {
        const auto decoded = decodeBytes (bytes.data(), bytes.size());

        if (decoded.readAsWindows1252 || decoded.endedAtZero)
            return std::nullopt;

        return decoded.text;
    }

    bool isPlainAscii (const juce::String& address)
    {
        for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= 32 || *p >= 127 || juce::String ("\"<>\\^`{|}").containsChar (*p))
                return false;

        return true;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto bytes = Description::expand (data, size, mostBytesRead);
    const auto text = answerTextOf (bytes);
    const auto productText = velmora::UpdateChecker::answerText (bytes.data(), bytes.size());
    check (productText == text, "answer-decoded-as-documented",
           (productText.has_value() ? shown (*productText) : juce::String ("refused")) + " against "
               + (text.has_value() ? shown (*text) : juce::String ("refused")));

    if (! text.has_value())
        return 0;

    const auto result = velmora::UpdateChecker::parseAnswer (*text, ownVersion, siteRoot);

    const ReferenceJson counted (*text, ReferenceJson::Mode::countOnly);

    if (! counted.valid)
        return 0;   // our reader leaves it open whether the framework reads it

    const bool read = boundPassed (counted, maximumDepth).isEmpty() && frameworkReads (*text);
    const ReferenceJson reference (read ? *text : juce::String());
    const auto& answer = reference.value;

    if (! read || answer.getDynamicObject() == nullptr)
    {
        const juce::String error = text->trim().isEmpty() ? "empty answer" : "not a JSON object";
        check (! result.ok && result.error == error && result.version.isEmpty() && ! result.available,
               "unread-answer-refused", "error " + shown (result.error) + ", expected " + error + " for " + shown (*text));
        return 0;
    }

    const auto version = fieldText (answer, "version").trim().substring (0, 40);
    const auto remote = versionOf (version);
    const bool exactVersion = isExactText (answer, "version");

    // A version our reader reads as a double reaches the checker as the framework's digits, which
    // may be another text ("1.0e6" here, "1000000" there): whether it reads is left open then.
    if (! remote.has_value())
    {
        check (! exactVersion || (! result.ok && ! result.available && result.download.isEmpty()
                                  && result.error == "version unreadable: " + version && result.version == version),
               "unreadable-version-refused", "error " + shown (result.error) + " for " + shown (*text));
        return 0;
    }

    check (result.ok || ! exactVersion, "answer-read", "error " + shown (result.error) + " for " + shown (*text));

    if (! result.ok)
        return 0;

    if (exactVersion)
        check (result.version == version && result.available == (*versionOf (ownVersion) < *remote), "version-as-announced",
               shown (result.version) + (result.available ? " available" : " not available") + " for " + shown (*text));

    for (const auto& [key, cut, got] : { std::tuple<const char*, int, juce::String> { "date", 40, result.date },
                                         std::tuple<const char*, int, juce::String> { "notes", 400, result.notes } })
        if (isExactText (answer, key))
            check (got == fieldText (answer, key).substring (0, cut), "field-as-announced",
                   juce::String (key) + " " + shown (got) + " for " + shown (*text));

    // The download address: a text, or the object's "windows" text, else its "win_x64" text; one
    // that is not on the site, or that holds what no plain address holds, is the fallback.
    const auto download = answer.getProperty ("download", {});
    juce::String announced;

    if (download.isString())
        announced = download.toString();
    else if (download.getDynamicObject() != nullptr)
        announced = fieldText (download, "windows").isNotEmpty() ? fieldText (download, "windows") : fieldText (download, "win_x64");

    const bool onSite = announced.startsWith (siteRoot);
    check (result.download == fallbackDownload || (onSite && result.download == announced && isPlainAscii (announced)),
           "download-as-announced", shown (result.download) + " for " + shown (announced));

    // A path of letters, digits and the few marks every address holds as they are is kept.
    check (! onSite || ! announced.substring (siteRoot.length()).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-")
               || result.download == announced,
           "download-on-site-kept", shown (result.download) + " for " + shown (announced));
    return 0;
}

// libFuzzer's mutations, and ours: repeat counts moved across the bounds, text after the value.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return mutateJsonInput (data, size, maxSize, seed);
}
