// The kit as hosts, the window and files see it: each setting's text and what
// typed text becomes, the kit stored in a state's parameters, the lines
// `rombel info` prints, and kit files written, read back and refused.
#include "ExchangeTestSupport.h"

#include <KitSettings.h>

#include <cmath>
#include <random>

using namespace rombel_test;
namespace kit = rombel::kit;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Starts from the default kit and overwrites each (drum, setting, value) at index settingCount *
// drum + setting, so the values are laid out drum by drum. For example, drum 2 and setting 1 land
// at 2 * settingCount + 1. If the same pair is given twice, the later value wins.
kit::Values kitWith (std::initializer_list<std::tuple<int, int, float>> settings)
{
    auto values = kit::defaults();

    for (const auto& [drum, setting, value] : settings)
        values[(size_t) (kit::settingCount * drum + setting)] = value;

    return values;
}

// Copies the bytes into a MemoryBlock, so the kit and file readers can be fed bytes built here.
juce::MemoryBlock blockOf (const Bytes& b) { return { b.data(), b.size() }; }

// A kit blob as the engine writes it.
Bytes blobOf (const kit::Values& values)
{
    // The blob is exactly RB_KIT_BYTES long, the size rb_kit_encode is told it may fill; its
    // result is not checked here.
    Bytes blob (RB_KIT_BYTES);
    rb_kit_encode (values.data(), blob.data(), blob.size());
    return blob;
}

//==============================================================================
struct Shown
{
    int setting;
    float value;
    const char* text;
};

// The cases cover sign, rounding, clamping and special values. A positive value gets a "+", and
// -0.01 tune rounds to "0.0 st" with no minus sign. Out-of-range values show clamped: tune 30
// shows "+12.0 st", decay 0 shows "5 %" and pan -2 shows "L100". Pan 0.004 is still "C", and both
// levelOff and -INFINITY show "off".
TEST (KitSettings, EachValueIsShownWithItsUnit)
{
    for (const auto& c : std::vector<Shown> {
             { RB_KIT_TUNE, -3.0f, "-3.0 st" },
             { RB_KIT_TUNE, 12.0f, "+12.0 st" },
             { RB_KIT_TUNE, 0.0f, "0.0 st" },
             { RB_KIT_TUNE, -0.01f, "0.0 st" },
             { RB_KIT_TUNE, 30.0f, "+12.0 st" },
             { RB_KIT_TUNE, nan, "0.0 st" },
             { RB_KIT_DECAY, 40.0f, "40 %" },
             { RB_KIT_DECAY, 100.0f, "100 %" },
             { RB_KIT_DECAY, 0.0f, "5 %" },
             { RB_KIT_LEVEL, -6.0f, "-6.0 dB" },
             { RB_KIT_LEVEL, 6.0f, "+6.0 dB" },
             { RB_KIT_LEVEL, 0.0f, "0.0 dB" },
             { RB_KIT_LEVEL, -60.0f, "-60.0 dB" },
             { RB_KIT_LEVEL, kit::levelOff, "off" },
             { RB_KIT_LEVEL, -INFINITY, "off" },
             { RB_KIT_PAN, -0.3f, "L30" },
             { RB_KIT_PAN, 0.0f, "C" },
             { RB_KIT_PAN, 0.004f, "C" },
             { RB_KIT_PAN, 1.0f, "R100" },
             { RB_KIT_PAN, -2.0f, "L100" },
             { RB_KIT_MUTE, 1.0f, "on" },
             { RB_KIT_MUTE, 0.0f, "off" },
             { RB_KIT_SOLO, 1.0f, "on" },
         })
    {
        // On failure the message names the setting and the value, since several rows share one
        // setting.
        EXPECT_EQ (kit::valueText (c.setting, c.value), c.text) << kit::settingName (c.setting) << " " << c.value;
    }
}

struct Typed
{
    int setting;
    const char* text;
    std::optional<float> value; // nothing: refused
};

