#include "MakerSite.h"

#include <ProductVersion.h>

namespace velmora::site
{

namespace
{
    bool isHexDigit (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::getHexDigitValue (c) >= 0;
    }

    bool holdsOnlyPlainUrlCharacters (const juce::String& address)
    {
        static const juce::String allowed ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#@&=+,");

        for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c == '%')
            {
                if (! (isHexDigit (p[1]) && isHexDigit (p[2])))
                    return false;
            }
            else if (! allowed.containsChar (c))
            {
                return false;
            }
        }

        return true;
    }
}

juce::String supportMailLink()
{
    return "mailto:" + supportAddress() + "?subject=Velmora%20" + productVersion;
}

bool isSafeSiteAddress (const juce::String& address, const juce::String& siteRoot)
{
    // The root ends with "/", so an address that begins with it names the root's own scheme,
    // host and port, and no user: only its characters are left to check.
    return siteRoot.endsWithChar ('/') && address.startsWith (siteRoot) && holdsOnlyPlainUrlCharacters (address);
}

} // namespace velmora::site
