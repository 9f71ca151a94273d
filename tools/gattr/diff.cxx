// gattr diff: what differs between the models of two save files, as
// entities and attributes.
//
// The top-level entities of the two files are paired by content, not by
// place: first those whose whole trees are alike (class, name, value and
// actions of every attribute, by a hash checked afterwards), then those of
// the same class and own value (a point's position), then those of the
// same class, each time in record order; so an entity inserted, deleted or
// moved is one difference or none. The attributes of a pair of owners are
// paired by a longest common subsequence of their chains, keyed by class
// and name, after their common start and end are set aside; what is left
// between two paired attributes is paired by class alone, in order: such a
// pair is an attribute whose name changed. Chains whose middles are too
// long for the subsequence's table are paired by key, first come first
// served. Every step takes time linear in the attributes, but for the
// sorting of the top-level entities' keys and for the table, which is at
// most lcs_cells steps for each pair of chains. A
// reference is the same when it refers to paired entities (or to none on
// both sides). The format version, the record numbers and the order of the
// top-level entities are not compared: a file and its conversion to
// another version are the same model.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/json.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// One side of the comparison: its file's entities are model[offset, end).
struct side {
  const char* path;
  ENTITY_LIST* model;
  int offset;
  int end;
  // The record index of an entity of this side.
  int record(const ENTITY* e) const { return e == nullptr ? -1 : model->lookup(e) - offset; }
  std::string label(const ENTITY* e) const {
    return e == nullptr ? "-" : "#" + std::to_string(record(e));
  }
};

// The names a side's labels use in value texts: "#n" of its own file.
class side_labels {
 public:
  explicit side_labels(const side& s) : side_(s) {}
  std::string value_text(const ENTITY* e) const {
    gattr_value v = gattr_value_of(e);
    if (v.kind == gattr_kind::entity) return side_.label(v.entity);
    // No entity label is needed for the other kinds.
    ENTITY_LIST none;
    return gattr_value_text(v, none);
  }

 private:
  const side& side_;
};

// One step of the walk over both models, in the order the differences
// are listed (each entity before what it carries): a pair, or an entity of
// one side alone (the other pointer null).
struct step {
  const ENTITY* a;
  const ENTITY* b;
};

// What one step differs by.
struct change {
  enum kind { added, removed, changed } what = changed;
  const ENTITY* a = nullptr;
  const ENTITY* b = nullptr;
  // For a change: the fields that differ ("name", "value", "actions",
  // "position"), with their texts on each side.
  std::vector<std::string> fields;
  std::vector<std::string> was;
  std::vector<std::string> now;
};

std::string key_of(const ENTITY* e) { return gattr_class_name(e) + "\n" + gattr_name_text(e); }

std::vector<const ENTITY*> chain_of(const ENTITY* owner) {
  std::vector<const ENTITY*> chain;
  for (const ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) chain.push_back(a);
  return chain;
}

// The largest table of the common subsequence of two chains.
const size_t lcs_cells = size_t{1} << 16;

// How close two reals must be to be the same: within `tolerance` when both
// are finite, otherwise the same infinity, or NaN and NaN.
bool close_reals(double a, double b, double tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (!std::isfinite(a) || !std::isfinite(b) || tolerance == 0.0) return a == b;
  return std::fabs(a - b) <= tolerance;
}

// A hash of an entity's tree: class, name, value and actions of it and of
// every attribute it carries, in order. A reference counts as the class of
// what it refers to.
uint64_t mix(uint64_t h, const std::string& text) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0xff) * 1099511628211ull;
}

uint64_t own_hash(const ENTITY* e) {
  uint64_t h = 14695981039346656037ull;
  h = mix(h, gattr_class_name(e));
  gattr_value v = gattr_value_of(e);
  if (v.kind == gattr_kind::entity) {
    h = mix(h, v.entity != nullptr ? gattr_class_name(v.entity) : "-");
  } else {
    ENTITY_LIST none;
    h = mix(h, gattr_value_text(v, none));
  }
  return h;
}

uint64_t tree_hash(const ENTITY* e) {
  uint64_t h = mix(own_hash(e), gattr_name_text(e));
  h = mix(h, gattr_actions_text(e));
  for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) {
    uint64_t sub = tree_hash(a);
    h = (h ^ sub) * 1099511628211ull + 0x9e3779b97f4a7c15ull;
  }
  return h;
}

