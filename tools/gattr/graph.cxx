// gattr graph: a picture of a save file's model.
#include "tools/gattr/graph.hxx"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/platform.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// Cells longer than this many characters are cut, with "…" after them.
const size_t cell_limit = 48;

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or above
// and match no case. The ampersand is escaped too, so that a name holding "&lt;" is drawn as those
// four characters and not as "<". The quote matters where the result stands in a quoted DOT
// string, as the graph's title does.
std::string html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// At most cell_limit characters of UTF-8 `text`.
std::string cut(const std::string& text) {
  // Counts characters, not bytes, by looking at the byte that begins each one.
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // A byte of the form 10xxxxxx continues a character. Skipping it means that the cut below
    // falls on the first byte of a character and never splits one.
    if ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) continue;
    // The comparison sees the count before the increment, so it holds at the start of the 49th
    // character. A text of 48 characters comes back whole; one of 49 keeps its first 48 and gains
    // the ellipsis.
    if (characters++ == cell_limit) return text.substr(0, at) + "\u2026";
  }
  return text;
}

// Cuts first and escapes second. The other order could cut through the middle of "&amp;", leaving
// malformed markup, and would count one escaped character as several.
std::string cell(const std::string& text) { return html(cut(text)); }

// The id rests on the entity's index in `labels`, so the same entity gets the same id wherever it
// is named, and an arrow can be written before the box it points to.
std::string node_id(ENTITY_LIST& labels, const ENTITY* e) {
  return "r" + std::to_string(labels.add(const_cast<ENTITY*>(e)));
}

// Where an arrow to `target` ends: the box of a top-level entity, or the
// row of an attribute in its owner's box.
std::string arrow_end(ENTITY_LIST& labels, const ENTITY* target) {
  // With owner 3 and attribute 7 the result is "r3:p7:w", the west side of that row's value cell;
  // a top-level entity 3 gives just "r3". Only the direct owner counts: when that is itself an
  // attribute, it has a box of its own because it carries this one.
  const ENTITY* owner = target->owner();
  if (owner == nullptr) return node_id(labels, target);
  return node_id(labels, owner) + ":p" + std::to_string(labels.add(const_cast<ENTITY*>(target))) +
         ":w";
}

// A box: its title, then a row per attribute of `e`'s chain. Arrows for
// references and carried attributes are added to `edges`, and the boxes
// of carrying attributes to `nodes`.
void add_box(ENTITY_LIST& labels, const ENTITY* e, std::string& nodes, std::string& edges) {
  // The box is put together in a local string and appended to `nodes` at the end. The recursion
  // below appends whole boxes to `nodes` meanwhile, which would otherwise land inside this one's
  // table.
  const std::string id = node_id(labels, e);
  std::string title = gattr_label(labels, e) + " " + gattr_class_name(e);
  // An entity with an owner is a carrying attribute and is titled with its name. Its value is left
  // out here, since the row in its owner's box shows it.
  if (e->owner() != nullptr) {
    title += " " + gattr_name_text(e);
  } else {
    gattr_value v = gattr_value_of(e);
    if (v.kind != gattr_kind::none) title += " " + gattr_value_text(v, labels);
  }
  std::string box = "  " + id +
                    " [label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\" "
                    "CELLPADDING=\"3\">\n    <TR><TD COLSPAN=\"3\" BGCOLOR=\"" +
                    std::string(e->owner() == nullptr ? "#dde6f0" : "#efe6d0") + "\"><B>" +
                    cell(title) + "</B></TD></TR>\n";
  // Walks one level of the chain. What an attribute carries hangs from that attribute and is
  // reached by the recursion, not by next().
  for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) {
    // Must be formed just as arrow_end forms it, from the same index, or arrows to this row would
    // name a port that does not exist.
    const std::string port = "p" + std::to_string(labels.add(const_cast<ATTRIB*>(a)));
    gattr_value v = gattr_value_of(a);
    std::string value = v.kind == gattr_kind::none ? "" : gattr_value_text(v, labels);
    // The port is the value's cell, where arrows leave.
    box += "    <TR><TD ALIGN=\"LEFT\">" + cell(gattr_class_name(a)) + "</TD><TD ALIGN=\"LEFT\">" +
           cell(gattr_name_text(a)) + "</TD><TD PORT=\"" + port + "\" ALIGN=\"LEFT\">" +
           cell(value) + "</TD></TR>\n";
    // A reference that is null still has its row, but there is nothing to point an arrow at.
    if (v.kind == gattr_kind::entity && v.entity != nullptr) {
      // Both classes of reference come back as kind entity, so the class has to be asked to choose
      // between the dashed and the solid arrow.
      const bool pointer = is_ATTRIB_GEN_POINTER(a);
      edges += "  " + id + ":" + port + ":e -> " + arrow_end(labels, v.entity) + " [" +
               (pointer ? "style=dashed, color=\"#a05000\", label=\"points to\""
                        : "color=\"#204080\", label=\"entity\"") +
               "];\n";
    }
    // A carrying attribute appears twice under the same number: attribute 7 of entity 3 is row p7
    // in box r3 and also box r7, joined by "r3:p7:e -> r7".
    if (a->attrib() != nullptr) {
      edges += "  " + id + ":" + port + ":e -> " + node_id(labels, a) +
               " [style=dotted, arrowhead=odiamond, label=\"carries\"];\n";
      add_box(labels, a, nodes, edges);
    }
  }
  if (e->attrib() == nullptr)
    box += "    <TR><TD COLSPAN=\"3\"><I>no attributes</I></TD></TR>\n";
  box += "  </TABLE>>];\n";
  nodes += box;
}

