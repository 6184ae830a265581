// The release of the library and the program, and of the control protocol
// they speak: the protocol's number grows when a reply changes shape.
#pragma once

#include "dvmux.h"

namespace dvmux {

// The header's version macros are the one source of the release.
inline constexpr const char *kVersion = DVMUX_VERSION_STRING;
inline constexpr int kProtocolVersion = 1;

}  // namespace dvmux
