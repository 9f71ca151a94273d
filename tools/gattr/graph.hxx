// The model drawn as a graph: each top-level entity a box listing its
// attributes, each attribute that carries attributes a box of its own, and
// arrows for what refers to what.
#pragma once

#include <string>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

// The Graphviz (DOT) text of the entities of `model` that belong to no
// owner, labelled by their index in `model`.
std::string gattr_graph_dot(ENTITY_LIST& model, const char* title);

// Writes the graph to `out`: DOT text when it ends in ".dot", otherwise
// drawn by Graphviz's dot as ".svg" or ".png" (the program is "dot" on the
// PATH, or the one GATTR_DOT names). The file is replaced as
// gattr_write_output replaces files. False, with one line on standard
// error, on failure.
// `format` ("" for the one out's ending names) is any Graphviz output
// format; "-" is standard output and the null device takes anything.
bool gattr_write_graph(const char* command, const char* out, const std::string& dot,
                       std::string format = std::string());

// The format that `out`'s ending names ("svg", "png", "dot" for .dot and
// .gv, ...), lower case, or "" when it has no ending.
std::string gattr_graph_format(const char* out);
