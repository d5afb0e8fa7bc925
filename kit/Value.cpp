// KitValue: the 16-byte value record. Strings, arrays and maps are heap objects owned by the value.
#include "kit/Kit.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using ValueArray = std::vector<KitValue>;
using ValueMap = std::vector<std::pair<KitValue, KitValue>>;

// Each accessor casts the payload pointer without checking the type, so callers test the type
// first; the pointer may be null, which Clear, Copy, SameKey and the readers treat as empty.
std::wstring* StringOf(const KitValue* v) { return static_cast<std::wstring*>(v->data.pointer); }
ValueArray* ArrayOf(const KitValue* v) { return static_cast<ValueArray*>(v->data.pointer); }
ValueMap* MapOf(const KitValue* v) { return static_cast<ValueMap*>(v->data.pointer); }

// Frees nested arrays and maps depth first, then zeroes the whole record, so a cleared value looks
// the same as one from KitValueZero.
void Clear(KitValue* v) {
  switch (v->type) {
    case KitTypeString: delete StringOf(v); break;
    case KitTypeArray:
      if (ValueArray* array = ArrayOf(v)) {
        for (KitValue& item : *array) Clear(&item);
        delete array;
      }
      break;
    case KitTypeMap:
      if (ValueMap* map = MapOf(v)) {
        for (auto& entry : *map) {
          Clear(&entry.first);
          Clear(&entry.second);
        }
        delete map;
      }
      break;
    default: break;
  }
  std::memset(v, 0, sizeof *v);
}

// The memcpy carries the type, units and scalar data; heap kinds then get a deep copy of their
// own, and a null payload stays null.
KitValue Copy(const KitValue* source) {
  KitValue out;
  std::memcpy(&out, source, sizeof out);
  switch (source->type) {
    case KitTypeString: out.data.pointer = StringOf(source) ? new std::wstring(*StringOf(source)) : nullptr; break;
    case KitTypeArray:
      if (ArrayOf(source)) {
        auto* array = new ValueArray;
        for (const KitValue& item : *ArrayOf(source)) array->push_back(Copy(&item));
        out.data.pointer = array;
      }
      break;
    case KitTypeMap:
      if (MapOf(source)) {
        auto* map = new ValueMap;
        for (const auto& entry : *MapOf(source)) map->push_back({Copy(&entry.first), Copy(&entry.second)});
        out.data.pointer = map;
      }
      break;
    default: break;
  }
  return out;
}

// Strings match by content, with a null string equal to an empty one; every other type matches
// only when its raw data bits are equal.
bool SameKey(const KitValue& a, const KitValue& b) {
  if (a.type != b.type) return false;
  if (a.type == KitTypeString) {
    const std::wstring* x = StringOf(&a);
    const std::wstring* y = StringOf(&b);
    return (x ? *x : std::wstring()) == (y ? *y : std::wstring());
  }
  return a.data.raw == b.data.raw;
}

}  // namespace

KitResult KitValueZero(KitValue* value) {
  if (!value) return KitBadArgument;
  std::memset(value, 0, sizeof *value);
  return KitOk;
}

KitResult KitValueFree(KitValue* value) {
  if (!value) return KitBadArgument;
  Clear(value);
  return KitOk;
}

KitResult KitValueAssign(KitValue* destination, const KitValue* source) try {
  if (!destination || !source) return KitBadArgument;
  if (destination == source) return KitOk;
  // The copy is made before the destination is cleared, so a failed allocation leaves the
  // destination as it was, and a source nested inside the destination is copied before it is
  // freed.
  KitValue copy = Copy(source);
  Clear(destination);
  *destination = copy;
  return KitOk;
} catch (...) {  // an allocation that failed: no exception crosses the C interface
  return KitFailed;
}

KitResult KitValueWriteString(KitValue* value, const wchar_t* chars, UINT count, UINT units) try {
  if (!value || (!chars && count)) return KitBadArgument;
  // Allocated before Clear for the same reason; null chars are accepted only with a count of 0 and
  // give an empty string.
  auto* text = new std::wstring(chars ? chars : L"", count);
  Clear(value);
  value->type = KitTypeString;
  value->units = units;
  value->data.pointer = text;
  return KitOk;
} catch (...) {  // an allocation that failed: no exception crosses the C interface
  return KitFailed;
}

KitResult KitValueWriteInt(KitValue* value, int number) {
  if (!value) return KitBadArgument;
  Clear(value);
  value->type = KitTypeInt;
  value->data.intValue = number;
  return KitOk;
}

KitResult KitValueMapPut(KitValue* map, const KitValue* key, const KitValue* item) try {
  if (!map || !key || !item) return KitBadArgument;
  // Any value that is not a map is replaced by an empty map.
  if (map->type != KitTypeMap) {
    Clear(map);
    map->type = KitTypeMap;
    map->data.pointer = new ValueMap;
  }
  if (!MapOf(map)) map->data.pointer = new ValueMap;
  // Linear search keeps the keys unique and the entries in insertion order; for example, putting
  // key 1 and then key 1 again leaves one entry holding the second item.
  for (auto& entry : *MapOf(map))
    if (SameKey(entry.first, *key)) {
      // Copied before the old item is cleared, so the item may be that same entry's value.
      KitValue copy = Copy(item);
      Clear(&entry.second);
      entry.second = copy;
      return KitOk;
    }
  MapOf(map)->push_back({Copy(key), Copy(item)});
  return KitOk;
} catch (...) {  // an allocation that failed: no exception crosses the C interface
  return KitFailed;
}

KitResult KitValueIntData(const KitValue* value, int* number) {
  if (!value || !number) return KitBadArgument;
  // Int, Bool and Length all keep their number in intValue.
  if (value->type != KitTypeInt && value->type != KitTypeBool && value->type != KitTypeLength) return KitFailed;
  *number = value->data.intValue;
  return KitOk;
}

KitResult KitValueStringData(const KitValue* value, const wchar_t** chars, UINT* count) {
  if (!value || !chars) return KitBadArgument;
  if (value->type != KitTypeString) return KitFailed;
  const std::wstring* text = StringOf(value);
  *chars = text ? text->c_str() : L"";
  if (count) *count = text ? UINT(text->size()) : 0;
  return KitOk;
}

KitResult KitValueMapCount(const KitValue* map, UINT* count) {
  if (!map || !count) return KitBadArgument;
  if (map->type != KitTypeMap) return KitFailed;
  *count = MapOf(map) ? UINT(MapOf(map)->size()) : 0;
  return KitOk;
}

KitResult KitValueMapEntry(const KitValue* map, UINT index, const KitValue** key, const KitValue** item) {
  if (!map || !key || !item) return KitBadArgument;
  // An index past the end, or a value that is not a map, gives KitBadArgument rather than
  // KitFailed.
  if (map->type != KitTypeMap || !MapOf(map) || index >= MapOf(map)->size()) return KitBadArgument;
  *key = &(*MapOf(map))[index].first;
  *item = &(*MapOf(map))[index].second;
  return KitOk;
}
