#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The processor's parameter state starts a timer, which needs the framework's
// message manager.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
