#include "main/environment.h"

#include <cstdlib>
#include <initializer_list>

namespace quarn {

void apply_webkit_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (std::getenv(name) == nullptr) setenv(name, "1", 0);
}

}  // namespace quarn
