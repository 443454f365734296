#pragma once

#include <juce_core/juce_core.h>

// The maker's web site is compiled in: nothing a user or the page can edit decides where the
// plug-in sends people or what it fetches. A test build may define another root (a server on
// 127.0.0.1); the product build never does.
#ifndef VELMORA_SITE_ROOT
 #define VELMORA_SITE_ROOT "https://tarnwellforge.com/"
#endif

namespace velmora::site
{

#if VELMORA_SITE_ROOT_FROM_TEST_ENVIRONMENT
/** Test modules only: a server on 127.0.0.1 whose port the test picked, named in the
    environment of the test host. Any other value gives a closed port on 127.0.0.1. */
inline juce::String root()
{
    const auto fromTest = juce::SystemStats::getEnvironmentVariable ("VELMORA_TEST_SITE_ROOT", {});
    const auto port = fromTest.fromFirstOccurrenceOf ("http://127.0.0.1:", false, false).dropLastCharacters (1);

    if (fromTest.startsWith ("http://127.0.0.1:") && fromTest.endsWithChar ('/')
        && port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789"))
        return fromTest;

    return "http://127.0.0.1:9/";
}
#else
/** The site's root address, with its trailing "/". */
inline juce::String root()              { return VELMORA_SITE_ROOT; }
#endif

/** The product page; the changelog, download page and web copy of the manual live under it. */
inline juce::String productPage()       { return root() + "products/velmora"; }

/** Where users write to for help. */
inline juce::String supportAddress()    { return "support@tarnwellforge.com"; }

/** The mail link that writes to support about this version: "mailto:", the support address
    and a subject naming the product and its version. */
juce::String supportMailLink();

/** True when an address that came from outside (the update announcement's download page) may
    be opened: it begins with the site root, its scheme, host and port are the root's, it
    carries no user name or password, and it holds only characters that need no quoting
    anywhere (letters, digits, "-._~:/?#@&=+," and "%" followed by two hex digits). */
bool isSafeSiteAddress (const juce::String& address);

/** The product page as people type it, without the scheme: the address the window's help text
    shows. */
inline juce::String productPageWithoutScheme()
{
    return productPage().fromFirstOccurrenceOf ("://", false, false);
}

} // namespace velmora::site
