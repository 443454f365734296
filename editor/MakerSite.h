#pragma once

#include <juce_core/juce_core.h>

namespace velmora::site
{

/** The site's root address, with its trailing "/". (Out of line, in a file of its own, so that a
    test module can be linked from the plug-in's objects with another root.) */
juce::String root();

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
    anywhere (letters, digits, "-._~:/?#@&=+," and "%" followed by two hex digits).

    The one rule for such an address: the update checker keeps only an address that passes it,
    and the page's "update" destination opens only one that does. The root must end with "/". */
bool isSafeSiteAddress (const juce::String& address, const juce::String& siteRoot);

/** The same, against this build's own site root. */
inline bool isSafeSiteAddress (const juce::String& address)   { return isSafeSiteAddress (address, root()); }

/** The product page as people type it, without the scheme: the address the window's help text
    shows. */
inline juce::String productPageWithoutScheme()
{
    return productPage().fromFirstOccurrenceOf ("://", false, false);
}

} // namespace velmora::site
