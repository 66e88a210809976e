/*
 * C interface to the reader of the lookup index file kz.ndx that
 * KorvelPrepare writes. C99; no C++ type crosses it, and every function
 * reports failure by its result, never by an exception or an abort.
 *
 * It is the reader of KorvelIndexFile.hpp, installed beside this header,
 * whose opening comment is the contract of both: what opening checks, what
 * every lookup checks, what validation adds, what the reader remembers, and
 * how a mapped file must be replaced. Here korvel_index_open maps the file
 * (Opening::map), korvel_index_open_in_memory reads it whole
 * (Opening::read), korvel_index_open_bytes takes a buffer (fromBytes), and
 * korvel_index_validate is validate(); a fault of the file, which the C++
 * reader throws as IndexError, is KORVEL_INDEX_INVALID with the same
 * message, record and byte.
 *
 * Records are numbered from 0; fields and records point into the file's
 * bytes and stay valid until the index is closed. A handle may be used by
 * several threads at once, for anything but korvel_index_close.
 *
 * KORVEL_INDEX_VERSION_MAJOR, _MINOR and _PATCH give the version of these
 * headers, KORVEL_INDEX_VERSION the same as one number, and
 * korvel_index_version() that of the library a program runs with.
 */
#ifndef KORVEL_INDEX_H
#define KORVEL_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "korvel_index_version.h"

#if defined(_WIN32) && defined(KORVEL_INDEX_EXPORTS)
#define KORVEL_INDEX_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KORVEL_INDEX_API __attribute__((visibility("default")))
#else
#define KORVEL_INDEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The results of the functions. */
enum {
  KORVEL_INDEX_OK = 0,
  KORVEL_INDEX_UNREADABLE = 1,  /* cannot be opened or mapped, or is not a regular file */
  KORVEL_INDEX_INVALID = 2,     /* not a valid index, or the part read is damaged */
  KORVEL_INDEX_NO_RECORD = 3,   /* a record number not below the count */
  KORVEL_INDEX_NO_MEMORY = 4,
  KORVEL_INDEX_BAD_ARGUMENT = 5, /* a null pointer where a value is needed, or too little room */
  KORVEL_INDEX_NO_CHARACTER = 6  /* text that is not UTF-8, or a character code page 850 lacks */
};

#define KORVEL_INDEX_MESSAGE_SIZE 512

/* What went wrong, filled in by a function given a non-null pointer to it. */
typedef struct korvel_index_error {
  int code;        /* the function's result */
  int has_record;  /* nonzero when the problem concerns a record */
  uint32_t record; /* that record's number */
  uint64_t byte;   /* offset of the problem in the file; 0 when there is none */
  /* For example "record 1, byte 39: 4 blanks, but a record holds exactly 5,
     one after each field"; empty after success; always NUL-terminated. */
  char message[KORVEL_INDEX_MESSAGE_SIZE];
} korvel_index_error;

typedef struct korvel_index korvel_index;

/* The records first up to, not including, end. */
typedef struct korvel_index_range {
  uint32_t first;
  uint32_t end;
} korvel_index_range;

/* size bytes at data, without a terminating NUL. */
typedef struct korvel_index_field {
  const char* data;
  size_t size;
} korvel_index_field;

typedef struct korvel_index_fields {
  korvel_index_field keyword;
  korvel_index_field book;
  korvel_index_field index1;
  korvel_index_field index2;
  korvel_index_field index3;
} korvel_index_fields;

/* A keyword that korvel_index_search found: its records, and how it
   matched (tier 1 to 7; edits in tier 7, else 0). */
typedef struct korvel_index_hit {
  korvel_index_field keyword;
  korvel_index_range records;
  unsigned tier;
  unsigned edits;
} korvel_index_hit;

/* The version of the library, as KORVEL_INDEX_VERSION gives it for the
   headers: a program may check that it runs with at least the version it
   was built with. */
KORVEL_INDEX_API long korvel_index_version(void);

/* Maps the file at path read-only and sets *index. A file that is not a
   regular file (a FIFO, a device, a directory) is refused without waiting. */
KORVEL_INDEX_API int korvel_index_open(const char* path, korvel_index** index, korvel_index_error* error);