// Parsing trims spaces and takes the number with its own unit, another spelling of it, or none. It
// clamps to the range, so tune "200" becomes 12 and decay "1" becomes 5. A level below the range
// becomes levelOff. A wrong unit, a malformed number, NaN, or empty or blank text is refused. A
// pan with no L or R is a signed percent, so "-30" gives -0.3.
TEST (KitSettings, TypedTextBecomesAValueInRangeOrIsRefused)
{
    const std::optional<float> refused;

    for (const auto& c : std::vector<Typed> {
             { RB_KIT_TUNE, "-3", -3.0f },
             { RB_KIT_TUNE, "-3 st", -3.0f },
             { RB_KIT_TUNE, " +3.5 semitones ", 3.5f },
             { RB_KIT_TUNE, "200", 12.0f },
             { RB_KIT_TUNE, "-3 dB", refused },
             { RB_KIT_TUNE, "1.2.3", refused },
             { RB_KIT_TUNE, "--3", refused },
             { RB_KIT_TUNE, "+-3", refused },
             { RB_KIT_TUNE, "nan", refused },
             { RB_KIT_DECAY, "40%", 40.0f },
             { RB_KIT_DECAY, "40 %", 40.0f },
             { RB_KIT_DECAY, "200", 100.0f },
             { RB_KIT_DECAY, "1", 5.0f },
             { RB_KIT_DECAY, "40 st", refused },
             { RB_KIT_LEVEL, "-6 dB", -6.0f },
             { RB_KIT_LEVEL, "-6dB", -6.0f },
             { RB_KIT_LEVEL, "-6", -6.0f },
             { RB_KIT_LEVEL, "12 dB", 6.0f },
             { RB_KIT_LEVEL, "off", kit::levelOff },
             { RB_KIT_LEVEL, "OFF", kit::levelOff },
             { RB_KIT_LEVEL, "-inf", kit::levelOff },
             { RB_KIT_LEVEL, "-200", kit::levelOff },
             { RB_KIT_LEVEL, "loud", refused },
             { RB_KIT_PAN, "L30", -0.3f },
             { RB_KIT_PAN, "l 30 %", -0.3f },
             { RB_KIT_PAN, "r100", 1.0f },
             { RB_KIT_PAN, "R250", 1.0f },
             { RB_KIT_PAN, "c", 0.0f },
             { RB_KIT_PAN, "C", 0.0f },
             { RB_KIT_PAN, "-30", -0.3f },
             { RB_KIT_PAN, "200", 1.0f },
             { RB_KIT_PAN, "L-30", refused },
             { RB_KIT_PAN, "L", refused },
             { RB_KIT_PAN, "X30", refused },
             { RB_KIT_PAN, "left", refused },
             { RB_KIT_MUTE, "on", 1.0f },
             { RB_KIT_MUTE, "Off", 0.0f },
             { RB_KIT_SOLO, "1", 1.0f },
             { RB_KIT_SOLO, "maybe", refused },
             { RB_KIT_TUNE, "", refused },
             { RB_KIT_DECAY, "   ", refused },
         })
    {
        // The presence check is an ASSERT so that *parsed below is only read when a value was
        // expected and one came back.
        const auto parsed = kit::parseValueText (c.setting, c.text);
        ASSERT_EQ (parsed.has_value(), c.value.has_value()) << kit::settingName (c.setting) << " '" << c.text << "'";

        if (c.value.has_value())
        {
            // A float comparison within a few ULPs, because text such as "-30" reaches -0.3f by a
            // division that need not round exactly.
            EXPECT_FLOAT_EQ (*parsed, *c.value) << kit::settingName (c.setting) << " '" << c.text << "'";
        }
    }
}

// For each setting, 201 evenly spaced values across its range are shown, parsed and shown again.
// The parsed value may differ from the original after rounding, but its text must not.
TEST (KitSettings, EveryTextShownReadsBackAsTheSameText)
{
    for (int setting = 0; setting < kit::settingCount; ++setting)
    {
        const auto r = kit::range (setting);

        for (int i = 0; i <= 200; ++i)
        {
            // For i = 0 this is r.start, for i = 200 it is r.end, and for i = 100 it is the
            // midpoint.
            const auto value = r.start + (r.end - r.start) * (float) i / 200.0f;
            const auto text = kit::valueText (setting, value);
            const auto back = kit::parseValueText (setting, text);
            ASSERT_TRUE (back.has_value()) << kit::settingName (setting) << " '" << text << "'";
            // The texts are compared rather than the values, because the shown text is rounded and
            // only that rounded form has to survive the trip.
            EXPECT_EQ (kit::valueText (setting, *back), text) << kit::settingName (setting);
        }
    }
}

