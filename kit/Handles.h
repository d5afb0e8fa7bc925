// Element handles given to the kit's callers: a slot of a table and the slot's generation. A
// handle of a freed element is told from a live one by the table alone, never by reading the
// element's memory; a slot that comes back into use has moved on to a new generation, and a slot
// whose generations are used up is retired, so no handle value is ever given to two elements.
//
// The references a caller holds (KitNewElement, KitRetainElement) are counted in the table apart
// from the tree's own, so a caller can give back only what it took.
#pragma once

#include "kit/Kit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct KitNode;

namespace kit {

class HandleTable {
 public:
  // indexBits: the low bits of a handle that number the slot, the rest the generation; a freed
  // slot waits until more than reuseAfter others were freed before it is used again, so a stale
  // handle meets a new generation of its slot only after very many elements come and go.
  HandleTable(unsigned indexBits, size_t reuseAfter);

  // The node's handle (null for null, and when every slot is held or retired); the node takes a
  // slot on first use and keeps it while it lives.
  KitElement Of(const KitNode* node);
  // The node of a handle; null when the handle is null, was never given or its element was freed.
  KitNode* NodeOf(KitElement handle);
  // The node is being freed: its handle goes stale.
  void Forget(KitNode* node);

  // The node's handle with one reference of the node handed to the caller (the node's reference
  // count already holds it); null, with that reference released, when no slot is free.
  KitElement Give(KitNode* node);
  // One more caller's reference; KitBadElement for a stale handle.
  KitResult Retain(KitElement handle);
  // Gives back one caller's reference; KitBadElement for a stale handle or when the callers hold
  // none (the tree's own references are never theirs to release).
  KitResult Release(KitElement handle);

 private:
  struct Slot {
    KitNode* node = nullptr;
    uintptr_t generation = 1;  // a handle is never a small number
    uint32_t callerRefs = 0;
  };
  Slot* LiveSlot(KitElement handle);  // under the lock

  const unsigned indexBits_;
  const uintptr_t indexMask_, lastGeneration_;
  const size_t reuseAfter_;
  std::mutex lock_;
  std::vector<Slot> slots_ = std::vector<Slot>(1);  // slot 0 is never used, so no handle is null
  std::deque<uint32_t> freed_;                      // oldest first
};

// The process's table, through which the C interface hands out its handles.
HandleTable& Handles();

inline KitElement HandleOf(const KitNode* node) { return Handles().Of(node); }
inline KitNode* NodeOf(KitElement handle) { return Handles().NodeOf(handle); }
inline void ForgetHandle(KitNode* node) { Handles().Forget(node); }

}  // namespace kit
