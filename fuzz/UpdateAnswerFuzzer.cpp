// An update answer's bytes, as the site might send them, through the checker's reading, held
// against a model of the announcement's rules: the bytes decoded and the body read by readers of
// our own, the answer's fields taken, cut and checked as the announcement says (AnswerModel.h),
// malformed answers and versions written as numbers among them.
#include "AnswerModel.h"
#include "Checks.h"
#include "Description.h"
#include "Harness.h"
#include "OwnDecoding.h"
#include "Mutations.h"

#include <UpdateChecker.h>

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
    const KeysLetGo keysLetGo;
    const auto bytes = Description::expand (data, size, mostBytesRead);
    const auto text = answerTextOf (bytes);
    const auto productText = velmora::UpdateChecker::answerText (bytes.data(), bytes.size());
    check (productText == text, "answer-decoded-as-documented",
           (productText.has_value() ? shown (*productText) : juce::String ("refused")) + " against "
               + (text.has_value() ? shown (*text) : juce::String ("refused")));

    if (! text.has_value())
        return 0;

    const auto result = velmora::UpdateChecker::parseAnswer (*text, ownVersion, siteRoot);
    const auto expected = expectedAnswer (*text, ownVersion, maximumDepth);
    const auto seen = [&]
    {
        return (result.ok ? "ok" : "error " + shown (result.error)) + ", version " + shown (result.version)
             + (result.available ? ", available" : "") + " for " + shown (*text);
    };

    // Text that is not one JSON object within the bounds, by our reader: no announcement at all.
    if (expected.error == "empty answer" || expected.error == "not a JSON object")
    {
        check (! result.ok && result.error == expected.error && result.version.isEmpty() && ! result.available
                   && result.download.isEmpty() && result.date.isEmpty() && result.notes.isEmpty(),
               "unread-answer-refused", seen() + ", expected " + expected.error);
        return 0;
    }

    if (! expected.ok)
    {
        check (! result.ok && ! result.available && result.download.isEmpty() && result.error == expected.error
                   && result.version == expected.version,
               "unreadable-version-refused", seen() + ", expected " + shown (expected.error));
        return 0;
    }

    check (result.ok, "answer-read", seen());
    check (result.version == expected.version && result.available == expected.available, "version-as-announced",
           seen() + ", expected " + shown (expected.version) + (expected.available ? " available" : " not available"));

    for (const auto& [key, got, wanted] : { std::tuple<const char*, juce::String, juce::String> { "date", result.date, expected.date },
                                            std::tuple<const char*, juce::String, juce::String> { "notes", result.notes, expected.notes } })
        check (got == wanted, "field-as-announced",
               juce::String (key) + " " + shown (got) + ", expected " + shown (wanted) + " for " + shown (*text));

    // The download address: one that is not on the site, or that holds what no plain address
    // holds, is the fallback.
    const auto& announced = expected.announcedDownload;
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