//==============================================================================
TEST (KitSettings, TheKitOfAParameterTreeTakesWhatItCanAndDefaultsTheRest)
{
    // As a state's XML holds it: values are text, some missing or broken.
    const auto xml = juce::parseXML (R"(<Rombel>
        <PARAM id="volume" value="0.5"/>
        <PARAM id="kick_tune" value="-3"/>
        <PARAM id="kick_mute" value="1"/>
        <PARAM id="snare_decay"/>
        <PARAM id="clhat_level" value="nan"/>
        <PARAM id="ophat_pan" value="abc"/>
        <PARAM id="tom1_tune" value="99"/>
        <PARAM id="tom2_level" value="-100"/>
        <PARAM id="tom3_decay" value="1e1"/>
        <PARAM id="clap_pan" value="-0.3"/>
        <PARAM id="ride_solo" value="0.7"/>
        <PARAM id="crash_wobble" value="5"/>
        <OTHER id="crash_tune" value="5"/>
    </Rombel>)");
    // The parse must succeed, or dereferencing xml below would be undefined.
    ASSERT_NE (xml, nullptr);

    // The drums not listed keep their defaults. These include snare_decay with no value,
    // clhat_level "nan", ophat_pan "abc", the unknown crash_wobble and the non-PARAM crash_tune.
    // Among the kept entries, tom1 tune 99 clamps to 12, tom2 level -100 becomes off, "1e1" reads
    // as 10 and solo 0.7 becomes 1.
    const auto expected = kitWith ({ { RB_KICK, RB_KIT_TUNE, -3.0f }, { RB_KICK, RB_KIT_MUTE, 1.0f },
                                     { RB_TOM_1, RB_KIT_TUNE, 12.0f }, { RB_TOM_2, RB_KIT_LEVEL, kit::levelOff },
                                     { RB_TOM_3, RB_KIT_DECAY, 10.0f }, { RB_CLAP, RB_KIT_PAN, -0.3f },
                                     { RB_RIDE, RB_KIT_SOLO, 1.0f } });
    // The XML is turned into a ValueTree first, since fromParameters takes a tree, as a restored
    // state gives it.
    EXPECT_EQ (kit::fromParameters (juce::ValueTree::fromXml (*xml)), expected);

    // No parameters at all (a bare pattern, a state from before the kit).
    EXPECT_EQ (kit::fromParameters ({}), kit::defaults());
    // A tree of the right type with no children also yields a kit that isDefault accepts.
    EXPECT_TRUE (kit::isDefault (kit::fromParameters (juce::ValueTree ("Rombel"))));
}

// Writing sets the existing parameter children in place. Reading that tree, or its XML, gives the
// same values back.
TEST (KitSettings, AKitWrittenIntoParametersReadsBack)
{
    const auto values = kitWith ({ { RB_CRASH, RB_KIT_TUNE, 7.25f }, { RB_SNARE, RB_KIT_LEVEL, kit::levelOff },
                                   { RB_RIDE, RB_KIT_PAN, 0.55f }, { RB_CL_HAT, RB_KIT_SOLO, 1.0f } });
    auto tree = rombel::defaultParameters();
    const auto size = tree.getNumChildren();
    kit::toParameters (values, tree);
    // The default tree already holds every kit parameter, so the count must not grow.
    EXPECT_EQ (tree.getNumChildren(), size) << "the parameters there are set, none added";
    EXPECT_EQ (kit::fromParameters (tree), values);

    // Through the XML a state file holds.
    EXPECT_EQ (kit::fromParameters (juce::ValueTree::fromXml (*tree.createXml())), values);

    // Into a tree that lacks them, they are added.
    juce::ValueTree bare ("Rombel");
    kit::toParameters (values, bare);
    // A tree with no children gains exactly one child per kit value.
    EXPECT_EQ (bare.getNumChildren(), kit::valueCount);
    EXPECT_EQ (kit::fromParameters (bare), values);
}

// Settings at their default are left out, and a drum with none changed gets no line. Muted and
// soloed drums read "muted" and "soloed". The closed hat is changed first in the input but listed
// third, so the order of the lines does not follow the order of the changes.
TEST (KitSettings, DescribedOneLineADrumInTheWindowsOrder)
{
    EXPECT_TRUE (kit::describe (kit::defaults()).isEmpty());

    const auto values = kitWith ({ { RB_CL_HAT, RB_KIT_DECAY, 40.0f },
                                   { RB_KICK, RB_KIT_TUNE, -3.0f }, { RB_KICK, RB_KIT_LEVEL, -6.0f }, { RB_KICK, RB_KIT_MUTE, 1.0f },
                                   { RB_CLAP, RB_KIT_PAN, -0.3f }, { RB_CLAP, RB_KIT_SOLO, 1.0f },
                                   { RB_RIDE, RB_KIT_LEVEL, kit::levelOff }, { RB_RIDE, RB_KIT_PAN, 1.0f } });
    EXPECT_EQ (kit::describe (values), (juce::StringArray { "KICK: tune -3.0 st, level -6.0 dB, muted",
                                                            "CLAP: pan L30, soloed",
                                                            "CL HAT: decay 40 %",
                                                            "RIDE: level off, pan R100" }));
}

