// Owns a libvterm screen, the reference the screen tests compare against.
#pragma once

#include <vterm.h>

#include <memory>

namespace dvmux::test {

struct vterm_deleter {
    void operator()(VTerm *vt) const { vterm_free(vt); }
};

using vterm_handle = std::unique_ptr<VTerm, vterm_deleter>;

}  // namespace dvmux::test
