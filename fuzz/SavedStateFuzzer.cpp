// A saved state from the host, restored through the processor as a host restores it, held
// against a reading of our own of the XML our writer writes: a state in that form, within the
// documented bounds, is restored as it says; one that gives an attribute twice, or has another
// root, is refused and changes nothing.
#include "Checks.h"
#include "Description.h"
#include "Harness.h"
#include "OwnDecoding.h"
#include "Mutations.h"

#include <ParameterLayout.h>
#include <ProductVersion.h>
#include <SavedState.h>
#include <VelmoraProcessor.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace velmorafuzz;

namespace
{
    // Our writer uses a handful of attribute names; every distinct one becomes an identifier in
    // the process-wide pool, which grows dearer with every name a state brings.
    constexpr size_t maximumDistinctAttributeNames = 64;

    // The elements a state may hold: our writer's root and a dozen children, with room to grow.
    constexpr int maximumElements = 256;

    // A character reference costs the parser a copy of the value read so far. The copying a
    // state may cause, counted here apart from the screen's own count: within what a restore
    // of twice the time of a plain state of its size allows (a few hundred times its size in
    // bytes copied), and a quarter of a megabyte for any small state.
    juce::uint64 referenceWorkAllowed (size_t size)     { return 384 * (juce::uint64) size + 256 * 1024; }

    // What a state must be let through with: each reference counted at a kilobyte of copying
    // more, and each byte before it at twelve (what a copy beyond the processor's cache costs),
    // within the same few hundred times the state's size.
    juce::uint64 surelyAllowedWork (size_t size)        { return std::max ((juce::uint64) 256 * 1024, 384 * (juce::uint64) size); }

    // A large state: names of thousands of characters, hundreds of children.
    constexpr size_t largestExpansion = 4 << 20;

    velmora::VelmoraProcessor& processor()
    {
        // Unprepared unless VELMORA_FUZZ_PREPARED is set: a state that switches the latency mode
        // then re-prepares the whole chain, which takes most of each run.
        static auto* instance = []
        {
            auto* p = new velmora::VelmoraProcessor (std::make_unique<NoMidiDevices>());

            if (std::getenv ("VELMORA_FUZZ_PREPARED") != nullptr)
            {
                p->setRateAndBufferSizeDetails (48000.0, 512);
                p->prepareToPlay (48000.0, 512);
            }

            return p;
        }();

        return *instance;
    }

