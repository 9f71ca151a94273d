/*
 * Turns entities and their attributes into text cells and prints those as aligned columns. A class
 * table, built once from the class list, maps an entity's exact type to its name and to a function
 * that reads its value into a gattr_value; the text functions then turn that into a cell. The row
 * functions at the end join such cells and pass them to gattr_table::add, which holds or prints a
 * row depending on the table's mode. Labels come from a list the caller shares between calls, so
 * the order in which cells are made decides the numbers of newly met entities.
 */
#include "tools/gattr/table.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/gattr/output.hxx"

namespace {

// A template, so that any type with x(), y() and z() fits, whichever of the two three-number kinds
// it is stored under.
template <class Triple>
gattr_value triple(gattr_kind kind, const Triple& t) {
  gattr_value v;
  v.kind = kind;
  v.xyz[0] = t.x();
  v.xyz[1] = t.y();
  v.xyz[2] = t.z();
  return v;
}

// The value of an attribute of class X, whose value() gives a value of
// kind Kind, in the field of gattr_value that holds that kind.
template <class X, gattr_kind Kind>
gattr_value value_of(const ENTITY* e) {
  using K = gattr_kind;
  gattr_value v;
  // Tested at compile time, so a class listed with kind none needs no value() member; its value
  // stays the default one.
  if constexpr (Kind != K::none) {
    // The cast is unchecked. It holds because callers reach this function through the table row
    // whose type equals the entity's own.
    const X* attrib = static_cast<const X*>(e);
    if constexpr (Kind == K::position || Kind == K::vector) {
      return triple(Kind, attrib->value());
    } else {
      v.kind = Kind;
      if constexpr (Kind == K::integer || Kind == K::logical) v.integer = attrib->value();
      if constexpr (Kind == K::real) v.real = attrib->value();
      if constexpr (Kind == K::text) v.text = attrib->value();
      if constexpr (Kind == K::entity) v.entity = attrib->value();
    }
  }
  return v;
}

// The level is needed only for sorting and is dropped when the final table is built.
struct class_row {
  gattr_class_info info;
  int level;  // the class's identity level
};

// The classes of the class list, each family's root first, then the classes
// below it level by level (the list's order within a level), closed by an
// entry with a null name.
std::vector<gattr_class_info> make_class_table() {
  // Each GA_CLASS entry of the included list expands to one row. The row keeps the address of
  // X_TYPE, not its number, so the number is read at each lookup.
  std::vector<class_row> rows = {
#define GA_CLASS(X, family, short_name, kind)                                       \
  {{#X, #short_name, &X##_TYPE, gattr_family::family, value_of<X, gattr_kind::kind>}, \
   X::identity_level},
#include "core/ga_classes.def"
  };
  // The sort must be stable: two classes of the same family and level compare equal, and only
  // stability keeps them in list order.
  std::stable_sort(rows.begin(), rows.end(), [](const class_row& a, const class_row& b) {
    if (a.info.family != b.info.family) return a.info.family < b.info.family;
    return a.level < b.level;
  });
  std::vector<gattr_class_info> table;
  for (const class_row& row : rows) table.push_back(row.info);
  table.push_back({nullptr, nullptr, nullptr, gattr_family::generic, nullptr});
  return table;
}

const std::vector<gattr_class_info>& class_table() {
  // Built on first use and never changed afterwards, so pointers into it stay valid between calls.
  static const std::vector<gattr_class_info> table = make_class_table();
  return table;
}

// The shortest %g form that reads back as the same double, without an
// exponent for magnitudes from 1e-4 to 1e15 (10, not 1e+01).
std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  // With precision 1, 10 prints as "1e+01" and is passed over; precision 2 gives "10", which reads
  // back equal and ends the loop. Zero is not in the plain range, but "0" already matches at
  // precision 1.
  const bool plain = magnitude >= 1e-4 && magnitude < 1e15;
  char text[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (plain && std::strchr(text, 'e') != nullptr) continue;
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string quoted(const char* text) {
  // Without quotes, so a missing text differs from a text that consists of the characters (null),
  // which is quoted.
  if (text == nullptr) return "(null)";
  return gattr_visible(text, std::strlen(text), true);
}

// Whether a name must be quoted to be read back from a table: an empty
// name, one with spaces, quotes, backslashes or bytes shown as escapes, and
// the words the table uses for no name and no value.
bool needs_quotes(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0 || std::strcmp(name, "(none)") == 0 || std::strcmp(name, "-") == 0) return true;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The cast to unsigned char above matters here: with a signed char, bytes from 0x80 up would
    // be negative and count as control characters.
    if (c <= 0x20 || c == '"' || c == '\\' || c == 0x7f) return true;
  }
  return !gattr_valid_utf8(name, length);
}

const ENTITY_LIST* marked_classes = nullptr;

std::string class_cell(const ENTITY* entity) {
  std::string name = gattr_class_name(entity);
  if (marked_classes != nullptr && marked_classes->lookup(entity) >= 0) name += "*";
  return name;
}

}  // namespace