//==============================================================================
TEST (KitFile, AKitWrittenReadsBackAsItWas)
{
    // Removed when the test ends, so the name check at the end sees only this test's files.
    ScratchFolder scratch;

    // Two kits: all defaults, and one touching every kind of setting at an edge, such as minimum
    // decay, full-left pan, level off and +6 dB.
    for (const auto& values : { kit::defaults(),
                                kitWith ({ { RB_KICK, RB_KIT_TUNE, -3.33f }, { RB_SNARE, RB_KIT_DECAY, 5.0f },
                                           { RB_CLAP, RB_KIT_LEVEL, kit::levelOff }, { RB_TOM_3, RB_KIT_LEVEL, 6.0f },
                                           { RB_CRASH, RB_KIT_PAN, -1.0f }, { RB_RIDE, RB_KIT_MUTE, 1.0f },
                                           { RB_OP_HAT, RB_KIT_SOLO, 1.0f } }) })
    {
        // Both rounds use the same name, so the second write replaces the first, and only one "my
        // kit" file remains at the end.
        const auto file = scratch.file ("my kit" + juce::String (kit::fileSuffix));
        ASSERT_TRUE (kit::writeKitFile (file, values).wasOk());

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        // The file is the engine's blob with nothing added before or after it.
        EXPECT_EQ (written, blockOf (blobOf (values))) << "the engine's kit blob as it is";

        // Zero-filled rather than default, so a read that set nothing could not pass by chance.
        kit::Values back {};
        ASSERT_TRUE (kit::readKitFile (file, back).wasOk());
        EXPECT_EQ (back, values);
    }

    // Out of range and NaN are written as the kit plays them.
    const auto file = scratch.file ("odd.rombelkit");
    // Tune 40 is stored as 12, and the snare decay NaN is stored as the default value. The reader
    // therefore sees exactly the default kit with the kick tuned to 12.
    ASSERT_TRUE (kit::writeKitFile (file, kitWith ({ { RB_KICK, RB_KIT_TUNE, 40.0f }, { RB_SNARE, RB_KIT_DECAY, nan } })).wasOk());
    kit::Values back {};
    ASSERT_TRUE (kit::readKitFile (file, back).wasOk());
    EXPECT_EQ (back, kitWith ({ { RB_KICK, RB_KIT_TUNE, 12.0f } }));
    // Exactly two names: neither write leaves an extra file behind.
    EXPECT_EQ (scratch.names(), (juce::StringArray { "my kit.rombelkit", "odd.rombelkit" })) << "no temporary file is left";
}

struct KitRefusal
{
    const char* name;
    Bytes bytes;
    std::string reason;
};

// Each case changes or cuts one valid blob, or gives another kind of Rombel file. Byte 3 lies in
// the first four bytes, which the reader checks first. Bytes 4 and 5 both move the version, so 2
// in byte 4 or 1 in byte 5 reads as newer, while 0 in byte 4 reads as damaged. A different count
// in byte 6 also reads as damaged.
std::vector<KitRefusal> kitRefusals()
{
    const auto good = blobOf (kitWith ({ { RB_KICK, RB_KIT_TUNE, 2.0f } }));
    // Returns a copy with one byte replaced, leaving the good blob itself unchanged for the next
    // case.
    const auto changed = [&good] (size_t at, uint8_t value)
    {
        auto b = good;
        b[at] = value;
        return b;
    };
    // A framework settings file's XML, which is text where a kit would be binary.
    const juce::String text = "<?xml version=\"1.0\"?><PROPERTIES/>";

    return {
        { "Empty", {}, "it is empty" },
        { "OtherMagic", changed (3, 'X'), "it is not a Rombel kit" },
        { "APattern", patternOf (100, 3, { { 0, 0, 127 } }), "it is not a Rombel kit" },
        { "AState", [] { const auto s = makeState (patternOf (100, 3, {}), 1.0f);
                         // Copies the state block into Bytes, the type every case holds.
                         return Bytes ((const uint8_t*) s.getData(), (const uint8_t*) s.getData() + s.getSize()); }(),
          "it is not a Rombel kit" },
        { "ASettingsFile", Bytes (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8()), "it is not a Rombel kit" },
        { "FutureVersion", changed (4, 2), "it is a kit of a newer version of Rombel" },
        { "FarFutureVersion", changed (5, 1), "it is a kit of a newer version of Rombel" },
        { "VersionZero", changed (4, 0), "it is a damaged or cut-short kit" },
        { "OtherDrumCount", changed (6, 11), "it is a damaged or cut-short kit" },
        { "CutShort", Bytes (good.begin(), good.end() - 1), "it is a damaged or cut-short kit" },
        { "OnlyTheMagic", Bytes (good.begin(), good.begin() + 4), "it is a damaged or cut-short kit" },
    };
}

