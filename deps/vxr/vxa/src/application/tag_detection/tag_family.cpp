/*
 * Sets up a tag family with a single nine-bit code word and matches sampled words against it,
 * tolerating flipped bits. Adding a family to a detector expands its codes into a hash table of
 * every word within the permitted number of bit errors, so that a lookup needs only a probe for
 * each of four quarter turns instead of a comparison with every code. The table belongs to the
 * family and is shared through its decode_table pointer, which must be filled before a lookup can
 * hit.
 */
#include <cstdio>
#include <cstdlib>

#include "application/tag_detection/tag_detector.h"

namespace vxa {
namespace tag {

namespace {

const uint64_t kTag9lCodes[] = {0x1F0ull};
// The cells circle the ring of a 3x3 block and end at its centre (2, 2). rotate90 depends on this
// order: it cycles eight bits and holds one still.
const uint32_t kTag9lCols[] = {1, 2, 3, 3, 3, 2, 1, 1, 2};
const uint32_t kTag9lRows[] = {1, 1, 1, 2, 3, 3, 3, 2, 2};
// Marks a free slot. Zero would not do, since a short word can itself be 0, while nine bits can
// never reach all ones in 64.
constexpr uint64_t kTagEmptyWord = ~uint64_t{0};

// Linear probing from word % count. The loop ends only if a slot is free, so the caller must
// oversize the table. Duplicates are kept, and the one inserted first is found first.
void TagHammingInsert(hamming_table* table, uint64_t word, uint16_t index, uint8_t distance) {
  const uint64_t count = static_cast<uint64_t>(table->entry_count);
  uint64_t slot = word % count;
  while (table->entries[slot].word != kTagEmptyWord) slot = (slot + 1) % count;
  table->entries[slot].word = word;
  table->entries[slot].index = index;
  table->entries[slot].distance = distance;
}

void TagBuildDecodeTable(apriltag_family* family, int max_bit_errors) {
  const uint64_t n = family->bit_count, c = family->code_count;
  const int m = max_bit_errors < 0 ? 0 : max_bit_errors;
  // Upper bound on the insertions, counting ordered pairs and triples. With one code, nine bits
  // and two errors it gives 10 + 72 = 82, though only 1 + 9 + 36 = 46 words go in. Tripling it to
  // 246 slots keeps probe chains short.
  uint64_t capacity = m >= 1 ? c * (n + 1) : c;
  if (m >= 2) capacity += c * n * (n - 1);
  if (m >= 3) capacity += c * n * (n - 1) * (n - 2);
  auto* table = static_cast<hamming_table*>(tag_calloc(1, sizeof(hamming_table)));
  const uint64_t entries = 3 * capacity;
  if (table != nullptr && entries > 0 && entries <= INT32_MAX) {
    table->entry_count = static_cast<int32_t>(entries);
    table->entries = static_cast<hamming_entry*>(tag_calloc(entries, sizeof(hamming_entry)));
  }
  if (table == nullptr || table->entries == nullptr) {
    std::printf("apriltag: failed to allocate hamming decode table. Reduce max hamming size.\n");
    std::exit(-1);
  }
  for (int32_t i = 0; i < table->entry_count; ++i) table->entries[i].word = kTagEmptyWord;
  for (uint64_t i = 0; i < c; ++i) {
    const uint64_t w = family->codes[i];
    const auto idx = static_cast<uint16_t>(i);
    TagHammingInsert(table, w, idx, 0);
    if (m >= 1) {
      for (uint64_t j = 0; j < n; ++j) TagHammingInsert(table, w ^ (uint64_t{1} << j), idx, 1);
    }
    if (m >= 2) {
      for (uint64_t j = 0; j < n; ++j) {
        for (uint64_t k = 0; k < j; ++k) TagHammingInsert(table, w ^ (uint64_t{1} << j) ^ (uint64_t{1} << k), idx, 2);
      }
    }
    if (m >= 3) {
      for (uint64_t j = 0; j < n; ++j) {
        for (uint64_t k = 0; k < j; ++k) {
          for (uint64_t l = 0; l < k; ++l) {
            TagHammingInsert(table, w ^ (uint64_t{1} << j) ^ (uint64_t{1} << k) ^ (uint64_t{1} << l), idx, 3);
          }
        }
      }
    }
    // Larger limits still yield a table that covers three errors.
    if (m > 3) std::printf("apriltag: maxhamming beyond 3 not supported\n");
  }
  family->decode_table = table;
}

}  // namespace

apriltag_family* tag9l_create() {
  auto* family = static_cast<apriltag_family*>(tag_calloc(1, sizeof(apriltag_family)));
  if (family == nullptr) return nullptr;
  family->code_count = 1;
  family->codes = kTag9lCodes;
  family->black_width = 5;
  family->full_width = 7;
  family->inverted_border = false;
  family->bit_count = 9;
  family->bit_col = static_cast<uint32_t*>(tag_calloc(9, sizeof(uint32_t)));
  family->bit_row = static_cast<uint32_t*>(tag_calloc(9, sizeof(uint32_t)));
  if (family->bit_col == nullptr || family->bit_row == nullptr) {
    tag9l_destroy(family);
    return nullptr;
  }
  std::memcpy(family->bit_col, kTag9lCols, sizeof(kTag9lCols));
  std::memcpy(family->bit_row, kTag9lRows, sizeof(kTag9lRows));
  family->min_distance = 3;
  family->name = "tag9l";
  return family;
}

// Leaves decode_table alone, so hamming_table_destroy has to run before this, while the family
// still exists. The codes and name are static and are not freed.
void tag9l_destroy(apriltag_family* family) {
  if (family == nullptr) return;
  tag_free(family->bit_col);
  tag_free(family->bit_row);
  tag_free(family);
}

void hamming_table_destroy(apriltag_family* family) {
  if (family == nullptr || family->decode_table == nullptr) return;
  tag_free(family->decode_table->entries);
  tag_free(family->decode_table);
  family->decode_table = nullptr;
}

void apriltag_detector_add_family_bits(apriltag_detector* detector, apriltag_family* family, int max_bit_errors) {
  zarray_add(detector->families, &family);
  // A family that already has a table keeps it, and max_bit_errors is then ignored.
  if (family->decode_table == nullptr) TagBuildDecodeTable(family, max_bit_errors);
}

// Moves the ring up by a quarter of its length and wraps the top bits round, with bit 0 fixed when
// the count is 4k + 1. For nine bits, 0x1F0 becomes 0x1C6.
uint64_t rotate90(uint64_t w, uint32_t bit_count) {
  const uint64_t n = bit_count;
  const uint64_t s = n % 4 == 1 ? 1 : 0;
  const uint64_t p = n - s;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t mask = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  const uint64_t turned = ((w >> s) << (p / 4 + s)) | ((w >> ((3 * p) / 4 + s)) << s) | (w & s);
  return turned & mask;
}

hamming_entry hamming_lookup(const apriltag_family* family, uint64_t word) {
  hamming_entry miss{};
  miss.word = word;
  miss.index = 65535;
  miss.distance = 255;
  miss.rotation = 0;
  const hamming_table* table = family->decode_table;
  if (table == nullptr || table->entry_count <= 0) return miss;
  const uint64_t count = static_cast<uint64_t>(table->entry_count);
  uint64_t r = word;
  // The first turn that hits wins, and rotation counts the turns applied to the input: 0x1C6 goes
  // through 0x11E and 0x7C to 0x1F0, giving 3.
  for (uint8_t rotation = 0; rotation < 4; ++rotation) {
    for (uint64_t slot = r % count, probes = 0; probes < count; slot = (slot + 1) % count, ++probes) {
      const hamming_entry& e = table->entries[slot];
      if (e.word == kTagEmptyWord) break;
      if (e.word == r) {
        hamming_entry hit = e;
        hit.rotation = rotation;
        return hit;
      }
    }
    r = rotate90(r, family->bit_count);
  }
  return miss;
}

}  // namespace tag
}  // namespace vxa
