// Writes the editor's layout at its default size as JSON, for the scripts that
// drive the running app (the end-to-end test, the app benchmark):
//
//   { "width": 960, "height": 640,
//     "playButton": [x, y, w, h], ...        every rectangle of EditorLayout
//     "pads": [[x, y, w, h], ...],           by instrument index
//     "rowLabels": [...],                    by display row
//     "stepCells": [[[x, y, w, h], ...]],    by display row, then step
//     "instrumentAtRow": [0, 1, 7, ...] }
//
// usage: rombel_editor_layout OUTPUT.json
#include "EditorLayout.h"
#include "Instruments.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
juce::var rectangle (juce::Rectangle<int> r)
{
    return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: rombel_editor_layout OUTPUT.json\n";
        return 2;
    }

    const auto layout = EditorLayout::forSize (EditorLayout::defaultWidth, EditorLayout::defaultHeight);
    auto* json = new juce::DynamicObject();
    json->setProperty ("width", layout.width);
    json->setProperty ("height", layout.height);

    // "pads[3]" goes into the array "pads" at index 3.
    layout.forEachRectangle ([json] (const juce::String& name, juce::Rectangle<int> r)
    {
        if (! name.endsWithChar (']'))
        {
            json->setProperty (name, rectangle (r));
            return;
        }

        const auto arrayName = name.upToFirstOccurrenceOf ("[", false, false);

        if (! json->hasProperty (arrayName))
            json->setProperty (arrayName, juce::Array<juce::var>());

        json->getProperty (arrayName).getArray()->add (rectangle (r));
    });

    juce::Array<juce::var> cells, instrumentAtRow;

    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        juce::Array<juce::var> rowCells;

        for (int step = 0; step < RB_STEP_COUNT; ++step)
            rowCells.add (rectangle (layout.stepCell (row, step)));

        cells.add (rowCells);
        instrumentAtRow.add (Instruments::atRow[(size_t) row]);
    }

    json->setProperty ("stepCells", cells);
    json->setProperty ("instrumentAtRow", instrumentAtRow);

    // Written beside the target and moved over it, so a reader never sees half a file.
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::TemporaryFile temp (out);

    if (! temp.getFile().replaceWithText (juce::JSON::toString (juce::var (json)) + "\n") || ! temp.overwriteTargetFileWithTemporary())
    {
        std::cerr << "rombel_editor_layout: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
