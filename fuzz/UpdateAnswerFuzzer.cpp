// An update answer's bytes, as the site might send them, through the checker's reading.
#include "FuzzSupport.h"

#include <MakerSite.h>
#include <TextScreen.h>
#include <UpdateChecker.h>

using namespace velmorafuzz;

namespace
{
    const juce::String siteRoot ("http://127.0.0.1:9/");

    // The text form juce::var gives a field the answer held as an object or an array (it holds
    // an address of this process's memory); nothing for a field of any other kind.
    juce::String structuredText (const juce::var& answer, const char* key)
    {
        const auto value = answer.getProperty (key, {});
        return value.isObject() || value.isArray() ? value.toString() : juce::String();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = velmora::UpdateChecker::answerText (data, size);

    if (! text.has_value())
        return 0;

    const auto result = velmora::UpdateChecker::parseAnswer (*text, "1.1.0", siteRoot);
    check (result.done, "answer-done");
    check (result.ok == result.error.isEmpty(), "error-iff-not-ok", result.error);
    check (result.version.length() <= 40 && result.date.length() <= 40 && result.notes.length() <= 400,
           "fields-cut", shown (result.version));
    check (result.error.length() <= 100, "error-bounded", shown (result.error));

    // A field given as an object or an array counts as missing: its text form never shows.
    if (const auto answer = velmora::parseJsonScreened (*text, 16); answer.has_value() && answer->isObject())
    {
        for (const auto* key : { "version", "date", "notes" })
        {
            const auto form = structuredText (*answer, key);

            if (form.isNotEmpty())
            {
                // Up to the address, which differs from one reading to the next.
                const auto shownPart = form.contains ("0x") ? form.upToFirstOccurrenceOf ("0x", true, false) : form;
                check (! result.version.contains (shownPart) && ! result.date.contains (shownPart)
                       && ! result.notes.contains (shownPart) && ! result.error.contains (shownPart),
                       "structured-field-counts-as-missing", juce::String (key) + " shown as " + shown (form));
            }
        }
    }
    else
    {
        check (! result.ok, "ok-answer-is-object");
    }

    if (! result.ok)
    {
        check (! result.available && result.download.isEmpty(), "failed-answer-offers-nothing");
        return 0;
    }

    check (velmora::site::isSafeSiteAddress (result.download, siteRoot), "download-on-site", shown (result.download));

    int parts[3] {};
    check (velmora::parseVersion (result.version.toStdString(), parts), "ok-version-parses", shown (result.version));
    return 0;
}
