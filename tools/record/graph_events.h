#pragma once
// Names for the filter graph's event codes.
#include <string>

std::string GraphEventName(long code);
