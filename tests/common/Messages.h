#pragma once

#include <PluginProcessor.h>

namespace rombel_test
{
using Message = RombelProcessor::Message;

// A message of any type number, including ones the processor does not know;
// the named constructors of Message make the known ones.
inline Message rawMessage (int type, int a = 0, int b = 0)
{
    Message m;
    m.type = static_cast<Message::Type> (type);
    m.a = a;
    m.b = b;
    return m;
}
} // namespace rombel_test
