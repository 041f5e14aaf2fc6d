#include "report/report_line.h"

#include <cstdio>
#include <cstring>

#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

char line[line_columns + 1];

namespace {

// The columns of the line (report_line.h): the end column of each number,
// where its last digit goes.
constexpr int name_end = 12;  // column after the name field
constexpr int size_end = 19;
constexpr int month_end = 22;
constexpr int day_end = 25;
constexpr int year_end = 28;
constexpr int hour_end = 31;
constexpr int minute_end = 34;

// Columns 23-35, from the '-' after the month on: the day, year and minute
// fields lie over its zeros and so get a leading zero, the hour over its
// space.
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
  if (run_state::options.q != 0) {
    return;
  }
  // Spaces up to the template: the name's fill, and the leading spaces of
  // the size and the month.
  std::memset(line, ' ', date_template_column);
  for (int i = 0; i < name_end && node->name[i] != 0; ++i) {
    line[i] = static_cast<char>(node->name[i]);
  }
  std::memcpy(line + date_template_column, date_template, sizeof date_template);

  const store::file_record* record = index::record_of_node(node, node_vaddr);
  unsigned date = record->date;
  unsigned time = record->time;
  put_digits(record->size, size_end);
  put_digits(date >> 5 & 15, month_end);
  put_digits(date & 31, day_end);
  put_digits(((date >> 9) + 80) % 100, year_end);  // 1980 is 80, 2000 is 00
  put_digits(time >> 11, hour_end);
  put_digits(time >> 5 & 63, minute_end);

  if (run_state::options.n != 0) {
    line[name_end] = '\0';
    std::printf("%s\n", line);
  } else {
    std::printf("%s %s\n", line, store::dir_path(record->directory));
  }
}

}  // namespace qorl::report
