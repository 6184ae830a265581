// Defaults of request fields that the daemon applies and the program's help
// states: one table, so the help never says another number than the code.
#pragma once

namespace dvmux {

// wait-for without "timeout_ms".
inline constexpr int kWaitTimeoutDefaultMs = 10000;
// run without "timeout_ms".
inline constexpr int kRunTimeoutDefaultMs = 30000;
// read without "max_len", or with one outside 1..kReadMaxLenMost.
inline constexpr int kReadMaxLenDefault = 4096;
inline constexpr int kReadMaxLenMost = 16384;

// search without "max", or with one of 0 or less.
inline constexpr int kSearchMatchesDefault = 100;

}  // namespace dvmux
