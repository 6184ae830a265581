// The html and svg captures of a coloured screen as a browser draws them: a
// headless Chromium takes a screenshot of each, and the pixels at known
// cells have the colours of those cells. Skipped when chromium is not
// installed (scripts/install-deps installs it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

bool have_program(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes an 8-bit RGB or RGBA PNG and prints the colour at each point.
const char k_read_pixels[] = R"(import sys, zlib, struct
lines = sys.stdin.read().split('\n')
png = open(lines[0], 'rb').read()
assert png[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(png):
    n, kind = struct.unpack('>I4s', png[pos:pos + 8])
    body = png[pos + 8:pos + 8 + n]
    pos += 12 + n
    if kind == b'IHDR':
        w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
assert depth == 8 and ctype in (2, 6), (depth, ctype)
bpp = 3 if ctype == 2 else 4
raw, stride = zlib.decompress(idat), w * bpp
rows, prev, i = [], bytearray(stride), 0
for y in range(h):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b, c = prev[x], prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
for l in lines[1:]:
    if l:
        x, y = map(int, l.split())
        print('%02x%02x%02x' % tuple(rows[y][x * bpp:x * bpp + 3]))
)";

struct sample {
    int col;
    int row;
    const char *colour;
    const char *what;
};

// Title, a red band (background 41), green full blocks (foreground 32), a
// band in a direct colour with the cursor after it.
const sample k_samples[] = {
    {3, 1, "aa0000", "palette background"},  {2, 3, "00aa00", "palette foreground"},
    {2, 4, "0ac8fa", "direct background"},   {6, 4, "aaaaaa", "cursor"},
    {14, 2, "000000", "default background"},
};

std::string screenshot_colours(const std::string &page, const std::string &name,
                               double cell_width) {
    TempDir dir;
    const std::string file = dir.path() + "/" + name;
    write_file(file, page);
    const std::string png = dir.path() + "/shot.png";
    const std::string command =
        "timeout 60 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
        "--no-first-run --user-data-dir=" +
        dir.path() +
        "/profile "
        "--force-device-scale-factor=1 --window-size=300,200 --screenshot=" +
        png + " file://" + file + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "(chromium failed)";
    std::string points = png + "\n";
    for (const sample &s : k_samples)
        points += std::to_string(static_cast<int>((s.col + 0.5) * cell_width)) + " " +
                  std::to_string(s.row * 20 + 10) + "\n";
    return run_python(k_read_pixels, points);
}

TEST(VtCapturePictures, BrowserShowsTheCellColours) {
    if (!have_program("chromium") || !have_program("python3"))
        GTEST_SKIP() << "chromium or python3 is not installed: the pictures are not looked at";
    screen_ptr vt = make_screen(20, 6);
    feed(vt.get(), "title\r\n\x1b[41m        \x1b[0m\r\n\r\n\x1b[32m" + std::string(6 * 3, ' ') +
                       "\x1b[0m\r\n" + "\x1b[48;2;10;200;250m      \x1b[0m");
    // Full blocks, so the foreground fills the cells.
    for (int x = 0; x < 6; ++x) std::memcpy(vt->primary[3 * 20 + x].text, "\xe2\x96\x88", 4);
    std::string expected;
    for (const sample &s : k_samples) expected += std::string(s.colour) + "\n";
    struct {
        const char *format;
        const char *file;
        double cell_width;  // the page's monospace font at 16 pixels: about 9.6
    } const pictures[] = {{"svg", "screen.svg", 10.0}, {"html", "screen.html", 9.6}};
    for (const auto &p : pictures) {
        char error[128] = "";
        char *page = dv_vt_capture_as(vt.get(), p.format, 0, 0, 0, error, sizeof error);
        ASSERT_NE(page, nullptr) << error;
        const std::string colours = screenshot_colours(page, p.file, p.cell_width);
        std::free(page);
        EXPECT_EQ(colours, expected) << p.format << " (samples: palette background, palette "
                                     << "foreground, direct background, cursor, default)";
    }
}

}  // namespace
}  // namespace dvmux::test