void gattr_mark_classes(const ENTITY_LIST* marked) { marked_classes = marked; }

const gattr_class_info* gattr_classes() { return class_table().data(); }

const gattr_class_info* gattr_class_of(const ENTITY* entity) {
  if (entity == nullptr) return nullptr;
  int type = entity->identity(0);
  // A linear search for the exact type. A class derived from a listed one has another type number
  // and is not found.
  for (const gattr_class_info* c = gattr_classes(); c->name != nullptr; ++c) {
    if (*c->type == type) return c;
  }
  return nullptr;
}

std::string gattr_label(ENTITY_LIST& labels, const ENTITY* entity) {
  if (entity == nullptr) return "(none)";
  // The cast is there because the list takes non-const pointers; the entity itself is not altered
  // here.
  return "#" + std::to_string(labels.add(const_cast<ENTITY*>(entity)));
}

std::string gattr_class_name(const ENTITY* entity) {
  if (const gattr_class_info* c = gattr_class_of(entity)) return c->name;
  if (is_POINT(entity)) return "POINT";
  return entity->type_name();
}

std::string gattr_name_text(const ENTITY* entity) {
  const char* name = nullptr;
  if (is_ATTRIB_GEN_NAME(entity)) {
    name = static_cast<const ATTRIB_GEN_NAME*>(entity)->name();
  } else if (is_NAMED_ATTRIB(entity)) {
    name = static_cast<const NAMED_ATTRIB*>(entity)->name();
  } else {
    return "-";
  }
  // A null name gives a bare (none), while an attribute really named (none) comes out quoted, so
  // the two can be told apart.
  if (name == nullptr) return "(none)";
  return needs_quotes(name) ? quoted(name) : name;
}

gattr_value gattr_value_of(const ENTITY* entity) {
  if (const gattr_class_info* c = gattr_class_of(entity)) return c->value_of(entity);
  if (is_POINT(entity))
    return triple(gattr_kind::position, static_cast<const POINT*>(entity)->coords());
  return gattr_value();
}

std::string gattr_value_text(const gattr_value& value, ENTITY_LIST& labels) {
  switch (value.kind) {
    case gattr_kind::none:
      return "-";
    case gattr_kind::integer:
      return std::to_string(value.integer);
    case gattr_kind::logical:
      if (value.integer == 0) return "false";
      if (value.integer == 1) return "true";
      // Any number but 0 counts as true, and an unusual one is shown, so 5 gives "true (5)".
      return "true (" + std::to_string(value.integer) + ")";
    case gattr_kind::real:
      return real_text(value.real);
    case gattr_kind::text:
      return quoted(value.text);
    case gattr_kind::position:
    case gattr_kind::vector:
      return "(" + real_text(value.xyz[0]) + ", " + real_text(value.xyz[1]) + ", " +
             real_text(value.xyz[2]) + ")";
    case gattr_kind::entity:
      return gattr_label(labels, value.entity);
  }
  return "-";
}

std::string gattr_actions_text(const ENTITY* entity) {
  if (!is_ATTRIB_GEN_NAME(entity)) return "-";
  const ATTRIB_GEN_NAME* attrib = static_cast<const ATTRIB_GEN_NAME*>(entity);
  const enum_table* split = nullptr;
  const enum_table* merge = nullptr;
  const enum_table* trans = nullptr;
  get_attrib_enum_tables(split, merge, trans);
  // Falls back to the number both when there is no table and when the table has no name for the
  // value.
  auto action = [](const enum_table* table, int value) {
    const char* name = table != nullptr ? table->name_of(value) : nullptr;
    return name != nullptr ? std::string(name) : std::to_string(value);
  };
  return action(split, attrib->split_action()) + "/" + action(merge, attrib->merge_action()) + "/" +
         action(trans, attrib->trans_action());
}