    juce::MemoryBlock stateOf (velmora::VelmoraProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::String framedText (const juce::MemoryBlock& state)
    {
        if (state.getSize() <= 8)
            return {};

        const auto length = std::min ((size_t) juce::ByteOrder::littleEndianInt (state.getData()), state.getSize() - 8);
        return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) length);
    }

    // A state every input starts from that no input is likely to give: a restore that took shows.
    juce::MemoryBlock markedState()
    {
        velmora::VelmoraProcessor p (std::make_unique<NoMidiDevices>());
        p.setPresetName ("fuzz marker \xe2\x80\xa2 before the restore");

        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (0.3125f);

        return stateOf (p);
    }

    // A value written as a plain decimal number, read exactly (digits and exponent of any
    // length); nothing for anything else.
    std::optional<double> plainNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.eE+-"))
            return std::nullopt;

        const auto utf8 = trimmed.toStdString();
        char* end = nullptr;
        const double value = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() ? std::optional<double> (value) : std::nullopt;
    }

    //==========================================================================
    /** The XML text of a state read as our writer writes it: a declaration, comments, elements
        of ASCII names with quoted attributes, the five predefined and numeric character
        references, white space between elements. Anything else leaves the verdict open. */
    class OwnReading
    {
    public:
        enum class Verdict { admit, refuse, open };

        struct Element
        {
            juce::String tag;
            std::vector<std::pair<juce::String, juce::String>> attributes;
            std::vector<Element> children;

            const juce::String* attribute (const juce::String& name) const
            {
                for (auto& [n, v] : attributes)
                    if (n == name)
                        return &v;

                return nullptr;
            }
        };

        Verdict verdict = Verdict::open;
        juce::String why;
        Element root;

        OwnReading (const uint8_t* data, size_t size)
        {
            if (size <= 8 || std::memcmp (data, "VC2!", 4) != 0 || (juce::int32) juce::ByteOrder::littleEndianInt (data + 4) <= 0)
            {
                decide (Verdict::refuse, "not framed as a state");
                return;
            }

            const auto length = std::min ((size_t) juce::ByteOrder::littleEndianInt (data + 4), size - 8);
            text = reinterpret_cast<const char*> (data) + 8;
            end = (size_t) (std::find (text, text + length, 0) - text);
            read();

            if (verdict == Verdict::admit && ! isStrictUtf8 (text, end))
                decide (Verdict::open, "not UTF-8");
        }

    private:
        const char* text = nullptr;
        size_t end = 0, pos = 0;
        int elements = 0;
        bool markupInComment = false;
        std::set<juce::String> names;
        juce::uint64 work = 0;

        void decide (Verdict v, const juce::String& reason)     { verdict = v; why = reason; }
        char at (size_t i) const                                { return i < end ? text[i] : 0; }
        bool startsHere (const char* s) const                   { return end - std::min (pos, end) >= std::strlen (s) && std::memcmp (text + pos, s, std::strlen (s)) == 0; }
        static bool isSpace (char c)                            { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
        static bool isNameStart (char c)                        { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
        static bool isName (char c)                             { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

        bool skipPast (const char* closing)
        {
            const auto* found = std::search (text + pos, text + end, closing, closing + std::strlen (closing));

            if (found == text + end)
                return false;

            pos = (size_t) (found - text) + std::strlen (closing);
            return true;
        }

        // White space and comments; false at an unclosed comment.
        bool skipMisc()
        {
            for (;;)
            {
                while (isSpace (at (pos)))
                    ++pos;

                if (! startsHere ("<!--"))
                    return true;

                const auto start = pos += 4;

                if (! skipPast ("-->"))
                    return false;

                // Markup or a reference inside a comment (or the declaration) is no longer our
                // writer's form.
                markupInComment = markupInComment || std::any_of (text + start, text + pos, [] (char c) { return c == '<' || c == '&'; });
            }
        }

        void read()
        {
            if (startsHere ("<?xml "))
            {
                const auto start = pos;

                if (! skipPast ("?>"))
                    return;

                markupInComment = std::any_of (text + start + 2, text + pos, [] (char c) { return c == '<' || c == '&'; });
            }

            if (! skipMisc() || at (pos) != '<' || ! isNameStart (at (pos + 1)))
                return;

            if (! readElement (root))
                return;

            if (verdict != Verdict::open)
                return;

            if (! root.tag.equalsIgnoreCase ("VELMORA"))
                return decide (Verdict::refuse, "root " + root.tag);

            // Only white space and comments after the root, as our writer leaves it.
            if (! skipMisc() || pos < end || markupInComment)
                return;

            if (elements > maximumElements || names.size() > maximumDistinctAttributeNames)
                return;

            if (work > surelyAllowedWork (end))
                return;

            decide (Verdict::admit, {});
        }

        juce::String readName()
        {
            const auto start = pos;

            while (isName (at (pos)))
                ++pos;

            return juce::String (text + start, pos - start);
        }

        // One element and what it holds; false where the reading stops (the verdict says why).
        bool readElement (Element& element)
        {
            // Beyond the bounds the verdict stays open: neither nesting nor names go further.
            if (++elements > maximumElements)
                return false;

            ++pos;
            element.tag = readName();

            for (;;)
            {
                const bool spaced = isSpace (at (pos));

                while (isSpace (at (pos)))
                    ++pos;

                if (startsHere ("/>"))
                {
                    pos += 2;
                    return true;
                }

                if (at (pos) == '>')
                {
                    ++pos;
                    break;
                }

                if (! spaced || ! isNameStart (at (pos)))
                    return false;

                const auto name = readName();

                while (isSpace (at (pos)))
                    ++pos;

                if (at (pos++) != '=')
                    return false;

                while (isSpace (at (pos)))
                    ++pos;

                const auto quote = at (pos++);
                juce::String value;

                if ((quote != '"' && quote != '\'') || name.startsWith ("base64:") || ! readValue (quote, value))
                    return false;

                if (element.attribute (name) != nullptr)
                {
                    decide (Verdict::refuse, "attribute " + name + " given twice on " + element.tag);
                    return false;
                }

                names.insert (name);

                if (names.size() > maximumDistinctAttributeNames)
                    return false;

                element.attributes.emplace_back (name, value);
            }

            // What it holds: white space, comments and elements, up to its closing tag.
            for (;;)
            {
                if (! skipMisc())
                    return false;

                if (startsHere ("</"))
                {
                    pos += 2;

                    if (readName() != element.tag)
                        return false;

                    while (isSpace (at (pos)))
                        ++pos;

                    return at (pos++) == '>';
                }

                if (at (pos) != '<' || ! isNameStart (at (pos + 1)))
                    return false;

                Element child;

                if (! readElement (child))
                    return false;

                element.children.push_back (std::move (child));
            }
        }

        bool readValue (char quote, juce::String& value)
        {
            const auto start = pos;
            std::string decoded;

            for (; pos < end && text[pos] != quote; ++pos)
            {
                const auto c = text[pos];

                if (c == '<' || c == '\t' || c == '\n' || c == '\r')
                    return false;

                if (c != '&')
                {
                    decoded += c;
                    continue;
                }

                work += 1024 + 12 * (juce::uint64) (pos - start);
                const auto semicolon = std::find (text + pos, text + end, ';');

                if (semicolon == text + end || semicolon - (text + pos) > 12)
                    return false;

                const std::string reference (text + pos + 1, semicolon);
                pos = (size_t) (semicolon - text);

                static const std::map<std::string, char> named { { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' } };

                if (const auto found = named.find (reference); found != named.end())
                {
                    decoded += found->second;
                    continue;
                }

                if (reference.size() < 2 || reference[0] != '#')
                    return false;

                const bool hex = reference[1] == 'x';
                const auto digits = reference.substr (hex ? 2 : 1);

                if (digits.empty() || digits.find_first_not_of (hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                    return false;

                const auto code = std::strtoull (digits.c_str(), nullptr, hex ? 16 : 10);

                if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return false;

                decoded += juce::String::charToString ((juce::juce_wchar) code).toStdString();
            }

            if (pos >= end)
                return false;

            ++pos;
            value = juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
            return true;
        }
    };

    // What the parser copies for references: for each reference in an attribute's value, the
    // value's text before it, over every tag up to the end of the root element, where the parser
    // stops. Counted over the raw text, which is never shorter than what the parser has read.
    juce::uint64 referenceWork (const uint8_t* data, size_t size)
    {
        juce::uint64 work = 0;
        const auto* text = reinterpret_cast<const char*> (data);
        const auto skipTo = [&] (size_t from, const char* closing)
        {
            const auto* found = std::search (text + from, text + size, closing, closing + std::strlen (closing));
            return found == text + size ? size : (size_t) (found - text) + std::strlen (closing);
        };

        int depth = 0;

        for (size_t i = 8; i < size && data[i] != 0;)
        {
            if (data[i] != '<')
            {
                ++i;
                continue;
            }

            const std::string_view rest (text + i, std::min<size_t> (9, size - i));

            if (rest.substr (0, 4) == "<!--")             { i = skipTo (i + 4, "-->"); continue; }
            if (rest.substr (0, 2) == "<?")               { i = skipTo (i + 2, "?>"); continue; }
            if (rest.substr (0, 9) == "<![CDATA[")        { i = skipTo (i + 9, "]]>"); continue; }
            if (rest.substr (0, 2) == "<!")               { i = skipTo (i + 2, ">"); continue; }

            if (rest.substr (0, 2) == "</")
            {
                i = skipTo (i + 2, ">");

                if (--depth <= 0)
                    break;

                continue;
            }

            // A tag: its quoted values, up to the '>' outside them.
            size_t j = i + 1;

            for (; j < size && data[j] != 0 && data[j] != '>'; ++j)
            {
                if (data[j] != '"' && data[j] != '\'')
                    continue;

                const auto quote = data[j];
                const auto start = j + 1;

                for (j = start; j < size && data[j] != quote && data[j] != 0; ++j)
                    if (data[j] == '&')
                        work += (juce::uint64) (j - start);
            }

            const bool closesItself = j > i && data[j - 1] == '/';
            i = j + 1;

            if (! closesItself)
                ++depth;
            else if (depth == 0)
                break;
        }

        return work;
    }

    // Text between elements is held by the framework as an element with an attribute of its
    // own name, already pooled: not a name the state brings.
    void collectAttributeNames (const juce::XmlElement& element, std::set<juce::String>& names)
    {
        if (element.isTextElement())
            return;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            names.insert (element.getAttributeName (i));

        for (auto* child : element.getChildIterator())
            collectAttributeNames (*child, names);
    }

    bool sameAttributeValue (const juce::String& name, const juce::String& expected, const juce::String& saved)
    {
        if (expected == saved)
            return true;

        // A controller number the restore made readable (a zero with a huge exponent, an
        // exponent of many digits) is the same number.
        if (name.startsWith ("midiCC_"))
        {
            if (const auto a = plainNumber (expected), b = plainNumber (saved); a.has_value() && b.has_value())
                return *a == *b;

            return expected.getIntValue() == saved.getIntValue();
        }

        return false;
    }
}

namespace
{
    /** What an instance saves of a state read as our writer writes it, made by the framework's
        own writer: the version attributes moved to the end of the root's, and for each parameter
        a child with its id (of any tag, as the parameter tree looks for one) that holds a value,
        added when the state has none. */
    juce::MemoryBlock savedByTheWriter (const OwnReading::Element& root, velmora::VelmoraProcessor& p)
    {
        const std::function<std::unique_ptr<juce::XmlElement> (const OwnReading::Element&)> build = [&] (const auto& e)
        {
            auto xml = std::make_unique<juce::XmlElement> (e.tag);

            for (const auto& [name, value] : e.attributes)
                xml->setAttribute (name, value);

            for (const auto& child : e.children)
                xml->addChildElement (build (child).release());

            return xml;
        };

        auto xml = build (root);
        xml->setTagName ("VELMORA");
        xml->removeAttribute ("stateVersion");
        xml->removeAttribute ("pluginVersion");

        for (auto* parameter : p.getParameters())
        {
            const auto id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID;
            auto* child = xml->getChildByAttribute ("id", id);

            if (child == nullptr)
            {
                child = xml->createNewChildElement ("PARAM");
                child->setAttribute ("id", id);
            }

            if (! child->hasAttribute ("value"))
                child->setAttribute ("value", 0.5);
        }

        xml->setAttribute ("stateVersion", 1);
        xml->setAttribute ("pluginVersion", velmora::productVersion);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        return blob;
    }
}

namespace
{
    /** Changes to XML text that byte-wise mutation is slow to make, each one at an attribute
        written name="value": a copy of it right after itself, white space around its "=", a
        number in its value written in another form, or two of one element's attributes swapped.
        Everything is drawn from the numbers given, so a run repeats from its seed. */
    class AttributeMutation
    {
    public:
        explicit AttributeMutation (MutationRandom& randomToUse) : random (randomToUse) {}

        /** Changes text in place; false when it holds no attribute to work on. */
        bool apply (std::string& text)
        {
            const auto attributes = findAttributes (text);

            if (attributes.empty())
                return false;

            const auto& a = attributes[below (attributes.size())];

            switch (below (8))
            {
                case 0: case 1: case 2:
                {
                    auto value = text.substr (a.valueBegin, a.valueEnd - a.valueBegin);

                    if (below (3) != 0)
                        value = changedValue (value);

                    const char quote = below (4) == 0 ? (char) ('"' + '\'' - text[a.valueBegin - 1]) : text[a.valueBegin - 1];
                    const auto copy = space (true) + text.substr (a.nameBegin, a.nameEnd - a.nameBegin)
                                    + space (false) + "=" + space (false) + quote + value + quote;
                    text.insert (a.valueEnd + 1, copy);
                    return true;
                }

                case 3:
                    text.replace (a.nameEnd, a.valueBegin - 1 - a.nameEnd, space (false) + "=" + space (false));
                    return true;

                case 4: case 5: case 6:
                    text.replace (a.valueBegin, a.valueEnd - a.valueBegin,
                                  changedValue (text.substr (a.valueBegin, a.valueEnd - a.valueBegin)));
                    return true;

                default:
                {
                    // Another attribute of the same element: nothing but attributes between them.
                    const auto& b = attributes[below (attributes.size())];
                    const auto& first = a.nameBegin < b.nameBegin ? a : b;
                    const auto& second = a.nameBegin < b.nameBegin ? b : a;

                    if (first.nameBegin == second.nameBegin
                        || text.find_first_of ("<>", first.valueEnd) < second.nameBegin)
                        return false;

                    const auto firstText = text.substr (first.nameBegin, first.valueEnd + 1 - first.nameBegin);
                    const auto secondText = text.substr (second.nameBegin, second.valueEnd + 1 - second.nameBegin);
                    text.replace (second.nameBegin, secondText.size(), firstText);
                    text.replace (first.nameBegin, firstText.size(), secondText);
                    return true;
                }
            }
        }

    private:
        struct Attribute
        {
            size_t nameBegin, nameEnd, valueBegin, valueEnd;    // the value between its quotes
        };

        MutationRandom& random;

        size_t below (size_t n)     { return random.below (n); }

        static bool isSpace (char c)    { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
        static bool isName (char c)     { return std::isalnum ((unsigned char) c) || c == '_' || c == '-' || c == '.' || c == ':'; }

        // Each "=" with a name before it and a quoted value after it, white space allowed between.
        static std::vector<Attribute> findAttributes (const std::string& text)
        {
            std::vector<Attribute> found;

            for (auto eq = text.find ('='); eq != std::string::npos && found.size() < 4096; eq = text.find ('=', eq + 1))
            {
                auto nameEnd = eq;

                while (nameEnd > 0 && isSpace (text[nameEnd - 1]))
                    --nameEnd;

                auto nameBegin = nameEnd;

                while (nameBegin > 0 && isName (text[nameBegin - 1]))
                    --nameBegin;

                auto quote = eq + 1;

                while (quote < text.size() && isSpace (text[quote]))
                    ++quote;

                if (nameBegin == nameEnd || quote >= text.size() || (text[quote] != '"' && text[quote] != '\''))
                    continue;

                const auto closing = text.find (text[quote], quote + 1);

                if (closing == std::string::npos)
                    break;

                found.push_back ({ nameBegin, nameEnd, quote + 1, closing });
                eq = closing;
            }

            return found;
        }

        // White space of a few characters, sometimes none; before a copied attribute at least one.
        std::string space (bool atLeastOne)
        {
            static const char* const pieces[] { " ", "\t", "\n", "\r\n", "  ", "\r" };
            std::string s = atLeastOne ? " " : "";

            for (auto n = below (4); n > 0; --n)
                s += pieces[below (std::size (pieces))];

            if (below (16) == 0)
                s += "<!-- -->";

            return s;
        }

        std::string digits (size_t count)
        {
            std::string s;

            for (size_t i = 0; i < count; ++i)
                s += (char) ('0' + below (10));

            return s;
        }

        std::string exponent (bool large)
        {
            static const char* const signs[] { "", "+", "-" };
            std::string e = below (2) == 0 ? "e" : "E";
            e += large ? signs[below (2)] : signs[below (3)];
            e += std::string (below (4) == 0 ? below (6) : 0, '0');

            static const char* const largeOnes[] { "400", "999", "309", "308", "4000", "2147483648", "99999999999" };
            return e + (large ? largeOnes[below (std::size (largeOnes))] : std::to_string (below (1000)));
        }

        // A number in another form: its first number changed, or the whole value for one when
        // it holds none.
        std::string changedValue (const std::string& value)
        {
            const auto begin = value.find_first_of ("0123456789");
            auto numberBegin = begin == std::string::npos ? value.size() : begin;
            auto numberEnd = numberBegin;

            while (numberBegin > 0 && std::strchr ("+-.", value[numberBegin - 1]) != nullptr)
                --numberBegin;

            while (numberEnd < value.size() && std::strchr ("0123456789.eE+-", value[numberEnd]) != nullptr)
                ++numberEnd;

            if (begin == std::string::npos)
                numberBegin = numberEnd = 0;

            const auto number = value.substr (numberBegin, numberEnd - numberBegin);
            const auto mantissa = number.substr (0, number.find_first_of ("eE"));
            const std::string sign = below (3) == 0 ? "-" : "";
            std::string written;

            switch (below (9))
            {
                case 0:     written = sign + (below (2) == 0 ? "0" : "0." + std::string (below (4), '0')) + exponent (true); break;
                case 1:     written = sign + std::to_string (1 + below (9)) + "e-" + (below (2) == 0 ? "400" : "324"); break;
                case 2:     written = (mantissa.empty() ? "1" : mantissa) + exponent (below (2) == 0); break;
                case 3:     written = sign + std::string (1 + below (20), '0') + (mantissa.empty() ? "0" : mantissa); break;
                case 4:     written = (mantissa.empty() ? "0" : mantissa) + (mantissa.find ('.') == std::string::npos ? "." : "")
                                    + digits (1 + below (below (4) == 0 ? 400 : 30)); break;
                case 5:
                {
                    static const char* const edges[] { "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", "-0", "0", "1", ".5", "5.", "+1" };
                    written = edges[below (std::size (edges))];
                    break;
                }
                default:    written = sign + std::to_string (below (20)) + "." + digits (1 + below (6)); break;
            }

            return value.substr (0, numberBegin) + written + value.substr (numberEnd);
        }
    };

    // The frame's length, when the input is framed, follows the text it frames.
    size_t mutateAttributes (uint8_t* data, size_t size, size_t maxSize, MutationRandom& random)
    {
        const bool described = Description::isDescription (data, size);
        const bool framed = ! described && size >= 8 && std::memcmp (data, "VC2!", 4) == 0;
        const size_t begin = described ? 1 : framed ? 8 : 0;
        std::string text (reinterpret_cast<const char*> (data) + begin, size - begin);
        AttributeMutation mutation (random);
        bool changed = false;

        for (int n = 1 + (int) (random.below (3) == 0); n > 0; --n)
            changed = mutation.apply (text) || changed;

        if (! changed || begin + text.size() > maxSize)
            return 0;

        std::memcpy (data + begin, text.data(), text.size());

        if (framed)
        {
            const auto length = (juce::uint32) text.size();

            for (int k = 0; k < 4; ++k)
                data[4 + k] = (uint8_t) (length >> (8 * k));
        }

        return begin + text.size();
    }
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    // In a description, three of our mutations in four move a repeat count: the seeds near the
    // bounds on attribute names and references are repeats of a name or a reference.
    return mixedMutation (data, size, maxSize, seed, [] (uint8_t* d, size_t s, size_t most, MutationRandom& random)
    {
        if (Description::isDescription (d, s) && random.below (4) != 0)
            return moveRepeatCount (d, s, random);

        return mutateAttributes (d, s, most, random);
    });
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A description expands into the XML text, framed here as the framework frames it.
    juce::MemoryBlock described;

    if (Description::isDescription (data, size))
    {
        const auto xmlText = Description::expand (data, size, largestExpansion);
        juce::MemoryOutputStream framed (described, false);
        framed.write ("VC2!", 4);
        framed.writeInt ((int) xmlText.size() + 1);
        framed.write (xmlText.data(), xmlText.size());
        framed.writeByte (0);
        framed.flush();
        data = static_cast<const uint8_t*> (described.getData());
        size = described.getSize();
    }

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    // Every input starts from the same state, so a finding reproduces from its input alone.
    static const auto initial = markedState();
    auto& p = processor();
    p.setStateInformation (initial.getData(), (int) initial.getSize());
    const auto before = stateOf (p);
    check (before == initial, "marked-state-restored");

    const OwnReading own (data, size);

    // A state is taken whole when its own save would be too: then what the writer makes of it,
    // read again by our reading, is within the bounds as well.
    const bool mustAdmit = own.verdict == OwnReading::Verdict::admit && [&]
    {
        const auto savedForm = savedByTheWriter (own.root, p);
        return OwnReading (static_cast<const uint8_t*> (savedForm.getData()), savedForm.getSize()).verdict
                   == OwnReading::Verdict::admit;
    }();

    p.setStateInformation (data, (int) size);
    deliverPostedMessages();
    const auto after = stateOf (p);
    const bool changed = after != before;

    if (own.verdict == OwnReading::Verdict::refuse)
    {
        check (! changed, "refused-state-leaves-instance-unchanged",
               own.why + "\nbefore " + shown (framedText (before)) + "\nafter " + shown (framedText (after)));
        return 0;
    }

    const auto saved = juce::AudioProcessor::getXmlFromBinary (after.getData(), (int) after.getSize());
    check (saved != nullptr, "saved-state-is-xml");

    if (mustAdmit)
    {
        // The root's attributes as given, but the two the restore drops, then those two as the
        // writer adds them.
        std::vector<std::pair<juce::String, juce::String>> expected;

        for (const auto& attribute : own.root.attributes)
            if (attribute.first != "stateVersion" && attribute.first != "pluginVersion")
                expected.push_back (attribute);

        expected.emplace_back ("stateVersion", "1");
        expected.emplace_back ("pluginVersion", velmora::productVersion);

        bool same = saved->getNumAttributes() == (int) expected.size();

        for (int i = 0; same && i < saved->getNumAttributes(); ++i)
            same = saved->getAttributeName (i) == expected[(size_t) i].first
                && sameAttributeValue (expected[(size_t) i].first, expected[(size_t) i].second, saved->getAttributeValue (i));

        check (same, "root-attributes-restored", "given " + shown (framedText (juce::MemoryBlock (data, size)))
                                                   + "\nsaved " + shown (framedText (after)));
    }

    if (! changed && ! mustAdmit)
        return 0;   // refused, or the same state again

    // The framework's own reading of the state the product took, a witness for the bounds below.
    // The product reads these very bytes with it, so whether it reads them is no check.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);

    if (xml == nullptr)
        return 0;

    std::set<juce::String> attributeNames;
    collectAttributeNames (*xml, attributeNames);
    check (attributeNames.size() <= maximumDistinctAttributeNames, "attribute-name-bound",
           juce::String ((int) attributeNames.size()) + " distinct attribute names");
    check (referenceWork (data, size) <= referenceWorkAllowed (size), "reference-work-bound",
           juce::String ((juce::int64) referenceWork (data, size)) + " characters copied for references in "
               + juce::String ((juce::int64) size) + " bytes");

    std::map<juce::String, int> idCount;

    for (auto* child : xml->getChildIterator())
        ++idCount[child->getStringAttribute ("id")];

    // Each value the state gives once, as a plain number, lands on its parameter as that number
    // would (limited to the parameter's range and snapped to its steps, as the parameter tree
    // sets a restored value).
    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* parameter = p.apvts.getParameter (id);

        if (parameter == nullptr || idCount[id] != 1 || ! child->hasAttribute ("value"))
            continue;

        if (const auto number = plainNumber (child->getStringAttribute ("value")); number.has_value() && std::isfinite (*number))
        {
            const auto& range = parameter->getNormalisableRange();
            const auto expected = range.snapToLegalValue (
                range.convertFrom0to1 (range.convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, *number))));

            const auto actual = p.apvts.getRawParameterValue (id)->load();
            check (std::abs (actual - expected) <= 1e-4f * (range.end - range.start), "state-value-restored",
                   id + " = " + shown (child->getStringAttribute ("value")) + " restored as " + juce::String (actual)
                       + ", expected " + juce::String (expected));
        }
    }

    // What the product saves after the restore: no more elements of one id than the state gave
    // (a value read under one id and saved under another has moved), and it restores to itself.
    std::map<juce::String, int> savedIdCount;

    for (auto* child : saved->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        check (++savedIdCount[id] <= std::max (1, idCount[id]), "saved-state-ids-unique",
               juce::String (savedIdCount[id]) + " elements of id=\"" + id + "\" saved, " + juce::String (idCount[id])
                   + " given, in " + shown (framedText (after)));
    }

    p.setStateInformation (after.getData(), (int) after.getSize());
    deliverPostedMessages();
    const auto again = stateOf (p);
    check (again == after, "saved-state-reads-back",
           "saved " + shown (framedText (after)) + "\nthen " + shown (framedText (again)));
    return 0;
}
