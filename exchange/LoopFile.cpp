/*
 * Reads loop files of three kinds, chosen by their first bytes: plug-in state blobs, raw engine
 * patterns, and XML settings files that keep a base64 state blob under one key. Each successful
 * read fills a Loop with pattern bytes and a parameter tree; a raw pattern leaves the tree
 * invalid. In a state blob the pattern travels as a base64 property on the tree's root and is
 * stripped on parse. The bank of patterns and the pattern names live in a child block of the tree.
 * Loop's setters build default parameters when the tree is invalid, so later writes always start
 * from a full layout.
 */
#include "LoopFile.h"
#include "KitSettings.h"
#include "LoopBank.h"
#include "SafeFile.h"

#include "rb_engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace rombel
{
namespace
{
// The framework's XML parser recurses once per nested element, so a crafted
// file nested tens of thousands deep would overflow the stack. A state has two
// elements and a settings file a few dozen; one with more tags is not ours.
constexpr int maxTags = 1024;

// Larger than any state or settings file Rombel writes by far.
constexpr juce::int64 maxLoopFileBytes = 4 * 1024 * 1024;

// The layout of each parameter child in the tree: a PARAM element with an id and a value.
const juce::Identifier paramType { "PARAM" };
const juce::Identifier paramId { "id" };
const juce::Identifier paramValue { "value" };

// Counts every '<' in the raw bytes before any parsing, including any inside text. A null pointer
// counts as too few; parseState checks for null on its own.
bool hasTooManyTags (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    return data != nullptr && std::count (bytes, bytes + size, '<') > maxTags;
}

// False whenever the data is shorter than the magic, so short data never matches a prefix of it.
bool startsWith (const juce::MemoryBlock& data, const char* magic)
{
    const auto length = std::strlen (magic);
    return data.getSize() >= length && std::memcmp (data.getData(), magic, length) == 0;
}

enum class StateProblem { none, notOurs, damaged, otherRoot };

std::optional<StateContents> parseState (const void* data, size_t size, StateProblem& problem)
{
    // Every early return that sets nothing else reports the data as not ours.
    problem = StateProblem::notOurs;

    if (data == nullptr || hasTooManyTags (data, size))
        return {};

    // The framework call takes an int size, so larger data is passed only up to the int limit.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

    if (xml == nullptr)
    {
        // Bytes that start like a state but cannot be parsed are called damaged rather than
        // foreign, when there is more than the first eight bytes.
        if (size > 8 && std::memcmp (data, "VC2!", 4) == 0)
            problem = StateProblem::damaged;

        return {};
    }

    // The root tag is compared without case; any other root belongs to another plug-in.
    if (! xml->getTagName().equalsIgnoreCase (state::rootType.toString()))
    {
        problem = StateProblem::otherRoot;
        return {};
    }

    StateContents contents;
    contents.parameters = juce::ValueTree::fromXml (*xml);

    juce::MemoryOutputStream decoded;
    const auto decodedOk = juce::Base64::convertFromBase64 (decoded, contents.parameters.getProperty (state::patternProperty).toString());

    // The pattern lives apart from the parameters, never in their tree.
    contents.parameters.removeProperty (state::patternProperty, nullptr);

    // If the decode fails or yields no bytes, pattern stays empty, which loopOfState reports as
    // "holds no loop".
    if (decodedOk && decoded.getDataSize() > 0)
    {
        const auto* bytes = static_cast<const uint8_t*> (decoded.getData());
        contents.pattern.emplace (bytes, bytes + decoded.getDataSize());
    }

    problem = StateProblem::none;
    return contents;
}

// The loop is changed only on success, and only when the pattern checks as complete.
juce::Result loopOfState (const StateContents& contents, const juce::String& what, Loop& loop)
{
    if (! contents.pattern.has_value())
        return juce::Result::fail ("the " + what + " holds no loop");

    const auto& pattern = *contents.pattern;

    switch (rb_check_pattern (pattern.data(), pattern.size()))
    {
        case RB_PATTERN_COMPLETE:  break;
        case RB_PATTERN_TRUNCATED: return juce::Result::fail ("the loop in the " + what + " is cut short");
        case RB_PATTERN_DAMAGED:   return juce::Result::fail ("the loop in the " + what + " is damaged");
        case RB_PATTERN_FOREIGN:
        default:                   return juce::Result::fail ("the " + what + " holds no loop Rombel can read");
    }

    loop.pattern = pattern;
    loop.parameters = contents.parameters;
    return juce::Result::ok();
}

juce::Result readState (const void* data, size_t size, const juce::String& what, Loop& loop)
{
    StateProblem problem;
    const auto contents = parseState (data, size, problem);

    switch (problem)
    {
        // Contents exist only when the problem is none, so dereferencing here is the one valid
        // case.
        case StateProblem::none:      return loopOfState (*contents, what, loop);
        case StateProblem::damaged:   return juce::Result::fail ("it is a damaged or cut-short " + what);
        case StateProblem::otherRoot: return juce::Result::fail ("it holds the state of another plug-in");
        case StateProblem::notOurs:
        // A bare state file that fails is foreign. A state found under the settings key is ours
        // but unreadable, giving "the state in the settings file is damaged".
        default:                      return juce::Result::fail (what == "state file" ? juce::String ("it is not a file Rombel writes")
                                                                                      : "the " + what + " is damaged");
    }
}

juce::Result readSettings (const juce::MemoryBlock& data, Loop& loop)
{
    if (hasTooManyTags (data.getData(), data.getSize()))
        return juce::Result::fail ("it is not a file Rombel writes");

    // Returns null both for text that is no XML and for a root other than PROPERTIES.
    const auto xml = juce::parseXMLIfTagMatches (data.toString(), "PROPERTIES");

    if (xml == nullptr)
        return juce::Result::fail ("it is not a file Rombel writes");

    // The layout of the framework's XML settings files: one VALUE per key.
    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        // Only the first VALUE named after the settings key is read, because the loop returns on
        // it; later duplicates are ignored.
        if (value->getStringAttribute ("name") != state::settingsKey)
            continue;

        juce::MemoryBlock blob;

        // An empty or undecodable value fails here rather than reaching readState as empty data.
        if (! blob.fromBase64Encoding (value->getStringAttribute ("val")) || blob.isEmpty())
            return juce::Result::fail ("the state in the settings file is damaged");

        return readState (blob.getData(), blob.getSize(), "state in the settings file", loop);
    }

    return juce::Result::fail ("the settings file holds no loop (the app keeps it there when its window closes)");
}

juce::Result readPattern (const juce::MemoryBlock& data, Loop& loop)
{
    const auto* bytes = static_cast<const uint8_t*> (data.getData());

    switch (rb_check_pattern (bytes, data.getSize()))
    {
        case RB_PATTERN_COMPLETE:  break;
        case RB_PATTERN_TRUNCATED: return juce::Result::fail ("it is a pattern cut short");
        case RB_PATTERN_DAMAGED:   return juce::Result::fail ("it is a damaged pattern");
        case RB_PATTERN_FOREIGN:
        default:                   return juce::Result::fail ("it is a pattern of a version Rombel cannot read");
    }

    loop.pattern.assign (bytes, bytes + data.getSize());
    // A default tree is invalid, so a loop read from a bare pattern carries no kit, groove or
    // volume until a setter fills in defaults.
    loop.parameters = {};
    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::MemoryBlock createStateBlob (juce::ValueTree parameters, const std::vector<uint8_t>& pattern)
{
    parameters.setProperty (state::patternProperty, juce::Base64::toBase64 (pattern.data(), pattern.size()), nullptr);

    juce::MemoryBlock blob;

    // If no XML can be made, the blob stays empty.
    if (const auto xml = parameters.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    return blob;
}

std::optional<StateContents> parseStateBlob (const void* data, size_t size)
{
    StateProblem problem;
    // The reason is dropped; callers only see contents or nothing.
    return parseState (data, size, problem);
}

std::optional<float> Loop::storedVolume() const
{
    // The first PARAM child with the volume ID decides; later duplicates are never read.
    for (const auto& child : parameters)
    {
        if (child.hasType (paramType) && child.getProperty (paramId).toString() == state::volumeId)
        {
            // A volume that holds no number is no volume, not silence.
            const auto text = child.getProperty (paramValue).toString().trim();
            // Text such as "loud" converts to 0 here. The digit test before it keeps that from
            // reading as silence.
            const auto value = (float) (double) child.getProperty (paramValue);

            if (! text.containsAnyOf ("0123456789") || std::isnan (value))
                return {};

            // A number outside the range, such as -2 or one above maxVolume, is clamped into
            // 0..maxVolume.
            return juce::jlimit (0.0f, state::maxVolume, value);
        }
    }

    return {};
}

void Loop::setKit (const kit::Values& values)
{
    // An invalid tree is replaced by the default layout first, so the kit is written into a full
    // set of parameters.
    if (! parameters.isValid())
        parameters = defaultParameters();

    kit::toParameters (values, parameters);
}

void Loop::setGroove (const groove::Settings& settings)
{
    // As in setKit, the defaults come first so the groove lands in a full tree.
    if (! parameters.isValid())
        parameters = defaultParameters();

    groove::toParameters (settings, parameters);
}

namespace
{
// none means no block or no data property. refused means the base64 or the engine's check failed.
enum class StoredBank { none, valid, refused };

StoredBank storedBank (const juce::ValueTree& parameters, std::vector<uint8_t>& bytes)
{
    const auto block = parameters.getChildWithName (state::bankType);

    if (! block.isValid() || ! block.hasProperty (state::bankDataProperty))
        return StoredBank::none;

    juce::MemoryOutputStream decoded;

    if (! juce::Base64::convertFromBase64 (decoded, block.getProperty (state::bankDataProperty).toString()))
        return StoredBank::refused;

    const auto* data = static_cast<const uint8_t*> (decoded.getData());
    bytes.assign (data, data + decoded.getDataSize());
    return rb_check_bank (bytes.data(), bytes.size()) == 1 ? StoredBank::valid : StoredBank::refused;
}

// The block stays while it holds pattern names or bank data; only a block left with nothing at all
// is removed.
void removeEmptyBankBlock (juce::ValueTree& parameters)
{
    const auto block = parameters.getChildWithName (state::bankType);

    if (block.isValid() && block.getNumProperties() == 0 && block.getNumChildren() == 0)
        parameters.removeChild (block, nullptr);
}
} // namespace

std::optional<std::vector<uint8_t>> Loop::bank() const
{
    std::vector<uint8_t> bytes;

    // A refused bank is treated like no bank here; bankProblem is where it gets reported.
    if (storedBank (parameters, bytes) == StoredBank::valid)
        return bytes;

    return {};
}

juce::String Loop::bankProblem() const
{
    std::vector<uint8_t> bytes;

    if (storedBank (parameters, bytes) == StoredBank::refused)
        return "The patterns and the song stored with the loop are damaged and could not be read; only the current pattern is used.";

    return {};
}

void Loop::setBank (const std::vector<uint8_t>& bank)
{
    if (! parameters.isValid())
        parameters = defaultParameters();

    // A bank that adds nothing to the pattern drops its data. The block itself goes only if no
    // pattern names remain in it.
    if (bankIsPatternAlone (bank))
    {
        auto block = parameters.getChildWithName (state::bankType);
        block.removeProperty (state::bankDataProperty, nullptr);
        removeEmptyBankBlock (parameters);
        return;
    }

    parameters.getOrCreateChildWithName (state::bankType, nullptr)
        .setProperty (state::bankDataProperty, juce::Base64::toBase64 (bank.data(), bank.size()), nullptr);
}

bool Loop::loadInto (rb_engine* engine) const
{
    // bank() is empty for a refused bank, so only the pattern is loaded then.
    return loadLoopInto (engine, pattern, bank());
}

juce::String Loop::patternName (int index) const
{
    if (index < 0 || index >= RB_PATTERN_COUNT)
        return {};

    // Stored names are cleaned again on read, so a hand-edited state with control characters shows
    // them stripped.
    return cleanPatternName (parameters.getChildWithName (state::bankType).getProperty (state::patternNameProperty (index)).toString());
}

void Loop::setPatternName (int index, const juce::String& name)
{
    if (index < 0 || index >= RB_PATTERN_COUNT)
        return;

    if (! parameters.isValid())
        parameters = defaultParameters();

    const auto clean = cleanPatternName (name);

    // An empty cleaned name removes the stored name instead of storing an empty one.
    if (clean.isEmpty())
    {
        auto block = parameters.getChildWithName (state::bankType);
        block.removeProperty (state::patternNameProperty (index), nullptr);
        removeEmptyBankBlock (parameters);
        return;
    }

    parameters.getOrCreateChildWithName (state::bankType, nullptr).setProperty (state::patternNameProperty (index), clean, nullptr);
}

juce::String cleanPatternName (const juce::String& name)
{
    juce::String clean;

    for (auto c : name)
        if (c >= 0x20 && c != 0x7f)
            clean += juce::String::charToString (c);

    // Control characters below 0x20 and DEL are dropped first, so "  Verse\t 2  " becomes "  Verse
    // 2  " and then "Verse 2". After the cut to patternNameLength the end is trimmed again, since
    // the cut can leave a trailing space.
    return clean.trim().substring (0, state::patternNameLength).trimEnd();
}

juce::Result readLoopData (const juce::MemoryBlock& data, Loop& loop, LoopFileKind* kind)
{
    LoopFileKind found;
    juce::Result result = juce::Result::ok();

    // Checked first, so empty data never reaches the prefix tests.
    if (data.isEmpty())
        return juce::Result::fail ("it is empty");

    if (startsWith (data, "VC2!"))
    {
        found = LoopFileKind::state;
        result = readState (data.getData(), data.getSize(), "state file", loop);
    }
    else if (startsWith (data, "VLRM"))
    {
        found = LoopFileKind::pattern;
        result = readPattern (data, loop);
    }
    else if (data.toString().trimStart().startsWithChar ('<'))
    {
        found = LoopFileKind::settings;
        result = readSettings (data, loop);
    }
    else
    {
        return juce::Result::fail ("it is not a file Rombel writes");
    }

    // kind is written only on success, so a failed read leaves the caller's value as it was.
    if (result.wasOk() && kind != nullptr)
        *kind = found;

    return result;
}

juce::Result readLoopFile (const juce::File& file, Loop& loop, LoopFileKind* kind)
{
    juce::MemoryBlock data;
    // Files over 4 MiB fail here before any parsing.
    const auto read = readFileLimited (file, maxLoopFileBytes, data);

    if (read.failed())
        return read;

    return readLoopData (data, loop, kind);
}

juce::ValueTree defaultParameters()
{
    juce::ValueTree volume (paramType);
    volume.setProperty (paramId, state::volumeId, nullptr);
    volume.setProperty (paramValue, state::defaultVolume, nullptr);

    juce::ValueTree tree (state::rootType);
    tree.appendChild (volume, nullptr);
    kit::toParameters (kit::defaults(), tree);
    groove::toParameters (groove::Settings {}, tree);

    // In the order a fresh plug-in writes them: the parameters by ID, then
    // the Groove block.
    struct ById
    {
        static int compareElements (const juce::ValueTree& a, const juce::ValueTree& b)
        {
            return a.getProperty (paramId).toString().compare (b.getProperty (paramId).toString());
        }
    } byId;
    // The Groove block has no id, so it compares as the empty string and sorts first. It is then
    // taken out and appended so that it comes last. Equal IDs keep their order.
    tree.sort (byId, nullptr, true);
    auto block = tree.getChildWithName (groove::blockType);
    tree.removeChild (block, nullptr);
    tree.appendChild (block, nullptr);
    return tree;
}

juce::Result writeStateFile (const juce::File& file, const Loop& loop)
{
    // A valid tree is copied deeply, because createStateBlob sets the pattern property on the tree
    // it is given and would otherwise add it to the loop's own parameters.
    const auto blob = createStateBlob (loop.parameters.isValid() ? loop.parameters.createCopy() : defaultParameters(),
                                       loop.pattern);
    return writeFileSafely (file, blob.getData(), blob.getSize());
}
} // namespace rombel
