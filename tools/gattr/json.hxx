// gattr's machine-readable output: the model as one JSON document. The
// shape is written down in doc/json.md; every subcommand with --json
// prints exactly one document on standard output.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

using gattr_json = nlohmann::ordered_json;

// A text as a JSON string, or null for no text. Bytes that are not valid
// UTF-8 cannot be held by a JSON string: the text is then given with each
// such byte as U+FFFD, and `bytes` (when given) receives the text in
// hexadecimal so that nothing is lost.
gattr_json gattr_json_text(const char* text, gattr_json* bytes = nullptr);

// A real as a JSON number, or the string "inf", "-inf" or "nan" for what
// JSON numbers cannot hold (null stays "no value").
gattr_json gattr_json_real(double value);

// The value of an attribute or point: a number, true/false, a string (or
// null), [x, y, z], or the record index of the entity referred to (null for
// none).
gattr_json gattr_json_value(const gattr_value& value, ENTITY_LIST& labels);

// One attribute with the attributes it carries (see doc/json.md). With
// `only`, nested attributes are not listed.
gattr_json gattr_json_attribute(const ENTITY* attrib, ENTITY_LIST& labels,
                                const std::vector<gattr_unknown_record>& unknown,
                                bool nested = true);
// A top-level entity with its attributes.
gattr_json gattr_json_entity(const ENTITY* entity, ENTITY_LIST& labels,
                             const std::vector<gattr_unknown_record>& unknown);

// The records restored as a base of their class, for "unknown_records".
gattr_json gattr_json_unknown(const std::vector<gattr_unknown_record>& unknown);

// The text of `value` indented by 2 per level, each line after the first
// `indent` more, as it stands inside a document dumped whole.
std::string gattr_json_dump(const gattr_json& value, int indent);

// Prints the document and a newline on standard output.
void gattr_print_json(const gattr_json& document);