// What dot has to lay out for `e`: its box, a row per attribute and the
// boxes of the attributes that carry attributes, each counted as a node.
long count_nodes(const ENTITY* e) {
  // Mirrors the walk of add_box and must change with it. An entity with two attributes, the second
  // carrying one more, counts 5: its box, two rows, then the second attribute's box with its
  // single row.
  long nodes = 1;
  for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) {
    nodes += a->attrib() != nullptr ? 1 + count_nodes(a) : 1;
  }
  return nodes;
}

// Settles everything the arguments can decide before the session starts, so a mistyped option
// costs no restoring of a large file.
int run(const gattr_args& args) {
  // Element 0 exists because the command's entry below asks for at least one positional argument,
  // which parse in main.cxx enforces.
  const char* path = args.positional[0].c_str();
  const char* out = args.value("-o", nullptr);
  if (out == nullptr) return gattr_fail("graph", "missing -o OUT");
  // The format comes from --format, then from OUT's ending, then is "dot" for standard output and
  // the null device, which need no ending. An empty --format counts as not given.
  std::string format = args.value("--format", "");
  if (format.empty()) format = gattr_graph_format(out);
  if (format.empty() && (std::strcmp(out, "-") == 0 || gattr_is_null_device(out))) format = "dot";
  if (format.empty())
    return gattr_fail("graph", std::string("\"") + out +
                                   "\" has no ending that names a format (.svg, .png, .pdf, .dot, "
                                   "...): give --format");
  // Checks a format taken from the ending as well: "out.svg~" yields "svg~" and stops here. The
  // colon admits forms such as "png:cairo", and the underscore names such as "xdot_json".
  for (char c : format) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '_')
      return gattr_fail("graph", "--format needs a Graphviz format name (svg, png, pdf, dot, ...)");
  }
  char* end = nullptr;
  const char* limit_text = args.value("--max-nodes", "2000");
  const long limit = std::strtol(limit_text, &end, 10);
  // The first test catches a text without digits, the second anything after the number, as in
  // "20x". A number too large for a long arrives as LONG_MAX and passes.
  if (end == limit_text || *end != '\0' || limit < 1)
    return gattr_fail(
        "graph",
        std::string("--max-nodes needs a whole number of 1 or more, not \"") + limit_text + "\"");
  // Asked early so that an OUT that cannot be written is reported before FILE is restored.
  // gattr_write_graph asks again for its own callers and just before it writes.
  std::string refusal = gattr_output_refusal(out);
  if (std::strcmp(out, "-") != 0 && !refusal.empty())
    return gattr_fail("graph", std::string("cannot write \"") + out + "\": " + refusal);
  gattr_session session("graph");
  session.set_quiet(args.has("--quiet"));
  // After a successful start every return goes through session.finish with the exit code wanted.
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  long boxes = 0;
  int tops = 0;
  for (int i = 0; i < session.model().count(); ++i) {
    // An owned entity is counted within its owner's box, so starting from it as well would count
    // it twice. gattr_graph_dot skips the same ones.
    if (session.model()[i]->owner() != nullptr) continue;
    ++tops;
    boxes += count_nodes(session.model()[i]);
  }
  // Compared before any DOT text is built. A count equal to the limit is still drawn.
  if (boxes > limit) {
    gattr_fail("graph", std::string(path) + ": the picture would have " + std::to_string(boxes) +
                            " nodes (boxes and attribute rows), more than the limit of " +
                            std::to_string(limit) +
                            " that Graphviz draws in reasonable time and memory; --max-nodes N "
                            "raises it (gattr dump or stats show a model this large better)");
    return session.finish(gattr_exit_error);
  }
  std::string dot = gattr_graph_dot(session.model(), path);
  if (!gattr_write_graph("graph", out, dot, format)) return session.finish(gattr_exit_error);
  // With OUT "-" the picture itself is on standard output, and this line would end up inside it.
  if (std::strcmp(out, "-") != 0)
    std::printf("%s: %d entities and their attributes drawn\n", out, tops);
  return session.finish(gattr_exit_ok);
}

