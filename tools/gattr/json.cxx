/*
 * Turns restored entities, their attributes and values into ordered JSON values, and those into
 * text. An entity's object holds the list of its attributes, and each attribute's object the list
 * of those it carries, so the two builders call each other down the ownership tree. All of them
 * share one ENTITY_LIST, whose indices serve as record numbers and as references between records.
 * Texts with invalid UTF-8 stay as raw bytes inside the JSON values, so output has to go through
 * gattr_json_dump or gattr_print_json, which replace them; a plain dump() would throw.
 */
#include "tools/gattr/json.hxx"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/gattr/output.hxx"
#include "tools/gattr/table.hxx"

namespace {

// A linear search, repeated for each record written. The pointer leads into the caller's vector
// and holds only while that is unchanged; null means that the record is not among the unknown
// ones.
const gattr_unknown_record* unknown_of(int record,
                                       const std::vector<gattr_unknown_record>& unknown) {
  for (const gattr_unknown_record& u : unknown) {
    if (u.record == record) return &u;
  }
  return nullptr;
}

// The switch has no default, so a compiler can warn when a new kind is not handled; the return
// after it covers values outside the enumeration.
const char* kind_name(gattr_kind kind) {
  switch (kind) {
    case gattr_kind::none:
      return "none";
    case gattr_kind::integer:
      return "integer";
    case gattr_kind::logical:
      return "logical";
    case gattr_kind::real:
      return "real";
    case gattr_kind::text:
      return "text";
    case gattr_kind::position:
      return "position";
    case gattr_kind::vector:
      return "vector";
    case gattr_kind::entity:
      return "entity";
  }
  return "none";
}

// The fields every record shares: its index, its class, and the chain of
// the class it was saved as when this version does not know it.
void add_record_fields(gattr_json& out, const ENTITY* entity, ENTITY_LIST& labels,
                       const std::vector<gattr_unknown_record>& unknown) {
  int record = labels.add(const_cast<ENTITY*>(entity));
  out["record"] = record;
  out["class"] = gattr_class_name(entity);
  // The key is present only for a record found in `unknown`, so readers must test for it.
  if (const gattr_unknown_record* u = unknown_of(record, unknown)) out["saved_as"] = u->chain;
}

// Starts from an explicit array so that an owner without attributes gives [] and not null.
gattr_json attribute_list(const ENTITY* owner, ENTITY_LIST& labels,
                          const std::vector<gattr_unknown_record>& unknown) {
  gattr_json list = gattr_json::array();
  for (const ATTRIB* a = owner->attrib(); a != nullptr; a = a->next())
    list.push_back(gattr_json_attribute(a, labels, unknown));
  return list;
}

}  // namespace

gattr_json gattr_json_real(double value) {
  // The library would dump a number that is not finite as null, which here stands for no value.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

gattr_json gattr_json_text(const char* text, gattr_json* bytes) {
  // `bytes` is written only when the text is not valid UTF-8. Callers pass a fresh null value and
  // test it afterwards to learn whether a hexadecimal form is needed.
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  if (gattr_valid_utf8(text, length)) return std::string(text, length);
  if (bytes != nullptr) {
    std::string hex;
    char digits[4];
    for (size_t i = 0; i < length; ++i) {
      // Without the cast a negative char would be widened with its sign, and the byte e9 would
      // print as "ffffffe9", cut to the buffer. With it each byte gives exactly two digits.
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(text[i]));
      hex += digits;
    }
    *bytes = hex;
  }
  // Dumped with the replacing error handler: each bad byte becomes U+FFFD.
  return std::string(text, length);
}

// Null stands for three cases: no value, a null text and a null reference. The "kind" field
// written beside the value tells them apart.
gattr_json gattr_json_value(const gattr_value& value, ENTITY_LIST& labels) {
  switch (value.kind) {
    case gattr_kind::none:
      return nullptr;
    case gattr_kind::integer:
      return value.integer;
    case gattr_kind::logical:
      return value.integer != 0;
    case gattr_kind::real:
      return gattr_json_real(value.real);
    case gattr_kind::text:
      return gattr_json_text(value.text);
    case gattr_kind::position:
    case gattr_kind::vector:
      return gattr_json::array({gattr_json_real(value.xyz[0]), gattr_json_real(value.xyz[1]),
                                gattr_json_real(value.xyz[2])});
    case gattr_kind::entity:
      if (value.entity == nullptr) return nullptr;
      return labels.add(const_cast<ENTITY*>(value.entity));
  }
  return nullptr;
}

