// OCAF's side, in the two forms an OCAF application would use for n named
// integers on one object:
//   named_data: one label carrying a TDataStd_NamedData (a hashed map from
//     name to value) with the n integers;
//   labels: one label with n child labels, each carrying a TDataStd_Name
//     and a TDataStd_Integer.
// Names and values are the component side's: "attr_<i>" and i, the names
// made before any timing starts.
//
// peer/ocaf/<form>/add/<n>: the n values added to the object's label of a
//   new document (named_data: the attribute set, then SetInteger of each;
//   labels: a child label with its Name and Integer for each).
// peer/ocaf/named_data/lookup_hit/<n>, .../lookup_miss/<n>: every name once,
//   in the order of lookup_order, asked of the NamedData with HasInteger,
//   then GetInteger when it has it; a miss asks for "miss_<i>". Each name's
//   answer is checked once before the timing.
// peer/ocaf/<form>/heap/<n>: the process heap's growth per value while the
//   n values are added to a new document (bytes_per_value).
// peer/ocaf/<form>/save_binary/<n>: the document saved to a stream in the
//   binary format of the framework's light documents ("BinLOcaf").
// peer/ocaf/<form>/save_xml/<n>: the same in its XML format ("XmlLOcaf"):
//   text, as the component's save is.
// peer/ocaf/<form>/restore_binary/<n>, peer/ocaf/<form>/restore_xml/<n>:
//   the document saved in that format opened again from an in-memory
//   stream; the opened document is closed outside the timed part.
// peer/ocaf/<form>/copy/<n>: TDF_CopyLabel of the object's label into the
//   main label of a new document, made and closed outside the timed part.
//
// The documents keep no undo, as the component side runs with its history
// off.
#include <benchmark/benchmark.h>

#include <BinLDrivers.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_CopyLabel.hxx>
#include <TDF_Label.hxx>
#include <TDataStd_Integer.hxx>
#include <TDataStd_Name.hxx>
#include <TDataStd_NamedData.hxx>
#include <TDocStd_Application.hxx>
#include <TDocStd_Document.hxx>
#include <XmlLDrivers.hxx>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.hxx"
#include "bench/peer/peer_bench.hxx"

namespace {

const char* const binary_format = "BinLOcaf";
const char* const xml_format = "XmlLOcaf";

// The application, which knows both formats. Each run of a benchmark gets
// a new one (see fresh_application): the application keeps its storage
// drivers from save to save, and a driver that once saved a large document
// keeps tables of that size and pays for them in every save after it (in
// a run of all rows, OCAF's binary save of 1e4 values took 1.8 ms after the
// label form's 1e6 rows where it takes 0.17 ms on its own), so that a row's
// figure would depend on which rows ran before it.
Handle(TDocStd_Application)& current_application() {
  static Handle(TDocStd_Application) app;
  return app;
}

void fresh_application(const benchmark::State&) {
  Handle(TDocStd_Application) made = new TDocStd_Application();
  BinLDrivers::DefineFormat(made);
  XmlLDrivers::DefineFormat(made);
  current_application() = made;
}

const Handle(TDocStd_Application) & application() { return current_application(); }

enum class form { named_data, labels };

// The n names "attr_<i>" (or "miss_<i>", names the object does not carry).
std::vector<TCollection_ExtendedString> value_names(int n, bool present = true) {
  std::vector<TCollection_ExtendedString> names;
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string name = present ? "attr_" + std::to_string(i) : missing_name(i);
    names.emplace_back(name.c_str());
  }
  return names;
}

// A new document in `format`, its object (the main label's first child)
// still bare.
Handle(TDocStd_Document) new_document(const char* format) {
  Handle(TDocStd_Document) doc;
  application()->NewDocument(format, doc);
  doc->Main().FindChild(1, Standard_True);
  return doc;
}

TDF_Label object_of(const Handle(TDocStd_Document) & doc) { return doc->Main().FindChild(1); }

