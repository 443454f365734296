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

/** The site's root address, with its trailing "/". */
inline juce::String root()              { return VELMORA_SITE_ROOT; }

/** The product page; the changelog, download page and web copy of the manual live under it. */
inline juce::String productPage()       { return root() + "products/velmora"; }

/** Where users write to for help. */
inline juce::String supportAddress()    { return "support@tarnwellforge.com"; }

/** The product page as people type it, without the scheme: the address the window's help text
    shows. */
inline juce::String productPageWithoutScheme()
{
    return productPage().fromFirstOccurrenceOf ("://", false, false);
}

} // namespace velmora::site
