// Element handles given to the kit's callers: a slot of a table and the slot's generation. A
// handle of a freed element is told from a live one by the table alone, never by reading the
// element's memory; a slot that comes back into use has moved on to a new generation.
#pragma once

#include "kit/Kit.h"

struct KitNode;

namespace kit {

// The node's handle (null for null); the node takes a slot on first use and keeps it while it
// lives.
KitElement HandleOf(const KitNode* node);

// The node of a handle; null when the handle is null, was never given or its element was freed.
KitNode* NodeOf(KitElement handle);

// The node is being freed: its handle goes stale.
void ForgetHandle(KitNode* node);

}  // namespace kit
