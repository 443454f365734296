#pragma once

// The processor and editor that the bridge tests call native functions on.
#include <ScriptBridge.h>
#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include "FakeMidiInputBackend.h"
#include "UserFolderSupport.h"
#include "VarSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport
{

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
class Bridge : public TemporaryHome
{
protected:
    void SetUp() override
    {
        TemporaryHome::SetUp();
        ::unsetenv ("DISPLAY");
        ::unsetenv ("WAYLAND_DISPLAY");
        makeEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        TemporaryHome::TearDown();
    }

    void makeEditor (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
    {
        editor.reset();
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto backend = std::make_unique<FakeMidiInputBackend>();
        midiDevices = backend.get();
        processor = std::make_unique<velmora::VelmoraProcessor> (std::move (backend));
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

    FakeMidiInputBackend* midiDevices = nullptr;    // owned by the processor
    std::unique_ptr<velmora::VelmoraProcessor> processor;
    std::unique_ptr<velmora::VelmoraEditor> editor;
};

} // namespace testsupport