uint64_t class_hash(const ENTITY* e) { return mix(14695981039346656037ull, gattr_class_name(e)); }

// Pairs the entities of both sides first, then tells what each step of the
// walk differs by. What it keeps is two pointers a step and one for each
// entity of A (its partner): the differences are made one at a time, as
// they are asked for, so that a caller can count them and then print them
// without holding any.
class comparison {
 public:
  comparison(const side& a, const side& b, double tolerance)
      : a_(a), b_(b), tolerance_(tolerance), partner_of_a_(static_cast<size_t>(a.end - a.offset)) {}

  void run() {
    std::vector<const ENTITY*> tops_a = tops(a_);
    std::vector<const ENTITY*> tops_b = tops(b_);
    std::vector<size_t> match = match_tops(tops_a, tops_b);
    std::vector<bool> taken(tops_b.size(), false);
    for (size_t k = 0; k < tops_a.size(); ++k) {
      if (match[k] == none) {
        unpaired(tops_a[k], true);
      } else {
        taken[match[k]] = true;
        pair(tops_a[k], tops_b[match[k]]);
      }
    }
    for (size_t k = 0; k < tops_b.size(); ++k) {
      if (!taken[k]) unpaired(tops_b[k], false);
    }
  }

  size_t steps() const { return steps_.size(); }

  // The change of step k; false when its pair is the same on both sides.
  bool change_at(size_t k, change& c) const {
    const step& s = steps_[k];
    c.a = s.a;
    c.b = s.b;
    c.fields.clear();
    c.was.clear();
    c.now.clear();
    if (s.a == nullptr || s.b == nullptr) {
      c.what = s.a != nullptr ? change::removed : change::added;
      return true;
    }
    c.what = change::changed;
    compare(s.a, s.b, c);
    return !c.fields.empty();
  }

 private:
  static std::vector<const ENTITY*> tops(const side& s) {
    std::vector<const ENTITY*> list;
    for (int i = s.offset; i < s.end; ++i) {
      if ((*s.model)[i]->owner() == nullptr) list.push_back((*s.model)[i]);
    }
    return list;
  }

  static constexpr size_t none = static_cast<size_t>(-1);

  // For each top-level entity of A, the index of its partner among B's, or
  // none: by tree, then by class and own value, then by class, each in
  // record order among those still unpaired. Each pass sorts the keys of
  // both sides with their indices: the k-th of A with a key (in record
  // order) takes the k-th of B with it.
  static std::vector<size_t> match_tops(const std::vector<const ENTITY*>& ta,
                                        const std::vector<const ENTITY*>& tb) {
    std::vector<size_t> match(ta.size(), none);
    std::vector<bool> taken(tb.size(), false);
    using keyer = uint64_t (*)(const ENTITY*);
    const keyer keys[] = {tree_hash, own_hash, class_hash};
    using keyed = std::pair<uint64_t, size_t>;
    for (keyer key : keys) {
      std::vector<keyed> wa, wb;
      for (size_t i = 0; i < ta.size(); ++i) {
        if (match[i] == none) wa.push_back({key(ta[i]), i});
      }
      if (wa.empty()) break;
      for (size_t j = 0; j < tb.size(); ++j) {
        if (!taken[j]) wb.push_back({key(tb[j]), j});
      }
      std::sort(wa.begin(), wa.end());
      std::sort(wb.begin(), wb.end());
      size_t i = 0, j = 0;
      while (i < wa.size() && j < wb.size()) {
        if (wa[i].first < wb[j].first) {
          ++i;
        } else if (wb[j].first < wa[i].first) {
          ++j;
        } else {
          match[wa[i].second] = wb[j].second;
          taken[wb[j].second] = true;
          ++i;
          ++j;
        }
      }
    }
    return match;
  }

