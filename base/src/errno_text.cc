/*
 * Copies strerror's message into a string the caller owns.
 */
#include "base/errno_text.h"

#include <cstring>

namespace base {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace base
