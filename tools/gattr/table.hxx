// How gattr shows a model: the sixteen attribute classes with their values,
// labels for entities, and aligned text tables.
//
// An entity's label is "#<n>", n being its index in a label list that the
// caller keeps (for a restored file: the list of restored entities, so n is
// the record index). An entity that the list does not hold yet is added at
// its end when it is first labelled. Values are read from the attributes
// when asked for and copied into the returned texts; nothing here changes
// the model or raises a kernel error.
#pragma once

#include <string>
#include <vector>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

enum class gattr_family { generic, named };

enum class gattr_kind { none, integer, logical, real, text, position, vector, entity };

// The value an attribute (or a point) carries, in one form for every class.
struct gattr_value {
  gattr_kind kind = gattr_kind::none;
  int integer = 0;                  // integer, logical
  double real = 0.0;                // real
  const char* text = nullptr;       // text: the attribute's own, or null
  double xyz[3] = {0.0, 0.0, 0.0};  // position, vector
  const ENTITY* entity = nullptr;   // entity: the referenced entity, or null
};

struct gattr_class_info {
  const char* name;        // "ATTRIB_GEN_INTEGER"
  const char* short_name;  // "GEN_INTEGER", for narrow tables
  const int* type;         // the class's X_TYPE
  gattr_family family;
  gattr_value (*value_of)(const ENTITY* attrib);
};

// The sixteen classes, generic family first, each family root first;
// closed by an entry with a null name.
const gattr_class_info* gattr_classes();
// The class of `entity` among the sixteen (its exact class, not a base), or
// null for any other entity.
const gattr_class_info* gattr_class_of(const ENTITY* entity);

// The label of `entity` in `labels` ("#3"), or "(none)" for null.
std::string gattr_label(ENTITY_LIST& labels, const ENTITY* entity);

// The class name of one of the sixteen or of a point ("POINT"), otherwise
// the kernel's type name.
std::string gattr_class_name(const ENTITY* entity);
// The attribute's name; "" (two quotes) for the empty name, "(none)" for an
// attribute without one, "-" for an entity of a class that has no names.
std::string gattr_name_text(const ENTITY* entity);
// The value of an attribute of the sixteen classes, or a point's position.
gattr_value gattr_value_of(const ENTITY* entity);
// A value as text: 3, 2.5 (the shortest form that reads back as the same
// double), "steel" (quoted, with \" \\ and \xNN escapes; (null) for no
// text), true / false (true (5) for a logical holding 5), (1, 0, 0) for
// positions and vectors, #3 or (none) for entities, - for no value.
std::string gattr_value_text(const gattr_value& value, ENTITY_LIST& labels);
// A generic attribute's split/merge/trans actions by name
// ("copy/keep_all/apply"; a number where an action has no name), or "-"
// for an attribute without actions.
std::string gattr_actions_text(const ENTITY* entity);

// Rows of text printed in aligned columns, two spaces apart.
class gattr_table {
 public:
  explicit gattr_table(std::vector<std::string> header) : header_(std::move(header)) {}
  void add(std::vector<std::string> row);
  int row_count() const { return static_cast<int>(rows_.size()); }
  // Prints the header and the rows; the last column is not padded.
  void print(FILE* out) const;

  // Makes the table print its rows as they are added, through gattr_print
  // for `command`, once the first `sample` rows are held: the columns are
  // as wide as the widest cell of the header and those rows, and a wider
  // cell later moves the rest of its row right (two spaces at least always
  // part the cells). Memory stays that of the sample; finish() prints what
  // is held.
  void stream(const char* command, size_t sample = 4096);
  void finish();

  // For rows that can be made twice, once to be measured and once to be
  // printed: measure() widens the columns to a row's cells (the header's
  // count from the start), and print_measured() then prints the header
  // through gattr_print for `command`, each row added afterwards being
  // printed at once; the lines are those print() gives for the whole
  // table, and no row is held.
  void measure(const std::vector<std::string>& row);
  void print_measured(const char* command);

 private:
  void print_row(const std::vector<std::string>& row, std::string& line) const;
  void flush_held();

  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  const char* command_ = nullptr;  // streaming for this command, or null
  size_t sample_ = 0;
  bool flushed_ = false;
  std::vector<size_t> widths_;
};

// Entities whose class cell gets a "*" in the rows added below: records of
// a class this version does not know, restored as its nearest known base.
// Null (the default) marks none; the list must outlive the rows' adding.
void gattr_mark_classes(const ENTITY_LIST* marked);

// A table with the columns entity, class, name, value, actions.
gattr_table gattr_attribute_table();
// Adds the row of a top-level entity (a point: its position).
void gattr_add_entity_row(gattr_table& table, const ENTITY* entity, ENTITY_LIST& labels);
// Adds a row for each attribute of `owner` in chain order, each followed by
// the rows of the attributes it carries itself. With `only`, adds rows only
// for the attributes that `only` holds (the walk still visits all).
void gattr_add_attribute_rows(gattr_table& table, const ENTITY* owner, ENTITY_LIST& labels,
                              const ENTITY_LIST* only = nullptr);
