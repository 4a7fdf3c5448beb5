#pragma once

namespace qh::platform {

// Whether the web view can draw through a graphics card: a DRM render node this
// user may open, and software rendering not forced (LIBGL_ALWAYS_SOFTWARE).
// Without one, OpenGL falls back to a software rasteriser, which is slower than
// WebKit's own painting without compositing.
bool gpu_rendering_available();

}  // namespace qh::platform
