#include "MakerSite.h"

#include <ProductVersion.h>

#include <optional>

namespace velmora::site
{

namespace
{
    struct AddressParts
    {
        juce::String scheme, userInfo, host, port;
    };

    /** Splits "scheme://[userinfo@]host[:port][/...]"; nothing when there is no "://". */
    std::optional<AddressParts> splitAddress (const juce::String& address)
    {
        const auto schemeEnd = address.indexOf ("://");

        if (schemeEnd <= 0)
            return std::nullopt;

        const auto afterScheme = address.substring (schemeEnd + 3);
        const auto authorityEnd = afterScheme.indexOfAnyOf ("/?#");
        auto authority = authorityEnd < 0 ? afterScheme : afterScheme.substring (0, authorityEnd);

        AddressParts parts;
        parts.scheme = address.substring (0, schemeEnd);

        if (authority.containsChar ('@'))
        {
            parts.userInfo = authority.upToLastOccurrenceOf ("@", false, false);
            authority = authority.fromLastOccurrenceOf ("@", false, false);
        }

        parts.host = authority.upToLastOccurrenceOf (":", false, false);
        parts.port = authority.containsChar (':') ? authority.fromLastOccurrenceOf (":", false, false) : juce::String();
        return parts;
    }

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

bool isSafeSiteAddress (const juce::String& address)
{
    if (! address.startsWith (root()) || ! holdsOnlyPlainUrlCharacters (address))
        return false;

    const auto parts = splitAddress (address);
    const auto own = splitAddress (root());

    return parts.has_value() && own.has_value()
        && parts->userInfo.isEmpty()
        && parts->scheme == own->scheme
        && parts->host == own->host
        && parts->port == own->port;
}

} // namespace velmora::site
