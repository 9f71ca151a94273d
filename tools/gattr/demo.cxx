// gattr demo: a small model with attributes of every class of both
// families, taken through split, merge, transform, copy, undo and redo,
// with a table of what each entity carries after every step, then saved.
#include <cstring>
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/graph.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// The custom actions of generic integers named "revision": the revision
// counts the operations that changed the entity. A split raises it and
// gives the new piece the same revision; a merge leaves the remaining
// entity one above the higher of the two; a transform raises it.
const char revision_name[] = "revision";

ATTRIB_GEN_INTEGER* as_revision(ATTRIB_GEN_NAME* attrib) {
  return is_ATTRIB_GEN_INTEGER(attrib) ? static_cast<ATTRIB_GEN_INTEGER*>(attrib) : nullptr;
}

void split_revision(ATTRIB_GEN_NAME* attrib, ENTITY* new_entity) {
  ATTRIB_GEN_INTEGER* revision = as_revision(attrib);
  if (revision == nullptr) return;
  revision->set_value(revision->value() + 1);
  new ATTRIB_GEN_INTEGER(new_entity, revision_name, revision->value(), SPLIT_CUSTOM, MERGE_CUSTOM,
                         TRANS_CUSTOM);
}

void merge_revision(ATTRIB_GEN_NAME* attrib, ENTITY* other_entity, int owner_lost) {
  ATTRIB_GEN_INTEGER* revision = as_revision(attrib);
  // The going entity's revision goes with it.
  if (revision == nullptr || owner_lost != 0) return;
  int highest = revision->value();
  ATTRIB_GEN_INTEGER* theirs = as_revision(find_named_attrib(other_entity, revision_name));
  if (theirs != nullptr && theirs->value() > highest) highest = theirs->value();
  revision->set_value(highest + 1);
}

void transform_revision(ATTRIB_GEN_NAME* attrib, const transf&) {
  ATTRIB_GEN_INTEGER* revision = as_revision(attrib);
  if (revision != nullptr) revision->set_value(revision->value() + 1);
}

// Raises the kernel error of a failed call, so that the API frame around
// the caller fails and rolls back.
void require(const outcome& result) {
  if (!result.ok()) sys_error(result.error_number);
}

// The points of the model, in the order of their labels #0 to #3.
struct demo_points {
  POINT* part = nullptr;
  POINT* marker = nullptr;
  POINT* datum = nullptr;
  POINT* other = nullptr;
};

