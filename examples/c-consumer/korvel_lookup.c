/*
 * Prints the records of one keyword in a lookup index file, fields separated
 * by tabs, as a help viewer written in C would fetch them. Exit status 0
 * when the keyword is there, 1 when it is not, 2 on an error.
 *
 *   cc korvel_lookup.c $(pkg-config --cflags --libs korvel-index) -o korvel_lookup
 *   ./korvel_lookup kz.ndx Open
 *
 * or built with CMake, see CMakeLists.txt beside it.
 */
#include <korvel/korvel_index.h>

#include <stdio.h>
#include <string.h>

static void print_field(korvel_index_field field, char end) {
  fwrite(field.data, 1, field.size, stdout);
  putchar(end);
}

int main(int argc, char** argv) {
  korvel_index* index = NULL;
  korvel_index_error error;
  korvel_index_range range;
  uint32_t k;
  if (argc != 3) {
    fprintf(stderr, "Usage: korvel_lookup FILE KEYWORD\n");
    return 2;
  }
  if (korvel_index_open(argv[1], &index, &error) != KORVEL_INDEX_OK ||
      korvel_index_find(index, argv[2], strlen(argv[2]), &range, &error) != KORVEL_INDEX_OK) {
    fprintf(stderr, "korvel_lookup: %s: %s\n", argv[1], error.message);
    korvel_index_close(index);
    return 2;
  }
  for (k = range.first; k < range.end; ++k) {
    korvel_index_fields record;
    if (korvel_index_record(index, k, &record, &error) != KORVEL_INDEX_OK) {
      fprintf(stderr, "korvel_lookup: %s: %s\n", argv[1], error.message);
      korvel_index_close(index);
      return 2;
    }
    print_field(record.keyword, '\t');
    print_field(record.book, '\t');
    print_field(record.index1, '\t');
    print_field(record.index2, '\t');
    print_field(record.index3, '\n');
  }
  korvel_index_close(index);
  if (fflush(stdout) != 0) {
    fprintf(stderr, "korvel_lookup: cannot write the output\n");
    return 2;
  }
  return range.first == range.end ? 1 : 0;
}
