#include "rb_engine.h"
