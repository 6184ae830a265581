// The screenshot's PNG: the pane's SVG drawn by rsvg-convert (librsvg's
// command-line program), called at run time so neither the library nor the
// dvmux program links librsvg, cairo or their fonts stack.
#pragma once

#include <string>

namespace dvmux::cli::mcp {

// The PNG bytes of svg, or false with *why set (no rasterizer installed, or
// it failed). Gives up after timeout_ms, or when cancel_fd turns readable.
bool svg_to_png(const std::string &svg, std::string *png, std::string *why, int cancel_fd,
                int timeout_ms = 10000);

// The name of the rasterizer program.
constexpr const char *kRasterizer = "rsvg-convert";

std::string base64(const std::string &bytes);

}  // namespace dvmux::cli::mcp
