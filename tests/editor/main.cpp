#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// Components need the GUI side of JUCE set up; no display is needed for
// painting into images.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
