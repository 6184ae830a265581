// Standard encoders and decoders as clients use them: Python's json module,
// run as a child process, writes requests and reads replies.
#pragma once

#include <string>
#include <vector>

namespace dvmux::test {

// The requests Python's json.dumps writes for each object given as a Python
// literal, once with ensure_ascii on and once off: two lines per object.
std::vector<std::string> python_dumps(const std::vector<std::string> &objects);

// Decodes each text with json.loads on its raw bytes. An empty result when
// all parse; otherwise Python's message for the first that fails.
std::string python_loads_failure(const std::vector<std::string> &texts);

}  // namespace dvmux::test