// With `nested` false the "attributes" key is left out altogether, which differs from the empty
// list of an attribute that carries nothing.
gattr_json gattr_json_attribute(const ENTITY* attrib, ENTITY_LIST& labels,
                                const std::vector<gattr_unknown_record>& unknown, bool nested) {
  gattr_json out = gattr_json::object();
  add_record_fields(out, attrib, labels, unknown);
  if (const gattr_class_info* c = gattr_class_of(attrib))
    out["family"] = c->family == gattr_family::generic ? "generic" : "named";
  if (const ENTITY* owner = attrib->owner()) out["owner"] = labels.add(const_cast<ENTITY*>(owner));
  const char* name = nullptr;
  // Kept apart from the pointer: a class with a name whose text is null gives "name": null, while
  // a class without names gives no "name" key.
  bool has_name = false;
  if (is_ATTRIB_GEN_NAME(attrib)) {
    name = static_cast<const ATTRIB_GEN_NAME*>(attrib)->name();
    has_name = true;
  } else if (is_NAMED_ATTRIB(attrib)) {
    name = static_cast<const NAMED_ATTRIB*>(attrib)->name();
    has_name = true;
  }
  if (has_name) {
    gattr_json bytes;
    out["name"] = gattr_json_text(name, &bytes);
    if (!bytes.is_null()) out["name_bytes"] = bytes;
  }
  gattr_value value = gattr_value_of(attrib);
  out["kind"] = kind_name(value.kind);
  if (value.kind != gattr_kind::none) {
    out["value"] = gattr_json_value(value, labels);
    // The value itself is written as true or false. A stored 2 becomes true, and this extra field
    // keeps the 2.
    if (value.kind == gattr_kind::logical && value.integer != 0 && value.integer != 1)
      out["logical_value"] = value.integer;
    if (value.kind == gattr_kind::text && value.text != nullptr) {
      gattr_json bytes;
      // Called again only for its second result; the text itself is already in "value".
      gattr_json_text(value.text, &bytes);
      if (!bytes.is_null()) out["value_bytes"] = bytes;
    }
  }
  if (is_ATTRIB_GEN_NAME(attrib)) {
    // "copy/keep_all/apply": the three names in their order.
    std::string actions = gattr_actions_text(attrib);
    // For "copy/keep_all/apply" the slashes are at 4 and 13: split is the first 4 characters,
    // merge the 8 from position 5, and trans everything from 14.
    size_t first = actions.find('/');
    size_t second = actions.find('/', first + 1);
    out["actions"] = {{"split", actions.substr(0, first)},
                      {"merge", actions.substr(first + 1, second - first - 1)},
                      {"trans", actions.substr(second + 1)}};
  }
  if (nested) out["attributes"] = attribute_list(attrib, labels, unknown);
  return out;
}

gattr_json gattr_json_entity(const ENTITY* entity, ENTITY_LIST& labels,
                             const std::vector<gattr_unknown_record>& unknown) {
  gattr_json out = gattr_json::object();
  add_record_fields(out, entity, labels, unknown);
  gattr_value value = gattr_value_of(entity);
  // Only a position is written for an entity; a value of another kind is passed over.
  if (value.kind == gattr_kind::position) out["position"] = gattr_json_value(value, labels);
  out["attributes"] = attribute_list(entity, labels, unknown);
  return out;
}

gattr_json gattr_json_unknown(const std::vector<gattr_unknown_record>& unknown) {
  gattr_json list = gattr_json::array();
  for (const gattr_unknown_record& u : unknown)
    list.push_back({{"record", u.record}, {"saved_as", u.chain}});
  return list;
}

// With an indent of 4, a line the library starts with 2 spaces gets 6. The first line gets none,
// since the caller has already placed it, for instance after a key.
std::string gattr_json_dump(const gattr_json& value, int indent) {
  std::string text = value.dump(2, ' ', false, gattr_json::error_handler_t::replace);
  if (indent == 0) return text;
  // A JSON string holds no raw line end: each one starts a line of the
  // layout.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(static_cast<size_t>(indent), ' ');
  }
  return out;
}

// Uses the same replacing handler as gattr_json_dump, so that invalid bytes do not end the output
// with an exception.
void gattr_print_json(const gattr_json& document) {
  std::string text = document.dump(2, ' ', false, gattr_json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}
