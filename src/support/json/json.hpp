#pragma once
// The JSON room's front door: the value and its typed reading, the writer, the reader.
#include "support/json/reader.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"