// Gives `object` the integers of `names`, value i for names[i], in form `f`.
void add_values(const TDF_Label& object, form f,
                const std::vector<TCollection_ExtendedString>& names) {
  const int n = static_cast<int>(names.size());
  if (f == form::named_data) {
    Handle(TDataStd_NamedData) data = TDataStd_NamedData::Set(object);
    for (int i = 0; i < n; ++i) data->SetInteger(names[static_cast<size_t>(i)], i);
  } else {
    for (int i = 0; i < n; ++i) {
      TDF_Label child = object.FindChild(i + 1, Standard_True);
      TDataStd_Name::Set(child, names[static_cast<size_t>(i)]);
      TDataStd_Integer::Set(child, i);
    }
  }
}

// A new document in `format` whose object carries the n integers in form
// `f`.
Handle(TDocStd_Document) make_document(const char* format, form f, int n) {
  Handle(TDocStd_Document) doc = new_document(format);
  add_values(object_of(doc), f, value_names(n));
  return doc;
}

// The integers the label carries in form `f`: what a copy must have made.
int values_on(const TDF_Label& label, form f) {
  if (f == form::named_data) {
    Handle(TDataStd_NamedData) data;
    if (!label.FindAttribute(TDataStd_NamedData::GetID(), data)) return 0;
    return data->GetIntegersContainer().Extent();
  }
  int count = 0;
  for (TDF_ChildIterator it(label); it.More(); it.Next()) {
    Handle(TDataStd_Integer) value;
    Handle(TDataStd_Name) name;
    if (it.Value().FindAttribute(TDataStd_Integer::GetID(), value) &&
        it.Value().FindAttribute(TDataStd_Name::GetID(), name))
      ++count;
  }
  return count;
}

void save(benchmark::State& state, form f, const char* format) {
  const int n = static_cast<int>(state.range(0));
  Handle(TDocStd_Document) doc = make_document(format, f, n);
  size_t bytes = 0;
  for (auto _ : state) {
    std::stringstream stream;
    bench_clock::time_point start = bench_clock::now();
    PCDM_StoreStatus status = application()->SaveAs(doc, stream);
    state.SetIterationTime(seconds_since(start));
    if (status != PCDM_SS_OK) {
      state.SkipWithError("OCAF's save failed");
      break;
    }
    // The binary writer goes back to fill in its section offsets, so the
    // text's length is its end, not where the writer stopped.
    stream.seekp(0, std::ios::end);
    bytes = static_cast<size_t>(stream.tellp());
  }
  application()->Close(doc);
  state.counters["per_value"] = per_item(n);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void restore(benchmark::State& state, form f, const char* format) {
  const int n = static_cast<int>(state.range(0));
  std::string saved;
  {
    Handle(TDocStd_Document) doc = make_document(format, f, n);
    std::stringstream stream;
    PCDM_StoreStatus status = application()->SaveAs(doc, stream);
    application()->Close(doc);
    if (status != PCDM_SS_OK) {
      state.SkipWithError("OCAF's save failed");
      return;
    }
    saved = stream.str();
  }
  for (auto _ : state) {
    std::istringstream stream(saved);
    Handle(TDocStd_Document) doc;
    bench_clock::time_point start = bench_clock::now();
    PCDM_ReaderStatus status = application()->Open(stream, doc);
    state.SetIterationTime(seconds_since(start));
    const bool done = status == PCDM_RS_OK && !doc.IsNull() && values_on(object_of(doc), f) == n;
    if (!doc.IsNull()) application()->Close(doc);
    if (!done) {
      state.SkipWithError("OCAF's open did not give back every value");
      break;
    }
  }
  state.counters["per_value"] = per_item(n);
}

void copy(benchmark::State& state, form f) {
  const int n = static_cast<int>(state.range(0));
  Handle(TDocStd_Document) doc = make_document(binary_format, f, n);
  const TDF_Label source = object_of(doc);
  for (auto _ : state) {
    Handle(TDocStd_Document) target;
    application()->NewDocument(binary_format, target);
    bench_clock::time_point start = bench_clock::now();
    TDF_CopyLabel copier(source, target->Main());
    copier.Perform();
    state.SetIterationTime(seconds_since(start));
    bool const done = copier.IsDone() && values_on(target->Main(), f) == n;
    application()->Close(target);
    if (!done) {
      state.SkipWithError("OCAF's copy did not copy every value");
      break;
    }
  }
  application()->Close(doc);
  state.counters["per_value"] = per_item(n);
}

void add(benchmark::State& state, form f) {
  const std::vector<TCollection_ExtendedString> names =
      value_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Handle(TDocStd_Document) doc = new_document(binary_format);
    const TDF_Label object = object_of(doc);
    bench_clock::time_point start = bench_clock::now();
    add_values(object, f, names);
    state.SetIterationTime(seconds_since(start));
    application()->Close(doc);
  }
  state.counters["per_value"] = per_item(static_cast<double>(names.size()));
}

