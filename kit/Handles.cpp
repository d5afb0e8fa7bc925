#include "kit/Handles.h"

#include "kit/Dom.h"

namespace kit {

HandleTable::HandleTable(unsigned indexBits, size_t reuseAfter)
    : indexBits_(indexBits),
      indexMask_((uintptr_t(1) << indexBits) - 1),
      lastGeneration_(~uintptr_t(0) >> indexBits),
      reuseAfter_(reuseAfter) {}

KitElement HandleTable::Of(const KitNode* constNode) {
  if (!constNode) return nullptr;
  KitNode* node = const_cast<KitNode*>(constNode);
  std::lock_guard<std::mutex> guard(lock_);
  if (!node->handleSlot) {
    uint32_t index = 0;
    if (!freed_.empty() && (freed_.size() > reuseAfter_ || slots_.size() > indexMask_)) {
      index = freed_.front();
      freed_.pop_front();
    } else if (slots_.size() <= indexMask_) {
      index = uint32_t(slots_.size());
      slots_.emplace_back();
    } else {
      return nullptr;  // every slot is held by a live element or retired
    }
    slots_[index].node = node;
    node->handleSlot = index;
  }
  return reinterpret_cast<KitElement>(slots_[node->handleSlot].generation << indexBits_ | node->handleSlot);
}

HandleTable::Slot* HandleTable::LiveSlot(KitElement handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t index = value & indexMask_, generation = value >> indexBits_;
  if (index == 0 || index >= slots_.size()) return nullptr;
  Slot& slot = slots_[index];
  return slot.node && slot.generation == generation ? &slot : nullptr;
}

KitNode* HandleTable::NodeOf(KitElement handle) {
  std::lock_guard<std::mutex> guard(lock_);
  const Slot* slot = LiveSlot(handle);
  return slot ? slot->node : nullptr;
}

void HandleTable::Forget(KitNode* node) {
  if (!node->handleSlot) return;
  std::lock_guard<std::mutex> guard(lock_);
  Slot& slot = slots_[node->handleSlot];
  slot.node = nullptr;
  slot.callerRefs = 0;
  // A slot whose next generation would wrap to one already given out is never used again.
  if (slot.generation < lastGeneration_) {
    ++slot.generation;
    freed_.push_back(node->handleSlot);
  }
  node->handleSlot = 0;
}

KitElement HandleTable::Give(KitNode* node) {
  KitElement handle = Of(node);
  if (!handle) {
    kit::Release(node);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock_);
  ++slots_[node->handleSlot].callerRefs;
  return handle;
}

KitResult HandleTable::Retain(KitElement handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Slot* slot = LiveSlot(handle);
  if (!slot) return KitBadElement;
  ++slot->callerRefs;
  kit::Retain(slot->node);
  return KitOk;
}

KitResult HandleTable::Release(KitElement handle) {
  KitNode* node = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Slot* slot = LiveSlot(handle);
    if (!slot || slot->callerRefs == 0) return KitBadElement;
    --slot->callerRefs;
    node = slot->node;
  }
  kit::Release(node);  // may free the node, which forgets its handle under the lock
  return KitOk;
}

HandleTable& Handles() {
  // Slots numbered by the low 20 bits; 12 bits of generation remain on 32-bit. Kept to the end:
  // nodes may be freed at exit.
  static HandleTable* table = new HandleTable(20, 4096);
  return *table;
}

}  // namespace kit