class KitFileRefusal : public ::testing::TestWithParam<KitRefusal> {};

// Each refusal must fail with its own reason and must not touch the kit passed in, which starts as
// a non-default sentinel.
TEST_P (KitFileRefusal, SaysWhyAndLeavesTheKitAlone)
{
    const auto mine = kitWith ({ { RB_SNARE, RB_KIT_PAN, 0.5f } });
    auto values = mine;
    const auto result = kit::readKitData (blockOf (GetParam().bytes), values);
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage().toStdString(), GetParam().reason);
    EXPECT_EQ (values, mine);

    // From a file, the same.
    ScratchFolder scratch;
    const auto file = scratch.file ("x.rombelkit");
    // (The framework deletes a file replaced with no data.)
    ASSERT_TRUE (GetParam().bytes.empty() ? file.create().wasOk() : file.replaceWithData (GetParam().bytes.data(), GetParam().bytes.size()));
    // The file reader must give the same reason as the memory reader for the same bytes.
    EXPECT_EQ (kit::readKitFile (file, values).getErrorMessage().toStdString(), GetParam().reason);
    EXPECT_EQ (values, mine);
}

// Each case is named after its name field, which contains only letters and so is usable as a test
// name.
INSTANTIATE_TEST_SUITE_P (Files, KitFileRefusal, ::testing::ValuesIn (kitRefusals()),
                          [] (const auto& p) { return std::string (p.param.name); });

// Failures before any bytes are parsed must also come with a reason and leave the kit alone.
TEST (KitFile, FromDiskAReasonForEveryFailure)
{
    ScratchFolder scratch;
    const auto mine = kitWith ({ { RB_TOM_1, RB_KIT_DECAY, 50.0f } });
    auto values = mine;
    // A missing file's reason is this exact text.
    EXPECT_EQ (kit::readKitFile (scratch.file ("missing.rombelkit"), values).getErrorMessage(), "No such file or directory");
    EXPECT_EQ (kit::readKitFile (scratch.folder, values).getErrorMessage(), "it is a folder");

    // A kit blob with a megabyte after it is no kit file.
    auto huge = blobOf (mine);
    // Padding the blob with zeros to 1 MiB makes the size check refuse it; only the "it is too
    // large" start of the message is checked.
    huge.resize (1024 * 1024);
    ASSERT_TRUE (scratch.file ("huge.rombelkit").replaceWithData (huge.data(), huge.size()));
    EXPECT_TRUE (kit::readKitFile (scratch.file ("huge.rombelkit"), values).getErrorMessage().startsWith ("it is too large"));
    EXPECT_EQ (values, mine);

    // Nothing written where it cannot be, and an old kit file stays as it was.
    EXPECT_EQ (kit::writeKitFile (scratch.file ("gone").getChildFile ("a.rombelkit"), mine).getErrorMessage(),
               "its folder does not exist");
    // A folder as the target fails, and nothing is written into it.
    EXPECT_TRUE (kit::writeKitFile (scratch.folder, mine).failed());
    // After the failed writes, only the oversized file made above is in the folder.
    EXPECT_EQ (scratch.names(), juce::StringArray { "huge.rombelkit" });
}

