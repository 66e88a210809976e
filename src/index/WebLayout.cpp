// The C structures as web/korvel-index.mjs reads them from the module's
// memory, with 32-bit pointers: a change here must change the module too.

#include <cstddef>

#include "korvel_index.h"

static_assert(sizeof(void*) == 4 && sizeof(std::size_t) == 4, "the module reads 32-bit pointers and sizes");

// ERROR_BYTES, ERROR_HAS_RECORD, ERROR_RECORD, ERROR_BYTE, ERROR_MESSAGE.
static_assert(sizeof(korvel_index_error) == 536);
static_assert(offsetof(korvel_index_error, has_record) == 4);
static_assert(offsetof(korvel_index_error, record) == 8);
static_assert(offsetof(korvel_index_error, byte) == 16);
static_assert(offsetof(korvel_index_error, message) == 24);

// RANGE: first and end; FIELDS: a pointer and a size for each of five fields.
static_assert(sizeof(korvel_index_range) == 8 && offsetof(korvel_index_range, end) == 4);
static_assert(sizeof(korvel_index_fields) == 40 && offsetof(korvel_index_fields, book) == 8);
static_assert(sizeof(korvel_index_field) == 8 && offsetof(korvel_index_field, size) == 4);

// HIT_WORDS: keyword data and size, first and end record, tier and edits.
static_assert(sizeof(korvel_index_hit) == 6 * 4);
static_assert(offsetof(korvel_index_hit, records) == 8 && offsetof(korvel_index_hit, tier) == 16 &&
              offsetof(korvel_index_hit, edits) == 20);