const gattr_option options[] = {{"-o", "OUT"},
                                {"--format", "FORMAT"},
                                {"--max-nodes", "N"},
                                {"--quiet", nullptr},
                                {nullptr, nullptr}};

}  // namespace

// "a/b.SVG" gives "svg" and "out.tar.gz" gives "gz". The result is empty for "out.", for ".svg"
// and "a/.svg", whose dot begins the name, and for "a.d/out", whose dot belongs to the directory.
std::string gattr_graph_format(const char* out) {
  std::string name(out);
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == name.size() || dot == 0 || (slash != std::string::npos && dot == slash + 1))
    return std::string();
  std::string format = name.substr(dot + 1);
  // The cast to unsigned char is needed because std::tolower is undefined for the negative values
  // a plain char may hold.
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (format == "gv") return "dot";
  return format;
}

std::string gattr_graph_dot(ENTITY_LIST& model, const char* title) {
  std::string nodes, edges;
  // `model` also serves as the label list, and labelling may append entities that were not in it.
  // The count taken here keeps the loop to those present at the start.
  const int restored = model.count();
  for (int i = 0; i < restored; ++i) {
    if (model[i]->owner() == nullptr) add_box(model, model[i], nodes, edges);
  }
  return "digraph model {\n"
         "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11, label=\"" +
         html(cut(gattr_visible(title, std::strlen(title), false))) +
         "\", labelloc=t];\n"
         "  node [shape=plain, fontname=\"Helvetica\", fontsize=10];\n"
         "  edge [fontname=\"Helvetica\", fontsize=9];\n" +
         nodes + edges + "}\n";
}

