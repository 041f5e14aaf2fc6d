#include "report/report_line.h"

#include <cstdio>
#include <cstring>

#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

char line[line_columns + 1];

namespace {

constexpr int name_end = 12;  // column after the name field
constexpr char date_template[] = "-00-00  0:00 ";
constexpr int date_template_column = 23;
static_assert(date_template_column + sizeof date_template - 1 == line_columns);

}  // namespace

int put_digits(std::uint32_t value, int end) {
  int column = end;
  do {
    line[column--] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return column + 1;
}

void print_entry(const index::name_node* node, store::vaddr node_vaddr) {
  if (run::options.q != 0) {
    return;
  }
  std::memset(line, ' ', date_template_column + 2);
  for (int i = 0; i < name_end && node->name[i] != 0; ++i) {
    line[i] = static_cast<char>(node->name[i]);
  }
  std::memcpy(line + date_template_column, date_template, sizeof date_template);

  const store::file_record* record = store::record_of(node, node_vaddr);
  unsigned date = record->date;
  unsigned time = record->time;
  put_digits(record->size, 19);
  put_digits(date >> 5 & 15, 22);
  put_digits(date & 31, 25);
  put_digits(((date >> 9) + 80) % 100, 28);
  put_digits(time >> 11, 31);
  put_digits(time >> 5 & 63, 34);

  if (run::options.n != 0) {
    line[name_end] = '\0';
    std::printf("%s\n", line);
  } else {
    std::printf("%s %s\n", line, store::dir_path(record->directory));
  }
}

}  // namespace qorl::report
