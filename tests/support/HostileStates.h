#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace testsupport
{

struct HostileState
{
    const char* what;
    juce::String xml;
};

/** State texts whose markup our own state never holds: declarations and entity references that
    the framework's XML parser would expand until the stack or the memory of the host runs out,
    turn into elements, or spend minutes on, far more attributes than any state of ours has,
    references and quotes that the parser reads otherwise than a plain reading of the text would,
    an attribute given twice, more distinct attribute names than a state may bring, and more
    reference work than a state of its size may cost. Each must be refused without changing
    anything. */
inline std::vector<HostileState> hostileMarkupStates()
{
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    // Eleven levels of ten references each: 10^10 copies of the innermost text.
    juce::String bomb = head + "<!DOCTYPE VELMORA [<!ENTITY e0 \"lol\">";

    for (int level = 1; level <= 10; ++level)
        bomb << "<!ENTITY e" << level << " \"" << juce::String::repeatedString ("&e" + juce::String (level - 1) + ";", 10) << "\">";

    bomb << "]><VELMORA presetName=\"&e10;\"/>";

    // Each distinct attribute name takes a place in the process-wide pool of identifiers, one
    // sorted insertion each: 300000 of them hold a host for minutes and leave the pool full.
    const auto manyAttributes = []
    {
        std::string out;

        for (int i = 0; i < 300000; ++i)
            out.append (" a").append (std::to_string (i)).append ("=\"0\"");

        return juce::String (out);
    }();

    const auto manyEscapes = juce::String::repeatedString ("&amp;", 780000);

    // The same names in single quotes, so that a screen that took a double-quoted value to run
    // on over them would count none.
    const auto manySingleQuotedAttributes = manyAttributes.replaceCharacter ('"', '\'');

    return {
        { "self-referencing entity, as first found", "<!DOCTYPE V [<!ENTITY a \"&xa;\">]><VELMORA presetName=\"&a;\"/>" },
        { "entity naming itself", head + "<!DOCTYPE VELMORA [<!ENTITY a \"&a;\">]><VELMORA presetName=\"&a;\"/>" },
        { "two entities naming each other", head + "<!DOCTYPE VELMORA [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><VELMORA presetName=\"&a;\"/>" },
        { "entity text in element content", head + "<!DOCTYPE VELMORA [<!ENTITY a \"&a;\">]><VELMORA presetName=\"x\">&a;</VELMORA>" },
        { "entity bomb", bomb },
        { "entity that expands to a PARAM", head + "<!DOCTYPE VELMORA [<!ENTITY p \"<PARAM id='mix' value='0.1'/>\">]>"
                                                   "<VELMORA presetName=\"x\">&p;</VELMORA>" },
        { "external entity", head + "<!DOCTYPE VELMORA SYSTEM \"/etc/hostname\"><VELMORA presetName=\"&x;\"/>" },
        { "declaration without entities", head + "<!DOCTYPE VELMORA><VELMORA presetName=\"x\"/>" },
        { "declaration inside the root", head + "<VELMORA presetName=\"x\"><!ELEMENT PARAM ANY></VELMORA>" },
        { "declaration inside a comment", head + "<!-- <!DOCTYPE VELMORA> --><VELMORA presetName=\"x\"/>" },
        { "CDATA section", head + "<VELMORA presetName=\"x\"><![CDATA[<PARAM id=\"mix\" value=\"0.1\"/>]]></VELMORA>" },
        { "undeclared entity", head + "<VELMORA presetName=\"&a;\"/>" },
        { "predefined entity in upper case", head + "<VELMORA presetName=\"&AMP;\"/>" },
        { "entity without its semicolon", head + "<VELMORA presetName=\"&amp\"/>" },
        { "bare ampersand", head + "<VELMORA presetName=\"a & b\"/>" },
        { "ampersand at the very end", head + "<VELMORA presetName=\"x\"/>&" },
        // Predefined entities only, but each costs the parser a copy of the name read so far:
        // minutes of work for a megabyte of them.
        { "a megabyte of escaped ampersands", head + "<VELMORA presetName=\"" + juce::String::repeatedString ("&amp;", 200000) + "\"/>" },
        { "megabytes of accented letters in one value", head + "<VELMORA presetName=\""
                                                            + juce::String::repeatedString ("Cr&#233;puscule ", 200000) + "\"/>" },
        { "300000 distinct attribute names on the root", head + "<VELMORA presetName=\"x\"" + manyAttributes + "/>" },
        { "300000 distinct attribute names on a child", head + "<VELMORA presetName=\"x\"><PARAM id=\"mix\" value=\"0.1\""
                                                          + manyAttributes + "/></VELMORA>" },
        // The parser skips a comment between attributes; the quote inside it quotes nothing.
        { "300000 attribute names after a comment inside the tag", head + "<VELMORA presetName=\"x\" <!-- ' -->"
                                                                     + manyAttributes + " note='end'/>" },
        // A character reference the parser does not end where the screen would: after "&#x" with
        // no digit it steps over the closing quote, with digits it reads on for its ';'. The value
        // then runs on, and each later quote swaps what is value and what is markup.
        { "no digit after &#x, then megabytes of escaped ampersands", "<VELMORA presetName=\"&#x\""
                                                                         + juce::String::repeatedString ("A", 1000) + manyEscapes
                                                                         + "\" z=\"end\"/>" },
        { "no digit after &#x, then 300000 attribute names", "<VELMORA p=\"&#x\" q=\"" + manySingleQuotedAttributes
                                                                 + " z=\"end\"/>" },
        { "no digit after &#x before the closing quote", head + "<VELMORA presetName=\"&#x\" z=\"/>" },
        { "no digit after &#", head + "<VELMORA presetName=\"&#;\"/>" },
        { "decimal reference reading over the closing quote", head + "<VELMORA presetName=\"&#1\" z=\"a;\"/>" },
        { "more digits than the parser reads", head + "<VELMORA presetName=\"&#0000000000065;&#x000000041;\"/>" },
        { "reference to U+0000", head + "<VELMORA presetName=\"a&#0;b\"/>" },
        { "reference to a surrogate", head + "<VELMORA presetName=\"&#xD800;\"/>" },
        { "reference beyond U+10FFFF", head + "<VELMORA presetName=\"&#x110000;\"/>" },
        // Other places where the parser reads a quote as markup and the screen could not: the
        // declaration ends at its first "?>", a closing tag at its first '>', and a name
        // followed by '=' and no quoted value ends its element, the rest read as text.
        { "declaration ending inside a quoted value", "<?xml a=\"?><VELMORA presetName=\"" + manyEscapes + "\"/>" },
        { "quote inside a closing tag", head + "<VELMORA presetName=\"x\"><A></A \"><B x=\"" + manyEscapes + "\"/></VELMORA>" },
        { "attribute without a quoted value", head + "<VELMORA presetName=\"x\"><A a=b\"><B x=\"" + manyEscapes + "\"/></VELMORA>" },
        // The parser keeps both, the state tree the second: a save and reload would move the
        // value to the other parameter.
        { "an attribute given twice on a PARAM", head + "<VELMORA presetName=\"x\"><PARAM id=\"mix\" id=\"velmora\" value=\"0.25\"/></VELMORA>" },
        { "an attribute given twice on the root", head + "<VELMORA presetName=\"x\" midiDevices=\"1\" presetName=\"y\"/>" },
        // The parser reads a name up to its last name character: white space (or a comment)
        // before or after the '=' is no part of it.
        { "a PARAM id given again with a space before '='", head + "<VELMORA presetName=\"x\"><PARAM id=\"mix\" id =\"velmora\" value=\"0.25\"/></VELMORA>" },
        { "a PARAM value given again with a space before '='", head + "<VELMORA presetName=\"x\"><PARAM id=\"mix\" value=\"0.1\" value =\"0.9\"/></VELMORA>" },
        { "a PARAM value given again with a tab after '='", head + "<VELMORA presetName=\"x\"><PARAM id=\"mix\" value=\"0.1\" value=\t\"0.9\"/></VELMORA>" },
        { "a PARAM id given again with line breaks around '='", head + "<VELMORA presetName=\"x\"><PARAM id\r\n=\r\n\"velmora\" id=\"mix\" value=\"0.25\"/></VELMORA>" },
        { "the preset name given again with a space after '='", head + "<VELMORA presetName=\"x\" presetName= \"y\"/>" },
        { "the preset name given again with a tab before '='", head + "<VELMORA presetName\t=\"x\" presetName=\"y\"/>" },
        { "the preset name given again with a line feed after '='", head + "<VELMORA presetName=\"x\" presetName=\n'y'/>" },
        { "the preset name given again with a comment before '='", head + "<VELMORA presetName=\"x\" presetName<!-- -->=\"y\"/>" },
        { "a PARAM id given again as a binary property", head + "<VELMORA presetName=\"x\"><PARAM id=\"mix\" base64:id=\"7.WTOtANTnM\" value=\"0.25\"/></VELMORA>" },
        // Each distinct attribute name stays in the process-wide pool of identifiers while any
        // state holds it: 65 distinct names over a state's elements, none given twice on one.
        { "65 distinct attribute names over a state's elements", [&head]
          {
              auto xml = head + "<VELMORA presetName=\"x\">";

              for (int element = 0; element < 5; ++element)
              {
                  xml << "<PARAM";

                  for (int a = 0; a < 13; ++a)
                      xml << " n" << (element * 13 + a) << "=\"0\"";

                  xml << "/>";
              }

              return xml + "</VELMORA>";
          }() },
        // Each reference costs the parser a copy of the value read before it: 37 references at
        // the end of a name of 2 MB, and 500 characters all written as references.
        { "37 references at the end of a name of 2 MB", head + "<VELMORA presetName=\""
                                                          + juce::String::repeatedString ("n", 2000000 - 37 * 5)
                                                          + juce::String::repeatedString ("&amp;", 37) + "\"/>" },
        { "a name of 500 characters all written as references", head + "<VELMORA presetName=\""
                                                                 + juce::String::repeatedString ("&amp;&lt;&gt;&quot;&apos;", 100) + "\"/>" },
    };
}

} // namespace testsupport
