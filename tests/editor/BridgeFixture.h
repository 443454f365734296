#pragma once

// The processor and editor that the bridge tests call native functions on.
#include <ScriptBridge.h>
#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include "FakeMidiInputBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());

    return keys;
}

struct Answer
{
    int count = 0;
    juce::var result;
};

/** Calls a native function as the web view does and records its answers. */
inline Answer call (const velmora::NativeFunction& function, const juce::Array<juce::var>& arguments = {})
{
    Answer answer;
    function (arguments, [&answer] (const juce::var& result)
    {
        ++answer.count;
        answer.result = result;
    });
    return answer;
}

/** A processor and its editor, built as a host builds them but without a display, so the
    editor has no web view; the user's folders lie in a temporary home. */
class Bridge : public testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv ("DISPLAY");
        ::unsetenv ("WAYLAND_DISPLAY");

        for (const char* name : { "HOME", "XDG_CONFIG_HOME" })
            if (const char* value = std::getenv (name))
                savedEnvironment.emplace_back (name, value);

        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

        makeEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        home.deleteRecursively();

        ::unsetenv ("XDG_CONFIG_HOME");

        for (const auto& [name, value] : savedEnvironment)
            ::setenv (name.c_str(), value.c_str(), 1);
    }

    void makeEditor (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
    {
        editor.reset();
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        processor = std::make_unique<velmora::VelmoraProcessor> (std::make_unique<FakeMidiInputBackend>());
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        editor = std::make_unique<velmora::VelmoraEditor> (*processor);
    }

    velmora::NativeFunction function (const juce::String& name)
    {
        for (auto& f : editor->makeNativeFunctions())
            if (f.name.toString() == name)
                return f.handler;

        ADD_FAILURE() << "no native function " << name;
        return {};
    }

    Answer callNamed (const juce::String& name, const juce::Array<juce::var>& arguments = {})
    {
        return call (function (name), arguments);
    }

    void prepare (double sampleRate, int blockSize)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    juce::File home = juce::File::createTempFile ("velmora-home");
    std::vector<std::pair<std::string, std::string>> savedEnvironment;
    std::unique_ptr<velmora::VelmoraProcessor> processor;
    std::unique_ptr<velmora::VelmoraEditor> editor;
};

} // namespace testsupport