// Builds the model in one API call: a failure creates nothing.
outcome build(demo_points& points) {
  return api_application_call([&] {
    POINT* part = points.part = new POINT(position(0, 0, 0));
    points.marker = new POINT(position(0, 0, 1));
    points.datum = new POINT(position(-1, 0, 0));
    POINT* other = points.other = new POINT(position(5, 0, 0));

    new ATTRIB_GENERIC(part);
    new ATTRIB_GEN_NAME(part, "fixed", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
    new ATTRIB_GEN_INTEGER(part, "count", 3, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_IGNORE);
    new ATTRIB_GEN_REAL(part, "weight", 2.5, SPLIT_LOSE, MERGE_KEEP_KEPT, TRANS_IGNORE);
    new ATTRIB_GEN_STRING(part, "material", "steel", SPLIT_COPY, MERGE_KEEP_ONE, TRANS_IGNORE);
    new ATTRIB_GEN_POSITION(part, "anchor", position(1, 0, 0), SPLIT_COPY, MERGE_KEEP_KEPT,
                            TRANS_APPLY);
    new ATTRIB_GEN_VECTOR(part, "normal", vector(0, 0, 1), SPLIT_KEEP, MERGE_KEEP_KEPT,
                          TRANS_APPLY);
    new ATTRIB_GEN_ENTITY(part, "marker", points.marker, SPLIT_COPY, MERGE_KEEP_KEPT, TRANS_APPLY);
    new ATTRIB_GEN_POINTER(part, "datum", points.datum, SPLIT_COPY, MERGE_KEEP_KEPT, TRANS_APPLY);
    new ATTRIB_GEN_INTEGER(part, revision_name, 1, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
    require(add_named_attribute(part, "selected"));
    require(add_named_attribute(part, "id", 7));
    require(add_named_logical_attribute(part, "visible", 1));
    require(add_named_attribute(part, "origin", position(0, 0, 0)));
    require(add_named_attribute(part, "weight", 2.5));
    require(add_named_attribute(part, "note", "first part"));
    require(add_named_attribute(part, "axis", vector(1, 0, 0)));

    new ATTRIB_GEN_INTEGER(other, "count", 10, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_IGNORE);
    new ATTRIB_GEN_STRING(other, "material", "oak", SPLIT_COPY, MERGE_KEEP_ONE, TRANS_IGNORE);
    new ATTRIB_GEN_STRING(other, "finish", "matt", SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
    new ATTRIB_GEN_INTEGER(other, revision_name, 4, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
    require(add_named_attribute(other, "id", 8));
  });
}

// Gives a label to every entity that an attribute of a labelled entity
// refers to, so that the columns of the tables are stable from step to
// step.
void label_references(ENTITY_LIST& labels) {
  for (int i = 0; i < labels.count(); ++i) {
    for (const ATTRIB* a = labels[i]->attrib(); a != nullptr; a = a->next()) {
      gattr_value v = gattr_value_of(a);
      if (v.kind == gattr_kind::entity && v.entity != nullptr)
        labels.add(const_cast<ENTITY*>(v.entity));
    }
  }
}

// Where the points are, then a compact table: a column for each live entity
// that belongs to no owner and carries attributes, a row for each class and
// name that one of them carries, and in each cell the values that the
// entity holds under it.
void print_carried(ENTITY_LIST& labels) {
  label_references(labels);
  std::vector<const ENTITY*> columns;
  std::vector<std::string> header = {"attribute", "class"};
  std::string places;
  for (int i = 0; i < labels.count(); ++i) {
    const ENTITY* e = labels[i];
    if (!e->is_alive() || e->owner() != nullptr) continue;
    places += (places.empty() ? "" : ", ") + gattr_label(labels, e) + " at " +
              gattr_value_text(gattr_value_of(e), labels);
    if (e->attrib() == nullptr) continue;
    columns.push_back(e);
    header.push_back(gattr_label(labels, e));
  }
  std::printf("points: %s\n", places.c_str());
  std::vector<std::pair<std::string, std::string>> keys;
  for (const ENTITY* e : columns) {
    for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) {
      const gattr_class_info* c = gattr_class_of(a);
      std::pair<std::string, std::string> key(gattr_name_text(a), c ? c->short_name : "?");
      bool known = false;
      for (const auto& k : keys) known = known || k == key;
      if (!known) keys.push_back(key);
    }
  }
  gattr_table table(header);
  for (const auto& key : keys) {
    std::vector<std::string> row = {key.first, key.second};
    for (const ENTITY* e : columns) {
      std::string cell;
      for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) {
        const gattr_class_info* c = gattr_class_of(a);
        if (gattr_name_text(a) != key.first || key.second != (c ? c->short_name : "?")) continue;
        gattr_value v = gattr_value_of(a);
        if (!cell.empty()) cell += ", ";
        // An attribute without a value shows that it is there.
        cell += v.kind == gattr_kind::none ? "yes" : gattr_value_text(v, labels);
      }
      row.push_back(cell.empty() ? "." : cell);
    }
    table.add(row);
  }
  table.print(stdout);
}

// Runs split, merge, transform, copy, undo and redo, printing after each.
// Returns false (the error printed) when a step fails.
bool run_steps(gattr_session& session, demo_points& points) {
  ENTITY_LIST& labels = session.model();
  ENTITY* piece = nullptr;
  ENTITY* copy = nullptr;
  auto step = [&](const std::string& title, const outcome& result, bool note) {
    if (!result.ok()) {
      session.fail(result, nullptr);
      return false;
    }
    if (note) api_note_state();
    std::printf("\n== %s\n", title.c_str());
    print_carried(labels);
    return true;
  };
  const char* const part = "#0";

  outcome result = api_split_entity(points.part, piece);
  if (result.ok()) labels.add(piece);
  if (!step(std::string("split ") + part + ": the new piece is " + gattr_label(labels, piece) +
                "; copy actions duplicate, lose actions drop, revision splits by its custom action",
            result, true))
    return false;

  if (!step(std::string("merge ") + gattr_label(labels, points.other) + " into " + part +
                ": keep_all keeps both counts, keep_one keeps #0's material, keep_lost moves "
                "finish over; the named attributes of the going entity go with it",
            api_merge_entities(points.part, points.other), true))
    return false;

  transf t = scale_transf(2) * translate_transf(vector(10, 0, 0));
  if (!step(std::string("transform ") + part +
                ": scale by 2, then move by (10, 0, 0); apply moves anchor, normal, the marker "
                "entity and the named position and vector; the datum pointer stays",
            api_apply_transf(points.part, t), true))
    return false;

  result = api_copy_entity(points.part, copy);
  if (result.ok()) labels.add(copy);
  if (!step(std::string("copy ") + part + ": the copy " + gattr_label(labels, copy) +
                " gets a copy of the marker entity and shares the datum",
            result, true))
    return false;

  if (!step("undo: the copy is gone", api_undo(), false)) return false;
  return step("redo: the copy is back", api_redo(), false);
}

// Saves every live entity that belongs to no owner, tells the record index
// that each of them has in the file (the index that gattr dump and find
// show), and draws the saved model to `picture` (none when null).
bool save(gattr_session& session, const char* path, const char* picture) {
  ENTITY_LIST& labels = session.model();
  label_references(labels);
  ENTITY_LIST top;
  for (int i = 0; i < labels.count(); ++i) {
    if (labels[i]->is_alive() && labels[i]->owner() == nullptr) top.add(labels[i]);
  }
  char* text = nullptr;
  size_t length = 0;
  outcome result = api_save_entity_list_text(top, save_version_current(), text, length);
  if (!result.ok()) {
    session.fail(result, path);
    return false;
  }
  bool written = gattr_write_output("demo", path, text, length);
  // The saved text restored: its list is in record order, so the file's
  // numbering can be told and drawn. Its entities join the model, to be
  // deleted with it.
  ENTITY_LIST saved;
  if (written) result = api_restore_entity_list_text(text, length, saved);
  kora_delete(text);
  if (!written) return false;
  for (int i = 0; i < saved.count(); ++i) labels.add(saved[i]);
  if (!result.ok()) {
    session.fail(result, path);
    return false;
  }
  std::printf("\nsaved %d entities with their attributes to %s (version %d)\n", top.count(), path,
              save_version_current());
  // The writer puts the entities it is given first, in their order.
  std::string numbering;
  for (int i = 0; i < top.count(); ++i) {
    numbering += (i > 0 ? ", " : "") + gattr_label(labels, top[i]) + " is #" + std::to_string(i);
  }
  std::printf(
      "in the file, as gattr dump and find number its records: %s; their attributes follow "
      "(#%d to #%d)\n",
      numbering.c_str(), top.count(), saved.count() - 1);
  if (picture == nullptr) return true;
  std::string dot = gattr_graph_dot(saved, path);
  // Graphviz may be missing where the demo runs: the picture is then left
  // out, with a note.
  if (gattr_write_graph("demo", picture, dot)) std::printf("drew the saved model to %s\n", picture);
  return true;
}

int tour(gattr_session& session, const char* path, const char* picture) {
  if (!session.start()) return gattr_exit_error;
  history_set_enabled(true);
  demo_points points;
  outcome built = build(points);
  if (!built.ok()) return session.fail(built, nullptr);
  api_note_state();
  ENTITY_LIST& labels = session.model();
  labels.add(points.part);
  labels.add(points.marker);
  labels.add(points.datum);
  labels.add(points.other);

  std::printf("== the model: four points; #0 and #3 carry attributes of both families\n");
  gattr_table table = gattr_attribute_table();
  for (int i = 0; i < labels.count(); ++i) {
    gattr_add_entity_row(table, labels[i], labels);
    gattr_add_attribute_rows(table, labels[i], labels);
  }
  table.print(stdout);
  std::printf("\n== what each entity carries (a row per name and class)\n");
  print_carried(labels);

  if (!run_steps(session, points)) return gattr_exit_error;
  return save(session, path, picture) ? gattr_exit_ok : gattr_exit_error;
}

int run(const gattr_args& args) {
  const char* path = args.value("-o", "demo.gat");
  // The picture goes beside the save file: demo.gat gives demo.svg.
  std::string picture = args.value("--graph", "");
  if (picture.empty() && std::strcmp(path, "-") != 0) {
    picture = path;
    size_t dot = picture.rfind('.');
    size_t slash = picture.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) picture.erase(dot);
    picture += ".svg";
  }
  if (!picture.empty() && picture != "-" && gattr_graph_format(picture.c_str()).empty())
    return gattr_fail("demo", "\"" + picture + "\" does not end in .svg, .png or .dot");
  const std::string refusal = gattr_output_refusal(path);
  if (std::strcmp(path, "-") != 0 && !refusal.empty())
    return gattr_fail("demo", std::string("cannot write \"") + path + "\": " + refusal);
  set_split_method(revision_name, split_revision);
  set_merge_method(revision_name, merge_revision);
  set_trans_method(revision_name, transform_revision);

  // What the kernel has in use before the session: the model, its history
  // and the session's lists must all be gone once it has finished.
  const long blocks = kora_live_blocks();
  const long free_blocks = free_list_blocks_in_use();
  int code = gattr_exit_ok;
  {
    gattr_session session("demo");
    code = session.finish(
        tour(session, path, picture.empty() || picture == "-" ? nullptr : picture.c_str()));
  }
  history_set_enabled(false);
  if (code != gattr_exit_ok) return code;
  const long blocks_left = kora_live_blocks() - blocks;
  const long free_blocks_left = free_list_blocks_in_use() - free_blocks;
  std::printf("deleted the model and stopped: %ld kernel blocks and %ld free-list blocks left\n",
              blocks_left, free_blocks_left);
  if (blocks_left != 0 || free_blocks_left != 0)
    return gattr_fail("demo", "the model left memory in use after it was deleted");
  return gattr_exit_ok;
}

const gattr_option options[] = {{"-o", "FILE"}, {"--graph", "PICTURE"}, {nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_demo_command = {
    "demo",
    "[-o FILE] [--graph PICTURE]",
    "build a small model, change it step by step, and save it",
    "Builds four points; two of them carry attributes of all sixteen classes\n"
    "of both families, among them a generic integer \"revision\" whose split,\n"
    "merge and transform actions are custom functions registered by name.\n"
    "Then splits, merges, transforms and copies, undoes the copy and redoes\n"
    "it, printing after each step where the points are and a table of what\n"
    "each entity carries: a row per attribute name and class, a column per\n"
    "entity that carries any, the values in the cells ('yes' for an attribute without a value,\n"
    "'.' for none).\n"
    "Finally saves the model, tells the record index that each entity has in\n"
    "the saved file (the numbers that dump, find and graph show), draws the\n"
    "saved model with Graphviz, deletes the model, and tells how many kernel\n"
    "blocks and free-list blocks it left in use; any at all make the exit\n"
    "status 2. Without Graphviz the picture is left out, with a note.\n"
    "\noptions:\n"
    "  -o FILE           where to save the model (default: demo.gat; a symbolic\n"
    "                    link, FIFO, device or directory there is refused)\n"
    "  --graph PICTURE   where to draw it: .svg, .png or .dot (default: FILE\n"
    "                    with .svg for its ending; - draws nothing)\n",
    options,
    0,
    0,
    run};