namespace {

std::vector<size_t> column_widths(const std::vector<std::string>& header,
                                  const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(header.size(), 0);
  auto measure = [&widths](const std::vector<std::string>& row) {
    // The header sets the number of columns; cells beyond it are not measured.
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], gattr_display_width(row[i]));
  };
  measure(header);
  for (const auto& row : rows) measure(row);
  return widths;
}

}  // namespace

void gattr_table::print_row(const std::vector<std::string>& row, std::string& line) const {
  line.clear();
  for (size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    if (i + 1 == row.size()) break;
    const size_t width = gattr_display_width(row[i]);
    const size_t column = i < widths_.size() ? widths_[i] : 0;
    // In a column 6 wide, a cell of width 4 gets 4 spaces and one of width 9 gets 2. A cell beyond
    // the known columns also gets 2.
    line.append(width < column ? column - width + 2 : 2, ' ');
  }
  line += '\n';
}

void gattr_table::print(FILE* out) const {
  // The widths go into a copy holding only the header, since this method is const and print_row
  // reads them from its object.
  gattr_table copy(header_);
  copy.widths_ = column_widths(header_, rows_);
  std::string line;
  copy.print_row(header_, line);
  std::fputs(line.c_str(), out);
  for (const auto& row : rows_) {
    copy.print_row(row, line);
    std::fputs(line.c_str(), out);
  }
}

void gattr_table::add(std::vector<std::string> row) {
  // Once the header is out, rows go straight to the output with the widths fixed by then. Before
  // that they are held, and a streaming table flushes them on reaching the sample size.
  if (command_ != nullptr && flushed_) {
    std::string line;
    print_row(row, line);
    gattr_print(command_, line);
    return;
  }
  rows_.push_back(std::move(row));
  if (command_ != nullptr && rows_.size() >= sample_) flush_held();
}

void gattr_table::stream(const char* command, size_t sample) {
  // Only the pointer is kept, so the command string must live until the last row is printed.
  command_ = command;
  sample_ = sample;
}

void gattr_table::flush_held() {
  widths_ = column_widths(header_, rows_);
  std::string line;
  print_row(header_, line);
  gattr_print(command_, line);
  for (const auto& row : rows_) {
    print_row(row, line);
    gattr_print(command_, line);
  }
  // Swapping with an empty vector gives the memory back, which clear() would not have to do.
  std::vector<std::vector<std::string>>().swap(rows_);
  flushed_ = true;
}

void gattr_table::finish() {
  // Prints a streamed table that never filled its sample; with no rows at all, the header still
  // appears. Does nothing for a table that is not streaming or has already been flushed.
  if (command_ != nullptr && !flushed_) flush_held();
}

void gattr_table::measure(const std::vector<std::string>& row) {
  // Empty widths mark the first call, which starts from the header's own widths.
  if (widths_.empty()) widths_ = column_widths(header_, {});
  for (size_t i = 0; i < row.size() && i < widths_.size(); ++i)
    widths_[i] = std::max(widths_[i], gattr_display_width(row[i]));
}

void gattr_table::print_measured(const char* command) {
  if (widths_.empty()) widths_ = column_widths(header_, {});
  command_ = command;
  // Puts add() into its print-at-once branch and makes finish() do nothing. Measuring must be
  // complete by now, as the header is laid out with the current widths.
  flushed_ = true;
  std::string line;
  print_row(header_, line);
  gattr_print(command_, line);
}

gattr_table gattr_attribute_table() {
  return gattr_table({"entity", "class", "name", "value", "actions (split/merge/trans)"});
}

void gattr_add_entity_row(gattr_table& table, const ENTITY* entity, ENTITY_LIST& labels) {
  // Cells in a braced list are evaluated left to right, so the entity gets its label before any
  // entity its value refers to.
  table.add({gattr_label(labels, entity), class_cell(entity), "-",
             gattr_value_text(gattr_value_of(entity), labels), "-"});
}

void gattr_add_attribute_rows(gattr_table& table, const ENTITY* owner, ENTITY_LIST& labels,
                              const ENTITY_LIST* only) {
  for (const ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) {
    if (only == nullptr || only->lookup(a) >= 0) {
      table.add({gattr_label(labels, owner), class_cell(a), gattr_name_text(a),
                 gattr_value_text(gattr_value_of(a), labels), gattr_actions_text(a)});
    }
    // Outside the test on purpose of the walk: an attribute left out by the filter may carry ones
    // that are wanted. Here the attribute becomes the owner, so its label stands in the entity
    // column of the rows below it.
    gattr_add_attribute_rows(table, a, labels, only);
  }
}
