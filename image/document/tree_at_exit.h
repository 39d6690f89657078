#pragma once
// A process about to end need not free an item tree item by item: the tree
// of a large image takes longer to free than a console command takes to list
// it. The tree is kept reachable, so leak checkers see no leak.

namespace image {

struct ImageContext;

// The document no longer frees its tree when it is released; the tree lives
// to the end of the process. Only for a document that is closed right before
// the process ends: nothing may use the tree afterwards.
void LeaveTreeToProcessEnd(ImageContext& ctx);

}  // namespace image