  // Pairs two entities and, under them, their attribute chains.
  void pair(const ENTITY* a, const ENTITY* b) {
    const int index = a_.model->lookup(a) - a_.offset;
    if (index >= 0 && index < a_.end - a_.offset) {
      partner_of_a_[static_cast<size_t>(index)] = b;
    } else {
      partner_elsewhere_[a] = b;
    }
    steps_.push_back({a, b});
    std::vector<const ENTITY*> ca = chain_of(a);
    std::vector<const ENTITY*> cb = chain_of(b);
    const size_t n = ca.size();
    const size_t m = cb.size();
    std::vector<std::string> ka(n), kb(m);
    for (size_t i = 0; i < n; ++i) ka[i] = key_of(ca[i]);
    for (size_t j = 0; j < m; ++j) kb[j] = key_of(cb[j]);
    // The common start and end pair as they are.
    size_t head = 0;
    while (head < n && head < m && ka[head] == kb[head]) ++head;
    size_t tail = 0;
    while (tail < n - head && tail < m - head && ka[n - 1 - tail] == kb[m - 1 - tail]) ++tail;
    for (size_t k = 0; k < head; ++k) pair(ca[k], cb[k]);
    const size_t end_a = n - tail;
    const size_t end_b = m - tail;
    const size_t rows = end_a - head;
    const size_t columns = end_b - head;
    if (rows > 0 && columns > 0 && (rows + 1) * (columns + 1) > lcs_cells) {
      pair_long_chains(ca, ka, head, end_a, cb, kb, head, end_b);
    } else if (rows > 0 || columns > 0) {
      // Longest common subsequence of the middles by class and name.
      std::vector<unsigned> length((rows + 1) * (columns + 1), 0);
      auto at = [&](size_t i, size_t j) -> unsigned& { return length[i * (columns + 1) + j]; };
      for (size_t i = rows; i-- > 0;) {
        for (size_t j = columns; j-- > 0;) {
          at(i, j) = ka[head + i] == kb[head + j] ? at(i + 1, j + 1) + 1
                                                  : std::max(at(i + 1, j), at(i, j + 1));
        }
      }
      size_t i = 0, j = 0, gap_i = 0, gap_j = 0;
      while (i < rows && j < columns) {
        if (ka[head + i] == kb[head + j]) {
          pair_gap(ca, head + gap_i, head + i, cb, head + gap_j, head + j);
          pair(ca[head + i], cb[head + j]);
          gap_i = ++i;
          gap_j = ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
          ++i;
        } else {
          ++j;
        }
      }
      pair_gap(ca, head + gap_i, end_a, cb, head + gap_j, end_b);
    }
    for (size_t k = 0; k < tail; ++k) pair(ca[end_a + k], cb[end_b + k]);
  }

  // Chains too long for the table of the common subsequence: each
  // attribute of A is paired with the first unpaired one of B with its
  // class and name, then what is left as in a gap.
  void pair_long_chains(const std::vector<const ENTITY*>& ca, const std::vector<std::string>& ka,
                        size_t from_a, size_t to_a, const std::vector<const ENTITY*>& cb,
                        const std::vector<std::string>& kb, size_t from_b, size_t to_b) {
    std::unordered_map<std::string, std::deque<size_t>> waiting;
    for (size_t j = from_b; j < to_b; ++j) waiting[kb[j]].push_back(j);
    std::vector<const ENTITY*> rest_a, rest_b;
    std::vector<bool> used(cb.size(), false);
    for (size_t i = from_a; i < to_a; ++i) {
      auto found = waiting.find(ka[i]);
      if (found == waiting.end() || found->second.empty()) {
        rest_a.push_back(ca[i]);
        continue;
      }
      size_t j = found->second.front();
      found->second.pop_front();
      used[j] = true;
      pair(ca[i], cb[j]);
    }
    for (size_t j = from_b; j < to_b; ++j) {
      if (!used[j]) rest_b.push_back(cb[j]);
    }
    pair_gap(rest_a, 0, rest_a.size(), rest_b, 0, rest_b.size());
  }

  // Between two pairs: attributes of the same class are paired in order
  // (their names differ); the rest were removed or added.
  void pair_gap(const std::vector<const ENTITY*>& ca, size_t from_a, size_t to_a,
                const std::vector<const ENTITY*>& cb, size_t from_b, size_t to_b) {
    if (from_a == to_a && from_b == to_b) return;
    std::vector<bool> used(to_b - from_b, false);
    // B's attributes of each class, in order, for the first of A's to come.
    std::unordered_map<int, std::deque<size_t>> waiting;
    for (size_t j = from_b; j < to_b; ++j) waiting[cb[j]->identity(0)].push_back(j);
    for (size_t i = from_a; i < to_a; ++i) {
      bool paired = false;
      auto found = waiting.find(ca[i]->identity(0));
      if (found != waiting.end() && !found->second.empty()) {
        size_t j = found->second.front();
        found->second.pop_front();
        used[j - from_b] = true;
        paired = true;
        pair(ca[i], cb[j]);
      }
      if (!paired) unpaired(ca[i], true);
    }
    for (size_t j = from_b; j < to_b; ++j) {
      if (!used[j - from_b]) unpaired(cb[j], false);
    }
  }

