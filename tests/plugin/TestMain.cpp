#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The parameter state starts a timer at construction, which needs the
// framework's message manager to exist.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
