#pragma once
// Gives memory the allocator holds freed back to the system: after a burst
// the heap keeps its high-water mark otherwise, although nothing uses it.
namespace melvo {

// Blocks for as long as the allocator takes (milliseconds after a large
// burst): call it off the network threads, when little is in use.
void returnFreedMemory();

}  // namespace melvo
