#include "kit/Handles.h"

#include "kit/Dom.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kit {
namespace {

// A handle value: the generation above the slot index. Slot 0 is never used, so no handle is null.
constexpr unsigned IndexBits = 20;
constexpr uintptr_t IndexMask = (uintptr_t(1) << IndexBits) - 1;
constexpr uintptr_t GenerationMask = ~uintptr_t(0) >> IndexBits;
// Freed slots wait in line this long before they are used again, so a stale handle meets a
// new generation of its slot only after very many elements come and go.
constexpr size_t ReuseAfter = 4096;

struct Slot {
  KitNode* node = nullptr;
  uintptr_t generation = 1;
};

struct HandleTable {
  std::mutex lock;
  std::vector<Slot> slots = std::vector<Slot>(1);
  std::deque<uint32_t> freed;  // oldest first
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // kept to the end: nodes may be freed at exit
  return *table;
}

}  // namespace

KitElement HandleOf(const KitNode* constNode) {
  if (!constNode) return nullptr;
  KitNode* node = const_cast<KitNode*>(constNode);
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!node->handleSlot) {
    uint32_t index = 0;
    if (table.freed.size() > ReuseAfter || (table.slots.size() > IndexMask && !table.freed.empty())) {
      index = table.freed.front();
      table.freed.pop_front();
    } else if (table.slots.size() <= IndexMask) {
      index = uint32_t(table.slots.size());
      table.slots.emplace_back();
    } else {
      return nullptr;  // every slot is held by a live element
    }
    table.slots[index].node = node;
    node->handleSlot = index;
  }
  uintptr_t value = table.slots[node->handleSlot].generation << IndexBits | node->handleSlot;
  return reinterpret_cast<KitElement>(value);
}

KitNode* NodeOf(KitElement handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  uintptr_t index = value & IndexMask, generation = value >> IndexBits;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (index == 0 || index >= table.slots.size()) return nullptr;
  const Slot& slot = table.slots[index];
  return slot.generation == generation ? slot.node : nullptr;
}

void ForgetHandle(KitNode* node) {
  if (!node->handleSlot) return;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  Slot& slot = table.slots[node->handleSlot];
  slot.node = nullptr;
  slot.generation = (slot.generation + 1) & GenerationMask;
  table.freed.push_back(node->handleSlot);
  node->handleSlot = 0;
}

}  // namespace kit