// Takes one of three ways: DOT text is written directly, a picture for standard output is drawn to
// a temporary file by calling itself, and a picture for a file is drawn beside it. Each failure is
// reported once, where it occurs.
bool gattr_write_graph(const char* command, const char* out, const std::string& dot,
                       std::string format) {
  if (format.empty()) format = gattr_graph_format(out);
  // The null device gets the DOT text whatever the format, so Graphviz is not run for it.
  if (format == "dot" || gattr_is_null_device(out))
    return gattr_write_output(command, out, dot.data(), dot.size());
  if (std::strcmp(out, "-") == 0) {
    // Drawn into a temporary file of the system's, then copied.
    std::string picture;
    // Passing an error code keeps temp_directory_path from throwing. If it fails, the path is
    // empty and the temporary file goes to the current directory.
    std::error_code ignored;
    const std::string place =
        (std::filesystem::temp_directory_path(ignored) / "gattr-graph").string();
    int fd = gattr_temporary_beside(place.c_str(), picture);
    if (fd < 0) {
      gattr_fail(command, std::string("cannot make a temporary file: ") + std::strerror(errno));
      return false;
    }
    // Only the name is needed from here on: the inner call writes to the picture by path.
    gattr_write_and_close(fd, nullptr, 0, false);
    // The path is an ordinary file this time, so the call does not come back to this branch. The
    // format is handed on because the temporary name does not tell it. A failure has already been
    // reported by the inner call.
    if (!gattr_write_graph(command, picture.c_str(), dot, format)) {
      gattr_remove_file(picture);
      return false;
    }
    std::string bytes;
    const bool read = gattr_read_file(picture.c_str(), bytes);
    // Removed before the result of reading is looked at, so that neither outcome leaves the file
    // behind.
    gattr_remove_file(picture);
    if (!read) {
      gattr_fail(command, "cannot read the picture back");
      return false;
    }
    return gattr_write_output(command, "-", bytes.data(), bytes.size());
  }
  std::string refusal = gattr_output_refusal(out);
  if (!refusal.empty()) {
    gattr_fail(command, std::string("cannot write \"") + out + "\": " + refusal);
    return false;
  }
  // The DOT text and the picture go to temporary files beside OUT; the
  // picture replaces OUT once dot has drawn it whole.
  std::string source, picture;
  int source_fd = gattr_temporary_beside((std::string(out) + ".dot").c_str(), source);
  if (source_fd < 0) {
    gattr_fail(command, std::string("cannot write \"") + out + "\": " + std::strerror(errno));
    return false;
  }
  int error = gattr_write_and_close(source_fd, dot.data(), dot.size(), false);
  int picture_fd = -1;
  if (error == 0) {
    picture_fd = gattr_temporary_beside(out, picture);
    // Saved at once, before removing the source file can change errno.
    if (picture_fd < 0) error = errno;
  }
  // Reached both when the DOT text could not be written and when the picture's file could not be
  // made. In either case the source is the only file to remove.
  if (picture_fd < 0) {
    gattr_remove_file(source);
    gattr_fail(command, std::string("cannot write \"") + out + "\": " + std::strerror(error));
    return false;
  }
  // dot opens the picture by name through its -o option, so this descriptor is closed before it
  // runs.
  gattr_write_and_close(picture_fd, nullptr, 0, false);
  const char* program = std::getenv("GATTR_DOT");
  // An empty GATTR_DOT counts as unset.
  if (program == nullptr || *program == '\0') program = "dot";
  std::string error_text;
  bool drawn = gattr_run_graphviz(program, {program, "-T" + format, "-o", picture, source},
                                  error_text);
  // The source has served its purpose whether or not drawing worked. The picture is removed only
  // on failure, and OUT has not been touched up to this point.
  gattr_remove_file(source);
  if (!drawn) {
    gattr_remove_file(picture);
    gattr_fail(command, std::string("cannot draw \"") + out + "\": " + error_text);
    return false;
  }
  return gattr_replace_with(command, out, picture);
}

// A const object at namespace scope has internal linkage unless declared extern; main.cxx needs
// the external one to put this entry in its table. The values follow the field order of
// gattr_command, and the two 1s ask for exactly one FILE.
extern const gattr_command gattr_graph_command = {
    "graph",
    "FILE -o OUT [--format FORMAT] [--max-nodes N] [--quiet]",
    "draw the model of a save file: entities, attributes, references",
    "Restores FILE and draws its model with Graphviz: each entity that\n"
    "belongs to no owner is a box titled with its record index (as 'gattr\n"
    "dump' shows it), class and position, listing its attributes (class,\n"
    "name, value); an attribute that carries attributes has a box of its\n"
    "own, reached by a dotted arrow. ATTRIB_GEN_ENTITY references are solid\n"
    "arrows, ATTRIB_GEN_POINTER references dashed ones, each from the\n"
    "attribute's row to what it refers to. Long values are cut.\n"
    "\nThe format is OUT's ending (.svg, .png, .pdf, any that dot knows) or\n"
    "--format; it is drawn by Graphviz's dot (on the PATH, or the program\n"
    "that GATTR_DOT names), except dot (or .gv), the Graphviz text itself.\n"
    "OUT - writes to standard output (the text unless --format names\n"
    "another), and the null device takes anything. OUT is replaced only\n"
    "once the picture is complete, and only when it is a regular file or\n"
    "new. A model of more nodes (boxes and attribute rows) than --max-nodes\n"
    "is refused before anything is drawn: dot's time and memory grow much\n"
    "faster than the model.\n"
    "FILE - reads standard input.\n"
    "\noptions:\n"
    "  -o OUT         the picture to write (required)\n"
    "  --format F     the Graphviz output format, whatever OUT ends with\n"
    "  --max-nodes N  the most boxes and rows drawn (default 2000)\n"
    "  --quiet        no progress line on a large file\n",
    options,
    1,
    1,
    run};