  void unpaired(const ENTITY* e, bool in_a) {
    steps_.push_back(in_a ? step{e, nullptr} : step{nullptr, e});
  }

  // The partner of an entity of A, or null.
  const ENTITY* partner(const ENTITY* e) const {
    const int index = a_.model->lookup(e) - a_.offset;
    if (index >= 0 && index < a_.end - a_.offset) return partner_of_a_[static_cast<size_t>(index)];
    auto found = partner_elsewhere_.find(e);
    return found == partner_elsewhere_.end() ? nullptr : found->second;
  }

  void compare(const ENTITY* a, const ENTITY* b, change& c) const {
    side_labels la(a_), lb(b_);
    if (gattr_class_name(a) != gattr_class_name(b)) {
      c.fields.push_back("class");
      c.was.push_back(gattr_class_name(a));
      c.now.push_back(gattr_class_name(b));
    }
    if (gattr_name_text(a) != gattr_name_text(b)) {
      c.fields.push_back("name");
      c.was.push_back(gattr_name_text(a));
      c.now.push_back(gattr_name_text(b));
    }
    if (!same_value(a, b)) {
      c.fields.push_back(a->owner() == nullptr && is_POINT(a) ? "position" : "value");
      c.was.push_back(la.value_text(a));
      c.now.push_back(lb.value_text(b));
    }
    if (gattr_actions_text(a) != gattr_actions_text(b)) {
      c.fields.push_back("actions");
      c.was.push_back(gattr_actions_text(a));
      c.now.push_back(gattr_actions_text(b));
    }
  }

  bool same_value(const ENTITY* a, const ENTITY* b) const {
    gattr_value va = gattr_value_of(a);
    gattr_value vb = gattr_value_of(b);
    if (va.kind != vb.kind) return false;
    switch (va.kind) {
      case gattr_kind::none:
        return true;
      case gattr_kind::integer:
      case gattr_kind::logical:
        return va.integer == vb.integer;
      case gattr_kind::real:
        return close_reals(va.real, vb.real, tolerance_);
      case gattr_kind::text:
        if (va.text == nullptr || vb.text == nullptr) return va.text == vb.text;
        return std::strcmp(va.text, vb.text) == 0;
      case gattr_kind::position:
      case gattr_kind::vector:
        for (int i = 0; i < 3; ++i) {
          if (!close_reals(va.xyz[i], vb.xyz[i], tolerance_)) return false;
        }
        return true;
      case gattr_kind::entity:
        if (va.entity == nullptr || vb.entity == nullptr) return va.entity == vb.entity;
        return partner(va.entity) == vb.entity;
    }
    return false;
  }

  const side& a_;
  const side& b_;
  double tolerance_;
  // The partner of each entity of A by its index in A's file, or null.
  std::vector<const ENTITY*> partner_of_a_;
  // The partners of paired entities that the model does not list.
  std::unordered_map<const ENTITY*, const ENTITY*> partner_elsewhere_;
  std::vector<step> steps_;
};

const char* change_name(change::kind k) {
  switch (k) {
    case change::added:
      return "added";
    case change::removed:
      return "removed";
    case change::changed:
      return "changed";
  }
  return "changed";
}

// The entity that a change is about, on the side that has it.
const ENTITY* subject(const change& c) { return c.a != nullptr ? c.a : c.b; }

