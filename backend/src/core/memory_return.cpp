#include "core/memory_return.hpp"

#include <malloc.h>

namespace melvo {

void returnFreedMemory() { ::malloc_trim(0); }

}  // namespace melvo