// HasInteger, then GetInteger when the name is there: the value, or -1.
int find_value(const Handle(TDataStd_NamedData) & data, const TCollection_ExtendedString& name) {
  return data->HasInteger(name) ? data->GetInteger(name) : -1;
}

void lookup(benchmark::State& state, bool hit) {
  const int n = static_cast<int>(state.range(0));
  Handle(TDocStd_Document) doc = make_document(binary_format, form::named_data, n);
  Handle(TDataStd_NamedData) data;
  object_of(doc).FindAttribute(TDataStd_NamedData::GetID(), data);
  const std::vector<TCollection_ExtendedString> asked = value_names(n, hit);
  const std::vector<int> order = lookup_order(n);
  for (int i : order) {
    if (find_value(data, asked[static_cast<size_t>(i)]) != (hit ? i : -1)) {
      state.SkipWithError("a lookup gave the wrong answer");
      break;
    }
  }
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    for (int i : order) {
      const int found = find_value(data, asked[static_cast<size_t>(i)]);
      benchmark::DoNotOptimize(found);
    }
    state.SetIterationTime(seconds_since(start));
  }
  data.Nullify();
  application()->Close(doc);
  state.counters["per_value"] = per_item(n);
}

void heap(benchmark::State& state, form f) {
  const std::vector<TCollection_ExtendedString> names =
      value_names(static_cast<int>(state.range(0)));
  double grown = 0.0;
  for (auto _ : state) {
    Handle(TDocStd_Document) doc = new_document(binary_format);
    const TDF_Label object = object_of(doc);
    const size_t before = process_heap_bytes();
    add_values(object, f, names);
    grown = static_cast<double>(process_heap_bytes()) - static_cast<double>(before);
    application()->Close(doc);
  }
  state.counters["bytes_per_value"] = grown / static_cast<double>(names.size());
}

// A benchmark of each size, timed by hand, with the "min" statistic.
benchmark::internal::Benchmark* at_sizes(benchmark::internal::Benchmark* b) {
  add_peer_sizes(b);
  return add_min_statistic(b)->Setup(fresh_application)->UseManualTime();
}

}  // namespace

void register_ocaf_peer_benchmarks() {
  for (form f : {form::named_data, form::labels}) {
    const std::string family =
        std::string("peer/ocaf/") + (f == form::named_data ? "named_data" : "labels");
    at_sizes(
        benchmark::RegisterBenchmark((family + "/save_binary").c_str(), save, f, binary_format));
    at_sizes(benchmark::RegisterBenchmark((family + "/save_xml").c_str(), save, f, xml_format));
    at_sizes(benchmark::RegisterBenchmark((family + "/restore_binary").c_str(), restore, f,
                                          binary_format));
    at_sizes(
        benchmark::RegisterBenchmark((family + "/restore_xml").c_str(), restore, f, xml_format));
    at_sizes(benchmark::RegisterBenchmark((family + "/copy").c_str(), copy, f));
    at_sizes(benchmark::RegisterBenchmark((family + "/add").c_str(), add, f));
    add_heap_sizes(add_min_statistic(benchmark::RegisterBenchmark((family + "/heap").c_str(), heap,
                                                                  f)
                                         ->Setup(fresh_application)
                                         ->Iterations(1)));
  }
  for (bool hit : {true, false}) {
    const char* name =
        hit ? "peer/ocaf/named_data/lookup_hit" : "peer/ocaf/named_data/lookup_miss";
    at_sizes(benchmark::RegisterBenchmark(name, lookup, hit));
  }
}