/* Reads the whole file at path into memory instead of mapping it, and sets
   *index; later changes of the file do not reach the index. Its header is
   checked first: a file that cannot be an index (over 4 GiB, or not as
   long as its end offset says) is refused before it is read. */
KORVEL_INDEX_API int korvel_index_open_in_memory(const char* path, korvel_index** index,
                                                 korvel_index_error* error);

/* Reads size bytes at bytes, which must stay unchanged until the index is
   closed, and sets *index. */
KORVEL_INDEX_API int korvel_index_open_bytes(const void* bytes, size_t size, korvel_index** index,
                                             korvel_index_error* error);

/* Releases the index; a null index is ignored. */
KORVEL_INDEX_API void korvel_index_close(korvel_index* index);

/* Checks the whole file: offsets, records and keyword order. */
KORVEL_INDEX_API int korvel_index_validate(const korvel_index* index, korvel_index_error* error);

/* The number of records; 0 for a null index. */
KORVEL_INDEX_API uint32_t korvel_index_count(const korvel_index* index);

/* The records whose keyword equals the length bytes at keyword, by binary
   search; an empty range lies where the keyword would be. */
KORVEL_INDEX_API int korvel_index_find(const korvel_index* index, const char* keyword, size_t length,
                                       korvel_index_range* range, korvel_index_error* error);

/* The records whose keyword begins with the length bytes at prefix. */
KORVEL_INDEX_API int korvel_index_find_prefix(const korvel_index* index, const char* prefix, size_t length,
                                              korvel_index_range* range, korvel_index_error* error);

/* As korvel_index_find and korvel_index_find_prefix, and in the same call
   the fields of the range's first records, as many as capacity allows, as
   korvel_index_record gives them: fields[i] those of record range->first + i.
   A damaged record among them fails as korvel_index_record fails for it,
   with *range set. fields may be null when capacity is 0. */
KORVEL_INDEX_API int korvel_index_find_records(const korvel_index* index, const char* keyword, size_t length,
                                               korvel_index_range* range, korvel_index_fields* fields,
                                               size_t capacity, korvel_index_error* error);
KORVEL_INDEX_API int korvel_index_find_prefix_records(const korvel_index* index, const char* prefix, size_t length,
                                                      korvel_index_range* range, korvel_index_fields* fields,
                                                      size_t capacity, korvel_index_error* error);

/* The five fields of record number record, keyword, book and index words
   1 to 3. */
KORVEL_INDEX_API int korvel_index_record(const korvel_index* index, uint32_t record, korvel_index_fields* fields,
                                         korvel_index_error* error);

/* The keywords a reader typing the length bytes at query (code page 850)
   most likely means, best first, at most limit of them (0: all), each once
   with all its records; korvel_index(3) gives the rules. Sets *hits to an
   array of *count hits, to be released with korvel_index_free_hits (null
   when *count is 0). The first search of an index folds its keywords into
   memory. */
KORVEL_INDEX_API int korvel_index_search(const korvel_index* index, const char* query, size_t length, uint32_t limit,
                                         korvel_index_hit** hits, size_t* count, korvel_index_error* error);

/* Releases what korvel_index_search gave; null is ignored. */
KORVEL_INDEX_API void korvel_index_free_hits(korvel_index_hit* hits);

/* Converts the length bytes of UTF-8 at utf8 into code page 850 at cp850,
   which has room for size bytes (length bytes always suffice), and sets
   *written to the bytes written. Fails with KORVEL_INDEX_NO_CHARACTER when
   the text is not UTF-8 or holds a character code page 850 lacks; the
   error's byte is where it begins, its message names it ("character U+20AC
   is not in code page 850"). */
KORVEL_INDEX_API int korvel_index_cp850_from_utf8(const char* utf8, size_t length, char* cp850, size_t size,
                                                  size_t* written, korvel_index_error* error);

/* Converts the length bytes of code page 850 at cp850 into UTF-8 at utf8,
   which has room for size bytes (3 * length always suffice), and sets
   *written. Every byte has a character. */
KORVEL_INDEX_API int korvel_index_utf8_from_cp850(const char* cp850, size_t length, char* utf8, size_t size,
                                                  size_t* written, korvel_index_error* error);

#ifdef __cplusplus
}
#endif

#endif
