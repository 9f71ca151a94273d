#include "tools/gattr/table.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/gattr/output.hxx"

namespace {

gattr_value no_value(const ENTITY*) { return gattr_value(); }

// A value held in one field of gattr_value: `Member` receives what the
// class's value() returns.
template <class X, gattr_kind Kind, auto Member>
gattr_value field_of(const ENTITY* e) {
  gattr_value v;
  v.kind = Kind;
  v.*Member = static_cast<const X*>(e)->value();
  return v;
}

template <class Triple>
gattr_value triple(gattr_kind kind, const Triple& t) {
  gattr_value v;
  v.kind = kind;
  v.xyz[0] = t.x();
  v.xyz[1] = t.y();
  v.xyz[2] = t.z();
  return v;
}

template <class X, gattr_kind Kind>
gattr_value triple_of(const ENTITY* e) {
  return triple(Kind, static_cast<const X*>(e)->value());
}

using G = gattr_family;
using K = gattr_kind;
using V = gattr_value;

const gattr_class_info classes[] = {
    {"ATTRIB_GENERIC", "GENERIC", &ATTRIB_GENERIC_TYPE, G::generic, no_value},
    {"ATTRIB_GEN_NAME", "GEN_NAME", &ATTRIB_GEN_NAME_TYPE, G::generic, no_value},
    {"ATTRIB_GEN_ENTITY", "GEN_ENTITY", &ATTRIB_GEN_ENTITY_TYPE, G::generic,
     field_of<ATTRIB_GEN_ENTITY, K::entity, &V::entity>},
    {"ATTRIB_GEN_INTEGER", "GEN_INTEGER", &ATTRIB_GEN_INTEGER_TYPE, G::generic,
     field_of<ATTRIB_GEN_INTEGER, K::integer, &V::integer>},
    {"ATTRIB_GEN_POINTER", "GEN_POINTER", &ATTRIB_GEN_POINTER_TYPE, G::generic,
     field_of<ATTRIB_GEN_POINTER, K::entity, &V::entity>},
    {"ATTRIB_GEN_POSITION", "GEN_POSITION", &ATTRIB_GEN_POSITION_TYPE, G::generic,
     triple_of<ATTRIB_GEN_POSITION, K::position>},
    {"ATTRIB_GEN_REAL", "GEN_REAL", &ATTRIB_GEN_REAL_TYPE, G::generic,
     field_of<ATTRIB_GEN_REAL, K::real, &V::real>},
    {"ATTRIB_GEN_STRING", "GEN_STRING", &ATTRIB_GEN_STRING_TYPE, G::generic,
     field_of<ATTRIB_GEN_STRING, K::text, &V::text>},
    {"ATTRIB_GEN_VECTOR", "GEN_VECTOR", &ATTRIB_GEN_VECTOR_TYPE, G::generic,
     triple_of<ATTRIB_GEN_VECTOR, K::vector>},
    {"NAMED_ATTRIB", "NAMED", &NAMED_ATTRIB_TYPE, G::named, no_value},
    {"NAMED_INT_ATTRIB", "NAMED_INT", &NAMED_INT_ATTRIB_TYPE, G::named,
     field_of<NAMED_INT_ATTRIB, K::integer, &V::integer>},
    {"NAMED_LOGICAL_ATTRIB", "NAMED_LOGICAL", &NAMED_LOGICAL_ATTRIB_TYPE, G::named,
     field_of<NAMED_LOGICAL_ATTRIB, K::logical, &V::integer>},
    {"NAMED_POS_ATTRIB", "NAMED_POS", &NAMED_POS_ATTRIB_TYPE, G::named,
     triple_of<NAMED_POS_ATTRIB, K::position>},
    {"NAMED_REAL_ATTRIB", "NAMED_REAL", &NAMED_REAL_ATTRIB_TYPE, G::named,
     field_of<NAMED_REAL_ATTRIB, K::real, &V::real>},
    {"NAMED_STRING_ATTRIB", "NAMED_STRING", &NAMED_STRING_ATTRIB_TYPE, G::named,
     field_of<NAMED_STRING_ATTRIB, K::text, &V::text>},
    {"NAMED_VEC_ATTRIB", "NAMED_VEC", &NAMED_VEC_ATTRIB_TYPE, G::named,
     triple_of<NAMED_VEC_ATTRIB, K::vector>},
    {nullptr, nullptr, nullptr, G::generic, nullptr},
};

// The shortest %g form that reads back as the same double, without an
// exponent for magnitudes from 1e-4 to 1e15 (10, not 1e+01).
std::string real_text(double value) {
  const double magnitude = std::fabs(value);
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

const gattr_class_info* gattr_classes() { return classes; }

const gattr_class_info* gattr_class_of(const ENTITY* entity) {
  if (entity == nullptr) return nullptr;
  int type = entity->identity(0);
  for (const gattr_class_info* c = classes; c->name != nullptr; ++c) {
    if (*c->type == type) return c;
  }
  return nullptr;
}

std::string gattr_label(ENTITY_LIST& labels, const ENTITY* entity) {
  if (entity == nullptr) return "(none)";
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
  auto action = [](const enum_table* table, int value) {
    const char* name = table != nullptr ? table->name_of(value) : nullptr;
    return name != nullptr ? std::string(name) : std::to_string(value);
  };
  return action(split, attrib->split_action()) + "/" + action(merge, attrib->merge_action()) + "/" +
         action(trans, attrib->trans_action());
}

void gattr_table::print(FILE* out) const {
  std::vector<size_t> widths(header_.size(), 0);
  auto measure = [&widths](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], gattr_display_width(row[i]));
  };
  measure(header_);
  for (const auto& row : rows_) measure(row);
  auto print_row = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - gattr_display_width(row[i]) + 2, ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
  };
  print_row(header_);
  for (const auto& row : rows_) print_row(row);
}

gattr_table gattr_attribute_table() {
  return gattr_table({"entity", "class", "name", "value", "actions (split/merge/trans)"});
}

void gattr_add_entity_row(gattr_table& table, const ENTITY* entity, ENTITY_LIST& labels) {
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
    gattr_add_attribute_rows(table, a, labels, only);
  }
}