// The differences as one JSON document, written one difference at a time
// in the layout that dumping the document whole would give.
void print_json(const comparison& compared, const side& a, const side& b, size_t count) {
  gattr_print("diff", "{\n  \"a\": " + gattr_json_dump(gattr_json(a.path), 0) +
                          ",\n  \"b\": " + gattr_json_dump(gattr_json(b.path), 0) +
                          ",\n  \"same\": " + (count == 0 ? "true" : "false") +
                          ",\n  \"differences\": [");
  const std::vector<gattr_unknown_record> none;
  // Each side's entities numbered in their own file, made when an entity
  // of that side is first printed whole.
  ENTITY_LIST labels_a, labels_b;
  auto labels_of = [](const side& s, ENTITY_LIST& labels) -> ENTITY_LIST& {
    if (labels.count() == 0) {
      for (int i = s.offset; i < s.end; ++i) labels.add((*s.model)[i]);
    }
    return labels;
  };
  bool first = true;
  change c;
  for (size_t k = 0; k < compared.steps(); ++k) {
    if (!compared.change_at(k, c)) continue;
    gattr_json item = {{"change", change_name(c.what)},
                       {"a", c.a != nullptr ? gattr_json(a.record(c.a)) : gattr_json(nullptr)},
                       {"b", c.b != nullptr ? gattr_json(b.record(c.b)) : gattr_json(nullptr)},
                       {"class", gattr_class_name(subject(c))}};
    const ENTITY* owner = subject(c)->owner();
    const side& s = c.a != nullptr ? a : b;
    item["owner"] = owner != nullptr ? gattr_json(s.record(owner)) : gattr_json(nullptr);
    if (c.what == change::changed) {
      gattr_json fields = gattr_json::object();
      for (size_t i = 0; i < c.fields.size(); ++i)
        fields[c.fields[i]] = {{"a", c.was[i]}, {"b", c.now[i]}};
      item["fields"] = std::move(fields);
    } else {
      // The whole entity or attribute, numbered in its own file.
      ENTITY_LIST& labels = &s == &a ? labels_of(a, labels_a) : labels_of(b, labels_b);
      item["entity"] = owner == nullptr ? gattr_json_entity(subject(c), labels, none)
                                        : gattr_json_attribute(subject(c), labels, none);
    }
    gattr_print("diff", std::string(first ? "\n    " : ",\n    ") + gattr_json_dump(item, 4));
    first = false;
  }
  gattr_print("diff", std::string(first ? "]" : "\n  ]") + "\n}\n");
}

// The row of a change; its last cell, which no column's width depends on,
// only with `what`.
std::vector<std::string> row_of(const change& c, const side& a, const side& b, bool what) {
  const ENTITY* e = subject(c);
  std::string text;
  if (!what) {
    // Left empty.
  } else if (c.what == change::changed) {
    for (size_t i = 0; i < c.fields.size(); ++i) {
      if (i > 0) text += "; ";
      text += c.fields[i] + " " + c.was[i] + " -> " + c.now[i];
    }
  } else {
    side_labels labels(c.a != nullptr ? a : b);
    text = labels.value_text(e);
    if (e->attrib() != nullptr) {
      int carried = 0;
      for (const ATTRIB* at = e->attrib(); at != nullptr; at = at->next()) ++carried;
      text += " (with " + std::to_string(carried) + " attribute" + (carried == 1 ? "" : "s") + ")";
    }
  }
  // Columns A and B name the row of 'gattr dump': an attribute by its
  // owner, a top-level entity by itself.
  auto dump_row = [](const side& in, const ENTITY* x) {
    if (x == nullptr) return std::string("-");
    return in.label(x->owner() != nullptr ? x->owner() : x);
  };
  return {change_name(c.what), dump_row(a, c.a),   dump_row(b, c.b),
          gattr_class_name(e), gattr_name_text(e), std::move(text)};
}

// Compares the two sides and prints what differs (nothing with `quiet`);
// returns the exit status.
int report(const side& a, const side& b, double tolerance, bool quiet, bool json) {
  comparison compared(a, b, tolerance);
  compared.run();
  change c;
  if (quiet) {
    for (size_t k = 0; k < compared.steps(); ++k) {
      if (compared.change_at(k, c)) return gattr_exit_negative;
    }
    return gattr_exit_ok;
  }
  // The differences are made twice: counted (and measured for the table's
  // columns), then printed.
  gattr_table table({"change", "A", "B", "class", "name", "what"});
  size_t count = 0;
  for (size_t k = 0; k < compared.steps(); ++k) {
    if (!compared.change_at(k, c)) continue;
    ++count;
    if (!json) table.measure(row_of(c, a, b, false));
  }
  const int code = count == 0 ? gattr_exit_ok : gattr_exit_negative;
  if (json) {
    print_json(compared, a, b, count);
    return code;
  }
  if (count == 0) {
    std::printf("%s and %s hold the same model (%d and %d records)\n", a.path, b.path,
                a.end - a.offset, b.end - b.offset);
    return code;
  }
  table.print_measured("diff");
  for (size_t k = 0; k < compared.steps(); ++k) {
    if (compared.change_at(k, c)) table.add(row_of(c, a, b, true));
  }
  std::printf("%zu difference%s between %s (A) and %s (B)\n", count, count == 1 ? "" : "s", a.path,
              b.path);
  return code;
}

