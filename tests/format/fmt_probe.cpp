// Reference probe of the formatted-record engine.  Write side (default):
// cases of a format line, value lines "I n", "R x", "A|chars|" and "END";
// prints the records of one write and "@@END".  Read side (--read): record
// lines "REC|chars|", read lines "READ types |format|" and "END"; prints
// the values of each read and "@@READ", or "@@ERROR CLASS text".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/formatted_records.h"

using namespace zeltran;

namespace {

bool read_line(std::string& line) {
  line.clear();
  int c = std::getchar();
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::getchar();
  }
  return true;
}

// Character values are kept until the write ends.
struct WriteValue {
  char type;
  std::int32_t integer;
  double real;
  std::string text;
};

double parse_real(const std::string& s) {
  if (s == "NaN") return __builtin_nan("");
  if (s == "Inf") return __builtin_inf();
  if (s == "-Inf") return -__builtin_inf();
  return std::strtod(s.c_str(), nullptr);
}

int run_write() {
  attach_unit(6, stdout, "stdout", false);
  std::string format, line;
  std::vector<WriteValue> values;
  while (read_line(format)) {
    if (format.empty()) continue;
    values.clear();
    while (read_line(line) && line != "END") {
      WriteValue v{line[0], 0, 0.0, {}};
      if (line[0] == 'I') v.integer = static_cast<std::int32_t>(std::strtol(line.c_str() + 2, nullptr, 10));
      else if (line[0] == 'R') v.real = parse_real(line.substr(2));
      else v.text = line.substr(2, line.size() - 3);
      values.push_back(v);
    }
    begin_write(6, format);
    for (const WriteValue& v : values) {
      if (v.type == 'I') write_item(v.integer);
      else if (v.type == 'R') write_item(v.real);
      else write_item(Text{v.text.data(), static_cast<int>(v.text.size())});
    }
    if (finish_write() != read_ok) std::fputs("@@ERROR\n", stdout);
    std::fputs("@@END\n", stdout);
  }
  std::fflush(stdout);
  return 0;
}

const char* error_class(int status) {
  switch (status) {
    case read_end_of_file: return "END";
    case read_bad_integer: return "BADINT";
    case read_bad_real: return "BADREAL";
    case read_overflow: return "OVERFLOW";
    case read_type_mismatch: return "TYPE";
    case read_bad_format: return "FORMAT";
    default: return "OTHER";
  }
}

void print_real(double x) {
  if (x != x) std::puts("R NaN");
  else if (x == __builtin_inf()) std::puts("R Infinity");
  else if (x == -__builtin_inf()) std::puts("R -Infinity");
  else std::printf("R %.16E\n", x);
}

// One READ line: returns false after a failed read.
bool run_read(const std::string& line) {
  const std::size_t bar = line.find(" |");
  const std::string types = line.substr(5, bar - 5);
  const std::string format = line.substr(bar + 2, line.size() - bar - 3);
  const std::size_t n = types == "-" ? 0 : types.size();
  std::vector<std::int32_t> ints(n);
  std::vector<double> reals(n);
  std::vector<TextWord> words(n);
  begin_read(5, format);
  for (std::size_t k = 0; k < n; ++k) {
    if (types[k] == 'I') read_item(ints[k]);
    else if (types[k] == 'R') read_item(reals[k]);
    else read_item(words[k]);
  }
  const int status = end_read();
  if (status != read_ok) {
    std::printf("@@ERROR %s\n", error_class(status));
    return false;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (types[k] == 'I') std::printf("I %d\n", ints[k]);
    else if (types[k] == 'R') print_real(reals[k]);
    else std::printf("A|%.8s|\n", words[k].chars);
  }
  std::puts("@@READ");
  return true;
}

int run_reads() {
  std::string line;
  std::vector<std::string> records, reads;
  bool any = false;
  while (read_line(line)) {
    if (line == "END") {
      std::FILE* file = std::tmpfile();
      if (file == nullptr) return 1;
      for (const std::string& r : records) {
        std::fwrite(r.data(), 1, r.size(), file);
        std::fputc('\n', file);
      }
      std::rewind(file);
      attach_unit(5, file, "records", false);
      for (const std::string& r : reads)
        if (!run_read(r)) break;
      close_unit(5);
      std::fclose(file);
      std::puts("@@END");
      records.clear();
      reads.clear();
      any = false;
    } else if (line.rfind("REC|", 0) == 0) {
      records.push_back(line.substr(4, line.size() - 5));
      any = true;
    } else if (line.rfind("READ ", 0) == 0) {
      reads.push_back(line);
      any = true;
    }
  }
  (void)any;
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--read") == 0) return run_reads();
  return run_write();
}
