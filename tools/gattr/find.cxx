// gattr find: the attributes of one name (and value) across a model, both
// families.
//
// The generic family is searched with find_named_attrib and
// find_next_named_attrib, and the value, when one is given, is compared
// here. The named family is searched with find_named_attribute: without a
// value by name alone, with a value through the library's valued finds (one
// per class whose kind the value text fits), handing each result back in to
// walk the rest of the chain.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/json.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// What a VALUE text can stand for. Every VALUE is a text; it may also be an
// integer, a real, a logical, three coordinates or an entity label, and it
// is tried against every class whose kind it fits.
struct query {
  const char* text = nullptr;
  bool is_integer = false;
  int integer = 0;
  bool is_real = false;
  double real = 0.0;
  bool is_logical = false;
  int logical = 0;
  bool is_triple = false;
  double xyz[3] = {0.0, 0.0, 0.0};
  bool is_label = false;
  int label = -1;
};

bool whole_integer(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high && text[0] != ' ';
}

// A number, or inf, -inf, nan in any case (strtod's other spellings of
// them too: infinity, +inf).
bool whole_real(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && text[0] != ' ';
}

// Two reals the same for a find: closer than `tolerance` when both are
// finite; otherwise equal infinities, or NaN and NaN.
bool same_real(double a, double b, double tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) < tolerance;
}

// Three coordinates the same: by the kernel's is_equal when all are
// finite, otherwise coordinate by coordinate as same_real with the
// kernel's resolution.
template <class Triple>
bool same_triple(const double q[3], const double v[3]) {
  bool finite = true;
  for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(q[i]) && std::isfinite(v[i]);
  if (finite) return is_equal(Triple(q[0], q[1], q[2]), Triple(v[0], v[1], v[2]));
  for (int i = 0; i < 3; ++i) {
    if (!same_real(q[i], v[i], get_resabs())) return false;
  }
  return true;
}

// "x, y, z" or "(x, y, z)", spaces allowed around the numbers.
bool triple(const char* text, double xyz[3]) {
  const char* at = text;
  while (*at == ' ') ++at;
  bool parenthesised = *at == '(';
  if (parenthesised) ++at;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    xyz[i] = std::strtod(at, &end);
    if (end == at) return false;
    at = end;
    while (*at == ' ') ++at;
    if (i < 2) {
      if (*at != ',') return false;
      ++at;
    }
  }
  if (parenthesised) {
    if (*at != ')') return false;
    ++at;
  }
  while (*at == ' ') ++at;
  return *at == '\0';
}

query parse_query(const char* text) {
  query q;
  q.text = text;
  long whole = 0;
  q.is_integer = whole_integer(text, -2147483647L - 1, 2147483647L, whole);
  q.integer = static_cast<int>(whole);
  q.is_real = whole_real(text, q.real);
  q.is_logical = std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0;
  q.logical = std::strcmp(text, "true") == 0 ? 1 : 0;
  q.is_triple = triple(text, q.xyz);
  q.is_label = text[0] == '#' && whole_integer(text + 1, 0, 2147483647L, whole);
  q.label = static_cast<int>(whole);
  return q;
}

// The value test of the generic family, the same rules as the named
// family's valued finds: integers equal, reals closer than the machine
// resolution, texts equal byte for byte, positions and vectors equal by
// the kernel's is_equal, references to the entity with that label.
bool generic_value_matches(const ENTITY* attrib, const query& q, ENTITY_LIST& labels) {
  gattr_value v = gattr_value_of(attrib);
  switch (v.kind) {
    case gattr_kind::integer:
      return q.is_integer && v.integer == q.integer;
    case gattr_kind::real:
      return q.is_real && same_real(v.real, q.real, get_resmch());
    case gattr_kind::text:
      return v.text != nullptr && std::strcmp(v.text, q.text) == 0;
    case gattr_kind::position:
      return q.is_triple && same_triple<position>(q.xyz, v.xyz);
    case gattr_kind::vector:
      return q.is_triple && same_triple<vector>(q.xyz, v.xyz);
    case gattr_kind::entity:
      return q.is_label && v.entity != nullptr && labels.lookup(v.entity) == q.label;
    case gattr_kind::logical:
    case gattr_kind::none:
      return false;
  }
  return false;
}

// Adds to `hits` every attribute that `next` yields, starting from the
// owner and handing each result back in.
template <class Next>
void walk(ENTITY* owner, const Next& next, ENTITY_LIST& hits) {
  for (NAMED_ATTRIB* found = next(owner); found != nullptr; found = next(found)) hits.add(found);
}

void find_named(ENTITY* owner, const char* name, const query* q, ENTITY_LIST& hits) {
  if (q == nullptr) {
    walk(
        owner, [&](const ENTITY* from) { return find_named_attribute(from, name); }, hits);
    return;
  }
  if (q->is_integer)
    walk(
        owner, [&](ENTITY* from) { return find_named_attribute(from, name, q->integer); }, hits);
  if (q->is_logical) {
    walk(
        owner, [&](ENTITY* from) { return find_named_logical_attribute(from, name, q->logical); },
        hits);
  }
  if (q->is_real)
    walk(
        owner, [&](ENTITY* from) { return find_named_attribute(from, name, q->real); }, hits);
  walk(
      owner, [&](ENTITY* from) { return find_named_attribute(from, name, q->text); }, hits);
  if (q->is_triple) {
    position p(q->xyz[0], q->xyz[1], q->xyz[2]);
    vector v(q->xyz[0], q->xyz[1], q->xyz[2]);
    walk(
        owner, [&](ENTITY* from) { return find_named_attribute(from, name, p); }, hits);
    walk(
        owner, [&](ENTITY* from) { return find_named_attribute(from, name, v); }, hits);
  }
}