int run(const gattr_args& args) {
  const char* path_a = args.positional[0].c_str();
  const char* path_b = args.positional[1].c_str();
  if (std::strcmp(path_a, "-") == 0 && std::strcmp(path_b, "-") == 0)
    return gattr_fail("diff", "standard input can be only one of the two files");
  const bool quiet = args.has("--quiet");
  if (quiet && args.has("--json"))
    return gattr_fail("diff", "--quiet and --json cannot be given together");
  double tolerance = 0.0;
  if (args.has("--tolerance")) {
    const char* text = args.value("--tolerance", "0");
    char* end = nullptr;
    tolerance = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(tolerance >= 0.0) || !std::isfinite(tolerance))
      return gattr_fail(
          "diff", std::string("--tolerance needs a number of 0 or more, not \"") + text + "\"");
  }
  if (std::strcmp(path_a, "-") != 0 && std::strcmp(path_b, "-") != 0) {
    // Two files of the same bytes hold the same model: neither is restored.
    gattr_file_text text_a, text_b;
    std::string error;
    if (text_a.load(path_a, error) && text_b.load(path_b, error) && text_a.size() > 0 &&
        text_a.size() == text_b.size() &&
        std::memcmp(text_a.data(), text_b.data(), text_a.size()) == 0) {
      if (quiet) return gattr_exit_ok;
      if (args.has("--json")) {
        gattr_print_json(
            {{"a", path_a}, {"b", path_b}, {"same", true}, {"differences", gattr_json::array()}});
      } else {
        std::printf("%s and %s hold the same model (the same bytes)\n", path_a, path_b);
      }
      return gattr_exit_ok;
    }
  }
  gattr_session session("diff");
  session.set_quiet(quiet);
  if (!session.start()) return gattr_exit_error;
  ENTITY_LIST& model = session.model();
  if (!session.restore(path_a)) return session.finish(gattr_exit_error);
  const int split = model.count();
  if (!session.restore(path_b)) return session.finish(gattr_exit_error);
  side a = {path_a, &model, 0, split};
  side b = {path_b, &model, split, model.count()};
  const int code = report(a, b, tolerance, quiet, args.has("--json"));
  return session.finish(code);
}

const gattr_option options[] = {
    {"--json", nullptr}, {"--quiet", nullptr}, {"--tolerance", "T"}, {nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_diff_command = {
    "diff",
    "A B [--json | --quiet] [--tolerance T]",
    "what differs between the models of two save files",
    "Restores A and B and lists what differs between their models as\n"
    "entities and attributes: an entity or attribute removed (in A only),\n"
    "added (in B only), or changed (its name, its value, its actions, a\n"
    "point's position; a reference differs when it refers to an entity that\n"
    "is not the counterpart of the one referred to in A).\n"
    "\nThe top-level entities are paired by content, not by place: alike\n"
    "trees first, then the same class and position, then the same class, in\n"
    "record order; an entity inserted or deleted is one difference, and one\n"
    "moved is none (the order of the entities, the record numbers and the\n"
    "format version are not compared). The attributes of a pair are paired\n"
    "by class and name in chain order, an attribute of the same class left\n"
    "between two such pairs being one whose name changed. Columns A and B\n"
    "give the entity column of the row in 'gattr dump' of each file: the\n"
    "owner's #n for an attribute. Two files of the same bytes are the same\n"
    "without being restored. One of A and B may be -, standard input. The\n"
    "time is linear in the attributes, but for sorting the top-level\n"
    "entities and at most 65536 more steps for each pair of chains whose\n"
    "middles differ.\n"
    "\noptions:\n"
    "  --json         print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet        print nothing: the exit status alone tells\n"
    "  --tolerance T  reals, and each coordinate of positions and vectors, are\n"
    "                 the same when they differ by at most T (default 0: equal)\n"
    "\nExit status: 0 when the models are the same, 1 when they differ, 2 on\n"
    "error.\n",
    options,
    2,
    2,
    run};
