#pragma once

namespace quarn {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" where they
// are absent; a present value, even empty, is left as it is. Children inherit the result.
void apply_webkit_defaults();

}  // namespace quarn