void find_generic(ENTITY* owner, const char* name, const query* q, ENTITY_LIST& labels,
                  ENTITY_LIST& hits) {
  for (ATTRIB_GEN_NAME* found = find_named_attrib(owner, name); found != nullptr;
       found = find_next_named_attrib(found)) {
    if (q == nullptr || generic_value_matches(found, *q, labels)) hits.add(found);
  }
}

int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  const char* name = args.positional[1].c_str();
  const bool has_value = args.positional.size() > 2;
  query q;
  if (has_value) q = parse_query(args.positional[2].c_str());

  gattr_session session("find");
  session.set_quiet(args.has("--quiet"));
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  ENTITY_LIST& model = session.model();
  ENTITY_LIST hits;
  const int restored = model.count();
  for (int i = 0; i < restored; ++i) {
    ENTITY* owner = model[i];
    if (owner->attrib() == nullptr) continue;
    find_generic(owner, name, has_value ? &q : nullptr, model, hits);
    // Handed a named attribute, find_named_attribute searches after it in
    // its owner's chain, not its own: attributes that a named attribute
    // carries are not searched.
    if (!is_NAMED_ATTRIB(owner)) find_named(owner, name, has_value ? &q : nullptr, hits);
  }

  if (args.has("--json")) {
    std::vector<gattr_unknown_record> unknown =
        gattr_unknown_records(session.text(), model);
    gattr_json document = {{"file", path},
                           {"name", gattr_json_text(name)},
                           {"value", has_value ? gattr_json_text(args.positional[2].c_str())
                                               : gattr_json(nullptr)},
                           {"count", hits.count()}};
    // In the order of the table: each top-level entity's chains, depth
    // first.
    gattr_json found = gattr_json::array();
    struct walker {
      ENTITY_LIST& model;
      ENTITY_LIST& hits;
      const std::vector<gattr_unknown_record>& unknown;
      gattr_json& found;
      void visit(const ENTITY* owner) {
        for (const ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) {
          if (hits.lookup(a) >= 0) found.push_back(gattr_json_attribute(a, model, unknown, false));
          visit(a);
        }
      }
    } walk{model, hits, unknown, found};
    for (int i = 0; i < restored; ++i) {
      if (model[i]->owner() == nullptr) walk.visit(model[i]);
    }
    document["attributes"] = std::move(found);
    gattr_print_json(document);
    return session.finish(hits.count() == 0 ? gattr_exit_negative : gattr_exit_ok);
  }
  std::string what = "named " + gattr_visible(name, std::strlen(name), true);
  if (has_value) what += " with value " + gattr_visible(args.positional[2], false);
  if (hits.count() == 0) {
    std::printf("no attribute %s\n", what.c_str());
    return session.finish(gattr_exit_negative);
  }
  gattr_table table = gattr_attribute_table();
  for (int i = 0; i < restored; ++i) {
    if (model[i]->owner() == nullptr) gattr_add_attribute_rows(table, model[i], model, &hits);
  }
  table.print(stdout);
  std::printf("%d attribute%s %s\n", hits.count(), hits.count() == 1 ? "" : "s", what.c_str());
  return session.finish(gattr_exit_ok);
}

const gattr_option options[] = {{"--json", nullptr}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_find_command = {
    "find",
    "FILE NAME [VALUE] [--json] [--quiet]",
    "list the attributes of one name (and value), both families",
    "Restores FILE and lists every attribute named NAME (exactly, case\n"
    "sensitive) of the generic and the named family, in the table of\n"
    "'gattr dump', then how many there are.\n"
    "\nWith VALUE only attributes holding that value are listed. VALUE is read\n"
    "in every way it can be, and each reading is tried on the classes it fits:\n"
    "  integer classes    a whole number: 3, -7 (equal)\n"
    "  real classes       any number: 2.5, 3, 1e-3 (closer than the machine\n"
    "                     resolution, so 3 also finds a real 3.0); inf, -inf\n"
    "                     and nan, in any case, find the same infinity and NaN\n"
    "  logical class      true or false (any nonzero value is true)\n"
    "  string classes     the text itself, unquoted, byte for byte\n"
    "  position, vector   three numbers: 1,0,0 or \"(1, 0, 0)\" (equal within the\n"
    "                     kernel's resolution)\n"
    "  entity, pointer    the label of the entity referred to, as dump shows it: #3\n"
    "Attributes without a value (ATTRIB_GEN_NAME, NAMED_ATTRIB) match only\n"
    "when no VALUE is given. FILE - reads standard input.\n"
    "\noptions:\n"
    "  --json   print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet  no progress line on a large file\n"
    "\nExit status: 0 when something was found, 1 when nothing was, 2 on error.\n",
    options,
    2,
    3,
    run};
