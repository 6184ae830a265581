// The release of the library and the program, and of the control protocol
// they speak: the protocol's number grows when a reply changes shape.
#pragma once

namespace dvmux {

inline constexpr const char *kVersion = "1.0.0";
inline constexpr int kProtocolVersion = 1;

}  // namespace dvmux
