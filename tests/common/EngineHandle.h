#pragma once

#include "rb_engine.h"

#include <memory>

namespace rombel_test
{
// An engine owned by the test: destroyed with rb_destroy when it goes.
struct EngineDeleter
{
    void operator() (rb_engine* engine) const noexcept { rb_destroy (engine); }
};

using EnginePtr = std::unique_ptr<rb_engine, EngineDeleter>;
} // namespace rombel_test
