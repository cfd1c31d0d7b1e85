// Seeds of the wire target: well-formed bridge answers to build on.
#pragma once

#include <cstdint>
#include <vector>

/// Answer streams of a bridge that identifies itself and serves requests.
std::vector<std::vector<uint8_t>> wire_seeds();
