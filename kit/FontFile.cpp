/*
 * Reads the family name out of an in-memory font file. It finds the "name" table through the table
 * directory and answers the first non-empty family name recorded for the Windows platform, decoded
 * as big-endian 16-bit units. Every read goes through FontBytes, which checks bounds in 64-bit
 * arithmetic; any read outside the buffer makes the function answer empty.
 */
#include "kit/FontFile.h"

#include <cstdint>
#include <cstring>

namespace kit {
namespace {

// Big-endian reads at 64-bit offsets: a sum of offsets from the file cannot wrap, and a read
// that does not lie wholly inside the buffer fails.
class FontBytes {
 public:
  // Null data counts as an empty buffer, so every read fails.
  FontBytes(const BYTE* data, size_t size) : data_(data), size_(data ? size : 0) {}

  // The subtraction follows the at check and cannot underflow: on 12 bytes, length 4 at 10 fails
  // as 4 > 2.
  bool Has(uint64_t at, uint64_t length) const { return at <= size_ && length <= size_ - at; }

  bool U16(uint64_t at, uint32_t& out) const {
    if (!Has(at, 2)) return false;
    out = uint32_t(data_[at]) << 8 | data_[at + 1];
    return true;
  }

  bool U32(uint64_t at, uint64_t& out) const {
    if (!Has(at, 4)) return false;
    out = uint64_t(data_[at]) << 24 | uint64_t(data_[at + 1]) << 16 | uint64_t(data_[at + 2]) << 8 | data_[at + 3];
    return true;
  }

  bool TagIs(uint64_t at, const char* tag) const { return Has(at, 4) && std::memcmp(data_ + at, tag, 4) == 0; }

 private:
  const BYTE* data_;
  uint64_t size_;
};

constexpr uint64_t OffsetTableSize = 12, TableRecordSize = 16, NameRecordSize = 12;
constexpr uint32_t WindowsPlatform = 3, FamilyNameId = 1;

}  // namespace

// Directory: table count at offset 4, 16-byte records from 12 with the table offset at +8; name
// table: count at +2, string offset at +4, 12-byte records from +6.
std::wstring FontFamilyName(const BYTE* data, size_t size) {
  FontBytes bytes(data, size);
  uint32_t tables = 0;
  if (!bytes.U16(4, tables)) return {};
  for (uint64_t i = 0; i < tables; ++i) {
    uint64_t record = OffsetTableSize + i * TableRecordSize;
    if (!bytes.Has(record, TableRecordSize)) return {};
    if (!bytes.TagIs(record, "name")) continue;
    uint64_t table = 0;
    uint32_t count = 0, stringOffset = 0;
    if (!bytes.U32(record + 8, table) || !bytes.U16(table + 2, count) || !bytes.U16(table + 4, stringOffset)) return {};
    uint64_t strings = table + stringOffset;
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t entry = table + 6 + k * NameRecordSize;
      uint32_t platform = 0, nameId = 0, length = 0, offset = 0;
      if (!bytes.U16(entry, platform) || !bytes.U16(entry + 6, nameId) || !bytes.U16(entry + 8, length) ||
          !bytes.U16(entry + 10, offset))
        return {};
      if (platform != WindowsPlatform || nameId != FamilyNameId) continue;
      uint64_t text = strings + offset;
      if (!bytes.Has(text, length)) return {};
      std::wstring name;
      // An odd final byte is dropped: length 7 reads 3 units.
      for (uint64_t c = 0; c + 1 < length; c += 2) {
        uint32_t unit = 0;
        bytes.U16(text + c, unit);
        name += wchar_t(unit);
      }
      if (!name.empty()) return name;
    }
    // Only the first "name" table is searched; without a usable entry the answer is empty.
    return {};
  }
  return {};
}

}  // namespace kit