//==============================================================================
// Seeded mutations of kit blobs and random bytes: the reader never crashes,
// takes exactly what the engine takes, gives a kit in range when it does and
// leaves the kit alone with one of its reasons when it does not.
TEST (KitFileFuzz, AnyBytesGiveAKitInRangeOrAReason)
{
    // A fixed seed repeats the same 20000 cases on every run, so a failing round number can be
    // traced.
    std::mt19937 random (20260607);
    // Both ends are included: pick (0, 3) gives 0, 1, 2 or 3.
    const auto pick = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    const juce::StringArray reasons { "it is empty", "it is not a Rombel kit", "it is a kit of a newer version of Rombel",
                                      "it is a damaged or cut-short kit" };
    const auto seed = blobOf (kitWith ({ { RB_KICK, RB_KIT_TUNE, -5.0f }, { RB_RIDE, RB_KIT_SOLO, 1.0f } }));
    // A kit unlike anything decoded from the seed, so any write into values is visible.
    const auto sentinel = kitWith ({ { RB_SNARE, RB_KIT_PAN, 0.25f } });
    int accepted = 0;

    for (int round = 0; round < 20000; ++round)
    {
        Bytes bytes;

        // About one round in four is random bytes up to 400 long. Half of those with at least 4
        // bytes get the kit's first four bytes, so they pass the first check and reach the later
        // ones.
        if (pick (0, 3) == 0)
        {
            bytes.resize ((size_t) pick (0, 400));

            for (auto& b : bytes)
                b = (uint8_t) pick (0, 255);

            if (bytes.size() >= 4 && pick (0, 1) == 0)
                std::copy_n ("VLRK", 4, bytes.begin());
        }
        else
        {
            // The other rounds make one to six edits to a valid blob.
            bytes = seed;

            for (int edits = pick (1, 6); edits > 0; --edits)
            {
                switch (pick (0, 3))
                {
                    // Flips one bit of one byte.
                    case 0: bytes[(size_t) pick (0, (int) bytes.size() - 1)] ^= (uint8_t) (1 << pick (0, 7)); break;
                    case 1: bytes[(size_t) pick (0, (int) bytes.size() - 1)] = (uint8_t) pick (0, 255); break;
                    case 2:
                    {
                        // A float of every kind: NaN, infinities, huge, tiny.
                        const float odd[] = { nan, INFINITY, -INFINITY, 1.0e30f, -1.0e-30f, -0.0f };
                        // Offsets of the form 8 + 17 * k + 4 * j, with k from 0 to 9 and j from 0
                        // to 3. For example, k = 2 and j = 1 gives 46.
                        const auto at = (size_t) (8 + 17 * pick (0, 9) + 4 * pick (0, 3));
                        std::memcpy (bytes.data() + at, &odd[pick (0, 5)], 4);
                        break;
                    }
                    // Cuts the blob anywhere down to nothing, or grows it by up to 20 bytes filled
                    // with one random value.
                    default: bytes.resize ((size_t) pick (0, (int) bytes.size() + 20), (uint8_t) pick (0, 255)); break;
                }

                // The next index-picking edit would call pick (0, -1), so editing stops once the
                // bytes are empty.
                if (bytes.empty())
                    break;
            }
        }

        auto values = sentinel;
        const auto result = kit::readKitData (blockOf (bytes), values);
        float engineValues[RB_KIT_VALUE_COUNT];
        // The reader must accept exactly the byte strings the engine's decoder accepts, which it
        // signals by returning 1.
        ASSERT_EQ (result.wasOk(), rb_kit_decode (bytes.data(), bytes.size(), engineValues) == 1) << "round " << round;

        if (result.wasOk())
        {
            ++accepted;

            // i % settingCount is the setting of value i, and clamping an accepted value must
            // leave it unchanged.
            for (int i = 0; i < kit::valueCount; ++i)
                ASSERT_EQ (kit::clampValue (i % kit::settingCount, values[(size_t) i]), values[(size_t) i]) << "round " << round;

            // Encoding an accepted kit and reading it again must give the same values.
            auto again = sentinel;
            ASSERT_TRUE (kit::readKitData (blockOf (blobOf (values)), again).wasOk());
            ASSERT_EQ (again, values) << "round " << round;
        }
        else
        {
            // A refused read leaves the sentinel intact and gives one of the four kit reasons.
            ASSERT_EQ (values, sentinel) << "round " << round;
            ASSERT_TRUE (reasons.contains (result.getErrorMessage())) << result.getErrorMessage();
        }
    }

    // More than 1000 of the 20000 rounds are accepted, so the float edits are reached past the
    // header.
    EXPECT_GT (accepted, 1000) << "the mutations reach the values, not only the header";
}
} // namespace
