// gattr diff: what differs between the models of two save files, as
// entities and attributes.
//
// The top-level entities of the two files are paired in record order (the
// k-th of A with the k-th of B); the attributes of a pair of owners are
// paired by a longest common subsequence of their chains, keyed by class
// and name, and what is left between two paired attributes is paired by
// class alone, in order: such a pair is an attribute whose name changed.
// The attributes that attributes carry are paired the same way under
// their pair. A reference is the same when it refers to paired entities
// (or to none on both sides). The format version and the record numbers
// themselves are not compared: a file and its conversion to another
// version are the same model.
#include <algorithm>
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

struct change {
  enum kind { added, removed, changed } what;
  // Where the walk over both models met it: changes are listed in this
  // order, each entity before what it carries.
  size_t order = 0;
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
const size_t lcs_cells = size_t{1} << 22;

class comparison {
 public:
  comparison(const side& a, const side& b) : a_(a), b_(b) {}

  void run() {
    std::vector<const ENTITY*> tops_a = tops(a_);
    std::vector<const ENTITY*> tops_b = tops(b_);
    size_t common = tops_a.size() < tops_b.size() ? tops_a.size() : tops_b.size();
    for (size_t k = 0; k < common; ++k) pair(tops_a[k], tops_b[k]);
    for (size_t k = common; k < tops_a.size(); ++k) unpaired(tops_a[k], true);
    for (size_t k = common; k < tops_b.size(); ++k) unpaired(tops_b[k], false);
    // With every pair known, compare the pairs' contents.
    for (const auto& p : pairs_) compare(p.first.first, p.first.second, p.second);
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const change& x, const change& y) { return x.order < y.order; });
  }

  const std::vector<change>& changes() const { return changes_; }

 private:
  static std::vector<const ENTITY*> tops(const side& s) {
    std::vector<const ENTITY*> list;
    for (int i = s.offset; i < s.end; ++i) {
      if ((*s.model)[i]->owner() == nullptr) list.push_back((*s.model)[i]);
    }
    return list;
  }

  // Pairs two entities and, under them, their attribute chains.
  void pair(const ENTITY* a, const ENTITY* b) {
    partner_[a] = b;
    partner_[b] = a;
    pairs_.push_back({{a, b}, walked_++});
    std::vector<const ENTITY*> ca = chain_of(a);
    std::vector<const ENTITY*> cb = chain_of(b);
    // Longest common subsequence by class and name.
    const size_t n = ca.size();
    const size_t m = cb.size();
    std::vector<std::string> ka(n), kb(m);
    for (size_t i = 0; i < n; ++i) ka[i] = key_of(ca[i]);
    for (size_t j = 0; j < m; ++j) kb[j] = key_of(cb[j]);
    if ((n + 1) * (m + 1) > lcs_cells) {
      pair_long_chains(ca, ka, cb, kb);
      return;
    }
    std::vector<std::vector<unsigned>> length(n + 1, std::vector<unsigned>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        length[i][j] = ka[i] == kb[j] ? length[i + 1][j + 1] + 1
                                      : std::max(length[i + 1][j], length[i][j + 1]);
      }
    }
    size_t i = 0, j = 0, gap_i = 0, gap_j = 0;
    while (i < n && j < m) {
      if (ka[i] == kb[j]) {
        pair_gap(ca, gap_i, i, cb, gap_j, j);
        pair(ca[i], cb[j]);
        gap_i = ++i;
        gap_j = ++j;
      } else if (length[i + 1][j] >= length[i][j + 1]) {
        ++i;
      } else {
        ++j;
      }
    }
    pair_gap(ca, gap_i, n, cb, gap_j, m);
  }

  // Chains too long for the table of the common subsequence: each
  // attribute of A is paired with the first unpaired one of B with its
  // class and name, then what is left as in a gap.
  void pair_long_chains(const std::vector<const ENTITY*>& ca, const std::vector<std::string>& ka,
                        const std::vector<const ENTITY*>& cb, const std::vector<std::string>& kb) {
    std::unordered_map<std::string, std::deque<size_t>> waiting;
    for (size_t j = 0; j < cb.size(); ++j) waiting[kb[j]].push_back(j);
    std::vector<const ENTITY*> rest_a, rest_b;
    std::vector<bool> used(cb.size(), false);
    for (size_t i = 0; i < ca.size(); ++i) {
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
    for (size_t j = 0; j < cb.size(); ++j) {
      if (!used[j]) rest_b.push_back(cb[j]);
    }
    pair_gap(rest_a, 0, rest_a.size(), rest_b, 0, rest_b.size());
  }

  // Between two pairs: attributes of the same class are paired in order
  // (their names differ); the rest were removed or added.
  void pair_gap(const std::vector<const ENTITY*>& ca, size_t from_a, size_t to_a,
                const std::vector<const ENTITY*>& cb, size_t from_b, size_t to_b) {
    std::vector<bool> used(to_b - from_b, false);
    for (size_t i = from_a; i < to_a; ++i) {
      bool paired = false;
      for (size_t j = from_b; j < to_b && !paired; ++j) {
        if (used[j - from_b] || gattr_class_name(ca[i]) != gattr_class_name(cb[j])) continue;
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
    change c;
    c.what = in_a ? change::removed : change::added;
    (in_a ? c.a : c.b) = e;
    c.order = walked_++;
    changes_.push_back(c);
  }

  const ENTITY* partner(const ENTITY* e) const {
    auto found = partner_.find(e);
    return found == partner_.end() ? nullptr : found->second;
  }

  void compare(const ENTITY* a, const ENTITY* b, size_t order) {
    change c;
    c.order = order;
    c.what = change::changed;
    c.a = a;
    c.b = b;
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
    if (!c.fields.empty()) changes_.push_back(c);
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
        return std::memcmp(&va.real, &vb.real, sizeof va.real) == 0;
      case gattr_kind::text:
        if (va.text == nullptr || vb.text == nullptr) return va.text == vb.text;
        return std::strcmp(va.text, vb.text) == 0;
      case gattr_kind::position:
      case gattr_kind::vector:
        return std::memcmp(va.xyz, vb.xyz, sizeof va.xyz) == 0;
      case gattr_kind::entity:
        if (va.entity == nullptr || vb.entity == nullptr) return va.entity == vb.entity;
        return partner(va.entity) == vb.entity;
    }
    return false;
  }

  const side& a_;
  const side& b_;
  std::unordered_map<const ENTITY*, const ENTITY*> partner_;
  std::vector<std::pair<std::pair<const ENTITY*, const ENTITY*>, size_t>> pairs_;
  size_t walked_ = 0;
  std::vector<change> changes_;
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

int run(const gattr_args& args) {
  const char* path_a = args.positional[0].c_str();
  const char* path_b = args.positional[1].c_str();
  if (std::strcmp(path_a, "-") == 0 && std::strcmp(path_b, "-") == 0)
    return gattr_fail("diff", "standard input can be only one of the two files");
  gattr_session session("diff");
  session.set_quiet(args.has("--quiet"));
  if (!session.start()) return gattr_exit_error;
  ENTITY_LIST& model = session.model();
  if (!session.restore(path_a)) return session.finish(gattr_exit_error);
  const int split = model.count();
  if (!session.restore(path_b)) return session.finish(gattr_exit_error);
  side a = {path_a, &model, 0, split};
  side b = {path_b, &model, split, model.count()};
  comparison compared(a, b);
  compared.run();
  const std::vector<change>& changes = compared.changes();
  const int code = changes.empty() ? gattr_exit_ok : gattr_exit_negative;

  if (args.has("--json")) {
    gattr_json list = gattr_json::array();
    const std::vector<gattr_unknown_record> none;
    for (const change& c : changes) {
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
        ENTITY_LIST labels;
        for (int i = s.offset; i < s.end; ++i) labels.add(model[i]);
        item["entity"] = owner == nullptr ? gattr_json_entity(subject(c), labels, none)
                                          : gattr_json_attribute(subject(c), labels, none);
      }
      list.push_back(std::move(item));
    }
    gattr_json document = {
        {"a", path_a}, {"b", path_b}, {"same", changes.empty()}, {"differences", list}};
    gattr_print_json(document);
    return session.finish(code);
  }

  if (changes.empty()) {
    std::printf("%s and %s hold the same model (%d and %d records)\n", path_a, path_b, split,
                model.count() - split);
    return session.finish(code);
  }
  gattr_table table({"change", "A", "B", "owner", "class", "name", "what"});
  for (const change& c : changes) {
    const side& s = c.a != nullptr ? a : b;
    const ENTITY* e = subject(c);
    std::string owner = e->owner() != nullptr ? (&s == &a ? "A" : "B") + s.label(e->owner()) : "-";
    std::string what;
    if (c.what == change::changed) {
      for (size_t i = 0; i < c.fields.size(); ++i) {
        if (i > 0) what += "; ";
        what += c.fields[i] + " " + c.was[i] + " -> " + c.now[i];
      }
    } else {
      side_labels labels(s);
      what = labels.value_text(e);
      if (e->attrib() != nullptr) {
        int carried = 0;
        for (const ATTRIB* at = e->attrib(); at != nullptr; at = at->next()) ++carried;
        what += " (with " + std::to_string(carried) + " attribute" + (carried == 1 ? "" : "s") + ")";
      }
    }
    table.add({change_name(c.what), a.label(c.a), b.label(c.b), owner, gattr_class_name(e),
               gattr_name_text(e), what});
  }
  table.print(stdout);
  std::printf("%zu difference%s between %s (A) and %s (B)\n", changes.size(),
              changes.size() == 1 ? "" : "s", path_a, path_b);
  return session.finish(code);
}

const gattr_option options[] = {{"--json", nullptr}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_diff_command = {
    "diff",
    "A B [--json] [--quiet]",
    "what differs between the models of two save files",
    "Restores A and B and lists what differs between their models as\n"
    "entities and attributes: an entity or attribute removed (in A only),\n"
    "added (in B only), or changed (its name, its value, its actions, a\n"
    "point's position; a reference differs when it refers to an entity that\n"
    "is not the counterpart of the one referred to in A).\n"
    "\nThe top-level entities are paired in record order; the attributes of a\n"
    "pair by class and name in chain order, an attribute of the same class\n"
    "left between two such pairs being one whose name changed. The format\n"
    "version is not compared. Columns A and B give the record indexes in\n"
    "each file (as 'gattr dump' shows them), owner the owner's record.\n"
    "One of A and B may be -, standard input.\n"
    "\noptions:\n"
    "  --json   print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet  no progress line on a large file\n"
    "\nExit status: 0 when the models are the same, 1 when they differ, 2 on\n"
    "error.\n",
    options,
    2,
    2,
    run};
